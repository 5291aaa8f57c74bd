/*
 * A driver image's module: finding ZelSys and registering with it, and a
 * device's resources (register block, interrupt) from the board's
 * database.
 */
#ifndef ZELSYS_HW_MODULE_H_
#define ZELSYS_HW_MODULE_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A driver module: its lists, and the function table once registered. */
typedef struct ZelHwModule {
  const DriverInfoList *Drivers;   /* may be null */
  const StringDeviceList *Devices; /* may be null */
  const char *Name;                /* for log lines, e.g. "pl031" */
  const ZelSysFuncTable *Funcs;    /* set by registration */
  EFI_BOOT_SERVICES *Boot;
  EFI_EVENT InstallEvent;
  void *InstallRegistration;
} ZelHwModule;

/* Registers Module with ZelSys now, or as soon as ZelSys installs its
 * protocol. The image's entry point calls it. */
EFI_STATUS ZelHwModuleStart(ZelHwModule *Module, EFI_SYSTEM_TABLE *SystemTable);

/* For the image's unload handler, once no client holds a device of the
 * module: withdraws its lists from ZelSys (or stops waiting for ZelSys).
 * RES_OK when nothing of the module is left registered; RES_FAIL when
 * ZelSys cannot be found or refuses (then the image must not unload). */
ZelSysResult ZelHwModuleStop(ZelHwModule *Module);

typedef struct ZelHwResources {
  uint64_t Base;         /* first "reg" record: register block address */
  uint64_t Size;         /* and its size */
  uint32_t InterruptId;  /* GIC interrupt ID of the first "interrupts" entry */
  uint32_t HasInterrupt; /* 0: the device lists no interrupt */
  uint32_t DmaCoherent;  /* 1: "dma-coherent", its DMA snoops the caches */
} ZelHwResources;

/* Reads DeviceId's register block, interrupt and whether its DMA is
 * coherent with the processor's caches (the property "dma-coherent"
 * present, any value). Fails, with a log line
 * naming what is missing, when the device is not in the database, has no
 * "reg", or its block is smaller than MinimumSize.
 *
 * "reg" is read as records of a 64-bit address and a 64-bit size
 * (DtRegA2S2 in a board imported from a device tree whose root has two
 * address and two size cells), "interrupts" as the GIC's three cells. */
ZelSysResult ZelHwReadResources(const ZelSysFuncTable *Funcs, uint32_t DeviceId,
                                uint64_t MinimumSize, ZelHwResources *Out);

/* A driver names its device's "reg" constant of the generated header, e.g.
 *   ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_RTC_reg);
 * and a board whose reg records have another layout fails to compile
 * instead of reading the wrong bytes. */
#define ZELSYS_HW_REG_RECORDS_ARE_A2S2(Prop)                                 \
  _Static_assert(_Generic((Prop##_RECORD *)0, DtRegA2S2 * : 1, default : 0), \
                 #Prop " is not stored as DtRegA2S2 records")

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_MODULE_H_ */
