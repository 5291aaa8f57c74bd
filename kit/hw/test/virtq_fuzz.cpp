// Plays a virtio device against the layer's split virtqueue: the input is
// a driver script (submit, take, transfer) and a device script (serve a
// chain honestly, post any used element, move the used index, rewrite a
// descriptor, keep posting one id forever) that runs at every notify,
// every poll's busy-wait and, for the endless poster, every invalidate of
// the used ring.
//
// Input: byte 0 chooses the interface (bit 0: modern) and the queue size
// (bits 1-3: 1 << n entries, at most 64); byte 1 is the length of the
// driver script that follows; the rest is the device script.
//
// Oracle, from what the driver was handed and what the device wrote:
//   - a take or transfer succeeds only for a chain in flight that the
//     device put on the used ring at the driver's next position, with the
//     length the device wrote, no more than the chain's writable bytes,
//     and with the used index moved by no more than the chains in flight;
//   - a take that fails saw such nonsense; a failure leaves the queue
//     broken for good (nothing more is submitted, no doorbell), with a
//     log line, and its memory kept after release;
//   - a submission with room for it succeeds while the queue works, each
//     head handed out once, and the free list never loops or holds more
//     than the queue's size;
//   - a transfer ends: its deadline holds however the device answers;
//   - nothing reads or writes out of bounds (AddressSanitizer, UBSan).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "zelsys_host/zelsys_host.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/models.hpp"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/virtio.h"

