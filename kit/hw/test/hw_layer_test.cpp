// The hardware layer's own tests, through its host backend and ZelSys on
// the simulated platform: log-line formatting, DMA buffers padded to the
// processor's line, the clean before a doorbell and the invalidate after,
// split virtqueues (legacy and modern) with a device-writable buffer across
// the 16-bit index wrap, and a device that writes nonsense into them.
// The devices come from a small database of the test's own (FakeBoard),
// so that the tests run on any board, the sanitizer tree's included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "target_config.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/models.hpp"
#include "zelsys_hw/module.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_model.hpp"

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

// ---------------------------------------------------------------------
// A database of the test's own, served through an intercepted function
// table (zelsys_host_intercept): three devices, whatever the board.
// ---------------------------------------------------------------------

constexpr uint64_t kTransport = 0xA000000;
constexpr uint64_t kCoherentTransport = 0xA000200;
constexpr uint32_t kTransportId = 0x7F0001;  // reg kTransport, SPI 16
constexpr uint32_t kCoherentId = 0x7F0002;   // reg kCoherentTransport, dma-coherent
constexpr uint32_t kTimerId = 0x7F0003;      // a private interrupt, PPI 14
constexpr uint64_t kFakeList = 0xFA4E;       // ListOffset of a fake handle

struct FakeDevice {
  uint32_t Id;
  uint64_t Reg[2];
  uint32_t Interrupt[3];  // type (0 shared, 1 private), number, flags
  bool Coherent;
};
const FakeDevice kFakeDevices[] = {
    {kTransportId, {kTransport, 0x200}, {0, 16, 1}, false},
    {kCoherentId, {kCoherentTransport, 0x200}, {0, 17, 1}, true},
    {kTimerId, {0x9000000, 0x1000}, {1, 14, 4}, false},
};

struct Intercepted {
  ZelSysGetPropertyHandleFn GetPropertyHandle = nullptr;
  ZelSysGetPropertyValueFn GetPropertyValue = nullptr;
  ZelSysCacheCommandFn CacheCommand = nullptr;
  // Called before each cache command the layer asks for (null: none).
  std::function<void(uint32_t Command, uintptr_t Address, uint32_t Length)> OnCache;
  bool QuietBusyWait = false;  // BusyWait does nothing: only counter reads move time
};
Intercepted &Real() {
  static Intercepted Instance;
  return Instance;
}

ZelSysResult ZELSYS_API FakeHandle(uint32_t DeviceId, PropertyHandle *Handle) {
  for (const FakeDevice &D : kFakeDevices) {
    if (D.Id == DeviceId) {
      Handle->Blob = reinterpret_cast<const uint8_t *>(&D);
      Handle->ListOffset = kFakeList;
      return RES_OK;
    }
  }
  return Real().GetPropertyHandle(DeviceId, Handle);
}

ZelSysResult ZELSYS_API FakeValue(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                                  PropertyValue *Value) {
  if (Handle == nullptr || Handle->ListOffset != kFakeList) {
    return Real().GetPropertyValue(Handle, Name, Id, Value);
  }
  const auto *D = reinterpret_cast<const FakeDevice *>(Handle->Blob);
  const std::string Key = Name != nullptr ? Name : "";
  Value->Type = VALUE_WORDS_PTR;
  Value->Length = sizeof(void *);
  if (Key == "reg") {
    Value->Value.Struct = D->Reg;
  } else if (Key == "interrupts") {
    Value->Value.Struct = D->Interrupt;
  } else if (Key == "dma-coherent" && D->Coherent) {
    Value->Type = VALUE_STRING_PTR;
    Value->Length = 0;
    Value->Value.String = "";
  } else {
    return RES_NOT_FOUND;
  }
  return RES_OK;
}

ZelSysResult ZELSYS_API RecordCache(uint32_t Command, uintptr_t Address, uint32_t Length) {
  if (Real().OnCache) {
    Real().OnCache(Command, Address, Length);
  }
  return Real().CacheCommand(Command, Address, Length);
}

uint64_t ZELSYS_API MaybeBusyWait(uint32_t Microseconds) {
  return Real().QuietBusyWait ? 0 : zelsys_host_funcs()->BusyWait(Microseconds);
}

