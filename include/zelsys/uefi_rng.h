/*
 * The random-number protocol: what an OS loader asks the firmware for
 * entropy through, and the one algorithm our drivers offer (raw: the
 * source's bytes as it gives them). Written from the published layout;
 * offsets pinned by static assertions. Usable from C11 and C++.
 */
#ifndef ZELSYS_UEFI_RNG_H_
#define ZELSYS_UEFI_RNG_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Random numbers                                                      */
/* ------------------------------------------------------------------ */

/* {3152BCA5-EADE-433D-862E-C01CDC291F44} */
#define EFI_RNG_PROTOCOL_GUID_INIT                                                    \
  {                                                                                   \
    0x3152BCA5u, 0xEADEu, 0x433Du, { 0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44 } \
  }

/* {E43176D7-B6E8-4827-B784-7FFDC4B68561}: the source's bytes as it gives
 * them, no conditioning. */
#define EFI_RNG_ALGORITHM_RAW_INIT                                                    \
  {                                                                                   \
    0xE43176D7u, 0xB6E8u, 0x4827u, { 0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61 } \
  }

typedef EFI_GUID EFI_RNG_ALGORITHM;

typedef struct EFI_RNG_PROTOCOL EFI_RNG_PROTOCOL;
struct EFI_RNG_PROTOCOL {
  /* *ListSize in bytes, in and out. */
  EFI_STATUS(EFIAPI *GetInfo)
  (EFI_RNG_PROTOCOL *This, uint64_t *ListSize, EFI_RNG_ALGORITHM *List);
  /* Algorithm null: the driver's default. */
  EFI_STATUS(EFIAPI *GetRNG)
  (EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *Algorithm, uint64_t ValueLength,
   uint8_t *Value);
};

UEFI_STATIC_ASSERT(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 8, "GetRNG");
UEFI_STATIC_ASSERT(sizeof(EFI_RNG_ALGORITHM) == 16, "algorithm GUID");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_UEFI_RNG_H_ */
