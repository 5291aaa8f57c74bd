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
// Returns true when taken. The attempt is never repeated: when it fails for
// any reason (another party holds the word or touched it meanwhile, an
// interrupt came between the two halves, memory on which exclusives keep
// failing) it counts as a lock held, so no caller can ever spin here. The
// image check (tools/image_check.py) proves the target code has no retry
// loop.
//
// On the target the attempt is one load-exclusive and one store-exclusive
// with no branch between them: the store-exclusive writes Value when the
// word read 0 and writes back what it read otherwise, which changes nothing
// and fails anyway if another party wrote the word meanwhile. The pair
// stays as close as it can be, and an emulator that takes interrupts only
// at branches never splits it.
inline bool LockWordTryAcquire(volatile uint32_t *Word, uint32_t Value) {
#if defined(__aarch64__)
  uint32_t Old;
  uint32_t New;
  uint32_t StoreFailed;
  __asm__ volatile(
      "ldaxr %w[Old], %[Word]\n\t"
      "cmp %w[Old], #0\n\t"
      "csel %w[New], %w[Value], %w[Old], eq\n\t"
      "stxr %w[StoreFailed], %w[New], %[Word]"
      : [Old] "=&r"(Old), [New] "=&r"(New), [StoreFailed] "=&r"(StoreFailed), [Word] "+Q"(*Word)
      : [Value] "r"(Value)
      : "cc", "memory");
  return Old == 0 && StoreFailed == 0;
#else
  uint32_t Expected = 0;
  return __atomic_compare_exchange_n(Word, &Expected, Value, /*weak=*/true, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
#endif
}
// Release store of 0 into the lock word.
inline void LockWordRelease(volatile uint32_t *Word) {
  __atomic_store_n(Word, 0u, __ATOMIC_RELEASE);
}

// Stops the processor for good. Never returns.
[[noreturn]] void CpuDeadLoop();

#endif  // ZELSYS_PLATFORM_CPU_H_
