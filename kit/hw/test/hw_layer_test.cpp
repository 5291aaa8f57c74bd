// The hardware layer's own tests, through its host backend and ZelSys on
// the simulated platform: log-line formatting, DMA buffers padded to the
// processor's line, the clean before a doorbell and the invalidate after,
// and split virtqueues (legacy and modern) with a device-writable buffer,
// across the 16-bit index wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "target_config.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/models.hpp"
#include "zelsys_hw/virtio.h"

namespace {

class HwTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    zelsys_hw::Reset();
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
  }
  void TearDown() override {
    zelsys_hw::Reset();
    ZelSysHostTest::TearDown();
  }
};

// Whether every line of [Start, Start + Length) saw an operation of Kind
// (or clean-and-invalidate) among the cache log's entries [From, To).
bool LinesDone(size_t From, size_t To, uintptr_t Start, uint64_t Length, uint32_t Kind,
               uint32_t Line) {
  for (uintptr_t L = Start & ~uintptr_t{Line - 1}; L < Start + Length; L += Line) {
    bool Seen = false;
    ZelSysHostCacheOp Op{};
    for (size_t I = From; I < To && !Seen && zelsys_host_cache_op(I, &Op); ++I) {
      Seen = Op.Address == L && (Op.Kind == Kind || Op.Kind == ZELSYS_HOST_CACHE_CLEAN_INVALIDATE);
    }
    if (!Seen) {
      return false;
    }
  }
  return true;
}

std::string Format(const char *Format, ...) {
  char Line[40];
  va_list Args;
  va_start(Args, Format);
  ZelHwFormatV(Line, sizeof Line, Format, Args);
  va_end(Args);
  return Line;
}

TEST(HwFormat, FormatsValuesAndCutsAtTheBuffer) {
  EXPECT_EQ(Format("%u|%x|%08x|%4u", 42u, 0xBEEFu, 0x1Fu, 7u), "42|beef|0000001f|   7");
  EXPECT_EQ(Format("%llu %llx", uint64_t{18446744073709551615u}, uint64_t{0x123456789ab}),
            "18446744073709551615 123456789ab");
  EXPECT_EQ(Format("%d %lld %05d", -5, int64_t{-9000000000}, -42), "-5 -9000000000 -0042");
  EXPECT_EQ(Format("%s=%c%%", "key", 'v'), "key=v%");
  EXPECT_EQ(Format("%s|", static_cast<const char *>(nullptr)), "|");
  EXPECT_EQ(Format("%q%"), "q");
  // 39 characters and the NUL: never more.
  const std::string Long = Format("%s%s", "0123456789012345678901234567890123456789", "xyz");
  EXPECT_EQ(Long, "012345678901234567890123456789012345678");
  char Tiny[1] = {'x'};
  EXPECT_EQ(ZelHwFormat(Tiny, sizeof Tiny, "%u", 123u), 0u);
  EXPECT_EQ(Tiny[0], '\0');
}

// A buffer starts on the processor's line and covers whole lines of its
// own pool block, whatever that line is: neither a memory object's 32-byte
// region, nor a length left unrounded, nor a line fixed at 64 passes.
TEST_F(HwTest, DmaBuffersArePaddedToTheProcessorsLine) {
  for (const uint32_t Line : {32u, 64u, 128u, 256u}) {
    for (const uint32_t Bytes : {1u, 100u, 4097u}) {
      SCOPED_TRACE(std::to_string(Line) + "-byte lines, " + std::to_string(Bytes) + " bytes");
      zelsys_hw::SetDataCacheLine(Line);
      ZelHwDmaBuffer Buffer;
      ASSERT_EQ(ZelHwDmaAlloc(&Funcs(), Bytes, 0, &Buffer), RES_OK);
      EXPECT_EQ(ZelHwCacheLine(), Line);
      EXPECT_EQ(Buffer.Line, Line);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Buffer.Address) % Line, 0u);
      EXPECT_EQ(Buffer.Length % Line, 0u);
      EXPECT_GE(Buffer.Length, Bytes);
      EXPECT_TRUE(zelsys_host_in_pool_block(Buffer.Address, Buffer.Length));
      EXPECT_EQ(zelsys_hw::HostAddress(Buffer.Device, Buffer.Length), Buffer.Address);
      ZelHwDmaFree(&Funcs(), &Buffer);
    }
  }
  ZelHwDmaBuffer Buffer;
  EXPECT_EQ(ZelHwDmaAlloc(&Funcs(), 0, 0, &Buffer), RES_FAIL);
  EXPECT_EQ(ZelHwDmaAlloc(&Funcs(), 64, 384, &Buffer), RES_FAIL);
  EXPECT_EQ(ZelHwDmaAlloc(&Funcs(), 0x40000001u, 0, &Buffer), RES_FAIL);
  EXPECT_EQ(ZelHwDmaToDevice(&Funcs(), &Buffer, 0, 1), RES_FAIL) << "a failed allocation";
}