// The intercepted table: the fake devices, cache commands seen by OnCache.
const ZelSysFuncTable *FakeBoard() {
  ZelSysFuncTable *Table = zelsys_host_intercept();
  if (Table == nullptr) {
    return nullptr;
  }
  if (Table->CacheCommand != RecordCache) {  // the same copy since ZelSys started
    Real() = Intercepted();
    Real().GetPropertyHandle = Table->GetPropertyHandle;
    Real().GetPropertyValue = Table->GetPropertyValue;
    Real().CacheCommand = Table->CacheCommand;
  }
  Real().OnCache = nullptr;
  Real().QuietBusyWait = false;
  Table->GetPropertyHandle = FakeHandle;
  Table->GetPropertyValue = FakeValue;
  Table->CacheCommand = RecordCache;
  Table->BusyWait = MaybeBusyWait;
  return Table;
}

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
  bool Serves = true;             // false: chains are left to the test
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
    if (!Serves) {
      return;
    }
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
    ASSERT_NE(F = FakeBoard(), nullptr);
    ASSERT_TRUE(zelsys_hw::Map(kTransport, 0x200, &Device));
  }
  ZelSysResult Open(uint32_t Id = kTransportId) {
    return ZelHwVirtioOpen(F, Id, ZELSYS_HW_VIRTIO_ID_ENTROPY, "rng", 1, &Transport);
  }
  // Claimed, a queue of Size entries, DRIVER_OK.
  void Start(uint16_t Size = 8) {
    ASSERT_EQ(Open(), RES_OK) << TakeConsole();
    ASSERT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_OK) << TakeConsole();
    ASSERT_EQ(ZelHwVirtqSetUp(&Transport, &Queue, 0, Size), RES_OK) << TakeConsole();
    ASSERT_EQ(ZelHwVirtioReady(&Transport), RES_OK) << TakeConsole();
  }
  // The used ring as the device writes it.
  void PutUsed(uint16_t Slot, uint32_t Id, uint32_t Length) {
    const uint32_t Element[2] = {Id, Length};
    std::memcpy(Queue.Ring.Address + Queue.UsedOffset + 4 + 8 * Slot, Element, 8);
  }
  void SetUsedIndex(uint16_t Index) {
    std::memcpy(Queue.Ring.Address + Queue.UsedOffset + 2, &Index, 2);
  }
  uint16_t AvailIndex() const {
    uint16_t Index;
    std::memcpy(&Index, Queue.Ring.Address + Queue.AvailOffset + 2, 2);
    return Index;
  }
  const ZelSysFuncTable *F = nullptr;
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
    const uint32_t Ids[] = {kTransportId};
    EXPECT_EQ(ZelHwVirtioFind(F, Ids, 1, ZELSYS_HW_VIRTIO_ID_ENTROPY, "rng", &Transport, nullptr),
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

// A device that writes nonsense into the used ring is refused, whatever
// the driver calls: a mid-chain or unknown id, an id returned twice, a
// used index moved past the chains in flight, a length past the chain's
// writable bytes. The queue is broken for good (nothing more goes out),
// its memory kept, and a log line says why.
TEST_F(VirtqTest, UsedRingNonsenseBreaksTheQueue) {
  struct Case {
    const char *Name;
    uint32_t Id, Length;
    uint16_t UsedIndex;
    bool ReturnOnceFirst;  // the chain comes back properly before the nonsense
    bool ByTransfer;       // the nonsense meets a transfer, not a take
    const char *Log;
  };
  const Case kCases[] = {
      {"mid-chain id", 1, 0, 1, false, false, "heads no chain in flight"},
      {"id past the queue", 9, 0, 1, false, false, "heads no chain in flight"},
      {"id returned twice", 0, 0, 2, true, false, "heads no chain in flight"},
      {"used index moved by 5, one chain out", 0, 0, 5, false, false,
       "moved the used index past the chains it holds"},
      {"length past the writable bytes", 0, 17, 1, false, false,
       "claims more bytes written than the chain's writable ones"},
      {"another id during a transfer", 5, 0, 1, false, true, "heads no chain in flight"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    zelsys_hw::Reset();
    ASSERT_NE(F = FakeBoard(), nullptr);
    Device = EntropyTransport();
    Device.Serves = false;
    ASSERT_TRUE(zelsys_hw::Map(kTransport, 0x200, &Device));
    ASSERT_NO_FATAL_FAILURE(Start());
    ZelHwDmaBuffer Buffer;
    ASSERT_EQ(ZelHwDmaAlloc(F, 256, 0, &Buffer), RES_OK);
    // Two parts the device reads, then 16 bytes it writes: descriptors 0-2.
    const ZelHwVirtqSegment Chain[] = {
        {&Buffer, 0, 16, 0}, {&Buffer, 64, 16, 0}, {&Buffer, 128, 16, 1}};
    uint16_t Head = 99;
    uint32_t Written = 0;
    TakeConsole();
    if (C.ReturnOnceFirst) {
      // Two chains out; the first comes back, then comes back again.
      uint16_t Other = 99;
      ASSERT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 3, &Head), RES_OK);
      ASSERT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 1, &Other), RES_OK);
      PutUsed(0, Head, 16);
      SetUsedIndex(1);
      ASSERT_EQ(ZelHwVirtqTake(&Queue, nullptr, &Written), RES_OK);
      PutUsed(1, C.Id, C.Length);
      SetUsedIndex(C.UsedIndex);
      EXPECT_EQ(ZelHwVirtqTake(&Queue, nullptr, &Written), RES_FAIL);
    } else if (C.ByTransfer) {
      PutUsed(0, C.Id, C.Length);
      SetUsedIndex(C.UsedIndex);
      EXPECT_EQ(ZelHwVirtqTransfer(&Queue, Chain, 3, 1000000, &Written), RES_FAIL);
    } else {
      ASSERT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 3, &Head), RES_OK);
      PutUsed(0, C.Id, C.Length);
      SetUsedIndex(C.UsedIndex);
      EXPECT_EQ(ZelHwVirtqTake(&Queue, &Head, &Written), RES_FAIL);
    }
    EXPECT_EQ(Queue.Broken, 1);
    EXPECT_LE(Queue.FreeCount, Queue.Size);
    const std::string Log = TakeConsole();
    EXPECT_NE(Log.find(C.Log), std::string::npos) << Log;
    // Nothing more goes out, nothing more comes in.
    const size_t Notifies = Device.Notified.size();
    EXPECT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 1, &Head), RES_FAIL);
    EXPECT_EQ(ZelHwVirtqTake(&Queue, &Head, &Written), RES_FAIL);
    EXPECT_EQ(Device.Notified.size(), Notifies);
    // The device may still write the rings: they stay allocated.
    ZelHwVirtioReset(&Transport);
    ZelHwVirtqRelease(&Queue);
    EXPECT_TRUE(zelsys_host_in_pool_block(Queue.Ring.Address, Queue.Ring.Length));
    ZelHwDmaFree(F, &Queue.Ring);
    ZelHwDmaFree(F, &Buffer);
  }
}

