/*
 * Target backend of the hardware layer: AArch64 loads, stores, barriers and
 * system registers. Each register access is one instruction of its width,
 * in an asm statement the compiler neither merges nor reorders with the
 * others.
 */
#include "zelsys_hw/dma.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

uint8_t ZelHwRead8(uintptr_t Address) {
  uint32_t Value;
  __asm__ volatile("ldrb %w0, [%1]" : "=r"(Value) : "r"(Address) : "memory");
  return (uint8_t)Value;
}
uint16_t ZelHwRead16(uintptr_t Address) {
  uint32_t Value;
  __asm__ volatile("ldrh %w0, [%1]" : "=r"(Value) : "r"(Address) : "memory");
  return (uint16_t)Value;
}
uint32_t ZelHwRead32(uintptr_t Address) {
  uint32_t Value;
  __asm__ volatile("ldr %w0, [%1]" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}
uint64_t ZelHwRead64(uintptr_t Address) {
  uint64_t Value;
  __asm__ volatile("ldr %0, [%1]" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}
void ZelHwWrite8(uintptr_t Address, uint8_t Value) {
  __asm__ volatile("strb %w0, [%1]" : : "r"((uint32_t)Value), "r"(Address) : "memory");
}
void ZelHwWrite16(uintptr_t Address, uint16_t Value) {
  __asm__ volatile("strh %w0, [%1]" : : "r"((uint32_t)Value), "r"(Address) : "memory");
}
void ZelHwWrite32(uintptr_t Address, uint32_t Value) {
  __asm__ volatile("str %w0, [%1]" : : "r"(Value), "r"(Address) : "memory");
}
void ZelHwWrite64(uintptr_t Address, uint64_t Value) {
  __asm__ volatile("str %0, [%1]" : : "r"(Value), "r"(Address) : "memory");
}

void ZelHwDoorbell32(uintptr_t Address, uint32_t Value) {
  /* Normal memory and device memory are ordered by a DSB, not a DMB. */
  __asm__ volatile("dsb st" : : : "memory");
  ZelHwWrite32(Address, Value);
}

void ZelHwStoreBarrier(void) { __asm__ volatile("dmb st" : : : "memory"); }
void ZelHwFullBarrier(void) { __asm__ volatile("dmb sy" : : : "memory"); }

uint64_t ZelHwCounterTicks(void) {
  uint64_t Value;
  /* The ISB keeps the read from being taken early, before the code that
   * precedes it in program order. */
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

uint64_t ZelHwCounterFrequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

uint32_t ZelHwCacheLine(void) {
  uint64_t Ctr;
  __asm__ volatile("mrs %0, ctr_el0" : "=r"(Ctr));
  const uint32_t Smallest = 4u << ((Ctr >> 16) & 0xFu);  /* DminLine */
  const uint32_t Granule = (uint32_t)(Ctr >> 24) & 0xFu; /* CWG */
  /* A writeback granule of 0 is not reported: the architecture's largest,
   * 2 KiB, is the only safe assumption. */
  const uint32_t Writeback = Granule == 0 ? 2048u : 4u << Granule;
  return Writeback > Smallest ? Writeback : Smallest;
}

uint64_t ZelHwBusAddress(const void *Address, uint64_t Length) {
  (void)Length;
  return (uint64_t)(uintptr_t)Address;
}
