/*
 * Between zelsys-run's two firmware images: the platform driver
 * (ZelSysRunPlatform.efi), which the boot manager starts first from
 * Driver0000 and which stands in for the SoC's platform firmware, and the
 * boot application (ZelSysRunApp.efi), which attaches devices and reports.
 *
 * The boot volume holds the images the boot manager starts, one per
 * Driver#### load option, as \zelsys\dNN.efi (NN two hex digits, the
 * option's number): d00 the platform driver, d01 ZelSys.efi, d02 on the
 * drivers of the command line in their order; \zelsys\request.txt holds the
 * run's requests (see run_app.c).
 *
 * Both images write lines that start with "ZRUN " on the serial console;
 * kit/run/zelsys_run.py reads them and turns them into readable lines. Their
 * words are fixed here.
 */
#ifndef ZELSYS_QEMU_RUN_PLATFORM_H_
#define ZELSYS_QEMU_RUN_PLATFORM_H_

#include <stdint.h>

#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_file.h"
#include "zelsys/zelsys.h"

/* Images of a run: the platform driver, ZelSys and up to 30 drivers. */
#define RUN_MAX_IMAGES 32u
#define RUN_SLOT_PLATFORM 0u
#define RUN_SLOT_ZELSYS 1u

/* The platform driver's record of the images the firmware loaded and
 * started, installed on a handle of its own under RUN_PLATFORM_GUID. */
/* {F836EDD4-C2D7-4FF4-B15C-7067961EE37E} */
#define RUN_PLATFORM_GUID_INIT                                                        \
  {                                                                                   \
    0xF836EDD4u, 0xC2D7u, 0x4FF4u, { 0xB1, 0x5C, 0x70, 0x67, 0x96, 0x1E, 0xE3, 0x7E } \
  }

#define RUN_IMAGE_NOT_SEEN 0u    /* the firmware never asked to load it */
#define RUN_IMAGE_LOAD_FAILED 1u /* LoadImage refused it (LoadStatus) */
#define RUN_IMAGE_LOADED 2u      /* loaded, its entry is running or never ran */
#define RUN_IMAGE_RETURNED 3u    /* its entry returned EntryStatus */

typedef struct RunImageRecord {
  uint32_t State; /* RUN_IMAGE_... */
  uint32_t Reserved;
  EFI_STATUS LoadStatus;
  EFI_STATUS EntryStatus;
  uint64_t ImageBase;
  uint64_t ImageSize;
} RunImageRecord;

typedef struct RunPlatformProtocol {
  uint32_t Revision; /* 1 */
  uint32_t Reserved;
  uint8_t *SharedItem; /* item 404 handed to ZelSys */
  RunImageRecord Images[RUN_MAX_IMAGES];
} RunPlatformProtocol;

/* The UEFI global-variable GUID, under which Driver#### and DriverOrder
 * live. {8BE4DF61-93CA-11D2-AA0D-00E098032B8C} */
#define RUN_GLOBAL_VARIABLE_GUID_INIT                                                 \
  {                                                                                   \
    0x8BE4DF61u, 0x93CAu, 0x11D2u, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } \
  }

/* ---- Device paths ---- */

#define DEVICE_PATH_MEDIA 4u
#define DEVICE_PATH_MEDIA_FILE 4u
#define DEVICE_PATH_END 0x7Fu
#define DEVICE_PATH_END_ENTIRE 0xFFu

typedef struct EFI_DEVICE_PATH_NODE {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];
} EFI_DEVICE_PATH_NODE;

/* The slot NN of a file path whose last file node names \zelsys\dNN.efi
 * (any case), or -1. Reads at most Limit bytes of the path. */
int RunSlotOfPath(const void *DevicePath, uint64_t Limit);

/* ---- Text helpers (run_text.c) ---- */

typedef struct RunText {
  char Buffer[256];
  uint32_t Used;
} RunText;

void RunTextAdd(RunText *Text, const char *Part);
void RunTextAddHex(RunText *Text, uint64_t Value);
void RunTextAddDec(RunText *Text, int64_t Value);
uint32_t RunTextLength(const char *Text);

#endif /* ZELSYS_QEMU_RUN_PLATFORM_H_ */