// The chain is walked from the driver's own links: a device that rewrites
// the descriptor table (a Next far past the table, a loop) steers nothing,
// and every descriptor comes back to the free list once.
TEST_F(VirtqTest, ChainsAreWalkedFromTheDriversOwnLinks) {
  Device.Serves = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 256, 0, &Buffer), RES_OK);
  const ZelHwVirtqSegment Chain[] = {
      {&Buffer, 0, 16, 0}, {&Buffer, 64, 16, 1}, {&Buffer, 128, 16, 1}};
  uint16_t Head = 99;
  ASSERT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 3, &Head), RES_OK);
  struct Descriptor {
    uint64_t Address;
    uint32_t Length;
    uint16_t Flags, Next;
  };
  auto *Table = reinterpret_cast<Descriptor *>(Queue.Ring.Address);
  Table[Head].Next = 1000;
  Table[Head].Flags = 1;
  for (int D = 1; D < 8; ++D) {
    Table[D].Flags = 1;
    Table[D].Next = static_cast<uint16_t>(D);  // each its own successor
  }
  PutUsed(0, Head, 32);
  SetUsedIndex(1);
  uint32_t Written = 0;
  ASSERT_EQ(ZelHwVirtqTake(&Queue, &Head, &Written), RES_OK) << TakeConsole();
  EXPECT_EQ(Written, 32u);
  ASSERT_EQ(Queue.FreeCount, Queue.Size);
  // Eight single-part requests now take eight different descriptors.
  std::vector<bool> Used(Queue.Size, false);
  for (int I = 0; I < Queue.Size; ++I) {
    ASSERT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 1, &Head), RES_OK) << I;
    ASSERT_LT(Head, Queue.Size);
    EXPECT_FALSE(Used[Head]) << "descriptor " << Head << " handed out twice";
    Used[Head] = true;
  }
  EXPECT_EQ(ZelHwVirtqSubmit(&Queue, Chain, 1, &Head), RES_FAIL) << "the queue is full";
  ZelHwVirtioReset(&Transport);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Buffer);
}

