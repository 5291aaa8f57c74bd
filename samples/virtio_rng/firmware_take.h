/*
 * Taking a device from the firmware: the firmware binds its own drivers to
 * some devices (on the qemu-virt board, the virtio entropy device and the
 * block device) and keeps driving them. A driver that wants such a device
 * finds the firmware's handle for it and disconnects the firmware's
 * drivers from it; the device is then the driver's to reset and set up.
 *
 * Safe only for a device nothing of the boot needs afterwards: the
 * firmware's protocols on it (its entropy protocol, its disk) go away with
 * the disconnect, and whoever used them gets errors. Never take the boot
 * disk.
 *
 * This is the driver's one step that a kit call will take over; the
 * driver calls nothing else for it.
 */
#ifndef ZELSYS_SAMPLES_VIRTIO_RNG_FIRMWARE_TAKE_H_
#define ZELSYS_SAMPLES_VIRTIO_RNG_FIRMWARE_TAKE_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FirmwareTakeResult {
  FIRMWARE_TAKE_NOT_OWNED = 1, /* no handle of the firmware describes the device */
  FIRMWARE_TAKE_TAKEN = 2,     /* the firmware's drivers let go of it */
  FIRMWARE_TAKE_REFUSED = 3,   /* a driver of the firmware kept it (or no way to ask) */
} FirmwareTakeResult;

/* Finds the handle whose device path ends in a virtio-mmio transport node
 * (a vendor hardware node whose last 8 bytes are the transport's register
 * base) for Base, and disconnects every driver from it. */
FirmwareTakeResult FirmwareTakeVirtioMmio(EFI_BOOT_SERVICES *Boot, uint64_t Base);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRTIO_RNG_FIRMWARE_TAKE_H_ */