namespace {

constexpr uint64_t kBase = 0xA000000;
constexpr uint32_t kBufferBytes = 256;
// A legitimate transfer polls a few hundred times (its time-out is at most
// 5,100 us, each counter read moves 16 us); this many passes is a loop.
constexpr int kMaxPasses = 20000;

[[noreturn]] void Fail(const char *What, long long A = 0, long long B = 0) {
  fprintf(stderr, "virtq_fuzz: %s (%lld, %lld)\n", What, A, B);
  abort();
}

// Reads the script bytes in order; 0 once they run out.
struct Reader {
  const uint8_t *Data = nullptr;
  size_t Size = 0, At = 0;
  bool Empty() const { return At >= Size; }
  uint8_t U8() { return At < Size ? Data[At++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
};

// The transport's registers, enough for claim, set-up and DRIVER_OK; a
// notify gives the device a turn.
class Transport : public zelsys_hw::DeviceModel {
 public:
  uint32_t Version = 1, Status = 0, FeatureSelect = 0;
  void (*OnNotify)() = nullptr;
  uint64_t Read(uint64_t Offset, unsigned) override {
    switch (Offset) {
      case 0x000:
        return 0x74726976;
      case 0x004:
        return Version;
      case 0x008:
        return ZELSYS_HW_VIRTIO_ID_ENTROPY;
      case 0x010:
        return Version == 2 && FeatureSelect == 1 ? 1 : 0;  // VERSION_1
      case 0x034:
        return ZELSYS_HW_VIRTQ_MAX;
      case 0x070:
        return Status;
      default:
        return 0;
    }
  }
  void Write(uint64_t Offset, uint64_t Value, unsigned) override {
    if (Offset == 0x014) {
      FeatureSelect = static_cast<uint32_t>(Value);
    } else if (Offset == 0x070) {
      Status = static_cast<uint32_t>(Value);
    } else if (Offset == 0x050) {
      if ((Status & ZELSYS_HW_VIRTIO_DRIVER_OK) == 0) {
        Fail("a notify before DRIVER_OK");
      }
      OnNotify();
    }
  }
};

struct Chain {
  uint32_t Writable;
  uint16_t Count;
};

struct Run {
  const ZelSysFuncTable *Funcs = nullptr;  // the intercepted table
  ZelSysCacheCommandFn RealCache = nullptr;
  Transport Model;
  ZelHwDmaBuffer Buffer{};
  ZelHwVirtio Device{};
  ZelHwVirtqueue Queue{};
  Reader DeviceScript;

  // What the oracle knows.
  std::map<uint16_t, Chain> InFlight;  // by head
  uint64_t Used = 0;                   // positions the device published
  uint64_t Consumed = 0;               // positions the driver took
  uint16_t AvailSeen = 0;              // available entries the device read
  std::vector<uint16_t> Heads;         // heads in the order made available
  size_t Served = 0;                   // of Heads, served honestly
  int Notifies = 0;
  bool Failed = false;  // the driver refused: the queue must stay broken
  bool Flood = false;   // post FloodId at every turn
  uint16_t FloodId = 0;
  bool InCall = false;  // a take or transfer runs
  int Passes = 0;       // device turns within it
  bool IndexSeen = false;
  uint64_t UsedAtRead = 0;  // Used when a take read the index
};
Run *R = nullptr;

uint8_t *UsedRing() { return R->Queue.Ring.Address + R->Queue.UsedOffset; }

void PutElement(uint16_t Slot, uint32_t Id, uint32_t Length) {
  const uint32_t Element[2] = {Id, Length};
  memcpy(UsedRing() + 4 + 8 * (Slot % R->Queue.Size), Element, 8);
}
void Publish(uint64_t Count) {
  R->Used += Count;
  const auto Index = static_cast<uint16_t>(R->Used);
  memcpy(UsedRing() + 2, &Index, 2);
}
void ReadElement(uint64_t Position, uint32_t *Id, uint32_t *Length) {
  uint32_t Element[2];
  memcpy(Element, UsedRing() + 4 + 8 * (Position % R->Queue.Size), 8);
  *Id = Element[0];
  *Length = Element[1];
}

// The free list: at most the queue's size, no loop, no entry past it.
void CheckFreeList() {
  const ZelHwVirtqueue &Q = R->Queue;
  if (Q.FreeCount > Q.Size) {
    Fail("more free descriptors than the queue has", Q.FreeCount, Q.Size);
  }
  uint64_t Seen = 0;
  uint16_t Entry = Q.FreeHead;
  for (uint16_t I = 0; I < Q.FreeCount; ++I) {
    if (Entry >= Q.Size || (Seen >> Entry & 1) != 0) {
      Fail("the free list leaves the queue or loops", Entry, I);
    }
    Seen |= uint64_t{1} << Entry;
    Entry = Q.Next[Entry];
  }
}

// New entries on the available ring, as the device reads them.
void ReadAvailable() {
  const uint8_t *Avail = R->Queue.Ring.Address + R->Queue.AvailOffset;
  uint16_t Index;
  memcpy(&Index, Avail + 2, 2);
  while (R->AvailSeen != Index) {
    uint16_t Head;
    memcpy(&Head, Avail + 4 + 2 * (R->AvailSeen % R->Queue.Size), 2);
    R->Heads.push_back(Head);
    ++R->AvailSeen;
  }
}

// Room on the used ring without overwriting an element the driver has
// not read yet.
bool Room() { return R->Used - R->Queue.LastUsed < R->Queue.Size && R->Used - R->Consumed < 60000; }

// One step of the device script.
void DeviceTurn() {
  CheckFreeList();
  ReadAvailable();
  if (R->InCall && ++R->Passes > kMaxPasses) {
    Fail("a transfer still polls long past its deadline", R->Passes);
  }
  if (R->Flood) {
    if (Room()) {
      PutElement(static_cast<uint16_t>(R->Used), R->FloodId, 0);
      Publish(1);
    }
    return;
  }
  if (R->DeviceScript.Empty()) {
    return;
  }
  Reader &In = R->DeviceScript;
  switch (In.U8() % 8) {
    case 0:
    case 7: {  // serve the next chain made available: the honest device
      const uint8_t Short = In.U8();
      if (R->Served < R->Heads.size() && Room()) {
        const uint16_t Head = R->Heads[R->Served++];
        const auto It = R->InFlight.find(Head);
        const uint32_t Writable = It != R->InFlight.end() ? It->second.Writable : 0;
        PutElement(static_cast<uint16_t>(R->Used), Head, Short > 128 ? Writable / 2 : Writable);
        Publish(1);
      }
      break;
    }
    case 1: {  // any element at the next position
      const uint16_t Id = In.U16();
      const uint32_t Length = In.U32();
      if (Room()) {
        PutElement(static_cast<uint16_t>(R->Used), Id, Length);
        Publish(1);
      }
      break;
    }
    case 2:  // move the used index, no element written
      if (R->Used - R->Consumed < 60000) {
        Publish(1 + In.U8() % 8);
      }
      break;
    case 3: {  // rewrite a descriptor in the shared table
      const uint16_t Entry = static_cast<uint16_t>(In.U8() % R->Queue.Size);
      uint8_t *Descriptor = R->Queue.Ring.Address + 16 * Entry;
      const uint16_t Next = In.U16();
      const uint16_t Flags = In.U8();
      const uint32_t Length = In.U32();
      memcpy(Descriptor + 8, &Length, 4);
      memcpy(Descriptor + 12, &Flags, 2);
      memcpy(Descriptor + 14, &Next, 2);
      break;
    }
    case 4:  // nothing this turn
      break;
    case 5:  // post this id at every turn from now on
      R->Flood = true;
      R->FloodId = In.U16();
      break;
    case 6: {  // an element already published rewritten
      const uint16_t Slot = In.U8();
      const uint16_t Id = In.U16();
      const uint32_t Length = In.U32();
      if (R->Used - R->Queue.LastUsed < R->Queue.Size) {  // not under a read in progress
        PutElement(Slot, Id, Length);
      }
      break;
    }
  }
}

void OnNotify() {
  ++R->Notifies;
  if (R->Failed) {
    Fail("a doorbell after the queue was refused");
  }
  DeviceTurn();
}

uint64_t ZELSYS_API BusyWait(uint32_t Microseconds) {
  DeviceTurn();
  const uint64_t Now = zelsys_host_counter_value();
  zelsys_host_set_counter(Now + ZelHwMicrosecondsToTicks(Microseconds), 1000);
  return 0;
}

ZelSysResult ZELSYS_API CacheCommand(uint32_t Command, uintptr_t Start, uint32_t Length) {
  const auto Index = reinterpret_cast<uintptr_t>(UsedRing() + 2);
  if (Command == CACHE_CMD_INVALIDATE && Start <= Index && Index < Start + Length) {
    if (R->Flood) {
      DeviceTurn();
    }
    if (R->InCall && !R->IndexSeen) {
      // The take reads the index after this invalidate, and before any
      // other turn of the device.
      R->IndexSeen = true;
      R->UsedAtRead = R->Used;
    }
  }
  return R->RealCache(Command, Start, Length);
}

void Setup() {
  static Run Instance;
  R = &Instance;
  zelsys_host_reset();
  if (zelsys_host_start() != 0) {
    Fail("ZelSys did not start");
  }
  ZelSysFuncTable *Table = zelsys_host_intercept();
  R->RealCache = Table->CacheCommand;
  Table->CacheCommand = CacheCommand;
  Table->BusyWait = BusyWait;
  R->Funcs = Table;
  zelsys_hw_model_reset();
  zelsys_hw_model_on_fault([](const char *Message) { Fail(Message); });
  R->Model.OnNotify = OnNotify;
  if (!zelsys_hw::Map(kBase, 0x200, &R->Model) ||
      ZelHwDmaAlloc(R->Funcs, kBufferBytes, 0, &R->Buffer) != RES_OK) {
    Fail("no transport or buffer");
  }
}

// The segments of a request from the script: up to four, 64 bytes apart.
uint32_t Segments(Reader &In, ZelHwVirtqSegment *Out, Chain *Shape) {
  const uint32_t Count = 1 + In.U8() % 4;
  Shape->Writable = 0;
  Shape->Count = static_cast<uint16_t>(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    const uint8_t Byte = In.U8();
    Out[I] = {&R->Buffer, 64 * I, 1u + (Byte & 63u), (Byte & 0x80u) != 0 ? 1u : 0u};
    Shape->Writable += Out[I].DeviceWrites != 0 ? Out[I].Length : 0;
  }
  return Count;
}

uint16_t FreeByOracle() {
  uint16_t Held = 0;
  for (const auto &Entry : R->InFlight) Held = static_cast<uint16_t>(Held + Entry.second.Count);
  return static_cast<uint16_t>(R->Queue.Size - Held);
}

void ExpectBroken(const char *Call) {
  if (!R->Queue.Broken) {
    Fail(Call);
  }
  if (zelsys_host_console()[0] == '\0') {
    Fail("the queue was refused without a log line");
  }
  R->Failed = true;
}

// Whether the element at the driver's next position is one a take may
// return: a chain in flight, a length within its writable bytes.
bool Acceptable(uint64_t Position, uint16_t *Head, uint32_t *Length) {
  uint32_t Id;
  ReadElement(Position, &Id, Length);
  *Head = static_cast<uint16_t>(Id);
  const auto It = R->InFlight.find(*Head);
  return Id < R->Queue.Size && It != R->InFlight.end() && *Length <= It->second.Writable;
}

void Take() {
  const size_t Chains = R->InFlight.size();
  R->InCall = true;
  R->Passes = 0;
  R->IndexSeen = false;
  R->UsedAtRead = R->Used;
  uint16_t Head = 0;
  uint32_t Written = 0;
  const ZelSysResult Result = ZelHwVirtqTake(&R->Queue, &Head, &Written);
  R->InCall = false;
  const uint64_t Pending = R->UsedAtRead - R->Consumed;
  uint16_t Expected = 0;
  uint32_t Length = 0;
  const bool Good = Pending >= 1 && Acceptable(R->Consumed, &Expected, &Length);
  if (R->Failed && Result != RES_FAIL) {
    Fail("a take on a refused queue did not fail", Result);
  }
  if (R->Failed) {
    return;
  }
  if (Result == RES_OK) {
    if (Pending == 0) Fail("a take returned a chain the device never published");
    if (Pending > Chains)
      Fail("a take accepted a used index moved past the chains in flight", Pending, Chains);
    if (!Good) Fail("a take returned what the device did not serve", Head, Written);
    if (Head != Expected || Written != Length)
      Fail("a take returned another element", Head, Expected);
    R->InFlight.erase(Head);
    ++R->Consumed;
  } else if (Result == RES_NOT_FOUND) {
    if (Pending != 0 && !R->Flood) Fail("a take missed a published element", Pending);
  } else {
    if (Good && Pending <= Chains && !R->Flood)
      Fail("a take refused a good element", Pending, Chains);
    ExpectBroken("a take failed and left the queue working");
  }
}

void Submit(Reader &In, bool Transfer) {
  ZelHwVirtqSegment Parts[4];
  Chain Shape;
  const uint32_t Count = Segments(In, Parts, &Shape);
  const uint32_t Timeout = 20u * In.U8();
  const int Before = R->Notifies;
  const uint16_t Room = FreeByOracle();
  ZelSysResult Result;
  uint16_t Head = 0xFFFF;
  uint32_t Written = 0;
  size_t Made = R->Heads.size();
  if (!Transfer) {
    Result = ZelHwVirtqSubmit(&R->Queue, Parts, Count, &Head);
  } else {
    // The chain is in flight from its notify on: the oracle learns its
    // head there.
    R->InCall = true;
    R->IndexSeen = true;  // no index check across a transfer's takes
    R->Passes = 0;
    Result = ZelHwVirtqTransfer(&R->Queue, Parts, Count, Timeout, &Written);
    R->InCall = false;
  }
  ReadAvailable();
  const bool Notified = R->Notifies != Before;
  if (R->Failed) {
    if (Result == RES_OK || Notified) Fail("a refused queue took a request");
    return;
  }
  if (!Notified) {
    if (Result == RES_OK) Fail("a request went out without a doorbell");
    if (!R->Queue.Broken && Count <= Room)
      Fail("a request with room for it was refused", Count, Room);
    return;
  }
  if (R->Heads.size() != Made + 1) Fail("one request, not one new available entry");
  Head = R->Heads.back();
  if (Head >= R->Queue.Size || R->InFlight.count(Head) != 0) Fail("a head handed out twice", Head);
  R->InFlight[Head] = Shape;
  if (!Transfer) {
    return;
  }
  if (Result != RES_OK) {
    ExpectBroken("a transfer failed and left the queue working");
    return;
  }
  // The transfer took every element up to its own: each must have been
  // acceptable, its own with the length reported.
  for (;;) {
    if (R->Consumed == R->Used) Fail("a transfer succeeded for a request the device did not serve");
    uint16_t Returned;
    uint32_t Length;
    if (!Acceptable(R->Consumed, &Returned, &Length)) {
      Fail("a transfer accepted what the device did not serve", Returned, Length);
    }
    R->InFlight.erase(Returned);
    ++R->Consumed;
    if (Returned == Head) {
      if (Length != Written) Fail("a transfer reported another length", Written, Length);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (R == nullptr) {
    Setup();
  }
  if (Size < 2) {
    return 0;
  }
  // A fresh queue on a reset transport, the oracle forgetting the last.
  Transport &Model = R->Model;
  Model.Version = (Data[0] & 1) != 0 ? 2 : 1;
  Model.Status = 0;
  const uint16_t Size2 = static_cast<uint16_t>(1u << ((Data[0] >> 1 & 7) % 7));
  R->InFlight.clear();
  R->Used = R->Consumed = 0;
  R->AvailSeen = 0;
  R->Heads.clear();
  R->Served = 0;
  R->Notifies = 0;
  R->Failed = R->Flood = R->InCall = false;
  zelsys_host_set_counter(0, 1000);
  zelsys_host_clear_console();
  // The backend's access log and DMA windows start empty: they would grow
  // with every input.
  zelsys_hw_model_reset();
  if (!zelsys_hw::Map(kBase, 0x200, &Model)) {
    Fail("the transport could not be mapped again");
  }
  ZelHwVirtio &Device = R->Device;
  memset(&Device, 0, sizeof Device);
  Device.Funcs = R->Funcs;
  Device.Name = "virtq-fuzz";
  Device.TransportId = 1;
  Device.Resources.Base = kBase;
  Device.Resources.Size = 0x200;
  Device.Version = Model.Version;
  Device.DeviceType = ZELSYS_HW_VIRTIO_ID_ENTROPY;
  if (ZelHwVirtioClaim(&Device, 0, 0) != RES_OK ||
      ZelHwVirtqSetUp(&Device, &R->Queue, 0, Size2) != RES_OK ||
      ZelHwVirtioReady(&Device) != RES_OK) {
    Fail("the transport did not come up");
  }
  const size_t DriverBytes = Data[1] < Size - 2 ? Data[1] : Size - 2;
  Reader Driver{Data + 2, DriverBytes, 0};
  R->DeviceScript = Reader{Data + 2 + DriverBytes, Size - 2 - DriverBytes, 0};
  while (!Driver.Empty()) {
    zelsys_host_clear_console();
    switch (Driver.U8() % 4) {
      case 0:
        Submit(Driver, false);
        break;
      case 1:
        Take();
        break;
      case 2:
        Submit(Driver, true);
        break;
      case 3:
        DeviceTurn();
        break;
    }
    CheckFreeList();
    if (!R->Failed && R->Queue.FreeCount != FreeByOracle()) {
      Fail("descriptors lost or found", R->Queue.FreeCount, FreeByOracle());
    }
  }
  ZelHwVirtioReset(&Device);
  ZelHwVirtqueue &Queue = R->Queue;
  const bool Broken = Queue.Broken != 0;
  const ZelHwDmaBuffer Ring = Queue.Ring;
  ZelHwVirtqRelease(&Queue);
  if (Broken) {
    // A refused queue's memory stays with the driver; the fuzzer frees it.
    if (!zelsys_host_in_pool_block(Ring.Address, Ring.Length)) {
      Fail("a refused queue's memory was given back");
    }
    ZelHwDmaBuffer Copy = Ring;
    ZelHwDmaFree(R->Funcs, &Copy);
  }
  return 0;
}
