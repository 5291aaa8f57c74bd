/*
 * The virtio block device layer of the block driver: one disk on one of
 * the board's virtio-mmio transports, read and written in whole blocks
 * with several requests in flight, each scattered over the device's
 * allowed number of segments. The driver's client interface
 * (virtio_blk_driver.c) and any other front end of the same driver (a
 * firmware protocol) call it; it knows nothing of ZelSys's clients.
 *
 *   VirtioBlkDevice Disk;
 *   VirtioBlkStart(&Disk, &gModule);              find, take, set up
 *   VirtioBlkRead(&Disk, Lba, Buffer, Bytes);     whole blocks
 *   VirtioBlkWrite(&Disk, Lba, Buffer, Bytes);
 *   VirtioBlkFlush(&Disk);
 *   VirtioBlkStop(&Disk);                         reset, memory back
 *
 * Not reentrant: one call at a time per device (boot services run one
 * processor, and the callers here do not nest).
 */
#ifndef ZELSYS_SAMPLES_VIRTIO_BLK_DEVICE_H_
#define ZELSYS_SAMPLES_VIRTIO_BLK_DEVICE_H_

#include <stdint.h>

#include "virtio_blk.h"
#include "zelsys_fw/take_virtio.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_devices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Requests in flight at most. */
#define VIRTIO_BLK_DEPTH 4u
/* Data segments of one request at most (fewer when the device's seg_max
 * says so): each a page of its own. 16 pages: a 64 KiB read, the largest
 * the firmware's users commonly ask for, is one request. */
#define VIRTIO_BLK_MAX_SEGMENTS 16u
#define VIRTIO_BLK_PAGE 4096u
/* Descriptors of the request queue: every request in flight at its
 * longest (header, segments, status). */
#define VIRTIO_BLK_QUEUE_SIZE 64u
/* A request the device has not returned this long after it went out ends
 * the call, and the device is not used again. */
#define VIRTIO_BLK_TIMEOUT_MICROSECONDS 5000000u
/* Waiting for a request: the used ring is looked at without a pause for
 * this long (a 64 KiB read comes back well within it, even on a busy
 * host), then every VIRTIO_BLK_POLL_MICROSECONDS. */
#define VIRTIO_BLK_SPIN_MICROSECONDS 1000u
#define VIRTIO_BLK_POLL_MICROSECONDS 10u

/* "ok", "not started", "bad request", "read-only", "device error",
 * "unsupported", "no answer". */
const char *VirtioBlkResultName(VirtioBlkResult Result);

/* One request's memory: its header, its status byte and its pages, each
 * a DMA buffer of its own (the status byte on a line of its own: the
 * device writes it while the header's line is the driver's). */
typedef struct VirtioBlkSlot {
  ZelHwDmaBuffer Header;
  ZelHwDmaBuffer Status;
  ZelHwDmaBuffer Pages[VIRTIO_BLK_MAX_SEGMENTS];
  uint32_t Busy;
  uint16_t Head;     /* the chain's first descriptor while in flight */
  uint32_t Type;     /* ZELSYS_HW_VIRTIO_BLK_T_* */
  uint64_t Sector;   /* first sector */
  uint32_t Bytes;    /* of data */
  uint8_t *ReadInto; /* a read's destination in the caller's buffer */
  /* A read for a dma-coherent transport lands in the caller's buffer
   * itself, lent to the device (ZelHwDmaBorrow) while it is in flight;
   * otherwise it lands in the pages and is copied to ReadInto. */
  ZelHwDmaBuffer InPlace;
} VirtioBlkSlot;

typedef struct VirtioBlkDevice {
  const ZelHwModule *Module;
  ZelHwVirtio Transport;
  ZelHwVirtqueue Queue;
  ZelSysFwVirtioTake Take;
  VirtioBlkMedia Media;
  VirtioBlkSlot Slots[VIRTIO_BLK_DEPTH];
  char Id[ZELSYS_HW_VIRTIO_BLK_ID_BYTES + 1]; /* the device's identifier, may be empty */
  uint32_t Started;
  uint32_t Lost; /* a request never came back: the memory stays the device's */
  /* Since the start: */
  uint64_t SectorsRead;
  uint64_t SectorsWritten;
  uint32_t Requests;
  uint32_t Failures; /* requests the device failed */
  uint32_t MostInFlight;
} VirtioBlkDevice;

/* Finds the block device among the board's transports, takes it from the
 * firmware's driver (zelsys_fw_take_virtio), negotiates its features,
 * reads its configuration, sets up its queue and memory and says what it
 * found in one line. Anything but VIRTIO_BLK_OK leaves the device reset
 * and nothing allocated (unless a request was lost). */
VirtioBlkResult VirtioBlkStart(VirtioBlkDevice *Device, const ZelHwModule *Module);

/* Bytes (whole blocks) from block Lba into Buffer, or from Buffer to
 * block Lba; requests of up to Segments * SegmentBytes each, Depth of them
 * in flight, completed in whatever order the device returns them. On a
 * failed request the ones in flight are waited for, nothing more is sent,
 * and the result says why (a line names the sectors). On a dma-coherent
 * transport the device reads into Buffer itself (no copy): a read that
 * fails may leave any part of it written, and a request that never comes
 * back resets the device before the call returns. */
VirtioBlkResult VirtioBlkRead(VirtioBlkDevice *Device, uint64_t Lba, void *Buffer, uint64_t Bytes);
VirtioBlkResult VirtioBlkWrite(VirtioBlkDevice *Device, uint64_t Lba, const void *Buffer,
                               uint64_t Bytes);
/* Everything written so far to the media; VIRTIO_BLK_OK at once when the
 * device has no flush (it writes through). */
VirtioBlkResult VirtioBlkFlush(VirtioBlkDevice *Device);

/* Back to status 0; the memory back unless a request was lost (the device
 * may still write it); a disk taken from the firmware given back to its
 * driver (zelsys_fw_give_back_virtio). Start may follow. */
void VirtioBlkStop(VirtioBlkDevice *Device);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRTIO_BLK_DEVICE_H_ */
