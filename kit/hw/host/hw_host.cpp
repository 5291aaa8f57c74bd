// Host backend of the hardware layer: register accesses routed to device
// models, the counter and cache line of the host library
// (zelsys_hw/host_model.h).
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "zelsys_hw/dma.h"
#include "zelsys_hw/host_model.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

namespace {

// Stands in for the hardware under a driver: a register access is looked up among the mapped
// models, passed to the one that covers it and recorded for the test. All state sits in one
// instance behind S(), without locking. Models are mapped before the driver touches them, and a
// clock must be bound before the counter is read. ZelHwBusAddress hands out device addresses,
// which zelsys_hw_model_memory later turns back into host memory for the models. Misuse is
// reported through zelsys_hw_model_fault, after which calls return 0, null or -1.
struct Mapping {
  uint64_t Base;
  uint64_t Size;
  const ZelHwModelOps *Ops;
  void *Context;
};

// One host memory range and the device address given out for it; both have the same low 12 bits.
struct Window {
  uintptr_t Host;
  uint64_t Device;
  uint64_t Length;
};

constexpr uint64_t kWindowStart = 0x40000000;
constexpr uint32_t kDefaultLine = 64;

// Clock means something only while Bound is set. Handler, Clock and Bound survive
// zelsys_hw_model_reset.
struct State {
  std::vector<Mapping> Mappings;
  std::vector<Window> Windows;
  std::vector<ZelHwAccess> Accesses;
  ZelHwHostClock Clock{};
  bool Bound = false;
  uint32_t Line = kDefaultLine;
  ZelHwFaultHandler Handler = nullptr;
  size_t Faults = 0;
  std::vector<std::pair<void (*)(void *), void *>> Tickers;
};

// A function-local static is built on first use, so calls made during static initialization find
// it ready.
State &S() {
  static State Instance;
  return Instance;
}

std::string Hex(uint64_t Value) {
  char Text[24];
  (void)std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// The whole access must fit in one mapping: with Base 0x1000 and Size 0x200, 4 bytes at 0x11FC
// match, at 0x11FE they fault. Offset is written only on a match.
const Mapping *Find(uintptr_t Address, unsigned Width, uint64_t *Offset) {
  for (const Mapping &M : S().Mappings) {
    if (Address >= M.Base && Address - M.Base + Width <= M.Size) {
      *Offset = Address - M.Base;
      return &M;
    }
  }
  zelsys_hw_model_fault(("access of " + std::to_string(Width) + " bytes at " + Hex(Address) +
                         ", where no device model is mapped: on a board the firmware would hang")
                            .c_str());
  return nullptr;
}

uint64_t Read(uintptr_t Address, unsigned Width) {
  uint64_t Offset = 0;
  const Mapping *M = Find(Address, Width, &Offset);
  const uint64_t Value = M == nullptr ? 0 : M->Ops->Read(M->Context, Offset, Width);
  // Recorded after the model ran because the value comes from it; an unmapped read is recorded
  // too, with value 0.
  S().Accesses.push_back({Address, Value, Width, 0, 0, 0});
  return Value;
}

void Write(uintptr_t Address, uint64_t Value, unsigned Width, bool Doorbell) {
  // Recorded before the model runs, so the write precedes whatever accesses the model causes in
  // response.
  S().Accesses.push_back({Address, Value, Width, 1, Doorbell ? 1u : 0u, 0});
  uint64_t Offset = 0;
  if (const Mapping *M = Find(Address, Width, &Offset)) {
    M->Ops->Write(M->Context, Offset, Value, Width);
  }
}

bool Bound() {
  if (!S().Bound) {
    zelsys_hw_model_fault(
        "the hardware layer's host backend has no counter: link the test with ZelSys::zelsys_host "
        "(zelsys_add_driver_test does) and create its platform first (zelsys_host_reset)");
  }
  return S().Bound;
}

}  // namespace

extern "C" {

int zelsys_hw_model_map(uint64_t Base, uint64_t Size, const ZelHwModelOps *Ops, void *Context) {
  // The last condition refuses a range that wraps past the end of the address space, which the
  // overlap test could not judge.
  if (Size == 0 || Ops == nullptr || Ops->Read == nullptr || Ops->Write == nullptr ||
      Base + Size < Base) {
    zelsys_hw_model_fault(("cannot map a model at " + Hex(Base) + " size " + Hex(Size)).c_str());
    return -1;
  }
  for (const Mapping &M : S().Mappings) {
    // Ranges are half-open, so neighbours may touch: 0x1000 to 0x1200 and 0x1200 to 0x1400 do not
    // overlap.
    if (Base < M.Base + M.Size && M.Base < Base + Size) {
      zelsys_hw_model_fault(
          ("a model at " + Hex(Base) + " overlaps the one at " + Hex(M.Base)).c_str());
      return -1;
    }
  }
  // Ops and Context are kept as pointers and must stay valid until the reset.
  S().Mappings.push_back({Base, Size, Ops, Context});
  return 0;
}

void zelsys_hw_model_reset(void) {
  State &St = S();
  St.Mappings.clear();
  St.Windows.clear();
  St.Accesses.clear();
  St.Faults = 0;
  St.Tickers.clear();
  // Goes through the setter so that a bound host library returns to the default line as well.
  zelsys_hw_model_set_cache_line(kDefaultLine);
}

void *zelsys_hw_model_memory(uint64_t Device, uint64_t Length) {
  for (const Window &W : S().Windows) {
    // Length is compared with what remains after the offset, so a huge Length cannot wrap around
    // and pass.
    if (Device >= W.Device && Device - W.Device <= W.Length &&
        Length <= W.Length - (Device - W.Device)) {
      return reinterpret_cast<void *>(W.Host + (Device - W.Device));
    }
  }
  zelsys_hw_model_fault(("device address " + Hex(Device) + " (" + std::to_string(Length) +
                         " bytes) was never handed out by the driver")
                            .c_str());
  return nullptr;
}

size_t zelsys_hw_model_access_count(void) { return S().Accesses.size(); }

int zelsys_hw_model_access(size_t Index, ZelHwAccess *Out) {
  if (Index >= S().Accesses.size() || Out == nullptr) {
    return 0;
  }
  *Out = S().Accesses[Index];
  return 1;
}

void zelsys_hw_model_on_fault(ZelHwFaultHandler Handler) { S().Handler = Handler; }

void zelsys_hw_model_fault(const char *Message) {
  // Counted before the handler runs, and the call returns normally, so callers need their own
  // fallback value.
  ++S().Faults;
  if (S().Handler != nullptr) {
    S().Handler(Message);
  } else {
    (void)std::fprintf(stderr, "zelsys_hw: %s\n", Message);
  }
}

size_t zelsys_hw_model_fault_count(void) { return S().Faults; }

void zelsys_hw_model_set_cache_line(uint32_t Bytes) {
  S().Line = Bytes;
  // Without a bound clock the size is just stored; a later bind does not pass it on.
  if (S().Bound && S().Clock.SetCacheLine != nullptr) {
    S().Clock.SetCacheLine(Bytes);
  }
}

void zelsys_hw_host_bind(const ZelHwHostClock *Clock) {
  if (Clock == nullptr) {
    S().Bound = false;
    return;
  }
  // The struct is copied, so the caller's need not outlive the call; null unbinds.
  S().Clock = *Clock;
  S().Bound = true;
}

uint8_t ZelHwRead8(uintptr_t Address) { return static_cast<uint8_t>(Read(Address, 1)); }
uint16_t ZelHwRead16(uintptr_t Address) { return static_cast<uint16_t>(Read(Address, 2)); }
uint32_t ZelHwRead32(uintptr_t Address) { return static_cast<uint32_t>(Read(Address, 4)); }
uint64_t ZelHwRead64(uintptr_t Address) { return Read(Address, 8); }
void ZelHwWrite8(uintptr_t Address, uint8_t Value) { Write(Address, Value, 1, false); }
void ZelHwWrite16(uintptr_t Address, uint16_t Value) { Write(Address, Value, 2, false); }
void ZelHwWrite32(uintptr_t Address, uint32_t Value) { Write(Address, Value, 4, false); }
void ZelHwWrite64(uintptr_t Address, uint64_t Value) { Write(Address, Value, 8, false); }
// Reaches the model like a 32-bit write; the record alone marks it as a doorbell.
void ZelHwDoorbell32(uintptr_t Address, uint32_t Value) { Write(Address, Value, 4, true); }
// Models run inside the access call itself, so there is nothing for a barrier to order here.
void ZelHwStoreBarrier(void) {}
void ZelHwFullBarrier(void) {}

void zelsys_hw_model_on_counter(void (*Tick)(void *Context), void *Context) {
  const std::pair<void (*)(void *), void *> Listener(Tick, Context);
  std::vector<std::pair<void (*)(void *), void *>> &All = S().Tickers;
  // The same function with the same context is kept once, so repeated registration does not tick a
  // model twice per read.
  if (Tick != nullptr && std::find(All.begin(), All.end(), Listener) == All.end()) {
    All.push_back(Listener);
  }
}

uint64_t ZelHwCounterTicks(void) {
  // By index: a listener may register another.
  for (size_t Index = 0; Index < S().Tickers.size(); ++Index) {
    // Copied out because a registration during the call can reallocate the vector.
    const auto Listener = S().Tickers[Index];
    Listener.first(Listener.second);
  }
  return Bound() ? S().Clock.ReadCounter() : 0;
}
uint64_t ZelHwCounterFrequency(void) { return Bound() ? S().Clock.CounterFrequency() : 0; }
// Unlike the counter, this works with no clock bound.
uint32_t ZelHwCacheLine(void) { return S().Line; }

uint64_t ZelHwBusAddress(const void *Address, uint64_t Length) {
  const auto Host = reinterpret_cast<uintptr_t>(Address);
  State &St = S();
  for (const Window &W : St.Windows) {
    // A range inside a known window keeps its device address; one that runs past the window's end
    // gets a new window.
    if (Host >= W.Host && Host - W.Host + Length <= W.Length) {
      return W.Device + (Host - W.Host);
    }
  }
  // A new window, page-aligned as the memory is, past the last one.
  uint64_t Device = kWindowStart;
  for (const Window &W : St.Windows) {
    // Rounds up to the next page: a window at 0x40000040 of 0x200 bytes ends at 0x40000240, so the
    // next starts from 0x40001000.
    Device = std::max(Device, (W.Device + W.Length + 0xFFF) & ~uint64_t{0xFFF});
  }
  // Keeps the host's offset within the page, so alignment up to 4 KiB looks the same to the
  // device.
  Device += Host & 0xFFF;
  St.Windows.push_back({Host, Device, Length});
  return Device;
}

}  // extern "C"
