// The virtio console driver against models of the board's 32 virtio-mmio
// transports, with ZelSys on the simulated platform: finding the console
// without touching the transports the firmware drives, the legacy set-up,
// the transmit queue with its cache maintenance, and devices that answer
// wrong or never return a buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "virt_fixture.h"
#include "virtio_console.h"

namespace {

constexpr uint64_t kFirst = 0xA000000;
constexpr uint64_t kStride = 0x200;
constexpr int kTransports = 32;
constexpr uint32_t kLine = 64;

class TransportModel : public zelsys_hw::DeviceModel {
 public:
  uint32_t Magic = 0x74726976;
  uint32_t Version = 1;
  uint32_t DeviceId = 0;  // 0: an empty transport
  uint32_t Status = 0;
  uint32_t QueueMax = 256;
  bool ReturnsBuffers = true;
  std::vector<uint32_t> StatusWrites;
  std::vector<uint64_t> ReadOffsets;
  std::string Output;
  uint32_t QueueSelect = 0, QueueSize = 0, Align = 0, Pfn = 0, PageSize = 0, Features = 1;
  int Notifies = 0;
  struct NotifySeen {
    size_t CacheIndex;
    uintptr_t Data;
    uint32_t Length;
  };
  std::vector<NotifySeen> Seen;

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    EXPECT_EQ(Width, 4u);
    ReadOffsets.push_back(Offset);
    switch (Offset) {
      case 0x000:
        return Magic;
      case 0x004:
        return Version;
      case 0x008:
        return DeviceId;
      case 0x00C:
        return 0x554D4551;
      case 0x010:
        return 0x1;  // host features: size
      case 0x034:
        return QueueSelect == 1 ? QueueMax : 0;
      case 0x040:
        return Pfn;
      case 0x060:
        return Interrupt;
      case 0x070:
        return Status;
      default:
        return 0;
    }
  }
  void Write(uint64_t Offset, uint64_t Wide, unsigned Width) override {
    const auto Value = static_cast<uint32_t>(Wide);
    EXPECT_EQ(Width, 4u);
    switch (Offset) {
      case 0x014:
      case 0x024:
        break;  // feature word selects: only word 0 exists
      case 0x020:
        Features = Value;
        break;
      case 0x028:
        PageSize = Value;
        break;
      case 0x030:
        QueueSelect = Value;
        break;
      case 0x038:
        QueueSize = Value;
        break;
      case 0x03C:
        Align = Value;
        break;
      case 0x040:
        Pfn = Value;
        break;
      case 0x050:
        Notify(Value);
        break;
      case 0x064:
        Interrupt &= ~Value;
        break;
      case 0x070:
        Status = Value;
        StatusWrites.push_back(Value);
        if (Value == 0) {
          Pfn = 0;
          Used = 0;
        }
        break;
      default:
        ADD_FAILURE() << "write of 0x" << std::hex << Offset;
    }
  }

 private:
  // Takes every new buffer of the transmit queue and returns it.
  void Notify(uint32_t Queue) {
    ++Notifies;
    ASSERT_EQ(Queue, 1u);
    ASSERT_EQ(Status, 7u) << "notify before the driver said it is ready";
    ASSERT_NE(Pfn, 0u);
    auto *Base = static_cast<uint8_t *>(zelsys_hw::HostAddress(uint64_t{Pfn} * 4096));
    ASSERT_NE(Base, nullptr);
    const uint8_t *Available = Base + 16 * QueueSize;
    uint16_t AvailableIndex;
    std::memcpy(&AvailableIndex, Available + 2, 2);
    uint8_t *UsedRing = Base + 4096;
    while (Used != AvailableIndex) {
      uint16_t Head;
      std::memcpy(&Head, Available + 4 + 2 * (Used % QueueSize), 2);
      uint64_t Address;
      uint32_t Length;
      std::memcpy(&Address, Base + 16 * Head, 8);
      std::memcpy(&Length, Base + 16 * Head + 8, 4);
      const auto *Data = static_cast<const char *>(zelsys_hw::HostAddress(Address));
      ASSERT_NE(Data, nullptr);
      Seen.push_back({zelsys_host_cache_ops(), reinterpret_cast<uintptr_t>(Data), Length});
      if (!ReturnsBuffers) {
        return;
      }
      Output.append(Data, Length);
      const uint32_t Element[2] = {Head, Length};
      std::memcpy(UsedRing + 4 + 8 * (Used % QueueSize), Element, 8);
      ++Used;
      std::memcpy(UsedRing + 2, &Used, 2);
      Interrupt |= 1;
    }
  }
  uint16_t Used = 0;
  uint32_t Interrupt = 0;
};