// The used ring's index line is dropped before the index is read, and each
// element's line after it, on its own: a line fetched between one
// invalidate of the whole ring and the index read would be stale.
TEST_F(VirtqTest, EachUsedElementIsInvalidatedAfterTheIndexIsRead) {
  Device.QueueMax = 16;
  ASSERT_NO_FATAL_FAILURE(Start(16));
  ASSERT_EQ(Queue.Size, 16u);
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 64, 0, &Buffer), RES_OK);
  const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
  uint32_t Written = 0;
  for (int I = 0; I < 9; ++I) {  // slot 9's element lies past the index's line
    ASSERT_EQ(ZelHwVirtqTransfer(&Queue, &In, 1, 100000, &Written), RES_OK);
  }
  ASSERT_EQ(ZelHwVirtqSubmit(&Queue, &In, 1, nullptr), RES_OK);
  struct Call {
    uint32_t Command;
    uintptr_t Start, End;
  };
  std::vector<Call> Calls;
  Real().OnCache = [&](uint32_t Command, uintptr_t Address, uint32_t Length) {
    Calls.push_back({Command, Address, Address + Length});
  };
  ASSERT_EQ(ZelHwVirtqTake(&Queue, nullptr, &Written), RES_OK);
  Real().OnCache = nullptr;
  const auto Index = reinterpret_cast<uintptr_t>(Queue.Ring.Address + Queue.UsedOffset + 2);
  const auto Element =
      reinterpret_cast<uintptr_t>(Queue.Ring.Address + Queue.UsedOffset + 4 + 8 * 9);
  size_t IndexCall = Calls.size(), ElementCall = Calls.size();
  for (size_t K = 0; K < Calls.size(); ++K) {
    if (Calls[K].Command != CACHE_CMD_INVALIDATE) continue;
    if (IndexCall == Calls.size() && Calls[K].Start <= Index && Index < Calls[K].End) IndexCall = K;
    if (Calls[K].Start <= Element && Element + 8 <= Calls[K].End) ElementCall = K;
  }
  ASSERT_LT(IndexCall, Calls.size()) << "the used index was not invalidated";
  ASSERT_LT(ElementCall, Calls.size()) << "the element was not invalidated";
  EXPECT_GT(ElementCall, IndexCall) << "the element's line was dropped with the index's, before "
                                       "the index was read";
  ZelHwVirtioReset(&Transport);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Buffer);
}

// The rings are cleaned after their last write (descriptor, ring entry,
// available index) and before the doorbell: a clean made before the index
// moved leaves the device reading the old index from memory.
TEST_F(VirtqTest, RingsAreCleanedAfterTheirLastWriteAndBeforeTheDoorbell) {
  Device.Serves = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 64, 0, &Buffer), RES_OK);
  const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
  for (uint16_t Round = 1; Round <= 3; ++Round) {
    SCOPED_TRACE(Round);
    // At each clean of the available index's line: the cache log's
    // position, and what memory held then.
    struct Seen {
      size_t Position;
      uint16_t Index, Entry;
      uint64_t Address;
      bool CoversTable;
    };
    std::vector<Seen> Cleans;
    const auto Ring = reinterpret_cast<uintptr_t>(Queue.Ring.Address);
    const uintptr_t IndexAt = Ring + Queue.AvailOffset + 2;
    Real().OnCache = [&](uint32_t Command, uintptr_t Address, uint32_t Length) {
      if (Command == CACHE_CMD_CLEAN && Address <= IndexAt && IndexAt < Address + Length) {
        const uint16_t Slot = static_cast<uint16_t>((AvailIndex() + Queue.Size - 1) % Queue.Size);
        uint16_t Entry;
        std::memcpy(&Entry, Queue.Ring.Address + Queue.AvailOffset + 4 + 2 * Slot, 2);
        uint64_t DescAddress;
        std::memcpy(&DescAddress, Queue.Ring.Address + 16 * (Entry % Queue.Size), 8);
        Cleans.push_back({zelsys_host_cache_ops(), AvailIndex(), Entry, DescAddress,
                          Address <= Ring && Ring + 16 * Queue.Size <= Address + Length});
      }
    };
    uint16_t Head = 99;
    ASSERT_EQ(ZelHwVirtqSubmit(&Queue, &In, 1, &Head), RES_OK);
    Real().OnCache = nullptr;
    ASSERT_FALSE(Device.Notified.empty());
    const size_t Doorbell = Device.Notified.back();
    bool Good = false;
    for (const Seen &S : Cleans) {
      Good = Good || (S.Position < Doorbell && S.Index == Round && S.Entry == Head &&
                      S.Address == Buffer.Device && S.CoversTable);
    }
    EXPECT_TRUE(Good) << "no clean of the descriptors and ring after the index moved to " << Round
                      << " and before the doorbell";
    // The device returns it, for the next round.
    PutUsed(static_cast<uint16_t>(Round - 1), Head, 0);
    SetUsedIndex(Round);
    ASSERT_EQ(ZelHwVirtqTake(&Queue, nullptr, nullptr), RES_OK);
  }
  ZelHwVirtioReset(&Transport);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Buffer);
}

