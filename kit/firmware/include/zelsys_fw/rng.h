/*
 * Entropy for the firmware: the random-number protocol over a driver's own
 * read, published with publish.h.
 *
 * It offers one algorithm, raw (the device's bytes as it gives them), which
 * is also its default. The publisher answers the protocol's rules:
 *   - GetInfo: a null This or size, or a null list with room for it:
 *     EFI_INVALID_PARAMETER; a list too small for the one algorithm:
 *     EFI_BUFFER_TOO_SMALL with the size needed;
 *   - GetRNG: a null This or value, or a length of 0: EFI_INVALID_PARAMETER;
 *     an algorithm other than raw: EFI_UNSUPPORTED; the read's error, or a
 *     read the withdrawal overtook: EFI_DEVICE_ERROR.
 *
 * C11, freestanding; linked into drivers with ZelSys::firmware.
 */
#ifndef ZELSYS_FW_RNG_H_
#define ZELSYS_FW_RNG_H_

#include <stdint.h>

#include "zelsys/uefi_rng.h"
#include "zelsys_fw/publish.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills Out with Length bytes from the device (Length > 0); an error
 * return becomes EFI_DEVICE_ERROR for the caller. */
typedef EFI_STATUS (*ZelSysFwRngRead)(void *Context, uint8_t *Out, uint64_t Length);

/* The published source: in memory that outlives the publication.
 * Protocol is its first field. */
typedef struct ZelSysFwRng {
  EFI_RNG_PROTOCOL Protocol;
  ZelSysFwRngRead Read;
  void *Context;
  ZelSysFwPublication Publication;
  uint8_t Closing;
} ZelSysFwRng;

/* Publishes the protocol with the device path of the window [Base,
 * Base + WindowSize). EFI_INVALID_PARAMETER for a null argument; else as
 * zelsys_fw_publish(). */
EFI_STATUS zelsys_fw_rng_publish(ZelSysFwRng *Rng, EFI_BOOT_SERVICES *Boot, ZelSysFwRngRead Read,
                                 void *Context, uint64_t Base, uint64_t WindowSize);

/* Withdraws it (zelsys_fw_withdraw()); reads under way then fail. */
EFI_STATUS zelsys_fw_rng_withdraw(ZelSysFwRng *Rng);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_RNG_H_ */