class VirtioConsoleTest : public VirtDriverTest {
 protected:
  void SetUp() override {
    VirtDriverTest::SetUp();
    // As the firmware leaves them: it drives the entropy source and the
    // disk; the console sits at status 0 on transport 5.
    Transports[0].DeviceId = 4;
    Transports[0].Status = 0x0F;
    Transports[1].DeviceId = 2;
    Transports[1].Status = 0x0F;
    Transports[5].DeviceId = 3;
    for (int I = 0; I < kTransports; ++I) {
      zelsys_hw::Map(kFirst + kStride * I, kStride, &Transports[I]);
    }
    zelsys_host_set_counter(0, 100);
    StartDriver();
  }
  ZelSysResult AttachByName() {
    return Funcs().AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION,
                                              &Handle);
  }
  // No transport but Console was written, and of the others only the
  // identification registers were read.
  void ExpectOthersUntouched(int Console) {
    for (int I = 0; I < kTransports; ++I) {
      if (I == Console) {
        continue;
      }
      SCOPED_TRACE(I);
      EXPECT_TRUE(zelsys_hw::WritesTo(kFirst + kStride * I, kStride).empty());
      for (uint64_t Offset : Transports[I].ReadOffsets) {
        EXPECT_TRUE(Offset == 0x000 || Offset == 0x004 || Offset == 0x008) << Offset;
      }
    }
  }

  std::array<TransportModel, kTransports> Transports;
  DeviceHandle *Handle = nullptr;
};

TEST_F(VirtioConsoleTest, FindsTheConsoleAndWritesThroughItsTransmitQueue) {
  ASSERT_EQ(AttachByName(), RES_OK) << Console();
  VirtioConsoleInfo Info{};
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.TransportId, ZELSYS_DEVICE_VIRTIO_MMIO_5);
  EXPECT_EQ(Info.Base, kFirst + 5 * kStride);
  EXPECT_EQ(Info.InterruptId, 48u + 5);
  EXPECT_EQ(Info.QueueSize, VIRTIO_CONSOLE_QUEUE_SIZE);
  TransportModel &Console5 = Transports[5];
  EXPECT_EQ(Console5.StatusWrites, (std::vector<uint32_t>{0, 1, 3, 7}));
  EXPECT_EQ(Console5.Features, 0u);
  EXPECT_EQ(Console5.PageSize, 4096u);
  EXPECT_EQ(Console5.QueueSelect, 1u);
  EXPECT_EQ(Console5.Align, 4096u);
  EXPECT_NE(Console5.Pfn, 0u);

  // More than a chunk, and more buffers than the ring holds.
  std::string Text;
  for (int Line = 0; Line < 40; ++Line) {
    Text += "ZELLOG Device [0x5000105]: line " + std::to_string(Line) + "\r\n";
  }
  ASSERT_GT(Text.size(), VIRTIO_CONSOLE_CHUNK * 2);
  for (int Round = 0; Round < 4; ++Round) {
    ASSERT_EQ(
        VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, Text.data(), static_cast<uint32_t>(Text.size())),
        RES_OK);
  }
  EXPECT_EQ(Console5.Output, Text + Text + Text + Text);
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.BytesSent, 4 * Text.size());

  // Each buffer was cleaned with the descriptor and ring before its notify,
  // and the used ring invalidated after it.
  const auto *Queue = static_cast<uint8_t *>(zelsys_hw::HostAddress(uint64_t{Console5.Pfn} * 4096));
  for (size_t K = 0; K < Console5.Seen.size(); ++K) {
    const auto &N = Console5.Seen[K];
    const size_t Before = K == 0 ? 0 : Console5.Seen[K - 1].CacheIndex;
    const size_t After =
        K + 1 < Console5.Seen.size() ? Console5.Seen[K + 1].CacheIndex : zelsys_host_cache_ops();
    SCOPED_TRACE(K);
    EXPECT_EQ(N.Data % kLine, 0u);
    EXPECT_TRUE(LinesDone(Before, N.CacheIndex, N.Data, N.Length, LineFate::Cleaned, kLine));
    EXPECT_TRUE(LinesDone(Before, N.CacheIndex, reinterpret_cast<uintptr_t>(Queue),
                          16 * VIRTIO_CONSOLE_QUEUE_SIZE + 4 + 2 * VIRTIO_CONSOLE_QUEUE_SIZE,
                          LineFate::Cleaned, kLine));
    EXPECT_TRUE(LinesDone(N.CacheIndex, After, reinterpret_cast<uintptr_t>(Queue) + 4096, 4,
                          LineFate::Dropped, kLine));
  }
  ExpectOthersUntouched(5);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Console5.Status, 0u) << "left as the firmware left it";
}

