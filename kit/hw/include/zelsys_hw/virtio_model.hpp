// A virtio-mmio transport for a driver's host tests: the transport's
// registers (legacy, version 1, as QEMU's virt machine has them, or
// modern, version 2), its split virtqueues walked in the driver's
// DMA-visible memory, and a device behind it that the test plugs in.
//
//   zelsys_hw::EntropyDevice Rng({0x01, 0x02, 0x03});     // bytes it hands out
//   zelsys_hw::VirtioMmioModel Transport(&Rng);           // legacy
//   zelsys_hw::Map(0xA000000, 0x200, &Transport);
//
// On a notify, the model takes every chain the driver made available on
// that queue, in order, hands its segments to the device (Process) and
// returns the chain on the used ring with the bytes the device says it
// wrote; a device that returns false keeps the chain (a buffer never
// returned). A transport with no device (null) reads as an empty slot
// (device ID 0).
//
// A driver that breaks the transport's rules is caught: a notify before
// DRIVER_OK, of a queue not set up, or a chain that leaves the table is a
// fault, which fails the running test (zelsys_hw::Reset).
//
// What the driver did stays visible: every status written, the offsets of
// every read, the queues' addresses and sizes, the notifies, and every
// chain taken (Taken) with the position of ZelSys's cache log at its
// notify, to check that its buffers were cleaned before it.
//
// Devices that come with it: EntropyDevice (4), ConsoleDevice (3),
// BlockDevice (2: a disk in memory) and IdleDevice (any ID: a device the
// driver under test must leave alone).
//
// Later and out of order: with Latency set, a chain the device served
// comes back on the used ring only after that many reads of the counter
// through the layer (every poll and deadline reads it), so chains given
// different latencies come back in another order than they went out. A
// device's configuration has a generation (modern transports, register
// 0x0FC) that a test moves with ConfigChanged(); AfterConfigRead runs
// after each configuration read, to change the space under a driver's
// feet.
// Faults a test can inject: a transport the firmware drives (Status 7,
// or 3, or 0x80), another magic or interface version, an empty slot (no
// device), FEATURES_OK that does not stick (RefuseFeatures), a device that
// fails or needs a reset as the driver sets DRIVER_OK (RaiseOnReady), a queue the
// device lacks (QueueMax 0), a chain never returned (the device's
// Process returns false), a device that claims more bytes than it wrote.
#ifndef ZELSYS_HW_VIRTIO_MODEL_HPP_
#define ZELSYS_HW_VIRTIO_MODEL_HPP_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include <string>

#include "zelsys_host/zelsys_host.h"
#include "zelsys_hw/models.hpp"

namespace zelsys_hw {

// One part of a chain, as the driver described it.
struct VirtqSegment {
  uint8_t *Data;  // the memory behind it; null when the driver never handed it out
  uint32_t Length;
  bool DeviceWrites;
};

// The device behind a transport.
class VirtioDevice {
 public:
  virtual ~VirtioDevice() = default;
  virtual uint32_t DeviceId() const = 0;
  // Feature bits offered (bit 32, VERSION_1, is added for a modern
  // transport).
  virtual uint64_t Features() const { return 0; }
  virtual uint32_t QueueMax(uint32_t Queue) const { return Queue == 0 ? 256 : 0; }
  // The device's configuration space (transport offset 0x100 on).
  virtual uint64_t ReadConfig(uint64_t Offset, unsigned Width) {
    (void)Offset;
    (void)Width;
    return 0;
  }
  // A write there; a device without writable fields reports the fault.
  virtual void WriteConfig(uint64_t Offset, unsigned Width, uint64_t Value) {
    (void)Offset;
    (void)Width;
    (void)Value;
    zelsys_hw_model_fault("virtio-mmio: a write to a configuration the device does not let write");
  }
  // The configuration changed: a modern transport's generation moves.
  void ConfigChanged() { ++Generation; }
  uint32_t Generation = 0;
  // One chain of queue Queue: *Written gets the bytes written into its
  // device-writable segments. false keeps the chain (never returned).
  virtual bool Process(uint32_t Queue, const std::vector<VirtqSegment> &Chain,
                       uint32_t *Written) = 0;
  // The transport was reset (status 0).
  virtual void Reset() {}
};

// The entropy device (device ID 4, one request queue): fills the
// device-writable segments of each chain with the next bytes of its
// stream, as QEMU's rng-random backend does with a file. At most
// PerRequest bytes a chain (0: as many as the chain holds); once the stream
// runs out, chains come back empty. Lie adds bytes to the count reported
// (a device that claims more than the buffer holds).
class EntropyDevice : public VirtioDevice {
 public:
  explicit EntropyDevice(std::vector<uint8_t> Stream = {}) : Stream(std::move(Stream)) {}
  uint32_t DeviceId() const override { return 4; }
  bool Process(uint32_t Queue, const std::vector<VirtqSegment> &Chain, uint32_t *Written) override {
    if (Queue != 0 || !Returns) {
      return false;
    }
    uint32_t Count = 0;
    for (const VirtqSegment &S : Chain) {
      if (!S.DeviceWrites || S.Data == nullptr) {
        continue;
      }
      for (uint32_t I = 0; I < S.Length && Next < Stream.size(); ++I) {
        if (PerRequest != 0 && Count == PerRequest) {
          break;
        }
        S.Data[I] = Stream[Next++];
        ++Count;
      }
    }
    *Written = Count + Lie;
    ++Requests;
    return true;
  }

