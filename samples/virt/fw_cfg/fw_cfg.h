/*
 * The fw_cfg driver's interface for its clients: QEMU's firmware
 * configuration device on the qemu-virt board (ZELSYS_DEVICE_FW_CFG), read
 * by DMA and, for comparison, through its byte-wide data register.
 *
 *   DeviceHandle *Cfg = NULL;
 *   Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_FW_CFG, FW_CFG_VERSION, &Cfg);
 *   FwCfgFile File;
 *   FW_CFG_OPS(Cfg)->FindFile(Cfg, "opt/zelsys/blob", &File);
 *   FW_CFG_OPS(Cfg)->ReadDma(Cfg, File.Select, Buffer, File.Size, &Ticks);
 */
#ifndef ZELSYS_SAMPLES_VIRT_FW_CFG_H_
#define ZELSYS_SAMPLES_VIRT_FW_CFG_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface 1, revision 0. */
#define FW_CFG_VERSION 0x00010000u

/* Items of the device. */
#define FW_CFG_SIGNATURE 0x0000u /* "QEMU" */
#define FW_CFG_ID 0x0001u        /* the feature word, little-endian */
#define FW_CFG_FILE_DIR 0x0019u  /* the file directory */
#define FW_CFG_FEATURE_TRADITIONAL 0x1u
#define FW_CFG_FEATURE_DMA 0x2u
#define FW_CFG_NAME_SIZE 56u
/* A directory with more files than this is taken for a broken device. */
#define FW_CFG_MAX_FILES 4096u
/* A DMA transfer that has not completed after this long fails. */
#define FW_CFG_DMA_TIMEOUT_MICROSECONDS 100000u
/* Longest single DMA transfer; longer reads are split. */
#define FW_CFG_DMA_CHUNK 65536u

typedef struct FwCfgFile {
  uint32_t Size;   /* bytes */
  uint16_t Select; /* the item to read it from */
  uint16_t Reserved;
  char Name[FW_CFG_NAME_SIZE]; /* NUL-terminated */
} FwCfgFile;

/* Finds a file of the directory by its whole name. RES_NOT_FOUND when the
 * directory has none. */
typedef ZelSysResult(ZELSYS_API *FwCfgFindFileFn)(DeviceHandle *Handle, const char *Name,
                                                  FwCfgFile *File);
/* Reads the first Length bytes of item Select into Buffer (any memory) by
 * DMA, through the driver's line-aligned buffers, and gives the counter
 * ticks the read took (may be null). Fails with a log line on the device's
 * error bit or a transfer that does not complete; after a time-out the
 * device is not used for DMA again. */
typedef ZelSysResult(ZELSYS_API *FwCfgReadFn)(DeviceHandle *Handle, uint16_t Select, void *Buffer,
                                              uint32_t Length, uint64_t *Ticks);

typedef struct FwCfgOps {
  DeviceOps Device;
  FwCfgFindFileFn FindFile;
  FwCfgReadFn ReadDma;
  FwCfgReadFn ReadBytes; /* the same through the data register, a byte at a time */
} FwCfgOps;
#define FW_CFG_OPS(Handle) ((const FwCfgOps *)(const void *)(Handle)->Ops)

/* What Info writes into the 40-byte info record. */
typedef struct FwCfgInfo {
  uint32_t DeviceId;
  uint32_t Version; /* FW_CFG_VERSION */
  uint64_t Base;    /* register block, from the database */
  uint32_t Size;
  uint32_t Features;  /* the feature word */
  uint32_t FileCount; /* entries of the directory */
  uint32_t RefCount;
  uint32_t DmaLine; /* the line size DMA buffers are aligned and padded to */
  uint32_t Reserved;
} FwCfgInfo;
ZELSYS_STATIC_ASSERT(sizeof(FwCfgInfo) <= DEVICE_INFO_SIZE, "FwCfgInfo fits the info record");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRT_FW_CFG_H_ */
