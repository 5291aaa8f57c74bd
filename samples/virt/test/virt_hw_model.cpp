// Host-test backend of virt_hw.h (see virt_hw_model.h).
#include "virt_hw_model.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/host/sim_cpu.h"
#include "virt_hw.h"

namespace {

struct Region {
  uint64_t Base;
  uint64_t Size;
  virthw::DeviceModel *Model;
};

std::vector<Region> gRegions;
std::vector<virthw::Access> gAccesses;
uint32_t gLine = 64;

virthw::DeviceModel *Find(uintptr_t Address, unsigned Width, uint64_t *Offset) {
  for (const Region &R : gRegions) {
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
  gAccesses.clear();
  SetDataCacheLine(64);
}

void Map(uint64_t Base, uint64_t Size, DeviceModel *Model) {
  gRegions.push_back({Base, Size, Model});
}

void SetDataCacheLine(uint32_t Bytes) {
  gLine = Bytes;
  uint32_t LineSize = 0;  // CCSIDR: 16 << LineSize bytes
  while ((16u << LineSize) < Bytes) {
    ++LineSize;
  }
  simcpu::SetCcsidr(LineSize);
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

uint64_t VirtCounterTicks(void) { return ArmReadCntPct(); }
uint64_t VirtCounterFrequency(void) { return ArmReadCntFrq(); }
uint32_t VirtDataCacheLine(void) { return gLine; }

void VirtStoreBarrier(void) {}
void VirtFullBarrier(void) {}

}  // extern "C"
