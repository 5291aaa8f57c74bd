/*
 * The virtio block driver's interface for its clients: a disk on one of
 * the qemu-virt board's virtio-mmio transports, read and written in whole
 * blocks.
 *
 *   DeviceHandle *Disk = NULL;
 *   Funcs->AttachNamedDeviceVersioned(0, VIRTIO_BLK_NAME, VIRTIO_BLK_VERSION, &Disk);
 *   VirtioBlkMedia Media;
 *   VIRTIO_BLK_OPS(Disk)->Media(Disk, &Media);
 *   uint8_t Sector[512];
 *   if (VIRTIO_BLK_OPS(Disk)->Read(Disk, 0, Sector, sizeof Sector) == VIRTIO_BLK_OK) ...
 *
 * The firmware drives the block device itself: the first attach takes it
 * from the firmware's driver (the kit's zelsys_fw/take_virtio.h), resets
 * it and sets it up; the last detach resets it.
 */
#ifndef ZELSYS_SAMPLES_VIRTIO_BLK_H_
#define ZELSYS_SAMPLES_VIRTIO_BLK_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a call did. 0 is success; the others say why nothing (or not all)
 * was done. */
typedef enum VirtioBlkResult {
  VIRTIO_BLK_OK = 0,
  VIRTIO_BLK_NOT_STARTED = 1,  /* no disk, or it was stopped or lost */
  VIRTIO_BLK_BAD_REQUEST = 2,  /* a null buffer, not whole blocks, or past the end */
  VIRTIO_BLK_READ_ONLY = 3,    /* a write on read-only media: nothing written */
  VIRTIO_BLK_DEVICE_ERROR = 4, /* the device failed a request (its status says so) */
  VIRTIO_BLK_UNSUPPORTED = 5,  /* the device does not know the request */
  VIRTIO_BLK_NO_ANSWER = 6     /* a request never came back: the disk is not used again */
} VirtioBlkResult;

/* The disk as the device describes it (its configuration, read at the
 * start) and as the driver uses it. */
typedef struct VirtioBlkMedia {
  uint64_t Sectors;      /* capacity in 512-byte sectors */
  uint64_t Blocks;       /* capacity in blocks */
  uint32_t BlockSize;    /* bytes: the device's blk_size when offered, else 512 */
  uint32_t ReadOnly;     /* the device offered VIRTIO_BLK_F_RO */
  uint32_t CanFlush;     /* VIRTIO_BLK_F_FLUSH; without it every write is on the media */
  uint32_t Segments;     /* data segments of one request */
  uint32_t SegmentBytes; /* bytes of one segment */
  uint32_t Depth;        /* requests in flight at most */
} VirtioBlkMedia;

/* Interface 1, revision 0. */
#define VIRTIO_BLK_VERSION 0x00010000u
#define VIRTIO_BLK_NAME "virtio-blk"

/* Bytes (whole blocks) from block Lba into Buffer; a VirtioBlkResult. */
typedef int32_t(ZELSYS_API *VirtioBlkReadFn)(DeviceHandle *Handle, uint64_t Lba, void *Buffer,
                                             uint64_t Bytes);
/* Bytes (whole blocks) from Buffer to block Lba: VIRTIO_BLK_READ_ONLY, and
 * nothing written, on read-only media. */
typedef int32_t(ZELSYS_API *VirtioBlkWriteFn)(DeviceHandle *Handle, uint64_t Lba,
                                              const void *Buffer, uint64_t Bytes);
/* What was written, to the media. */
typedef int32_t(ZELSYS_API *VirtioBlkFlushFn)(DeviceHandle *Handle);
/* The disk: capacity, block size, read-only. */
typedef int32_t(ZELSYS_API *VirtioBlkMediaFn)(DeviceHandle *Handle, VirtioBlkMedia *Media);

typedef struct VirtioBlkOps {
  DeviceOps Device;
  VirtioBlkReadFn Read;
  VirtioBlkWriteFn Write;
  VirtioBlkFlushFn Flush;
  VirtioBlkMediaFn Media;
} VirtioBlkOps;
#define VIRTIO_BLK_OPS(Handle) ((const VirtioBlkOps *)(const void *)(Handle)->Ops)

/* What Info writes into the 40-byte info record. */
typedef struct VirtioBlkInfo {
  uint32_t TransportId; /* the disk's transport: its device ID in the database */
  uint32_t Version;     /* VIRTIO_BLK_VERSION */
  uint64_t Base;        /* its registers, from the database */
  uint64_t Blocks;
  uint32_t BlockSize;
  uint32_t TakeResult; /* the start's ZelSysFwTakeResult (ZELSYS_FW_*) */
  uint32_t RefCount;
  uint32_t MostInFlight; /* requests the device held at once, since the start */
} VirtioBlkInfo;
ZELSYS_STATIC_ASSERT(sizeof(VirtioBlkInfo) <= DEVICE_INFO_SIZE,
                     "VirtioBlkInfo fits the info record");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRTIO_BLK_H_ */
