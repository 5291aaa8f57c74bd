/*
 * DMA buffers: memory a device reads or writes, on a platform whose
 * devices need not snoop the processor's caches.
 *
 * A buffer starts on a cache line of the processor and covers whole lines
 * (the line size is the processor's: CTR_EL0 on the target, the host
 * library's setting on the host; never a constant), so that cleaning or
 * invalidating it touches no other data. A ZelSys memory object describes
 * it and gives the address the device is handed. It comes from
 * ZelHwDmaAlloc (or ZelHwDmaAllocFor); the one exception is the caller's
 * memory lent to a dma-coherent device (ZelHwDmaBorrow, below), which
 * needs no line of its own.
 *
 * The two directions:
 *   - to the device: ZelHwDmaStart32 cleans the buffers it is given, then
 *     rings the device (a barrier and the doorbell write), so the device
 *     reads what the processor wrote and no dirty line is written back
 *     over what the device writes;
 *   - from the device: ZelHwDmaFromDevice invalidates the lines the device
 *     wrote before the processor reads them.
 * ZelHwDmaToDevice cleans without ringing, for memory a device polls
 * (a virtqueue's rings, whose doorbell the virtio layer rings).
 *
 * A device whose DMA snoops the processor's caches ("dma-coherent" in the
 * board's description, ZelHwResources.DmaCoherent) needs none of this: a
 * buffer allocated for it (ZelHwDmaAllocFor) is never cleaned or
 * invalidated, and the virtio layer skips the maintenance of a coherent
 * transport's queues and segments. A buffer from ZelHwDmaAlloc belongs to
 * no device in particular and gets every clean and invalidate.
 */
#ifndef ZELSYS_HW_DMA_H_
#define ZELSYS_HW_DMA_H_

#include <stdint.h>

#include "zelsys/zelsys.h"
#include "zelsys_hw/module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelHwDmaBuffer {
  uint8_t *Address; /* aligned as asked, and at least to a line */
  uint32_t Length;  /* bytes asked for, rounded up to whole lines */
  uint32_t Line;    /* the line size it was padded to */
  uint64_t Device;  /* the address the device is given */
  void *Block;      /* the pool block it lies in */
  ZelSysHandle Object;
  uint32_t Coherent; /* 1: for a dma-coherent device, no cache maintenance */
  uint32_t Borrowed; /* 1: the caller's memory (ZelHwDmaBorrow), nothing to free */
  union {
    MemoryObject Object;
    uint8_t Bytes[64]; /* MEM_OBJECT_SIZE bytes of storage */
  } Storage;
} ZelHwDmaBuffer;

/* The line DMA buffers are aligned and padded to (backend): the larger of
 * the smallest data-cache line (DminLine) and the cache writeback granule
 * (CWG, 2 KiB when not reported). */
uint32_t ZelHwCacheLine(void);

/* The address a device uses for Length bytes of memory at Address
 * (backend). The qemu-virt board's devices see memory at its physical
 * address. */
uint64_t ZelHwBusAddress(const void *Address, uint64_t Length);

/* Allocates a buffer of at least Bytes (1 to 1 GiB), aligned to Alignment
 * (a power of two; 0 for a line), padded to whole lines and zeroed.
 * RES_FAIL, nothing allocated, on bad arguments or no memory. */
ZelSysResult ZelHwDmaAlloc(const ZelSysFuncTable *Funcs, uint32_t Bytes, uint32_t Alignment,
                           ZelHwDmaBuffer *Buffer);
/* ZelHwDmaAlloc for the device of Resources: when it is dma-coherent, the
 * buffer's cleans and invalidates (ZelHwDmaToDevice, ZelHwDmaFromDevice,
 * ZelHwDmaStart32) check their range and touch no cache line. */
ZelSysResult ZelHwDmaAllocFor(const ZelSysFuncTable *Funcs, const ZelHwResources *Resources,
                              uint32_t Bytes, uint32_t Alignment, ZelHwDmaBuffer *Buffer);
/* Bytes of the caller's own memory at Address, described for the device
 * of Resources so that it reads or writes them in place (no bounce copy).
 * Only for a dma-coherent device: no line is cleaned or invalidated, so
 * the memory need not start or end on a line. RES_FAIL, Buffer zeroed,
 * for a device that is not coherent (its buffers must own whole lines:
 * allocate one and copy), for a null Address or for Bytes 0. Nothing is
 * allocated, and ZelHwDmaFree gives nothing back; the memory must outlive
 * every request that uses it. */
ZelSysResult ZelHwDmaBorrow(const ZelHwResources *Resources, void *Address, uint32_t Bytes,
                            ZelHwDmaBuffer *Buffer);
/* Gives the block back to pool. Never free a buffer the device may still
 * read or write (a transfer that timed out): keep it. */
void ZelHwDmaFree(const ZelSysFuncTable *Funcs, ZelHwDmaBuffer *Buffer);

/* Cleans [Offset, Offset + Length) of the buffer, widened to whole lines;
 * RES_FAIL when the range leaves the buffer. */
ZelSysResult ZelHwDmaToDevice(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *Buffer,
                              uint32_t Offset, uint32_t Length);
/* Invalidates [Offset, Offset + Length), widened to whole lines: the
 * processor's copies are dropped and reads see what the device wrote. */
ZelSysResult ZelHwDmaFromDevice(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *Buffer,
                                uint32_t Offset, uint32_t Length);

/* Hands Count whole buffers to the device and rings it: cleans each, then
 * ZelHwDoorbell32(Doorbell, Value). Nothing is written when a clean fails. */
ZelSysResult ZelHwDmaStart32(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *const *Buffers,
                             uint32_t Count, uintptr_t Doorbell, uint32_t Value);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_DMA_H_ */