  std::vector<uint8_t> Stream;
  size_t Next = 0;          // bytes handed out
  uint32_t PerRequest = 0;  // at most this many a chain; 0: no limit
  uint32_t Lie = 0;         // added to the count reported
  bool Returns = true;      // false: chains are kept, never returned
  int Requests = 0;
};

// The console (device ID 3, legacy queues: 0 receive, 1 transmit): what
// the driver sends on the transmit queue is appended to Output. Features
// offers VIRTIO_CONSOLE_F_SIZE (bit 0); QueueSize is what both queues
// allow (0: the device has no queues). Receive chains are kept (nothing is
// typed). Returns false keeps transmit chains too (never returned).
class ConsoleDevice : public VirtioDevice {
 public:
  uint32_t DeviceId() const override { return 3; }
  uint64_t Features() const override { return Offered; }
  uint32_t QueueMax(uint32_t Queue) const override { return Queue <= 1 ? QueueSize : 0; }
  bool Process(uint32_t Queue, const std::vector<VirtqSegment> &Chain, uint32_t *Written) override {
    if (Queue != 1 || !Returns) {
      return false;
    }
    for (const VirtqSegment &S : Chain) {
      if (!S.DeviceWrites && S.Data != nullptr) {
        Output.append(reinterpret_cast<const char *>(S.Data), S.Length);
      }
    }
    *Written = 0;  // nothing written into the driver's buffers
    ++Transmits;
    return true;
  }

  uint64_t Offered = 1;
  uint32_t QueueSize = 256;
  bool Returns = true;
  std::string Output;
  int Transmits = 0;
};

// The block device (device ID 2, one request queue): a disk of Capacity
// 512-byte sectors in memory, sparse, so a capacity past 32 bits costs
// nothing. A sector never written reads as Pattern(sector, byte). It
// serves reads, writes, flushes and the identifier, checks every chain as
// a device must (header first and read-only, data whole sectors in the
// direction of the request, a status byte last; at most SegMax data
// segments of at most SizeMax bytes when they are offered) and reports a
// chain that breaks those rules as a fault of the driver. Faults on
// demand: read-only media (writes fail with IOERR), a bad sector (every
// request that covers it fails with IOERR, nothing of it is transferred),
// a flush that fails.
class BlockDevice : public VirtioDevice {
 public:
  static constexpr uint32_t kSector = 512;
  static constexpr uint8_t kOk = 0, kIoError = 1, kUnsupported = 2;
  static constexpr uint64_t kNoSector = ~uint64_t{0};

  explicit BlockDevice(uint64_t Capacity = 2048) : Capacity(Capacity) {}
  uint32_t DeviceId() const override { return 2; }
  uint64_t Features() const override {
    return (SizeMax != 0 ? 1ull << 1 : 0) | (SegMax != 0 ? 1ull << 2 : 0) |
           (ReadOnly ? 1ull << 5 : 0) | (BlockSize != 0 ? 1ull << 6 : 0) |
           (OfferFlush ? 1ull << 9 : 0) | (OfferWriteCache ? 1ull << 11 : 0);
  }
  uint32_t QueueMax(uint32_t Queue) const override { return Queue == 0 ? QueueSize : 0; }