// A queue's time-out is measured at the frequency the counter reports,
// not the board's configured one: 2 ms at 62.5 MHz is 125,000 ticks.
TEST_F(VirtqTest, TimeOutIsMeasuredAtTheCountersFrequency) {
  zelsys_host_set_counter_frequency(62500000);
  Device.Serves = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 64, 0, &Buffer), RES_OK);
  const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
  uint32_t Written = 0;
  TakeConsole();
  const uint64_t Before = zelsys_host_counter_value();
  EXPECT_EQ(ZelHwVirtqTransfer(&Queue, &In, 1, 2000, &Written), RES_FAIL);
  const uint64_t Ticks = zelsys_host_counter_value() - Before;
  EXPECT_GE(Ticks, 125000u);
  EXPECT_LT(Ticks, 125000u + 12500u) << "more than a tenth over";
  EXPECT_NE(TakeConsole().find("did not return a buffer within 2000 us"), std::string::npos);
  ZelHwVirtioReset(&Transport);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Queue.Ring);
  ZelHwDmaFree(F, &Buffer);
}

// A transport whose DMA snoops the caches (dma-coherent) gets no cache
// maintenance at all: not of the rings, not of the buffers.
TEST_F(VirtqTest, CoherentTransportGetsNoCacheMaintenance) {
  EntropyTransport Coherent;
  ASSERT_TRUE(zelsys_hw::Map(kCoherentTransport, 0x200, &Coherent));
  ASSERT_EQ(Open(kCoherentId), RES_OK);
  EXPECT_EQ(Transport.Resources.DmaCoherent, 1u);
  ASSERT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_OK);
  ASSERT_EQ(ZelHwVirtqSetUp(&Transport, &Queue, 0, 8), RES_OK);
  ASSERT_EQ(ZelHwVirtioReady(&Transport), RES_OK);
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 64, 0, &Buffer), RES_OK);
  zelsys_host_clear_cache_ops();
  for (int I = 0; I < 3; ++I) {
    const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
    uint32_t Written = 0;
    ASSERT_EQ(ZelHwVirtqTransfer(&Queue, &In, 1, 100000, &Written), RES_OK);
    EXPECT_EQ(Written, 64u);
    EXPECT_EQ(Buffer.Address[0], static_cast<uint8_t>(64 * I));
  }
  EXPECT_EQ(zelsys_host_cache_ops(), 0u);
  // The range is checked all the same.
  const ZelHwVirtqSegment Past = {&Buffer, 32, 64, 1};
  EXPECT_EQ(ZelHwVirtqSubmit(&Queue, &Past, 1, nullptr), RES_FAIL);
  ZelHwVirtioReset(&Transport);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Buffer);
}

// A transport model (the kit's) that reports FAILED or NEEDS_RESET as the
// driver sets DRIVER_OK: the layer fails and resets it. And the model
// catches a driver that rings before DRIVER_OK.
TEST_F(VirtqTest, ReadyFailsOnAFailedDeviceAndTheModelCatchesAnEarlyNotify) {
  zelsys_hw::EntropyDevice Rng({1, 2, 3});
  zelsys_hw::VirtioMmioModel Model(&Rng);
  ASSERT_TRUE(zelsys_hw::Map(kCoherentTransport, 0x200, &Model));
  for (const uint32_t Bits : {ZELSYS_HW_VIRTIO_FAILED, ZELSYS_HW_VIRTIO_NEEDS_RESET}) {
    SCOPED_TRACE(Bits);
    Model.RaiseOnReady = Bits;
    ASSERT_EQ(Open(kCoherentId), RES_OK);
    ASSERT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_OK);
    ASSERT_EQ(ZelHwVirtqSetUp(&Transport, &Queue, 0, 8), RES_OK);
    TakeConsole();
    EXPECT_EQ(ZelHwVirtioReady(&Transport), RES_FAIL);
    EXPECT_EQ(Model.Status, 0u) << "reset";
    EXPECT_NE(TakeConsole().find("refused the set-up"), std::string::npos);
    ZelHwVirtqRelease(&Queue);
  }
  Model.RaiseOnReady = 0;
  static std::vector<std::string> Faults;
  Faults.clear();
  zelsys_hw_model_on_fault([](const char *Message) { Faults.emplace_back(Message); });
  ASSERT_EQ(Open(kCoherentId), RES_OK);
  ASSERT_EQ(ZelHwVirtioClaim(&Transport, 0, 0), RES_OK);
  ASSERT_EQ(ZelHwVirtqSetUp(&Transport, &Queue, 0, 8), RES_OK);
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaAlloc(F, 64, 0, &Buffer), RES_OK);
  const ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};
  EXPECT_EQ(ZelHwVirtqSubmit(&Queue, &In, 1, nullptr), RES_OK);
  zelsys_hw::Reset();
  ASSERT_EQ(Faults.size(), 1u);
  EXPECT_NE(Faults[0].find("notify before the driver set DRIVER_OK"), std::string::npos);
  ZelHwVirtqRelease(&Queue);
  ZelHwDmaFree(F, &Buffer);
}

