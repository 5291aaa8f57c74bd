/*
 * The UEFI and PI declarations of ZelSys's platform layer: the public set
 * that every image of this project shares (zelsys/uefi_boot.h), what a
 * platform provides to the driver (zelsys/platform_interfaces.h), and on
 * top what only the driver itself uses: the status-code protocol.
 */
#ifndef ZELSYS_PLATFORM_UEFI_H_
#define ZELSYS_PLATFORM_UEFI_H_

#include <stdint.h>

#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PI status-code runtime protocol. */
/* {D2B2B828-0826-48A7-B3DF-983C006024F0} */
#define STATUS_CODE_PROTOCOL_GUID_INIT                                                \
  {                                                                                   \
    0xD2B2B828u, 0x0826u, 0x48A7u, { 0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0 } \
  }

typedef EFI_STATUS(EFIAPI *REPORT_STATUS_CODE)(uint32_t Type, uint32_t Value, uint32_t Instance,
                                               const EFI_GUID *CallerId, const void *Data);

typedef struct StatusCodeProtocol {
  REPORT_STATUS_CODE ReportStatusCode;
} StatusCodeProtocol;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_PLATFORM_UEFI_H_ */