  // A sector's byte before anything was written there.
  static uint8_t Pattern(uint64_t Sector, uint32_t Byte) {
    const uint64_t X = (Sector * 0x9E3779B97F4A7C15ull) ^ (Byte * 0x100000001B3ull);
    return static_cast<uint8_t>((X >> 29) ^ (X >> 7) ^ Byte);
  }
  uint8_t ByteAt(uint64_t Sector, uint32_t Byte) const {
    const auto Found = Stored.find(Sector);
    return Found != Stored.end() ? Found->second[Byte] : Pattern(Sector, Byte);
  }
  std::vector<uint8_t> SectorBytes(uint64_t Sector) const {
    std::vector<uint8_t> Bytes(kSector);
    for (uint32_t I = 0; I < kSector; ++I) {
      Bytes[I] = ByteAt(Sector, I);
    }
    return Bytes;
  }

  uint64_t ReadConfig(uint64_t Offset, unsigned Width) override {
    if (Width > 4) {
      zelsys_hw_model_fault("virtio-blk: a configuration access wider than 32 bits");
      return 0;
    }
    uint8_t Space[36] = {};
    const uint32_t Fields[] = {static_cast<uint32_t>(Capacity),
                               static_cast<uint32_t>(Capacity >> 32),
                               SizeMax,
                               SegMax,
                               0,
                               BlockSize};
    memcpy(Space, Fields, sizeof Fields);
    Space[32] = Writeback;
    uint64_t Value = 0;
    for (unsigned I = 0; I < Width && Offset + I < sizeof Space; ++I) {
      Value |= uint64_t{Space[Offset + I]} << (8 * I);
    }
    return Value;
  }
  void WriteConfig(uint64_t Offset, unsigned Width, uint64_t Value) override {
    if (!OfferWriteCache || Offset != 32 || Width != 1) {
      VirtioDevice::WriteConfig(Offset, Width, Value);
      return;
    }
    Writeback = static_cast<uint8_t>(Value);
  }

  bool Process(uint32_t Queue, const std::vector<VirtqSegment> &Chain, uint32_t *Written) override {
    *Written = 0;
    if (Queue != 0 || !Returns) {
      return false;
    }
    ++Requests;
    if (Chain.size() < 2 || Chain.front().DeviceWrites || Chain.front().Length < 16 ||
        Chain.front().Data == nullptr || !Chain.back().DeviceWrites ||
        Chain.back().Data == nullptr || Chain.back().Length < 1) {
      return Fault("a request that is not a read-only header, data and a writable status byte");
    }
    uint32_t Type;
    uint64_t Sector;
    memcpy(&Type, Chain.front().Data, 4);
    memcpy(&Sector, Chain.front().Data + 8, 8);
    // The data: everything between the header and the status byte (a
    // status segment longer than a byte carries data before its last).
    std::vector<VirtqSegment> Data(Chain.begin() + 1, Chain.end() - 1);
    if (Chain.back().Length > 1) {
      Data.push_back({Chain.back().Data, Chain.back().Length - 1, true});
    }
    uint8_t *Status = Chain.back().Data + Chain.back().Length - 1;
    uint64_t Bytes = 0;
    for (const VirtqSegment &S : Data) {
      if (SizeMax != 0 && S.Length > SizeMax) {
        return Fault("a data segment longer than size_max");
      }
      Bytes += S.Length;
    }
    if (SegMax != 0 && Data.size() > SegMax) {
      return Fault("more data segments than seg_max");
    }
    MostSegments = std::max<size_t>(MostSegments, Data.size());
    uint8_t Result = kOk;
    switch (Type) {
      case 0:    // read
      case 1: {  // write
        const bool Write = Type == 1;
        for (const VirtqSegment &S : Data) {
          if (S.DeviceWrites == Write) {
            return Fault(Write ? "a write whose data the device would write"
                               : "a read whose data the device could not write");
          }
        }
        if (Bytes % kSector != 0 || Bytes == 0) {
          return Fault("a transfer that is not whole sectors");
        }
        const uint64_t Count = Bytes / kSector;
        const bool Covers =
            BadSector != kNoSector && BadSector >= Sector && BadSector - Sector < Count;
        if (Sector > Capacity || Count > Capacity - Sector || Covers || (Write && ReadOnly)) {
          Result = kIoError;
          break;
        }
        Transfer(Sector, Data, Write);
        if (Write) {
          ++Writes;
          WrittenSectors += Count;
          Dirty = true;
        } else {
          ++Reads;
          *Written = static_cast<uint32_t>(Bytes);
        }
        break;
      }
      case 4:  // flush
        if (!OfferFlush) {
          Result = kUnsupported;
        } else if (FailFlush) {
          Result = kIoError;
        } else {
          ++Flushes;
          Dirty = false;
        }
        break;
      case 8: {  // the identifier
        uint32_t Done = 0;
        for (const VirtqSegment &S : Data) {
          for (uint32_t I = 0; I < S.Length && Done < 20; ++I, ++Done) {
            S.Data[I] = Done < Id.size() ? static_cast<uint8_t>(Id[Done]) : 0;
          }
        }
        *Written = Done;
        ++GetIds;
        break;
      }
      default:
        Result = kUnsupported;
    }
    *Status = Result;
    *Written += 1;
    Statuses.push_back(Result);
    return true;
  }