// Interrupt IDs from the board's three cells: a private interrupt (type 1)
// from 16, a shared one (type 0) from 32; and whether DMA is coherent.
TEST_F(HwTest, ResourcesNumberPrivateAndSharedInterruptsFromTheirOwnBase) {
  const ZelSysFuncTable *F = FakeBoard();
  ASSERT_NE(F, nullptr);
  struct Case {
    uint32_t Id;
    uint64_t Base;
    uint32_t InterruptId, Coherent;
  };
  for (const Case &C :
       {Case{kTransportId, kTransport, 48, 0}, Case{kCoherentId, kCoherentTransport, 49, 1},
        Case{kTimerId, 0x9000000, 30, 0}}) {
    SCOPED_TRACE(C.Id);
    ZelHwResources R;
    ASSERT_EQ(ZelHwReadResources(F, C.Id, 0x100, &R), RES_OK) << TakeConsole();
    EXPECT_EQ(R.Base, C.Base);
    EXPECT_EQ(R.HasInterrupt, 1u);
    EXPECT_EQ(R.InterruptId, C.InterruptId);
    EXPECT_EQ(R.DmaCoherent, C.Coherent);
  }
}

// ZelHwPoll32 reads the register once more after its deadline passed: a
// value that arrives at the deadline is seen. The register here turns
// ready only once the counter is past the deadline, and BusyWait takes no
// time, so the last read is the one that counts.
TEST_F(HwTest, Poll32ReadsOnceMoreAfterItsDeadline) {
  const ZelSysFuncTable *F = FakeBoard();
  ASSERT_NE(F, nullptr);
  Real().QuietBusyWait = true;
  constexpr uint64_t kStart = 1000, kStep = 10;
  const uint64_t Limit = ZelHwMicrosecondsToTicks(100);
  class LateRegister : public zelsys_hw::DeviceModel {
   public:
    uint64_t ReadyAfter = 0;  // the counter's next value past which it reads 1
    uint64_t Read(uint64_t, unsigned) override {
      return zelsys_host_counter_value() > ReadyAfter ? 1 : 0;
    }
    void Write(uint64_t, uint64_t, unsigned) override {}
  } Register;
  ASSERT_TRUE(zelsys_hw::Map(0x9000000, 0x100, &Register));
  // The deadline starts at the first counter read (kStart): the register
  // reads 1 only after a counter read past kStart + Limit.
  Register.ReadyAfter = kStart + Limit + kStep;
  zelsys_host_set_counter(kStart, kStep);
  uint32_t Last = 7;
  EXPECT_EQ(ZelHwPoll32(F, 0x9000000, 1, 1, 100, 5, &Last), RES_OK);
  EXPECT_EQ(Last, 1u);
  Register.ReadyAfter = ~uint64_t{0};  // never
  zelsys_host_set_counter(kStart, kStep);
  EXPECT_EQ(ZelHwPoll32(F, 0x9000000, 1, 1, 100, 5, &Last), RES_FAIL);
  EXPECT_EQ(Last, 0u);
}

// Registration fails, and says so to the image's entry point, when ZelSys
// refuses it (its registries full).
TEST_F(HwTest, ModuleRegistrationFailsWhenZelSysRefusesIt) {
  static const StringDeviceEntry Entry = {"hw-test-device", 0, 0, nullptr, 0, 0};
  static const StringDeviceList Devices = {0, 0, 1, 0, &Entry};
  ZelHwModule Module{};
  Module.Devices = &Devices;
  Module.Name = "hw-test";
  ASSERT_GT(zelsys_host_fill_registries(ZELSYS_HOST_NAME_REGISTRY, 0), 0);
  EXPECT_TRUE(EFI_ERROR(ZelHwModuleStart(&Module, zelsys_host_system_table())));
  EXPECT_EQ(Module.Funcs, nullptr);
  zelsys_host_release_registries();
  EXPECT_EQ(ZelHwModuleStart(&Module, zelsys_host_system_table()), EFI_SUCCESS);
  EXPECT_NE(Module.Funcs, nullptr);
}

