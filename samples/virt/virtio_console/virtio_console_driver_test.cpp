// The virtio console driver against the kit's virtio-mmio transport model
// (zelsys_hw/virtio_model.hpp) at each of the board's 32 transports, a
// console device behind one, with ZelSys on the simulated platform: finding the console
// without touching the transports the firmware drives, the legacy set-up,
// the transmit queue with its cache maintenance, and devices that answer
// wrong or never return a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "target_config.h"
#include "virtio_console.h"
#include "zelsys_hw/driver_test.hpp"
#include "zelsys_hw/virtio_model.hpp"

namespace {

constexpr uint32_t kLine = 64;

// The board's devices as if none were dma-coherent, for the drivers started
// from now on: their DMA then gets the cache maintenance a SoC whose devices
// do not snoop the caches needs, which these tests check. (QEMU's virt board
// marks its virtio transports dma-coherent, and the layer then skips it.)
ZelSysGetPropertyValueFn gRealPropertyValue = nullptr;
ZelSysResult ZELSYS_API ValueWithoutCoherence(const PropertyHandle *Handle, const char *Name,
                                              uint32_t Id, PropertyValue *Value) {
  if (Name != nullptr && std::string(Name) == "dma-coherent") {
    return RES_NOT_FOUND;
  }
  return gRealPropertyValue(Handle, Name, Id, Value);
}
void TreatDmaAsNotCoherent() {
  ZelSysFuncTable *Table = zelsys_host_intercept();
  ASSERT_NE(Table, nullptr);
  if (Table->GetPropertyValue != ValueWithoutCoherence) {
    gRealPropertyValue = Table->GetPropertyValue;
    Table->GetPropertyValue = ValueWithoutCoherence;
  }
}

using zelsys_hw::LineFate;
using zelsys_hw::LinesDone;
using zelsys_hw::VirtioMmioModel;

class VirtioConsoleTest : public zelsys_hw::VirtioBoardTest {
 protected:
  void SetUp() override {
    VirtioBoardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MapTransports(ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES));
    // As the firmware leaves them: it drives the entropy source and the
    // disk; the console sits at status 0 on transport 5.
    Plug(0, &Entropy, 1, 0x0F);
    Plug(1, &Disk, 1, 0x0F);
    Plug(5, &Serial);
    zelsys_host_set_counter(0, 100);
    // The transmit queue's cache maintenance is checked as on a SoC whose
    // devices do not snoop the caches.
    ASSERT_NO_FATAL_FAILURE(TreatDmaAsNotCoherent());
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
  }
  ZelSysResult AttachByName() {
    return Funcs().AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION,
                                              &Handle);
  }

  zelsys_hw::IdleDevice Entropy{4}, Disk{2};
  zelsys_hw::ConsoleDevice Serial;
  DeviceHandle *Handle = nullptr;
};