  uint64_t Capacity;             // sectors
  uint32_t SegMax = 0;           // offered when not 0
  uint32_t SizeMax = 0;          // offered when not 0
  uint32_t BlockSize = 0;        // offered when not 0
  uint32_t QueueSize = 128;      // the request queue's maximum
  bool ReadOnly = false;         // offers VIRTIO_BLK_F_RO; writes fail
  bool OfferFlush = true;        // offers VIRTIO_BLK_F_FLUSH
  bool OfferWriteCache = false;  // offers VIRTIO_BLK_F_CONFIG_WCE: writeback writable
  uint8_t Writeback = 1;
  bool FailFlush = false;
  uint64_t BadSector = kNoSector;
  bool Returns = true;  // false: chains are kept, never returned
  std::string Id = "zelsys-model-disk";
  std::map<uint64_t, std::vector<uint8_t>> Stored;  // sectors written, by number
  bool Dirty = false;                               // written since the last flush
  int Requests = 0, Reads = 0, Writes = 0, Flushes = 0, GetIds = 0;
  uint64_t WrittenSectors = 0;
  size_t MostSegments = 0;        // data segments of the longest request
  std::vector<uint8_t> Statuses;  // every status returned, in order

 private:
  bool Fault(const char *Message) {
    zelsys_hw_model_fault((std::string("virtio-blk: ") + Message).c_str());
    return false;
  }
  void Transfer(uint64_t Sector, const std::vector<VirtqSegment> &Data, bool Write) {
    uint64_t At = 0;  // bytes from the first sector
    for (const VirtqSegment &S : Data) {
      for (uint32_t I = 0; I < S.Length; ++I, ++At) {
        const uint64_t Number = Sector + At / kSector;
        const auto Byte = static_cast<uint32_t>(At % kSector);
        if (Write) {
          auto Found = Stored.find(Number);
          if (Found == Stored.end()) {
            Found = Stored.emplace(Number, SectorBytes(Number)).first;
          }
          Found->second[Byte] = S.Data[I];
        } else {
          S.Data[I] = ByteAt(Number, Byte);
        }
      }
    }
  }
};

// A device of any ID that takes nothing and returns nothing: it stands for
// the devices of other drivers (the firmware's disk, a console) that the
// driver under test must only identify.
class IdleDevice : public VirtioDevice {
 public:
  explicit IdleDevice(uint32_t Id) : Id(Id) {}
  uint32_t DeviceId() const override { return Id; }
  bool Process(uint32_t, const std::vector<VirtqSegment> &, uint32_t *) override { return false; }
  uint32_t Id;
};

// A chain the transport took off an available ring.
struct TakenChain {
  uint32_t Queue;
  uint16_t Head;
  std::vector<VirtqSegment> Segments;
  size_t CacheIndex;  // zelsys_host_cache_ops() at its notify
};

class VirtioMmioModel : public DeviceModel {
 public:
  static constexpr uint32_t kMagic = 0x74726976;
  static constexpr uint64_t kVersion1 = 1ull << 32;

