/*
 * The hand-off-block list a platform hands its drivers, with one block of
 * our own added: what the QEMU client and zelsys-run's platform driver do
 * before ZelSys starts, in place of the SoC's platform firmware.
 */
#ifndef ZELSYS_QEMU_HOB_LIST_H_
#define ZELSYS_QEMU_HOB_LIST_H_

#include <stdint.h>

#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_boot.h"

/* Installs, in the list's place, a copy of the firmware's hand-off-block
 * list with a GUID-tagged block named Name, holding the 64-bit Value, added
 * before its end. EFI_NOT_FOUND when the firmware hands out no list,
 * EFI_LOAD_ERROR for a list that does not end within 64 MiB. */
EFI_STATUS InstallHobListWithBlock(const EFI_SYSTEM_TABLE *System, const EFI_GUID *Name,
                                   uint64_t Value);

#endif /* ZELSYS_QEMU_HOB_LIST_H_ */