TEST_F(VirtioConsoleTest, FindsTheConsoleAndWritesThroughItsTransmitQueue) {
  ASSERT_EQ(AttachByName(), RES_OK) << Console();
  VirtioConsoleInfo Info{};
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.TransportId, ZELSYS_DEVICE_VIRTIO_MMIO_5);
  EXPECT_EQ(Info.Base, Base(5));
  EXPECT_EQ(Info.InterruptId, 48u + 5);
  EXPECT_EQ(Info.QueueSize, VIRTIO_CONSOLE_QUEUE_SIZE);
  VirtioMmioModel &Console5 = Transports[5];
  EXPECT_EQ(Console5.StatusWrites, (std::vector<uint32_t>{0, 1, 3, 7}));
  EXPECT_EQ(Console5.DriverFeatures, 0u);
  EXPECT_EQ(Console5.PageSize, 4096u);
  EXPECT_EQ(Console5.Selected, 1u);
  EXPECT_EQ(Console5.Queues[1].Align, 4096u);
  EXPECT_NE(Console5.Queues[1].Pfn, 0u);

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
  EXPECT_EQ(Serial.Output, Text + Text + Text + Text);
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.BytesSent, 4 * Text.size());

  // Each buffer was cleaned with the descriptor and ring before its notify,
  // and the used ring invalidated after it.
  const auto *Queue = static_cast<uint8_t *>(zelsys_hw::HostAddress(Console5.DescAddress(1)));
  ASSERT_FALSE(Console5.Taken.empty());
  for (size_t K = 0; K < Console5.Taken.size(); ++K) {
    const zelsys_hw::TakenChain &N = Console5.Taken[K];
    const size_t Before = K == 0 ? 0 : Console5.Taken[K - 1].CacheIndex;
    const size_t After =
        K + 1 < Console5.Taken.size() ? Console5.Taken[K + 1].CacheIndex : zelsys_host_cache_ops();
    SCOPED_TRACE(K);
    ASSERT_EQ(N.Queue, 1u);
    ASSERT_EQ(N.Segments.size(), 1u);
    const auto Data = reinterpret_cast<uintptr_t>(N.Segments[0].Data);
    EXPECT_FALSE(N.Segments[0].DeviceWrites);
    EXPECT_EQ(Data % kLine, 0u);
    EXPECT_TRUE(
        LinesDone(Before, N.CacheIndex, Data, N.Segments[0].Length, LineFate::Cleaned, kLine));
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
    std::function<void(VirtioMmioModel &)> Break;
    const char *Line;
    bool Written;  // the driver got as far as writing the console's status
  };
  const Case Cases[] = {
      {"in use", [](VirtioMmioModel &T) { T.Status = 7; },
       "virtio-console: console at 0xa000a00, status 0x7: not held by the firmware; "
       "status now 0x7; left alone",
       false},
      // Found acknowledged but not ready, or failed: someone else's.
      {"acknowledged", [](VirtioMmioModel &T) { T.Status = 3; },
       "virtio-console: console at 0xa000a00, status 0x3: not held by the firmware; "
       "status now 0x3; left alone",
       false},
      {"failed", [](VirtioMmioModel &T) { T.Status = 0x80; },
       "virtio-console: console at 0xa000a00, status 0x80: not held by the firmware; "
       "status now 0x80; left alone",
       false},
      {"magic", [](VirtioMmioModel &T) { T.Magic = 0; },
       "virtio-console: no virtio-mmio transport at 0xa000a00: magic reads 0x00000000", false},
      {"unknown interface", [](VirtioMmioModel &T) { T.Version = 3; },
       "has interface version 3; the layer speaks 1 and 2", false},
      {"no console", [](VirtioMmioModel &T) { T.Device = nullptr; },
       "virtio-console: no console (virtio type 3) among the 32 transports", false},
      {"no transmit queue", [this](VirtioMmioModel &) { Serial.QueueSize = 0; },
       "virtio-console: the device at 0xa000a00 has no queue of that number; its size reads 0x0",
       true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    const VirtioMmioModel Healthy = Transports[5];
    const zelsys_hw::ConsoleDevice HealthySerial = Serial;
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
    Serial = HealthySerial;
  }
  ExpectOthersUntouched(5);
}

TEST_F(VirtioConsoleTest, ABufferNeverReturnedFailsTheWriteAndStopsTheConsole) {
  ASSERT_EQ(AttachByName(), RES_OK);
  Serial.Returns = false;  // the chain is kept, never returned
  Console();
  EXPECT_EQ(VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, "lost\r\n", 6), RES_FAIL);
  EXPECT_NE(Console().find("did not return a buffer within 100000 us (used index 0, expected 1)"),
            std::string::npos);
  const int Notifies = Transports[5].Notifies;
  EXPECT_EQ(VIRTIO_CONSOLE_OPS(Handle)->Write(Handle, "more\r\n", 6), RES_FAIL);
  EXPECT_EQ(Transports[5].Notifies, Notifies);
  // The device may still read the queue: its memory stays allocated.
  const void *Queue = zelsys_hw::HostAddress(Transports[5].DescAddress(1));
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
      Transports[5].Taken.clear();
    }
  }
  ASSERT_EQ(Serial.Output.size(), static_cast<size_t>(kBuffers));
  EXPECT_EQ(Serial.Output.back(), static_cast<char>('a' + (kBuffers - 1) % 26));
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

}  // namespace
