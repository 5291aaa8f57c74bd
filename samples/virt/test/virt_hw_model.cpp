// Host-test backend of virt_hw.h (see virt_hw_model.h).
#include "virt_hw_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "virt_hw.h"
#include "zelsys_host/zelsys_host.h"

namespace {

// Routes the drivers' register accesses to device models by address and logs each one for tests to
// inspect. VirtMmio calls go through Read or Write, which use Find to pick the region and pass the
// model an offset from its base. Memory takes the other path: VirtBusAddress gives host memory a
// made-up bus address, and HostAddress turns that back into a pointer. All of this is global
// state, which Reset clears between tests, so regions must be mapped again afterwards.
struct Region {
  uint64_t Base;
  uint64_t Size;
  virthw::DeviceModel *Model;
};

std::vector<Region> gRegions;
std::vector<virthw::Access> gAccesses;
uint32_t gLine = 64;

struct Window {
  uintptr_t Host;
  uint64_t Bus;
  uint64_t Length;
};
std::vector<Window> gWindows;
constexpr uint64_t kBusStart = 0x40000000;

virthw::DeviceModel *Find(uintptr_t Address, unsigned Width, uint64_t *Offset) {
  for (const Region &R : gRegions) {
    // The whole access must fit: 4 bytes at offset 0xFFE of a 0x1000-byte region match nothing.
    if (Address >= R.Base && Address - R.Base + Width <= R.Size) {
      *Offset = Address - R.Base;
      return R.Model;
    }
  }
  ADD_FAILURE() << "access to 0x" << std::hex << Address
                << ", where no device is: on the board the firmware would hang";
  return nullptr;
}

uint32_t Read(uintptr_t Address, unsigned Width) {
  uint64_t Offset = 0;
  virthw::DeviceModel *Model = Find(Address, Width, &Offset);
  const uint32_t Value = Model == nullptr ? 0 : Model->Read(Offset, Width);
  // Logged after the model answers, since the entry holds the value read; with no model that is 0.
  gAccesses.push_back({false, Address, Width, Value});
  return Value;
}

void Write(uintptr_t Address, uint32_t Value, unsigned Width) {
  gAccesses.push_back({true, Address, Width, Value});
  uint64_t Offset = 0;
  if (virthw::DeviceModel *Model = Find(Address, Width, &Offset)) {
    Model->Write(Offset, Value, Width);
  }
}

}  // namespace

namespace virthw {

void Reset() {
  gRegions.clear();
  gWindows.clear();
  gAccesses.clear();
  SetDataCacheLine(64);
}

void Map(uint64_t Base, uint64_t Size, DeviceModel *Model) {
  gRegions.push_back({Base, Size, Model});
}

// Sets both copies together so that VirtDataCacheLine and the host platform agree on the line
// size.
void SetDataCacheLine(uint32_t Bytes) {
  gLine = Bytes;
  zelsys_host_set_cache_line(Bytes);
}

// Checks only the first byte, so callers must stay within the window's length themselves.
void *HostAddress(uint64_t Bus) {
  for (const Window &W : gWindows) {
    if (Bus >= W.Bus && Bus - W.Bus < W.Length) {
      return reinterpret_cast<void *>(W.Host + (Bus - W.Bus));
    }
  }
  ADD_FAILURE() << "device address 0x" << std::hex << Bus << " was never handed out";
  return nullptr;
}

const std::vector<Access> &Accesses() { return gAccesses; }

std::vector<Access> WritesTo(uint64_t Base, uint64_t Size) {
  std::vector<Access> Writes;
  for (const Access &A : gAccesses) {
    if (A.IsWrite && A.Address >= Base && A.Address - Base < Size) {
      Writes.push_back(A);
    }
  }
  return Writes;
}

}  // namespace virthw

extern "C" {

uint8_t VirtMmioRead8(uintptr_t Address) { return static_cast<uint8_t>(Read(Address, 1)); }
uint16_t VirtMmioRead16(uintptr_t Address) { return static_cast<uint16_t>(Read(Address, 2)); }
uint32_t VirtMmioRead32(uintptr_t Address) { return Read(Address, 4); }
void VirtMmioWrite16(uintptr_t Address, uint16_t Value) { Write(Address, Value, 2); }
void VirtMmioWrite32(uintptr_t Address, uint32_t Value) { Write(Address, Value, 4); }

uint64_t VirtCounterTicks(void) { return zelsys_host_read_counter(); }
uint64_t VirtCounterFrequency(void) { return zelsys_host_counter_frequency(); }
uint32_t VirtDataCacheLine(void) { return gLine; }

uint64_t VirtBusAddress(uint64_t Physical, uint64_t Length) {
  const auto Host = static_cast<uintptr_t>(Physical);
  for (const Window &W : gWindows) {
    // A range wholly inside an earlier window reuses its translation; one that runs past the end
    // gets a new window.
    if (Host >= W.Host && Host - W.Host + Length <= W.Length) {
      return W.Bus + (Host - W.Host);
    }
  }
  // A new window, page-aligned as the memory is, past the last one.
  uint64_t Bus = kBusStart;
  for (const Window &W : gWindows) {
    Bus = std::max(Bus, (W.Bus + W.Length + 0xFFF) & ~uint64_t{0xFFF});
  }
  // Keeps the offset within the page: with no windows yet, a host address ending in 0x123 becomes
  // 0x40000123, and after 0x100 bytes there the next window's page is 0x40001000.
  Bus += Host & 0xFFF;
  gWindows.push_back({Host, Bus, Length});
  return Bus;
}

// Nothing to order here, as a model runs inside the access call itself.
void VirtStoreBarrier(void) {}
void VirtFullBarrier(void) {}

}  // extern "C"