// A register block that notes the cache log at each doorbell.
class Doorbell : public zelsys_hw::DeviceModel {
 public:
  std::vector<size_t> Rung;
  uint64_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t, uint64_t, unsigned) override { Rung.push_back(zelsys_host_cache_ops()); }
};

TEST_F(HwTest, DmaStartCleansEveryBufferBeforeTheDoorbell) {
  zelsys_hw::SetDataCacheLine(128);
  Doorbell Device;
  ASSERT_TRUE(zelsys_hw::Map(0x9000000, 0x100, &Device));
  ZelHwDmaBuffer First, Second;
  ASSERT_EQ(ZelHwDmaAlloc(&Funcs(), 16, 0, &First), RES_OK);
  ASSERT_EQ(ZelHwDmaAlloc(&Funcs(), 1000, 0, &Second), RES_OK);
  zelsys_host_clear_cache_ops();
  const ZelHwDmaBuffer *const Both[] = {&First, &Second};
  ASSERT_EQ(ZelHwDmaStart32(&Funcs(), Both, 2, 0x9000010, 5), RES_OK);
  ASSERT_EQ(Device.Rung.size(), 1u);
  EXPECT_TRUE(LinesDone(0, Device.Rung[0], reinterpret_cast<uintptr_t>(First.Address), First.Length,
                        ZELSYS_HOST_CACHE_CLEAN, 128));
  EXPECT_TRUE(LinesDone(0, Device.Rung[0], reinterpret_cast<uintptr_t>(Second.Address),
                        Second.Length, ZELSYS_HOST_CACHE_CLEAN, 128));
  const std::vector<ZelHwAccess> Writes = zelsys_hw::WritesTo(0x9000000, 0x100);
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0].IsDoorbell, 1u);
  // Invalidate covers the lines of a part, widened, and nothing outside.
  zelsys_host_clear_cache_ops();
  ASSERT_EQ(ZelHwDmaFromDevice(&Funcs(), &Second, 130, 10), RES_OK);
  EXPECT_TRUE(LinesDone(0, zelsys_host_cache_ops(),
                        reinterpret_cast<uintptr_t>(Second.Address) + 128, 128,
                        ZELSYS_HOST_CACHE_INVALIDATE, 128));
  EXPECT_EQ(ZelHwDmaFromDevice(&Funcs(), &Second, Second.Length - 4, 5), RES_FAIL);
  ZelHwDmaFree(&Funcs(), &First);
  ZelHwDmaFree(&Funcs(), &Second);
}

#ifdef ZELSYS_DEVICE_VIRTIO_MMIO_0

constexpr uint64_t kTransport = 0xA000000;  // the board's first transport

// An entropy device on a virtio-mmio transport, legacy or modern: on each
// notify it fills every device-writable descriptor of the new chains with
// counting bytes and returns them on the used ring. It notes the cache log
// at each notify and checks what the driver made visible.
class EntropyTransport : public zelsys_hw::DeviceModel {
 public:
  uint32_t Version = 1;
  uint32_t Status = 0;
  uint32_t QueueMax = 8;
  uint64_t Offered = 0;
  uint64_t Accepted = 0;
  uint8_t NextByte = 0;
  std::vector<size_t> Notified;   // the cache log's size at each notify
  std::vector<uintptr_t> Filled;  // host address of each buffer filled

