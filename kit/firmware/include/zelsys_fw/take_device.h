/*
 * Taking a device from the firmware's own drivers.
 *
 * The firmware drives some devices of a board itself: on QEMU's virt
 * machine, for example, its virtio entropy driver runs the virtio-rng
 * transport (status 0x7 when a ZelSys driver starts). A driver that wants
 * such a device must first stop the firmware's driver, or both program the
 * same registers. zelsys_fw_take_device() finds the firmware's handle for
 * the device by its register base and disconnects every driver that holds
 * it (the boot services' DisconnectController; each driver's Stop resets
 * its device, so a virtio transport reads status 0 afterwards).
 *
 * The firmware names a device by its device path. For a virtio-mmio
 * transport the path holds one hardware vendor node (type 1, subtype 4, 28
 * bytes: the node header, the vendor GUID ZELSYS_FW_VIRTIO_MMIO_GUID, then
 * the transport's base address as 8 bytes, little-endian). Other devices
 * described the same way (a vendor node with its base address as its first
 * data bytes) are found with their own vendor GUID.
 *
 * When it is safe: call it from your driver's entry point or later, while
 * boot services run, at TPL_APPLICATION or TPL_CALLBACK, before you touch
 * the device, and only for a device your driver replaces entirely: after
 * ZELSYS_FW_TAKEN the firmware's protocol for the device is gone (for the
 * entropy device, its random-number protocol), and whatever used it loses
 * it. Nothing of the device's state survives: reset it and program it from
 * the start. The firmware may connect its driver again when something
 * connects every controller (the boot manager's "connect all", a shell's
 * `connect`): take the device when you start using it, not long before.
 * On ZELSYS_FW_REFUSED leave the device alone; the firmware's driver still
 * runs it.
 *
 * C11, freestanding: uses the boot services only. Linked into drivers by
 * zelsys_add_driver() and zelsys_add_driver_test().
 */
#ifndef ZELSYS_FW_TAKE_DEVICE_H_
#define ZELSYS_FW_TAKE_DEVICE_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor GUID of a virtio-mmio transport's device-path node on the
 * firmware of QEMU's virt machine (read from its handles by booting):
 * {837DCA9E-E874-4D82-B29A-23FE0E23D1E2}. */
#define ZELSYS_FW_VIRTIO_MMIO_GUID_INIT                                               \
  {                                                                                   \
    0x837DCA9Eu, 0xE874u, 0x4D82u, { 0xB2, 0x9A, 0x23, 0xFE, 0x0E, 0x23, 0xD1, 0xE2 } \
  }

typedef enum ZelSysFwTakeResult {
  /* No firmware driver holds the device (no handle names it, or one does
   * and no driver has it open): yours to use; *HandleOut is its handle or
   * null. */
  ZELSYS_FW_NOT_OWNED = 0,
  /* The firmware's drivers held it and have all let go: yours now, reset
   * it before use. */
  ZELSYS_FW_TAKEN = 1,
  /* A driver that holds it refused to stop (or stopped without letting
   * go; some of several may have stopped): leave the device alone. */
  ZELSYS_FW_REFUSED = 2,
  /* A null Boot or VendorGuid, or the firmware out of pool before anything
   * was asked of its drivers: nothing was disconnected. Once the drivers
   * were asked to stop, the result is TAKEN or REFUSED, never this: when
   * the firmware cannot count the openings left, DisconnectController's
   * answer (success: all stopped) decides. */
  ZELSYS_FW_ERROR = 3
} ZelSysFwTakeResult;

/* Finds the handle whose device path holds a hardware vendor node of
 * VendorGuid with RegisterBase as its first 8 data bytes and disconnects
 * every driver that holds it. HandleOut (may be null) receives the handle,
 * or null when none was found. */
ZelSysFwTakeResult zelsys_fw_take_device(EFI_BOOT_SERVICES *Boot, const EFI_GUID *VendorGuid,
                                         uint64_t RegisterBase, EFI_HANDLE *HandleOut);

/* The same for the virtio-mmio transport at RegisterBase. */
ZelSysFwTakeResult zelsys_fw_take_virtio_mmio(EFI_BOOT_SERVICES *Boot, uint64_t RegisterBase,
                                              EFI_HANDLE *HandleOut);

/* "not owned", "taken", "refused", "error": for log lines. */
const char *zelsys_fw_take_result_name(ZelSysFwTakeResult Result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_TAKE_DEVICE_H_ */
