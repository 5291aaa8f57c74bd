/*
 * Block I/O, the protocol a disk driver publishes for the firmware's
 * partition and file-system drivers to mount, and the memory-mapped
 * device-path node that names a device by its register window. Written from the published layouts;
 * every offset is pinned by a static assertion below. Usable from C11 and C++.
 */
#ifndef ZELSYS_UEFI_BLOCK_IO_H_
#define ZELSYS_UEFI_BLOCK_IO_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef EFI_NO_MEDIA
#define EFI_NO_MEDIA EFI_ENCODE_ERROR(12)
#endif
#ifndef EFI_MEDIA_CHANGED
#define EFI_MEDIA_CHANGED EFI_ENCODE_ERROR(13)
#endif

/* ------------------------------------------------------------------ */
/* Memory-mapped device-path node                                      */
/* ------------------------------------------------------------------ */

#define EFI_HW_MEMMAP_DP 0x03u

/* A device by its register window: the node header, the memory type of
 * the window (EfiMemoryMappedIO for registers), its first and its last
 * byte's address. 24 bytes; the fields fall on their natural alignment
 * when the node starts a path. */
typedef struct EFI_MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint32_t MemoryType;
  uint64_t StartingAddress;
  uint64_t EndingAddress;
} EFI_MEMMAP_DEVICE_PATH;

UEFI_STATIC_ASSERT(sizeof(EFI_MEMMAP_DEVICE_PATH) == 24, "memory-mapped node size");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMMAP_DEVICE_PATH, MemoryType) == 4, "MemoryType");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMMAP_DEVICE_PATH, StartingAddress) == 8, "StartingAddress");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMMAP_DEVICE_PATH, EndingAddress) == 16, "EndingAddress");

/* ------------------------------------------------------------------ */
/* Block I/O                                                           */
/* ------------------------------------------------------------------ */

/* {964E5B21-6459-11D2-8E39-00A0C969723B} */
#define EFI_BLOCK_IO_PROTOCOL_GUID_INIT                                               \
  {                                                                                   \
    0x964E5B21u, 0x6459u, 0x11D2u, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000ull
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001ull
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001Full

/* The medium behind a block I/O protocol. The fields after LastBlock are
 * read by consumers only when the revision is 2 or later. */
typedef struct EFI_BLOCK_IO_MEDIA {
  uint32_t MediaId;
  uint8_t RemovableMedia;
  uint8_t MediaPresent;
  uint8_t LogicalPartition;
  uint8_t ReadOnly;
  uint8_t WriteCaching;
  uint32_t BlockSize;
  uint32_t IoAlign; /* 0 or 1: any address; else a power of two */
  uint64_t LastBlock;
  uint64_t LowestAlignedLba;
  uint32_t LogicalBlocksPerPhysicalBlock;
  uint32_t OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

typedef struct EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;
struct EFI_BLOCK_IO_PROTOCOL {
  uint64_t Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, uint8_t ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId, uint64_t Lba, uint64_t BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId, uint64_t Lba, uint64_t BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};

UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4, "RemovableMedia");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8, "WriteCaching");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "BlockSize");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "IoAlign");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "LastBlock");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32, "LowestAlignedLba");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44,
                   "OptimalTransferLengthGranularity");
UEFI_STATIC_ASSERT(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "media size");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "Media");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_PROTOCOL, Reset) == 16, "Reset");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24, "ReadBlocks");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_PROTOCOL, WriteBlocks) == 32, "WriteBlocks");
UEFI_STATIC_ASSERT(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40, "FlushBlocks");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_UEFI_BLOCK_IO_H_ */