  explicit VirtioMmioModel(VirtioDevice *Device = nullptr, uint32_t Version = 1)
      : Device(Device), Version(Version) {}

  VirtioDevice *Device;
  uint32_t Version;  // 1 legacy, 2 modern
  uint32_t Magic = kMagic;
  uint32_t Status = 0;          // as the firmware left it: 0 free, 7 driven
  uint32_t RefuseFeatures = 0;  // modern: FEATURES_OK does not stick
  uint32_t RaiseOnReady = 0;    // bits set with DRIVER_OK: 0x80 FAILED, 0x40 NEEDS_RESET
  std::vector<uint32_t> StatusWrites;
  std::vector<uint64_t> ReadOffsets;
  uint64_t DriverFeatures = 0;
  uint32_t PageSize = 0;
  int Notifies = 0;
  std::vector<TakenChain> Taken;  // every chain taken, in order (clear it at will)
  // Counter reads before the Nth chain the device served (counted from 0
  // over the transport's life) comes back; unset or 0: inside the notify.
  std::function<uint32_t(uint32_t Queue, uint64_t Nth)> Latency;
  std::function<void(uint64_t Offset)> AfterConfigRead;
  std::vector<uint16_t> Returned;  // heads as they came back on used rings, in order
  // Chains served and waiting for their latency.
  size_t Held() const { return Pending.size(); }

  struct Queue {
    uint32_t Size = 0, Align = 0, Pfn = 0, Ready = 0;
    uint64_t Desc = 0, Avail = 0, Used = 0;  // modern addresses
    uint16_t Seen = 0;                       // available entries taken
    uint16_t Logged = 0;                     // of them, recorded in Taken
  };
  std::array<Queue, 8> Queues{};
  uint32_t Selected = 0;

  // The device address of queue Q's descriptors (legacy: page number times
  // page size).
  uint64_t DescAddress(uint32_t Q) const {
    const Queue &N = Queues[Q];
    return Version == 1 ? uint64_t{N.Pfn} * PageSize : N.Desc;
  }

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    ReadOffsets.push_back(Offset);
    if (Offset >= 0x100) {
      const uint64_t Value = Device != nullptr ? Device->ReadConfig(Offset - 0x100, Width) : 0;
      if (AfterConfigRead) {
        AfterConfigRead(Offset - 0x100);
      }
      return Value;
    }
    if (Width != 4) {
      Fault("virtio-mmio: a transport register read that is not 32 bits wide");
      return 0;
    }
    switch (Offset) {
      case 0x000:
        return Magic;
      case 0x004:
        return Version;
      case 0x008:
        return Device != nullptr ? Device->DeviceId() : 0;
      case 0x00C:
        return 0x554D4551;
      case 0x010: {
        const uint64_t All =
            Device == nullptr ? 0 : Device->Features() | (Version == 2 ? kVersion1 : 0);
        return FeatureSelect == 0 ? static_cast<uint32_t>(All) : static_cast<uint32_t>(All >> 32);
      }
      case 0x034:
        return Device != nullptr && Selected < Queues.size() ? Device->QueueMax(Selected) : 0;
      case 0x040:
        return Selected < Queues.size() ? Queues[Selected].Pfn : 0;
      case 0x044:
        return Selected < Queues.size() ? Queues[Selected].Ready : 0;
      case 0x060:
        return Interrupt;
      case 0x070:
        return Status;
      case 0x0FC:
        return Version == 2 && Device != nullptr ? Device->Generation : 0;
      default:
        return 0;
    }
  }