// The host backend refuses an access that starts inside a model's window
// and runs past its end, as one wholly outside it: a fault, and the model
// never sees it.
TEST_F(HwTest, AccessRunningPastAModelsWindowIsAFault) {
  class Counting : public zelsys_hw::DeviceModel {
   public:
    int Reads = 0, Writes = 0;
    uint64_t Read(uint64_t, unsigned) override { return ++Reads; }
    void Write(uint64_t, uint64_t, unsigned) override { ++Writes; }
  } Model;
  ASSERT_TRUE(zelsys_hw::Map(0x9000000, 0x10, &Model));
  static int Faults;
  Faults = 0;
  zelsys_hw_model_on_fault([](const char *) { ++Faults; });
  (void)ZelHwRead32(0x900000C);  // the last four bytes: inside
  (void)ZelHwRead8(0x900000F);
  EXPECT_EQ(Faults, 0);
  EXPECT_EQ(Model.Reads, 2);
  (void)ZelHwRead32(0x900000E);
  (void)ZelHwRead64(0x900000C);
  ZelHwWrite16(0x900000F, 1);
  (void)ZelHwRead32(0x9000010);
  EXPECT_EQ(Faults, 4);
  EXPECT_EQ(Model.Reads, 2);
  EXPECT_EQ(Model.Writes, 0);
  zelsys_hw::Reset();
}

// A buffer allocated for a dma-coherent device is never cleaned or
// invalidated (its range still checked); one for a device that is not
// coherent, or from ZelHwDmaAlloc, gets every line of every operation.
TEST_F(HwTest, DmaMaintenanceFollowsTheDevicesCoherence) {
  const ZelSysFuncTable *F = FakeBoard();
  ASSERT_NE(F, nullptr);
  Doorbell Device;
  ASSERT_TRUE(zelsys_hw::Map(0x9000000, 0x100, &Device));
  ZelHwResources Coherent, NotCoherent;
  ASSERT_EQ(ZelHwReadResources(F, kCoherentId, 0x100, &Coherent), RES_OK);
  ASSERT_EQ(ZelHwReadResources(F, kTransportId, 0x100, &NotCoherent), RES_OK);
  struct Case {
    const char *Name;
    const ZelHwResources *For;  // null: ZelHwDmaAlloc
    bool Maintained;
  };
  for (const Case &C :
       {Case{"coherent", &Coherent, false}, Case{"not coherent", &NotCoherent, true},
        Case{"no device named", nullptr, true}}) {
    SCOPED_TRACE(C.Name);
    ZelHwDmaBuffer Buffer;
    ASSERT_EQ(C.For != nullptr ? ZelHwDmaAllocFor(F, C.For, 300, 0, &Buffer)
                               : ZelHwDmaAlloc(F, 300, 0, &Buffer),
              RES_OK);
    const auto Start = reinterpret_cast<uintptr_t>(Buffer.Address);
    zelsys_host_clear_cache_ops();
    const ZelHwDmaBuffer *const One[] = {&Buffer};
    ASSERT_EQ(ZelHwDmaStart32(F, One, 1, 0x9000010, 1), RES_OK);
    const size_t Started = zelsys_host_cache_ops();
    ASSERT_EQ(ZelHwDmaToDevice(F, &Buffer, 64, 100), RES_OK);
    const size_t Cleaned = zelsys_host_cache_ops();
    ASSERT_EQ(ZelHwDmaFromDevice(F, &Buffer, 0, Buffer.Length), RES_OK);
    if (C.Maintained) {
      EXPECT_TRUE(LinesDone(0, Started, Start, Buffer.Length, ZELSYS_HOST_CACHE_CLEAN, 64));
      EXPECT_TRUE(LinesDone(Started, Cleaned, Start + 64, 100, ZELSYS_HOST_CACHE_CLEAN, 64));
      EXPECT_TRUE(LinesDone(Cleaned, zelsys_host_cache_ops(), Start, Buffer.Length,
                            ZELSYS_HOST_CACHE_INVALIDATE, 64));
    } else {
      EXPECT_EQ(zelsys_host_cache_ops(), 0u);
    }
    EXPECT_EQ(ZelHwDmaToDevice(F, &Buffer, Buffer.Length - 4, 5), RES_FAIL);
    EXPECT_EQ(ZelHwDmaFromDevice(F, &Buffer, Buffer.Length + 1, 0), RES_FAIL);
    ZelHwDmaFree(F, &Buffer);
  }
  EXPECT_EQ(Device.Rung.size(), 3u);
}