  uint64_t Read(uint64_t Offset, unsigned) override {
    switch (Offset) {
      case 0x000:
        return 0x74726976;
      case 0x004:
        return Version;
      case 0x008:
        return 4;
      case 0x010:
        return FeatureSelect == 0 ? static_cast<uint32_t>(Offered)
                                  : static_cast<uint32_t>(Offered >> 32);
      case 0x034:
        return QueueMax;
      case 0x070:
        return Status;
      default:
        return 0;
    }
  }
  void Write(uint64_t Offset, uint64_t Value, unsigned) override {
    const auto V = static_cast<uint32_t>(Value);
    switch (Offset) {
      case 0x014:
        FeatureSelect = V;
        break;
      case 0x024:
        DriverSelect = V;
        break;
      case 0x020:
        Accepted |= uint64_t{V} << (32 * DriverSelect);
        break;
      case 0x038:
        Size = V;
        break;
      case 0x040:
        Desc = uint64_t{V} * 4096;
        break;
      case 0x050:
        Notify();
        break;
      case 0x070:
        Status = V;
        if (V == 0) {
          Used = 0;
          Accepted = 0;
        }
        break;
      case 0x080:
        Desc = (Desc & ~uint64_t{0xFFFFFFFF}) | V;
        break;
      case 0x084:
        Desc = (Desc & 0xFFFFFFFF) | (uint64_t{V} << 32);
        break;
      case 0x090:
        Avail = (Avail & ~uint64_t{0xFFFFFFFF}) | V;
        break;
      case 0x094:
        Avail = (Avail & 0xFFFFFFFF) | (uint64_t{V} << 32);
        break;
      case 0x0A0:
        UsedRing = (UsedRing & ~uint64_t{0xFFFFFFFF}) | V;
        break;
      case 0x0A4:
        UsedRing = (UsedRing & 0xFFFFFFFF) | (uint64_t{V} << 32);
        break;
      default:
        break;
    }
  }

 private:
  void Notify() {
    Notified.push_back(zelsys_host_cache_ops());
    ASSERT_NE(Status & 4u, 0u) << "notify before DRIVER_OK";
    uint64_t AvailAt = Avail, UsedAt = UsedRing;
    if (Version == 1) {
      AvailAt = Desc + 16 * Size;
      UsedAt = (AvailAt + 6 + 2 * Size + 4095) & ~uint64_t{4095};
    }
    auto *Table = static_cast<uint8_t *>(zelsys_hw::HostAddress(Desc, 16 * Size));
    auto *Ring = static_cast<uint8_t *>(zelsys_hw::HostAddress(AvailAt, 4 + 2 * Size));
    auto *UsedBytes = static_cast<uint8_t *>(zelsys_hw::HostAddress(UsedAt, 4 + 8 * Size));
    ASSERT_TRUE(Table != nullptr && Ring != nullptr && UsedBytes != nullptr);
    uint16_t Index;
    std::memcpy(&Index, Ring + 2, 2);
    while (Used != Index) {
      uint16_t Head;
      std::memcpy(&Head, Ring + 4 + 2 * (Used % Size), 2);
      uint32_t Written = 0;
      for (uint16_t Entry = Head;;) {
        uint64_t Address;
        uint32_t Length;
        uint16_t Flags, Next;
        std::memcpy(&Address, Table + 16 * Entry, 8);
        std::memcpy(&Length, Table + 16 * Entry + 8, 4);
        std::memcpy(&Flags, Table + 16 * Entry + 12, 2);
        std::memcpy(&Next, Table + 16 * Entry + 14, 2);
        auto *Bytes = static_cast<uint8_t *>(zelsys_hw::HostAddress(Address, Length));
        ASSERT_NE(Bytes, nullptr);
        if ((Flags & 2u) != 0) {
          for (uint32_t I = 0; I < Length; ++I) Bytes[I] = NextByte++;
          Written += Length;
          Filled.push_back(reinterpret_cast<uintptr_t>(Bytes));
        }
        if ((Flags & 1u) == 0) break;
        Entry = Next;
      }
      const uint32_t Element[2] = {Head, Written};
      std::memcpy(UsedBytes + 4 + 8 * (Used % Size), Element, 8);
      ++Used;
      std::memcpy(UsedBytes + 2, &Used, 2);
    }
  }
  uint32_t FeatureSelect = 0, DriverSelect = 0, Size = 0;
  uint64_t Desc = 0, Avail = 0, UsedRing = 0;
  uint16_t Used = 0;
};

class VirtqTest : public HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    ASSERT_TRUE(zelsys_hw::Map(kTransport, 0x200, &Device));
  }
  ZelSysResult Open() {
    return ZelHwVirtioOpen(&Funcs(), ZELSYS_DEVICE_VIRTIO_MMIO_0, ZELSYS_HW_VIRTIO_ID_ENTROPY,
                           "rng", 1, &Transport);
  }
  EntropyTransport Device;
  ZelHwVirtio Transport{};
  ZelHwVirtqueue Queue{};
};

