// AArch64 backend of the CPU primitives.
#include "platform/cpu.h"

uint64_t ArmReadCntFrq() {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

uint64_t ArmReadCntPct() {
  uint64_t Value;
  // The isb keeps the counter from being read ahead of earlier instructions, which would distort a
  // measured interval.
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

uint32_t ArmReadL1DataCcsidr() {
  uint64_t Value;
  // Zero in csselr_el1 selects the level 1 data cache; the isb makes that selection take effect
  // before ccsidr_el1 is read.
  __asm__ volatile(
      "msr csselr_el1, xzr\n\t"
      "isb\n\t"
      "mrs %0, ccsidr_el1"
      : "=r"(Value)
      :
      : "memory");
  return static_cast<uint32_t>(Value);
}

// Cache maintenance by address is complete only after a barrier, so follow these calls with
// ArmDsbSy before relying on the result.
void ArmDcIvac(uintptr_t Address) { __asm__ volatile("dc ivac, %0" : : "r"(Address) : "memory"); }
void ArmDcCvac(uintptr_t Address) { __asm__ volatile("dc cvac, %0" : : "r"(Address) : "memory"); }
void ArmDcCivac(uintptr_t Address) { __asm__ volatile("dc civac, %0" : : "r"(Address) : "memory"); }
void ArmDsbSy() { __asm__ volatile("dsb sy" : : : "memory"); }
void ArmIsb() { __asm__ volatile("isb" : : : "memory"); }

void CpuDeadLoop() {
  // Re-reads a variable that nothing changes, so the loop is neither
  // removed nor ended.
  static volatile uint32_t Forever = 0;
  for (;;) {
    if (Forever != 0) {
      Forever = 0;
    }
  }
}
