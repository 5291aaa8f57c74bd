/*
 * Device models for host tests: the host backend of the hardware layer
 * routes every register access of a driver to the model mapped at its
 * address, so that the driver's own sources run unchanged against a model
 * of its device. Part of libzelsys_hw_host, the shared library that the
 * test executable and the driver module both link (zelsys_add_driver_test
 * links it): one set of models per process.
 *
 *   static uint64_t Read(void *Context, uint64_t Offset, unsigned Width);
 *   static void Write(void *Context, uint64_t Offset, uint64_t Value, unsigned Width);
 *   static const ZelHwModelOps kOps = {Read, Write};
 *   zelsys_hw_model_map(0x9010000, 0x1000, &kOps, &MyClock);
 *
 * An access that no model claims is a fault: on a board it hits an empty
 * slot and hangs the firmware. Faults go to the handler the test sets (the
 * GoogleTest helper zelsys_hw/models.hpp fails the test), else to standard
 * error, and are counted.
 *
 * DMA-visible memory: the layer's host backend hands each DMA buffer a
 * device address in a window below 4 GiB (memory of a host process lies
 * above what a legacy virtio queue's 32-bit page number reaches, so the
 * window plays an IOMMU); a model turns a device address back into memory
 * with zelsys_hw_model_memory.
 *
 * The counter, its frequency and the cache line come from the host
 * library (zelsys_host/zelsys_host.h), which binds itself to this library
 * when its platform is made.
 */
#ifndef ZELSYS_HW_HOST_MODEL_H_
#define ZELSYS_HW_HOST_MODEL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A register model: Offset is from the start of its mapping, Width 1, 2, 4
 * or 8 bytes. */
typedef struct ZelHwModelOps {
  uint64_t (*Read)(void *Context, uint64_t Offset, unsigned Width);
  void (*Write)(void *Context, uint64_t Offset, uint64_t Value, unsigned Width);
} ZelHwModelOps;

/* Maps a model at [Base, Base + Size). 0 on success; -1 (and a fault)
 * when the range is empty or overlaps another mapping. Ops and Context
 * must outlive the mapping. */
int zelsys_hw_model_map(uint64_t Base, uint64_t Size, const ZelHwModelOps *Ops, void *Context);

/* Removes every mapping, the DMA windows and the access log; the cache
 * line back to the host library's. */
void zelsys_hw_model_reset(void);

/* The memory behind device address Device for Length bytes, or null (and a
 * fault) when the driver never handed that range out. */
void *zelsys_hw_model_memory(uint64_t Device, uint64_t Length);

/* One register access, as the driver made it. */
typedef struct ZelHwAccess {
  uint64_t Address;
  uint64_t Value;
  uint32_t Width;
  uint32_t IsWrite;
  uint32_t IsDoorbell; /* a write through ZelHwDoorbell32 */
  uint32_t Reserved;
} ZelHwAccess;
size_t zelsys_hw_model_access_count(void);
/* 1 and *Out for Index < count, else 0. */
int zelsys_hw_model_access(size_t Index, ZelHwAccess *Out);

/* Faults: a handler (null: standard error) and their number since the
 * last reset. */
typedef void (*ZelHwFaultHandler)(const char *Message);
void zelsys_hw_model_on_fault(ZelHwFaultHandler Handler);
void zelsys_hw_model_fault(const char *Message);
size_t zelsys_hw_model_fault_count(void);

/* Time for models that work in the background (a device that returns a
 * request later): Tick(Context) runs at every read of the counter through
 * the layer (ZelHwCounterTicks: every deadline and poll reads it), before
 * the value is returned. One listener per Tick and Context (registering
 * again changes nothing); the reset removes them all. */
void zelsys_hw_model_on_counter(void (*Tick)(void *Context), void *Context);

/* The line ZelHwCacheLine reports, and the host library's (ZelSys's cache
 * maintenance steps by the same line). */
void zelsys_hw_model_set_cache_line(uint32_t Bytes);

/* What the host library gives this one: its counter, frequency and line
 * setter. zelsys_host binds itself; nothing else needs this. */
typedef struct ZelHwHostClock {
  uint64_t (*ReadCounter)(void);
  uint64_t (*CounterFrequency)(void);
  void (*SetCacheLine)(uint32_t Bytes);
} ZelHwHostClock;
void zelsys_hw_host_bind(const ZelHwHostClock *Clock);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_HOST_MODEL_H_ */