  void Write(uint64_t Offset, uint64_t Wide, unsigned Width) override {
    const auto Value = static_cast<uint32_t>(Wide);
    if (Offset >= 0x100) {
      if (Device != nullptr) {
        Device->WriteConfig(Offset - 0x100, Width, Wide);
      }
      return;
    }
    if (Width != 4) {
      Fault("virtio-mmio: a transport register write that is not 32 bits wide");
      return;
    }
    Queue *Q = Selected < Queues.size() ? &Queues[Selected] : nullptr;
    switch (Offset) {
      case 0x014:
        FeatureSelect = Value;
        break;
      case 0x020:
        if (DriverSelect == 0) {
          DriverFeatures = (DriverFeatures & ~0xFFFFFFFFull) | Value;
        } else {
          DriverFeatures = (DriverFeatures & 0xFFFFFFFFull) | (uint64_t{Value} << 32);
        }
        break;
      case 0x024:
        DriverSelect = Value;
        break;
      case 0x028:
        PageSize = Value;
        break;
      case 0x030:
        Selected = Value;
        break;
      case 0x038:
        if (Q != nullptr) Q->Size = Value;
        break;
      case 0x03C:
        if (Q != nullptr) Q->Align = Value;
        break;
      case 0x040:
        if (Q != nullptr) Q->Pfn = Value;
        break;
      case 0x044:
        if (Q != nullptr) Q->Ready = Value;
        break;
      case 0x050:
        Notify(Value);
        break;
      case 0x064:
        Interrupt &= ~Value;
        break;
      case 0x070:
        StatusWrites.push_back(Value);
        Status = Value;
        if (Value == 0) {
          ResetQueues();
        } else if (Version == 2 && RefuseFeatures != 0) {
          Status &= ~8u;
        }
        if ((Value & 4u) != 0) {
          Status |= RaiseOnReady;
        }
        break;
      case 0x080:
      case 0x084:
      case 0x090:
      case 0x094:
      case 0x0A0:
      case 0x0A4:
        if (Q != nullptr) {
          uint64_t &Address = Offset < 0x090 ? Q->Desc : Offset < 0x0A0 ? Q->Avail : Q->Used;
          Address = (Offset & 4) != 0 ? (Address & 0xFFFFFFFFull) | (uint64_t{Value} << 32)
                                      : (Address & ~0xFFFFFFFFull) | Value;
        }
        break;
      default:
        Fault("virtio-mmio: a write to a register the transport does not have");
    }
  }

 private:
  static void Fault(const char *Message) { zelsys_hw_model_fault(Message); }

  void ResetQueues() {
    for (Queue &Q : Queues) {
      Q = Queue{};
    }
    Interrupt = 0;
    Pending.clear();
    if (Device != nullptr) {
      Device->Reset();
    }
  }

  // A served chain on the used ring of queue Index.
  void Return(uint32_t Index, uint16_t Head, uint32_t Written) {
    Queue &Q = Queues[Index];
    uint64_t Desc, Avail, Used;
    Rings(Q, &Desc, &Avail, &Used);
    auto *UsedRing = static_cast<uint8_t *>(HostAddress(Used, 4 + 8ull * Q.Size));
    if (UsedRing == nullptr) {
      return;  // HostAddress raised the fault
    }
    uint16_t UsedIndex;
    memcpy(&UsedIndex, UsedRing + 2, 2);
    const uint32_t Element[2] = {Head, Written};
    memcpy(UsedRing + 4 + 8 * (UsedIndex % Q.Size), Element, 8);
    ++UsedIndex;
    memcpy(UsedRing + 2, &UsedIndex, 2);
    Interrupt |= 1;
    Returned.push_back(Head);
  }

  // Served chains waiting for their latency, by counter reads left.
  struct Later {
    uint32_t Queue;
    uint16_t Head;
    uint32_t Written;
    uint64_t Due;
  };
  std::vector<Later> Pending;
  uint64_t Ticks = 0, Served = 0;

  static void Tick(void *Context) {
    auto *Self = static_cast<VirtioMmioModel *>(Context);
    ++Self->Ticks;
    // Due ones in the order of their due time (ties: as served).
    for (;;) {
      auto Next = Self->Pending.end();
      for (auto It = Self->Pending.begin(); It != Self->Pending.end(); ++It) {
        if (It->Due <= Self->Ticks && (Next == Self->Pending.end() || It->Due < Next->Due)) {
          Next = It;
        }
      }
      if (Next == Self->Pending.end()) {
        return;
      }
      const Later Due = *Next;
      Self->Pending.erase(Next);
      Self->Return(Due.Queue, Due.Head, Due.Written);
    }
  }