TEST_F(VirtioConsoleTest, ByIdOnlyTheConsolesTransportAttaches) {
  DeviceHandle *Wrong = nullptr;
  Console();
  EXPECT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_VIRTIO_MMIO_1, &Wrong), RES_FAIL);
  EXPECT_EQ(Wrong, nullptr);
  EXPECT_NE(Console().find("virtio-console: the transport at 0xa000200 holds device 2, not 3"),
            std::string::npos);
  ASSERT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_VIRTIO_MMIO_5, &Handle), RES_OK);
  EXPECT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_VIRTIO_MMIO_6, &Wrong), RES_FAIL);
  EXPECT_NE(Console().find("the console in use is transport 0x5000105"), std::string::npos);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  ExpectOthersUntouched(5);
}

// Bad answers end in a failed attach with a line saying what was found,
// and a console the driver started to set up is reset again.
TEST_F(VirtioConsoleTest, BadAnswersFailTheAttach) {
  struct Case {
    const char *What;
    std::function<void(TransportModel &)> Break;
    const char *Line;
    bool Written;  // the driver got as far as writing the console's status
  };
  const Case Cases[] = {
      {"in use", [](TransportModel &T) { T.Status = 7; },
       "virtio-console: the device at 0xa000a00 is in use (status 0x7); left alone", false},
      // Found acknowledged but not ready, or failed: someone else's.
      {"acknowledged", [](TransportModel &T) { T.Status = 3; },
       "virtio-console: the device at 0xa000a00 is in use (status 0x3); left alone", false},
      {"failed", [](TransportModel &T) { T.Status = 0x80; },
       "virtio-console: the device at 0xa000a00 is in use (status 0x80); left alone", false},
      {"magic", [](TransportModel &T) { T.Magic = 0; },
       "virtio-console: no virtio-mmio transport at 0xa000a00: magic reads 0x00000000", false},
      {"unknown interface", [](TransportModel &T) { T.Version = 3; },
       "has interface version 3; the layer speaks 1 and 2", false},
      {"no console", [](TransportModel &T) { T.DeviceId = 0; },
       "virtio-console: no free device 3 among the board's 32 virtio-mmio transports", false},
      {"no transmit queue", [](TransportModel &T) { T.QueueMax = 0; },
       "virtio-console: the device at 0xa000a00 has no queue of that number; its size reads 0x0",
       true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    TransportModel Healthy = Transports[5];
    C.Break(Transports[5]);
    Console();
    EXPECT_NE(AttachByName(), RES_OK);
    EXPECT_EQ(Handle, nullptr);
    EXPECT_NE(Console().find(C.Line), std::string::npos);
    if (C.Written) {
      EXPECT_EQ(Transports[5].Status, 0u) << "reset after the failed set-up";
    } else {
      EXPECT_TRUE(Transports[5].StatusWrites.empty());
    }
    Transports[5] = Healthy;
  }
  ExpectOthersUntouched(5);
}

TEST_F(VirtioConsoleTest, ABufferNeverReturnedFailsTheWriteAndStopsTheConsole) {
  ASSERT_EQ(AttachByName(), RES_OK);
  Transports[5].ReturnsBuffers = false;
  Console();
  EXPECT_EQ(VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, "lost\r\n", 6), RES_FAIL);
  EXPECT_NE(Console().find("did not return a buffer within 100000 us (used index 0, expected 1)"),
            std::string::npos);
  const int Notifies = Transports[5].Notifies;
  EXPECT_EQ(VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, "more\r\n", 6), RES_FAIL);
  EXPECT_EQ(Transports[5].Notifies, Notifies);
  // The device may still read the queue: its memory stays allocated.
  const void *Queue = zelsys_hw::HostAddress(uint64_t{Transports[5].Pfn} * 4096);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_TRUE(zelsys_host_in_pool_block(Queue, 4096 + 6 + 8 * VIRTIO_CONSOLE_QUEUE_SIZE));
}

// The rings' indices are 16 bits and wrap: buffer 65,537 goes on the ring
// after index 65,535 wrapped to 0, and comes back on a used index that
// wrapped too.
TEST_F(VirtioConsoleTest, RingIndicesWrapAfter65536Buffers) {
  ASSERT_EQ(AttachByName(), RES_OK);
  constexpr int kBuffers = 65536 + 20;
  for (int I = 0; I < kBuffers; ++I) {
    const char Byte = static_cast<char>('a' + I % 26);
    ASSERT_EQ(VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, &Byte, 1), RES_OK) << I << Console();
    if (I % 4096 == 0) {
      zelsys_host_clear_cache_ops();
      Transports[5].Seen.clear();
    }
  }
  ASSERT_EQ(Transports[5].Output.size(), static_cast<size_t>(kBuffers));
  EXPECT_EQ(Transports[5].Output.back(), static_cast<char>('a' + (kBuffers - 1) % 26));
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

}  // namespace
