/*
 * Device registers: memory-mapped reads and writes of exactly the width
 * asked, little-endian, in program order. Each call is one access: the
 * compiler neither merges two of them nor splits, removes or reorders one
 * (the target backend is one load or store instruction each, and device
 * regions are mapped Device-nGnRnE, so they reach the device in order).
 *
 * What device accesses do not order by themselves is the processor's
 * normal memory: a descriptor or ring written just before the write that
 * tells the device to read it. ZelHwDoorbell32 puts a store barrier before
 * its write for that. A driver's own DMA buffers go to the device with
 * zelsys_hw/dma.h, whose hand-over cleans them and then rings.
 *
 * Backends: the target's (AArch64 instructions) and the host's, which
 * routes every access to a device model (zelsys_hw/host_model.h).
 */
#ifndef ZELSYS_HW_REGISTERS_H_
#define ZELSYS_HW_REGISTERS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t ZelHwRead8(uintptr_t Address);
uint16_t ZelHwRead16(uintptr_t Address);
uint32_t ZelHwRead32(uintptr_t Address);
uint64_t ZelHwRead64(uintptr_t Address);
void ZelHwWrite8(uintptr_t Address, uint8_t Value);
void ZelHwWrite16(uintptr_t Address, uint16_t Value);
void ZelHwWrite32(uintptr_t Address, uint32_t Value);
void ZelHwWrite64(uintptr_t Address, uint64_t Value);

/* A write that makes the device read memory: every store the processor
 * made before it is visible before the device sees the write (DSB ST,
 * then the store). */
void ZelHwDoorbell32(uintptr_t Address, uint32_t Value);

/* Normal-memory stores before later stores (DMB ST); every access before
 * later ones (DMB SY). */
void ZelHwStoreBarrier(void);
void ZelHwFullBarrier(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_REGISTERS_H_ */