// The caller's memory lent to a coherent device: read and written in
// place at its bus address, no line touched, nothing freed; refused for a
// device that is not coherent, whose buffers must own their lines.
TEST_F(HwTest, OnlyACoherentDeviceBorrowsTheCallersMemory) {
  const ZelSysFuncTable *F = FakeBoard();
  ASSERT_NE(F, nullptr);
  ZelHwResources Coherent, NotCoherent;
  ASSERT_EQ(ZelHwReadResources(F, kCoherentId, 0x100, &Coherent), RES_OK);
  ASSERT_EQ(ZelHwReadResources(F, kTransportId, 0x100, &NotCoherent), RES_OK);
  std::vector<uint8_t> Memory(1000);
  uint8_t *const Odd = Memory.data() + 3;  // on no line
  const size_t Blocks = zelsys_host_live_allocations();
  ZelHwDmaBuffer Buffer;
  ASSERT_EQ(ZelHwDmaBorrow(&Coherent, Odd, 700, &Buffer), RES_OK);
  EXPECT_EQ(Buffer.Address, Odd);
  EXPECT_EQ(Buffer.Length, 700u);
  EXPECT_EQ(Buffer.Device, ZelHwBusAddress(Odd, 700));
  zelsys_host_clear_cache_ops();
  EXPECT_EQ(ZelHwDmaToDevice(F, &Buffer, 0, 700), RES_OK);
  EXPECT_EQ(ZelHwDmaFromDevice(F, &Buffer, 100, 600), RES_OK);
  EXPECT_EQ(zelsys_host_cache_ops(), 0u);
  EXPECT_EQ(ZelHwDmaFromDevice(F, &Buffer, 100, 601), RES_FAIL) << "past the lent bytes";
  ZelHwDmaFree(F, &Buffer);
  EXPECT_EQ(Buffer.Block, nullptr);
  EXPECT_EQ(zelsys_host_live_allocations(), Blocks);

  EXPECT_EQ(ZelHwDmaBorrow(&NotCoherent, Odd, 700, &Buffer), RES_FAIL);
  EXPECT_EQ(Buffer.Block, nullptr);
  EXPECT_EQ(ZelHwDmaBorrow(&Coherent, nullptr, 700, &Buffer), RES_FAIL);
  EXPECT_EQ(ZelHwDmaBorrow(&Coherent, Odd, 0, &Buffer), RES_FAIL);
}

// Conversions at the counter's frequency, exact (rounded down) and without
// overflow: a result past 64 bits saturates, never wraps to a short wait.
TEST_F(HwTest, CounterConversionsAreExactAndNeverWrap) {
  constexpr uint64_t kMax = ~uint64_t{0};
  struct Case {
    uint64_t Hz, Microseconds, Ticks;
  };
  for (const Case &C :
       {Case{1000000000, kMax / 1000, kMax / 1000 * 1000},
        Case{1000000000, 20000000000000000, kMax}, Case{1000000000, kMax, kMax},
        Case{62500000, 1, 62}, Case{62500000, 3, 187}, Case{62500000, 1000000, 62500000},
        Case{32768, 999999, 32767}, Case{32768, 1000000, 32768}, Case{19200000, 7, 134}}) {
    SCOPED_TRACE(std::to_string(C.Hz) + " Hz, " + std::to_string(C.Microseconds) + " us");
    zelsys_host_set_counter_frequency(C.Hz);
    EXPECT_EQ(ZelHwMicrosecondsToTicks(C.Microseconds), C.Ticks);
  }
  struct Back {
    uint64_t Hz, Ticks, Microseconds;
  };
  for (const Back &C : {Back{62500000, 125000, 2000}, Back{1000000000, kMax, kMax / 1000},
                        Back{32768, kMax, kMax}, Back{32768, 32767, 999969}}) {
    SCOPED_TRACE(std::to_string(C.Hz) + " Hz, " + std::to_string(C.Ticks) + " ticks");
    zelsys_host_set_counter_frequency(C.Hz);
    EXPECT_EQ(ZelHwTicksToMicroseconds(C.Ticks), C.Microseconds);
  }
}

}  // namespace
