/*
 * Publishing a protocol for the rest of the firmware on a handle of the
 * driver's own, named by a device path of the device's register window.
 *
 * The handle carries two protocols: the driver's (block I/O, random
 * numbers, ...) and a device path of two nodes, a memory-mapped node with
 * the device's register window (type 1, subtype 3: memory type
 * EfiMemoryMappedIO, first and last byte) and the end node. A consumer
 * that knows the device's base address finds the handle by that path
 * (LocateDevicePath, or comparing the first node).
 *
 * Publish when the device starts (its Init), withdraw when it stops (its
 * DeInit) and before the image unloads: zelsys_fw_withdraw() asks the
 * firmware to disconnect every driver that opened the handle's protocols
 * (a partition or file-system driver above a disk is stopped and closes
 * them), uninstalls both protocols, which removes the handle, and checks
 * with OpenProtocolInformation that nothing held them. A consumer that
 * will not let go keeps the protocols installed: the call says so and the
 * publication stays, so that the image must not unload.
 *
 * The block I/O and random-number publishers (block_io.h, rng.h) build on
 * this one. C11, freestanding; linked into drivers with ZelSys::firmware.
 */
#ifndef ZELSYS_FW_PUBLISH_H_
#define ZELSYS_FW_PUBLISH_H_

#include <stdint.h>

#include "zelsys/uefi_block_io.h"
#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device path naming a register window: the memory-mapped node, then
 * the end node. */
typedef struct ZelSysFwMmioPath {
  EFI_MEMMAP_DEVICE_PATH Window;
  EFI_DEVICE_PATH_PROTOCOL End;
} ZelSysFwMmioPath;

UEFI_STATIC_ASSERT(offsetof(ZelSysFwMmioPath, End) == 24, "the end node follows the window");

/* Fills Path for the window [Base, Base + Size); Size 0 is taken as 1. */
void zelsys_fw_mmio_path(ZelSysFwMmioPath *Path, uint64_t Base, uint64_t Size);

/* 1 when Path (any device path) begins with the memory-mapped node of a
 * window starting at Base, 0 otherwise or when it is malformed. */
int zelsys_fw_path_names_window(const EFI_DEVICE_PATH_PROTOCOL *Path, uint64_t Base);

/* One published protocol. Zero it before the first publish. */
typedef struct ZelSysFwPublication {
  EFI_BOOT_SERVICES *Boot;
  EFI_HANDLE Handle; /* null while not published */
  const EFI_GUID *Guid;
  void *Interface;
  ZelSysFwMmioPath Path;
} ZelSysFwPublication;

/* Installs Interface under Guid, with the window's device path, on a new
 * handle. EFI_INVALID_PARAMETER for a null argument, EFI_ALREADY_STARTED
 * when Publication is already published (or the firmware already has a
 * handle with that path), or the firmware's error: nothing installed. */
EFI_STATUS zelsys_fw_publish(ZelSysFwPublication *Publication, EFI_BOOT_SERVICES *Boot,
                             const EFI_GUID *Guid, void *Interface, uint64_t Base, uint64_t Size);

/* Asks the firmware to connect its drivers to the published handle and to
 * what they make of it (ConnectController(Handle, NULL, NULL, TRUE)): a
 * disk's partitions and file systems. EFI_NOT_FOUND when no driver took
 * it, which is not a fault. */
EFI_STATUS zelsys_fw_connect(const ZelSysFwPublication *Publication);

/* Withdraws the publication, as above. EFI_SUCCESS also when it was not
 * published; EFI_ACCESS_DENIED when a consumer still holds a protocol (the
 * publication stays); another firmware error likewise. */
EFI_STATUS zelsys_fw_withdraw(ZelSysFwPublication *Publication);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_PUBLISH_H_ */
