// CPU primitives. The target backend uses the AArch64 instructions; the
// host backend simulates them (see platform/host/sim_cpu.h).
#ifndef ZELSYS_PLATFORM_CPU_H_
#define ZELSYS_PLATFORM_CPU_H_

#include <stdint.h>

// Generic timer: CNTFRQ_EL0 and CNTPCT_EL0.
uint64_t ArmReadCntFrq();
uint64_t ArmReadCntPct();

// CCSIDR_EL1 of the level-1 data cache (CSSELR_EL1 = 0, ISB, read).
uint32_t ArmReadL1DataCcsidr();

// One data-cache line operation by virtual address to the point of
// coherency: DC IVAC, DC CVAC, DC CIVAC.
void ArmDcIvac(uintptr_t Address);
void ArmDcCvac(uintptr_t Address);
void ArmDcCivac(uintptr_t Address);
// DSB SY and ISB.
void ArmDsbSy();
void ArmIsb();

// Takes a 32-bit lock word when it reads 0: one attempt at an indivisible
// compare-and-swap from 0 to Value, with acquire ordering when it succeeds.
// Returns true when taken. The attempt is weak and never repeated: on the
// target it is one load-exclusive and at most one store-exclusive, and a
// store-exclusive that fails (another party touched the word, an
// interrupt, memory on which exclusives keep failing) counts as a lock
// held, so no caller can ever spin here. The same code serves both builds;
// the image check (tools/image_check.py) proves the target code has no
// retry loop.
inline bool LockWordTryAcquire(volatile uint32_t *Word, uint32_t Value) {
  uint32_t Expected = 0;
  return __atomic_compare_exchange_n(Word, &Expected, Value, /*weak=*/true, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}
// Release store of 0 into the lock word.
inline void LockWordRelease(volatile uint32_t *Word) {
  __atomic_store_n(Word, 0u, __ATOMIC_RELEASE);
}

// Stops the processor for good. Never returns.
[[noreturn]] void CpuDeadLoop();

#endif  // ZELSYS_PLATFORM_CPU_H_
