/*
 * Finding a virtio device among the board's transports and taking it from
 * the firmware's driver: the first thing every virtio driver does.
 *
 *   static const uint32_t kTransports[] = ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES;
 *   ZelHwVirtio Dev;
 *   ZelSysFwVirtioTake Take;
 *   if (zelsys_fw_take_virtio(&gModule, kTransports, ZELSYS_COMPATIBLE_VIRTIO_MMIO_COUNT,
 *                             ZELSYS_HW_VIRTIO_ID_BLOCK, "virtio-blk", &Dev, &Take) == RES_OK) {
 *     ZelHwVirtioClaim(&Dev, Wanted, Required);   the device is at status 0
 *   }
 *
 * The transports are those the board's generated header lists for the
 * compatible string "virtio,mmio". Of each transport only the
 * identification registers are read until one holds a device of the type.
 * A device at status 0 is free. One at another status is driven by
 * someone: zelsys_fw_take_device() asks the firmware's drivers to let go
 * of it, and when they did (ZELSYS_FW_TAKEN) the device is reset (status
 * 0), because nothing of what they left is the driver's. One line on the
 * transport says what happened:
 *
 *   virtio-blk: block device at 0xa003e00, status 0x7: taken from the firmware; status now 0x0
 *
 * ("not held by the firmware", "taken from the firmware", "refused by the
 * firmware", "not taken (firmware error)"; "; left alone" ends the line of
 * a device that is still in use). A device left alone does not end the
 * search: the next transport of the type is tried.
 *
 * Header-only (static inline): it needs the hardware layer (ZelSys::hw)
 * and the firmware calls (ZelSys::firmware) that a virtio driver links
 * anyway, and costs nothing to a driver that does not include it. The
 * rules of zelsys_fw/take_device.h apply: call it when the driver starts
 * using the device, from its entry point or later, while boot services
 * run.
 */
#ifndef ZELSYS_FW_TAKE_VIRTIO_H_
#define ZELSYS_FW_TAKE_VIRTIO_H_

#include <stdint.h>

#include "zelsys/zelsys.h"
#include "zelsys_fw/take_device.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/registers.h"
#include "zelsys_hw/virtio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What zelsys_fw_take_virtio found and did, for a driver's info record. */
typedef struct ZelSysFwVirtioTake {
  ZelSysFwTakeResult Take; /* of the last device of the type looked at */
  uint32_t StatusFound;    /* its status when found */
  uint32_t StatusNow;      /* and after the take and the reset */
  uint32_t Scanned;        /* transports looked at */
  EFI_HANDLE Handle;       /* the firmware's handle for it, or null: to give it back */
} ZelSysFwVirtioTake;

/* How the line names a device of Type. */
static inline const char *zelsys_fw_virtio_class_name(uint32_t Type) {
  switch (Type) {
    case ZELSYS_HW_VIRTIO_ID_BLOCK:
      return "block device";
    case ZELSYS_HW_VIRTIO_ID_CONSOLE:
      return "console";
    case ZELSYS_HW_VIRTIO_ID_ENTROPY:
      return "entropy device";
    default:
      return "device";
  }
}

/* The first device of DeviceType among the Count transports Ids, free or
 * taken from the firmware and reset: RES_OK with *Device opened on it
 * (ZelHwVirtioOpen) at status 0, ready for ZelHwVirtioClaim.
 * RES_NOT_FOUND (with a line) when no transport holds one; RES_FAIL when
 * every one found is in use and was left alone. *Take (may be null) says
 * what happened. Name is the driver's, for the lines. */
static inline ZelSysResult zelsys_fw_take_virtio(const ZelHwModule *Module, const uint32_t *Ids,
                                                 uint32_t Count, uint32_t DeviceType,
                                                 const char *Name, ZelHwVirtio *Device,
                                                 ZelSysFwVirtioTake *Take) {
  static const char *const kSaid[] = {"not held by the firmware", "taken from the firmware",
                                      "refused by the firmware", "not taken (firmware error)"};
  ZelSysFwVirtioTake Record = {ZELSYS_FW_NOT_OWNED, 0, 0, 0, NULL};
  const ZelSysFuncTable *Funcs = Module->Funcs;
  uint32_t Found = 0;
  ZelSysResult Result = RES_NOT_FOUND;
  for (uint32_t Index = 0; Index < Count && Result != RES_OK; ++Index) {
    Record.Scanned = Index + 1;
    if (ZelHwVirtioOpen(Funcs, Ids[Index], DeviceType, Name, 0, Device) != RES_OK) {
      continue;
    }
    ++Found;
    const uintptr_t Status = (uintptr_t)(Device->Resources.Base + ZELSYS_HW_VIRTIO_STATUS);
    Record.StatusFound = ZelHwRead32(Status);
    Record.Take = ZELSYS_FW_NOT_OWNED;
    Record.Handle = NULL;
    if (Record.StatusFound != 0) {
      Record.Take =
          zelsys_fw_take_virtio_mmio(Module->Boot, Device->Resources.Base, &Record.Handle);
      if (Record.Take == ZELSYS_FW_TAKEN) {
        ZelHwWrite32(Status, 0); /* what the firmware's driver left is not ours */
      }
    }
    Record.StatusNow = Record.StatusFound == 0 ? 0 : ZelHwRead32(Status);
    const uint32_t Said = (uint32_t)Record.Take < 4u ? (uint32_t)Record.Take : 3u;
    ZelHwLog(Funcs, Ids[Index], Record.StatusNow == 0 ? ZELSYS_HW_LOG_PROGRESS : ZELSYS_LOG_WARNING,
             "%s: %s at 0x%llx, status 0x%x: %s; status now 0x%x%s", Name,
             zelsys_fw_virtio_class_name(DeviceType), Device->Resources.Base, Record.StatusFound,
             kSaid[Said], Record.StatusNow, Record.StatusNow == 0 ? "" : "; left alone");
    Result = Record.StatusNow == 0 ? RES_OK : RES_FAIL;
  }
  if (Found == 0) {
    ZelHwLog(Funcs, 0, ZELSYS_LOG_ERROR, "%s: no %s (virtio type %u) among the %u transports", Name,
             zelsys_fw_virtio_class_name(DeviceType), DeviceType, Count);
  }
  if (Take != NULL) {
    *Take = Record;
  }
  return Result;
}

/* Gives a device taken with zelsys_fw_take_virtio back to the firmware's
 * drivers once the driver reset it and is done with it (its last client
 * gone): the firmware connects its drivers to the handle again, as they
 * were before the take, so its boot manager and its protocols find the
 * device where they had it. Nothing when the firmware did not hold it.
 * The result is ConnectController's (EFI_SUCCESS when nothing to do). */
static inline EFI_STATUS zelsys_fw_give_back_virtio(const ZelHwModule *Module,
                                                    ZelSysFwVirtioTake *Take) {
  if (Take->Take != ZELSYS_FW_TAKEN || Take->Handle == NULL || Module->Boot == NULL) {
    return EFI_SUCCESS;
  }
  const EFI_HANDLE Handle = Take->Handle;
  Take->Handle = NULL; /* given back once */
  return Module->Boot->ConnectController(Handle, NULL, NULL, 1);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_TAKE_VIRTIO_H_ */