  // Legacy layout: descriptors at the page, the available ring after them,
  // the used ring at the next Align boundary.
  void Rings(const Queue &Q, uint64_t *Desc, uint64_t *Avail, uint64_t *Used) const {
    if (Version == 1) {
      *Desc = uint64_t{Q.Pfn} * PageSize;
      *Avail = *Desc + 16ull * Q.Size;
      const uint64_t Align = Q.Align != 0 ? Q.Align : 4096;
      *Used = (*Avail + 6 + 2ull * Q.Size + Align - 1) / Align * Align;
    } else {
      *Desc = Q.Desc;
      *Avail = Q.Avail;
      *Used = Q.Used;
    }
  }

  void Notify(uint32_t Index) {
    ++Notifies;
    if (Index >= Queues.size() || Device == nullptr) {
      Fault("virtio-mmio: a notify of a queue the device does not have");
      return;
    }
    if ((Status & 4u) == 0) {
      Fault("virtio-mmio: a notify before the driver set DRIVER_OK");
      return;
    }
    Queue &Q = Queues[Index];
    uint64_t Desc, Avail, Used;
    Rings(Q, &Desc, &Avail, &Used);
    if (Q.Size == 0 || (Version == 1 ? Q.Pfn == 0 : Q.Ready == 0)) {
      Fault("virtio-mmio: a notify of a queue that is not set up");
      return;
    }
    auto *Descriptors = static_cast<uint8_t *>(HostAddress(Desc, 16ull * Q.Size));
    auto *AvailRing = static_cast<uint8_t *>(HostAddress(Avail, 4 + 2ull * Q.Size));
    auto *UsedRing = static_cast<uint8_t *>(HostAddress(Used, 4 + 8ull * Q.Size));
    if (Descriptors == nullptr || AvailRing == nullptr || UsedRing == nullptr) {
      return;  // HostAddress raised the fault
    }
    const size_t CacheIndex = zelsys_host_cache_ops();
    uint16_t AvailIndex;
    memcpy(&AvailIndex, AvailRing + 2, 2);
    while (Q.Seen != AvailIndex) {
      uint16_t Head;
      memcpy(&Head, AvailRing + 4 + 2 * (Q.Seen % Q.Size), 2);
      std::vector<VirtqSegment> Chain;
      for (uint16_t D = Head, Steps = 0;; ++Steps) {
        if (D >= Q.Size || Steps >= Q.Size) {
          Fault("virtio-mmio: a descriptor chain that leaves the table or loops");
          return;
        }
        uint64_t Address;
        uint32_t Length;
        uint16_t Flags, Next;
        memcpy(&Address, Descriptors + 16 * D, 8);
        memcpy(&Length, Descriptors + 16 * D + 8, 4);
        memcpy(&Flags, Descriptors + 16 * D + 12, 2);
        memcpy(&Next, Descriptors + 16 * D + 14, 2);
        Chain.push_back(
            {static_cast<uint8_t *>(HostAddress(Address, std::max<uint32_t>(Length, 1))), Length,
             (Flags & 2u) != 0});
        if ((Flags & 1u) == 0) {
          break;
        }
        D = Next;
      }
      if (Q.Logged == Q.Seen) {  // a kept chain is recorded once
        Taken.push_back({Index, Head, Chain, CacheIndex});
        ++Q.Logged;
      }
      uint32_t Written = 0;
      if (!Device->Process(Index, Chain, &Written)) {
        return;
      }
      ++Q.Seen;
      const uint32_t Delay = Latency ? Latency(Index, Served) : 0;
      ++Served;
      if (Delay == 0) {
        Return(Index, Head, Written);
      } else {
        Pending.push_back({Index, Head, Written, Ticks + Delay});
        zelsys_hw_model_on_counter(&VirtioMmioModel::Tick, this);
      }
    }
  }

  uint32_t FeatureSelect = 0, DriverSelect = 0, Interrupt = 0;
};

}  // namespace zelsys_hw

#endif  // ZELSYS_HW_VIRTIO_MODEL_HPP_