// A device-writable buffer through the queue, legacy and modern: cleaned
// before the notify, invalidated after, the bytes the device wrote read
// back; and the indices wrap after 65,536 buffers.
TEST_F(VirtqTest, DeviceWritableBuffersAcrossTheIndexWrap) {
  for (const uint32_t Version : {1u, 2u}) {
    SCOPED_TRACE(Version);
    Device = EntropyTransport();
    Device.Version = Version;
    Device.Offered = Version == 2 ? ZELSYS_HW_VIRTIO_F_VERSION_1 : 0;
    ASSERT_EQ(Open(), RES_OK) << TakeConsole();
    ASSERT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_OK) << TakeConsole();
    EXPECT_EQ(Device.Accepted, Device.Offered);
    ASSERT_EQ(ZelHwVirtqSetUp(&Transport, &Queue, 0, 8), RES_OK) << TakeConsole();
    ASSERT_EQ(ZelHwVirtioReady(&Transport), RES_OK);
    ZelHwDmaBuffer Buffer;
    ASSERT_EQ(ZelHwDmaAlloc(&Funcs(), 64, 0, &Buffer), RES_OK);
    zelsys_host_clear_cache_ops();
    uint8_t Expected = 0;
    constexpr int kTransfers = 65536 + 40;
    for (int I = 0; I < kTransfers; ++I) {
      // The processor wrote the buffer last: a dirty line that a missing
      // clean would leave to be written back over the device's bytes.
      std::memset(Buffer.Address, 0xEE, 64);
      const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
      uint32_t Written = 0;
      ASSERT_EQ(ZelHwVirtqTransfer(&Queue, &In, 1, 100000, &Written), RES_OK)
          << "transfer " << I << TakeConsole();
      ASSERT_EQ(Written, 64u);
      ASSERT_EQ(Buffer.Address[0], Expected) << I;
      Expected = static_cast<uint8_t>(Expected + 64);
      if (I < 3) {
        const size_t Notify = Device.Notified.back();
        const auto Address = reinterpret_cast<uintptr_t>(Buffer.Address);
        EXPECT_TRUE(LinesDone(0, Notify, Address, 64, ZELSYS_HOST_CACHE_CLEAN, 64))
            << "not cleaned before the notify";
        EXPECT_TRUE(LinesDone(Notify, zelsys_host_cache_ops(), Address, 64,
                              ZELSYS_HOST_CACHE_INVALIDATE, 64))
            << "not invalidated after";
        EXPECT_TRUE(LinesDone(0, Notify, reinterpret_cast<uintptr_t>(Queue.Ring.Address),
                              Queue.AvailOffset + 6 + 2 * Queue.Size, ZELSYS_HOST_CACHE_CLEAN, 64))
            << "descriptors and available ring not cleaned before the notify";
      }
      zelsys_host_clear_cache_ops();
      Device.Notified.clear();
    }
    EXPECT_EQ(Queue.NextAvail, static_cast<uint16_t>(kTransfers));
    ZelHwVirtioReset(&Transport);
    EXPECT_EQ(Device.Status, 0u);
    ZelHwVirtqRelease(&Queue);
    ZelHwDmaFree(&Funcs(), &Buffer);
  }
}

// Someone else's device (acknowledged, running, failed) is never claimed,
// and a failure after the claim resets it.
TEST_F(VirtqTest, OnlyAFreeDeviceIsClaimedAndFailuresReset) {
  for (const uint32_t Status : {1u, 3u, 7u, 0x80u}) {
    SCOPED_TRACE(Status);
    Device.Status = Status;
    ASSERT_EQ(Open(), RES_OK);
    TakeConsole();
    EXPECT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_FAIL);
    EXPECT_NE(TakeConsole().find("is in use (status 0x"), std::string::npos);
    EXPECT_TRUE(zelsys_hw::WritesTo(kTransport, 0x200).empty());
    const uint32_t Ids[] = {ZELSYS_DEVICE_VIRTIO_MMIO_0};
    EXPECT_EQ(
        ZelHwVirtioFind(&Funcs(), Ids, 1, ZELSYS_HW_VIRTIO_ID_ENTROPY, "rng", &Transport, nullptr),
        RES_NOT_FOUND);
  }
  // A modern device without VERSION_1, a feature it lacks: reset.
  Device = EntropyTransport();
  Device.Version = 2;
  ASSERT_EQ(Open(), RES_OK);
  EXPECT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_FAIL);
  EXPECT_EQ(Device.Status, 0u);
  EXPECT_NE(TakeConsole().find("lacks required features"), std::string::npos);
}

#endif  // ZELSYS_DEVICE_VIRTIO_MMIO_0

}  // namespace
