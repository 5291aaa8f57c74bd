/*
 * What the drivers of samples/virt/ share: finding ZelSys and registering a
 * module, a device's resources from the property database, log lines with
 * values in them, and DMA buffers described by memory objects.
 *
 * Each driver is its own image and compiles this code in; nothing here is
 * shared at run time.
 */
#ifndef ZELSYS_SAMPLES_VIRT_DRIVER_H_
#define ZELSYS_SAMPLES_VIRT_DRIVER_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Module registration                                                 */
/* ------------------------------------------------------------------ */

/* A driver module: its lists, and the function table once registered. */
typedef struct VirtModule {
  const DriverInfoList *Drivers;   /* may be null */
  const StringDeviceList *Devices; /* may be null */
  const char *Name;                /* for log lines, e.g. "pl031" */
  const ZelSysFuncTable *Funcs;    /* set by registration */
  EFI_BOOT_SERVICES *Boot;
  EFI_EVENT InstallEvent;
  void *InstallRegistration;
} VirtModule;

/* Registers Module with ZelSys now, or as soon as ZelSys installs its
 * protocol. The entry point of each driver image calls it. */
EFI_STATUS VirtModuleStart(VirtModule *Module, EFI_SYSTEM_TABLE *SystemTable);

/* ------------------------------------------------------------------ */
/* Resources from the property database                                */
/* ------------------------------------------------------------------ */

typedef struct VirtResources {
  uint64_t Base;         /* first "reg" record: register block address */
  uint64_t Size;         /* and its size */
  uint32_t InterruptId;  /* GIC interrupt ID of the first "interrupts" entry */
  uint32_t HasInterrupt; /* 0: the device lists no interrupt */
} VirtResources;

/* Reads DeviceId's register block and interrupt. Fails, with a log line
 * naming what is missing, when the device is not in the database, has no
 * "reg", or its block is smaller than MinimumSize. */
ZelSysResult VirtReadResources(const ZelSysFuncTable *Funcs, uint32_t DeviceId,
                               uint64_t MinimumSize, VirtResources *Out);

/* VirtReadResources reads "reg" as DtRegA2S2 records (64-bit address and
 * size), as the board's description stores them when the parent node has
 * two address and two size cells. A driver names its device's "reg"
 * constant of the generated header here, e.g.
 *   VIRT_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_RTC_reg);
 * and a board whose reg records have another layout fails to compile
 * instead of reading the wrong bytes. */
#define VIRT_REG_RECORDS_ARE_A2S2(Prop)                                      \
  _Static_assert(_Generic((Prop##_RECORD *)0, DtRegA2S2 * : 1, default : 0), \
                 #Prop " is not stored as DtRegA2S2 records")

/* ------------------------------------------------------------------ */
/* Log lines                                                           */
/* ------------------------------------------------------------------ */

/* Progress lines go out at the warning level: a default ZelSys build drops
 * information lines. Failures are errors. */
#define VIRT_LOG_PROGRESS ZELSYS_LOG_WARNING

/* ZelSysLog prints its message as it is; these format it first. The format
 * knows %s, %u and %x (32-bit), %llu and %llx (64-bit), a '0' flag and a
 * width. Lines are cut at 200 characters. */
void VirtLog(const ZelSysFuncTable *Funcs, uint32_t DeviceId, uint32_t Level, const char *Format,
             ...);
size_t VirtFormat(char *Buffer, size_t Size, const char *Format, va_list Args);

/* ------------------------------------------------------------------ */
/* DMA buffers                                                         */
/* ------------------------------------------------------------------ */

/* Memory a device reads or writes by DMA. Start and length are whole cache
 * lines (VirtDmaGranule), so that cleaning or invalidating it touches no
 * other data; a memory object describes it and gives its device address. */
typedef struct VirtDmaBuffer {
  uint8_t *Address;  /* aligned as asked, and at least to a line */
  uint32_t Length;   /* bytes asked for, rounded up to whole lines */
  uint64_t Physical; /* the address the device is given */
  void *Block;       /* the pool block it lies in */
  ZelSysHandle Object;
  union {
    MemoryObject Object;
    uint8_t Bytes[64]; /* MEM_OBJECT_SIZE bytes of storage */
  } Storage;
} VirtDmaBuffer;

/* The line size DMA buffers are aligned and padded to: the larger of the
 * smallest data-cache line and the cache writeback granule (CTR_EL0). */
uint32_t VirtDmaGranule(void);

/* Allocates a buffer of at least Bytes, aligned to Alignment (a power of
 * two; 0 for a line) and padded to whole lines. */
ZelSysResult VirtDmaAlloc(const ZelSysFuncTable *Funcs, uint32_t Bytes, uint32_t Alignment,
                          VirtDmaBuffer *Buffer);
void VirtDmaFree(const ZelSysFuncTable *Funcs, VirtDmaBuffer *Buffer);
/* Before the device reads or writes the buffer: the processor's writes
 * reach memory, and no dirty line is left to be written back over what
 * the device writes (clean). */
ZelSysResult VirtDmaToDevice(const ZelSysFuncTable *Funcs, const VirtDmaBuffer *Buffer);
/* After the device wrote the buffer: the processor's copies of its lines
 * are dropped, so reads see what the device wrote (invalidate). Offset and
 * Length choose part of the buffer; they are widened to whole lines. */
ZelSysResult VirtDmaFromDevice(const ZelSysFuncTable *Funcs, const VirtDmaBuffer *Buffer,
                               uint32_t Offset, uint32_t Length);

/* Counter ticks since Start, in microseconds at the counter's frequency. */
uint64_t VirtTicksToMicroseconds(uint64_t Ticks);

/* Text helpers (the drivers link no C library). */
size_t VirtTextLength(const char *Text);
int VirtTextEqual(const char *First, const char *Second);
void VirtCopyBytes(void *Destination, const void *Source, size_t Length);
void VirtFillBytes(void *Destination, uint8_t Value, size_t Length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRT_DRIVER_H_ */
