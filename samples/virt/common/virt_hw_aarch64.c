/*
 * Target backend of virt_hw.h: AArch64 loads, stores and system registers.
 */
#include "virt_hw.h"

uint8_t VirtMmioRead8(uintptr_t Address) { return *(volatile const uint8_t *)Address; }
uint16_t VirtMmioRead16(uintptr_t Address) { return *(volatile const uint16_t *)Address; }
uint32_t VirtMmioRead32(uintptr_t Address) { return *(volatile const uint32_t *)Address; }
void VirtMmioWrite16(uintptr_t Address, uint16_t Value) { *(volatile uint16_t *)Address = Value; }
void VirtMmioWrite32(uintptr_t Address, uint32_t Value) { *(volatile uint32_t *)Address = Value; }

uint64_t VirtCounterTicks(void) {
  uint64_t Value;
  /* The ISB keeps the read from being taken early, before the code that
   * precedes it in program order. */
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

uint64_t VirtCounterFrequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

uint32_t VirtDataCacheLine(void) {
  uint64_t Ctr;
  __asm__ volatile("mrs %0, ctr_el0" : "=r"(Ctr));
  const uint32_t Smallest = 4u << ((Ctr >> 16) & 0xFu);  /* DminLine */
  const uint32_t Granule = (uint32_t)(Ctr >> 24) & 0xFu; /* CWG */
  /* A writeback granule of 0 is not reported: the architecture's largest,
   * 2 KiB, is the only safe assumption. */
  const uint32_t Writeback = Granule == 0 ? 2048u : 4u << Granule;
  return Writeback > Smallest ? Writeback : Smallest;
}

uint64_t VirtBusAddress(uint64_t Physical, uint64_t Length) {
  (void)Length;
  return Physical;
}

void VirtStoreBarrier(void) { __asm__ volatile("dmb st" : : : "memory"); }
void VirtFullBarrier(void) { __asm__ volatile("dmb sy" : : : "memory"); }
