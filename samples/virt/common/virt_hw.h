/*
 * The hardware the drivers of samples/virt/ touch directly, behind one small
 * layer: device registers (MMIO), the generic timer's counter and the data
 * cache's line size. The target backend (virt_hw_aarch64.c) uses the
 * instructions; a host test links a model of the device in its place.
 *
 * Everything else a driver needs (busy-waits, cache maintenance, memory
 * objects, pool, events, the property database) goes through ZelSys.
 */
#ifndef ZELSYS_SAMPLES_VIRT_HW_H_
#define ZELSYS_SAMPLES_VIRT_HW_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device registers, little-endian, accessed with exactly the given width.
 * The device regions are mapped Device-nGnRnE: accesses reach the device in
 * program order. */
uint8_t VirtMmioRead8(uintptr_t Address);
uint16_t VirtMmioRead16(uintptr_t Address);
uint32_t VirtMmioRead32(uintptr_t Address);
void VirtMmioWrite16(uintptr_t Address, uint16_t Value);
void VirtMmioWrite32(uintptr_t Address, uint32_t Value);

/* CNTPCT_EL0 and CNTFRQ_EL0: the counter and the rate it counts at. */
uint64_t VirtCounterTicks(void);
uint64_t VirtCounterFrequency(void);

/* The line size DMA buffers are aligned and padded to, from CTR_EL0: the
 * larger of the smallest data-cache line (DminLine) and the cache writeback
 * granule (CWG), the most a cache writes back at once. A buffer that a
 * device reads or writes by DMA starts on such a line and covers whole
 * lines. */
uint32_t VirtDataCacheLine(void);

/* The address a device uses for Length bytes of memory at Physical. The
 * virt board's devices see memory at its physical address. */
uint64_t VirtBusAddress(uint64_t Physical, uint64_t Length);

/* Orders the processor's normal-memory stores before later stores (DMB ST),
 * and every memory access before later ones (DMB SY). */
void VirtStoreBarrier(void);
void VirtFullBarrier(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRT_HW_H_ */
