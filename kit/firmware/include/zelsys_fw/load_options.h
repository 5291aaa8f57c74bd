/*
 * A driver's arguments: the data of the load option it was started from.
 *
 * The boot manager starts a driver from a Driver#### load option; the
 * option's optional data (what follows its device path) becomes the
 * image's load options, in its loaded-image protocol (LoadOptions,
 * LoadOptionsSize). `zelsys-run DRIVER.efi --options "TEXT"` puts TEXT
 * there as UTF-16 characters closed by a NUL, as a shell passes a command
 * line. A driver reads them in its entry point:
 *
 *   char Options[64];
 *   uint64_t Length = 0;
 *   if (zelsys_fw_load_options(SystemTable->BootServices, ImageHandle, Options,
 *                              sizeof Options, &Length) == EFI_SUCCESS && Length > 0) {
 *     ... Options holds the text ...
 *   }
 *
 * The data is input like any other: its size and every character are
 * checked before use, and nothing is cut short silently.
 *
 * C11, freestanding: uses the boot services only. Linked into drivers by
 * zelsys_add_driver() and zelsys_add_driver_test().
 */
#ifndef ZELSYS_FW_LOAD_OPTIONS_H_
#define ZELSYS_FW_LOAD_OPTIONS_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The load options of ImageHandle as they are: *Data points into the
 * firmware's copy (null when there are none), *Size is their size in
 * bytes. Returns the status of opening the image's loaded-image protocol,
 * or EFI_INVALID_PARAMETER for a null argument. */
EFI_STATUS zelsys_fw_load_option_data(EFI_BOOT_SERVICES *Boot, EFI_HANDLE ImageHandle,
                                      const void **Data, uint32_t *Size);

/* The load options of ImageHandle as text: their UTF-16 characters up to
 * a NUL or the end of the data, copied into Text as 8-bit characters with
 * a closing NUL; *Length (may be null) receives the characters' count.
 *   EFI_SUCCESS            Text holds them ("" and 0 for an image started
 *                          without options).
 *   EFI_BUFFER_TOO_SMALL   Capacity cannot hold them and the NUL: Text is
 *                          "", *Length is the count, so a caller can
 *                          retry with Length + 1.
 *   EFI_UNSUPPORTED        The data is not such text (an odd number of
 *                          bytes, or a character outside printable ASCII,
 *                          0x20 to 0x7E): Text is ""; read it with
 *                          zelsys_fw_load_option_data().
 *   EFI_INVALID_PARAMETER  A null Boot or Text, or Capacity 0.
 *   other                  The loaded-image protocol could not be opened. */
EFI_STATUS zelsys_fw_load_options(EFI_BOOT_SERVICES *Boot, EFI_HANDLE ImageHandle, char *Text,
                                  uint64_t Capacity, uint64_t *Length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_LOAD_OPTIONS_H_ */
