/*
 * virtio over memory-mapped transports: legacy (version 1) and modern
 * (version 2) devices, found among the board's transports, with split
 * virtqueues polled on the counter.
 *
 *   ZelHwVirtio Dev;
 *   ZelHwVirtioFind(Funcs, kTransportIds, Count, VIRTIO_ID_ENTROPY, "rng", &Dev, NULL);
 *   ZelHwVirtioClaim(&Dev, 0, 0);                 reset, acknowledge, features
 *   ZelHwVirtqueue Queue;
 *   ZelHwVirtqSetUp(&Dev, &Queue, 0, 8);          queue 0, at most 8 entries
 *   ZelHwVirtioReady(&Dev);                       DRIVER_OK
 *   ZelHwVirtqSegment In = {&Buffer, 0, 64, 1};   64 bytes the device writes
 *   uint32_t Written = 0;
 *   ZelHwVirtqTransfer(&Queue, &In, 1, 100000, &Written);
 *
 * The transports the firmware drives (its boot disk, its entropy source)
 * are not free: only a transport at status 0 is claimed; one found at any
 * other status (acknowledged, failed, running) is left alone. Every
 * failure after the claim resets the device (status 0), as it was found.
 */
#ifndef ZELSYS_HW_VIRTIO_H_
#define ZELSYS_HW_VIRTIO_H_

#include <stdint.h>

#include "zelsys/zelsys.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transport registers (offsets into its block). */
#define ZELSYS_HW_VIRTIO_MAGIC 0x000u /* "virt" */
#define ZELSYS_HW_VIRTIO_VERSION 0x004u
#define ZELSYS_HW_VIRTIO_DEVICE_ID 0x008u
#define ZELSYS_HW_VIRTIO_VENDOR_ID 0x00Cu
#define ZELSYS_HW_VIRTIO_DEVICE_FEATURES 0x010u
#define ZELSYS_HW_VIRTIO_DEVICE_FEATURES_SEL 0x014u
#define ZELSYS_HW_VIRTIO_DRIVER_FEATURES 0x020u
#define ZELSYS_HW_VIRTIO_DRIVER_FEATURES_SEL 0x024u
#define ZELSYS_HW_VIRTIO_GUEST_PAGE_SIZE 0x028u /* legacy */
#define ZELSYS_HW_VIRTIO_QUEUE_SEL 0x030u
#define ZELSYS_HW_VIRTIO_QUEUE_NUM_MAX 0x034u
#define ZELSYS_HW_VIRTIO_QUEUE_NUM 0x038u
#define ZELSYS_HW_VIRTIO_QUEUE_ALIGN 0x03Cu /* legacy */
#define ZELSYS_HW_VIRTIO_QUEUE_PFN 0x040u   /* legacy */
#define ZELSYS_HW_VIRTIO_QUEUE_READY 0x044u /* modern */
#define ZELSYS_HW_VIRTIO_QUEUE_NOTIFY 0x050u
#define ZELSYS_HW_VIRTIO_INTERRUPT_STATUS 0x060u
#define ZELSYS_HW_VIRTIO_INTERRUPT_ACK 0x064u
#define ZELSYS_HW_VIRTIO_STATUS 0x070u
#define ZELSYS_HW_VIRTIO_QUEUE_DESC_LOW 0x080u /* modern, and the pairs below */
#define ZELSYS_HW_VIRTIO_QUEUE_DESC_HIGH 0x084u
#define ZELSYS_HW_VIRTIO_QUEUE_DRIVER_LOW 0x090u
#define ZELSYS_HW_VIRTIO_QUEUE_DRIVER_HIGH 0x094u
#define ZELSYS_HW_VIRTIO_QUEUE_DEVICE_LOW 0x0A0u
#define ZELSYS_HW_VIRTIO_QUEUE_DEVICE_HIGH 0x0A4u
#define ZELSYS_HW_VIRTIO_CONFIG_GENERATION 0x0FCu /* modern */
#define ZELSYS_HW_VIRTIO_CONFIG 0x100u            /* the device's own configuration */
#define ZELSYS_HW_VIRTIO_BLOCK_SIZE 0x200u

#define ZELSYS_HW_VIRTIO_MAGIC_VALUE 0x74726976u
#define ZELSYS_HW_VIRTIO_LEGACY 1u
#define ZELSYS_HW_VIRTIO_MODERN 2u

/* Status bits. */
#define ZELSYS_HW_VIRTIO_ACKNOWLEDGE 1u
#define ZELSYS_HW_VIRTIO_DRIVER 2u
#define ZELSYS_HW_VIRTIO_DRIVER_OK 4u
#define ZELSYS_HW_VIRTIO_FEATURES_OK 8u
#define ZELSYS_HW_VIRTIO_NEEDS_RESET 64u
#define ZELSYS_HW_VIRTIO_FAILED 128u

/* Feature bit a modern device offers and its driver must take. */
#define ZELSYS_HW_VIRTIO_F_VERSION_1 (1ull << 32)

/* Device types (their queues and configuration: zelsys_hw/virtio_devices.h). */
#define ZELSYS_HW_VIRTIO_ID_BLOCK 2u
#define ZELSYS_HW_VIRTIO_ID_CONSOLE 3u
#define ZELSYS_HW_VIRTIO_ID_ENTROPY 4u

/* The legacy interface's page: the queue's alignment and page number unit. */
#define ZELSYS_HW_VIRTIO_PAGE 4096u
/* The largest queue this layer sets up. */
#define ZELSYS_HW_VIRTQ_MAX 64u

typedef struct ZelHwVirtio {
  const ZelSysFuncTable *Funcs;
  const char *Name;     /* for log lines, e.g. "virtio-console" */
  uint32_t TransportId; /* the transport's device ID in the database */
  ZelHwResources Resources;
  uint32_t Version;    /* ZELSYS_HW_VIRTIO_LEGACY or _MODERN */
  uint32_t DeviceType; /* e.g. ZELSYS_HW_VIRTIO_ID_CONSOLE */
  uint64_t Features;   /* negotiated */
  int Claimed;         /* the driver wrote the status: reset it when done */
} ZelHwVirtio;

/* Opens transport Id for a device of DeviceType: reads its resources and
 * identification registers (magic, version, device ID) and nothing else.
 * RES_NOT_FOUND when it holds another device (with a log line when
 * Verbose), RES_FAIL on a bad magic or an unknown version. */
ZelSysResult ZelHwVirtioOpen(const ZelSysFuncTable *Funcs, uint32_t Id, uint32_t DeviceType,
                             const char *Name, int Verbose, ZelHwVirtio *Device);

/* The first of Count transports (the board's, from its generated header)
 * that holds a device of DeviceType and is free (status 0): one the
 * firmware or another driver set up, or that failed, is passed over with
 * a log line. *Scanned (may be null) gets the transports looked at.
 * RES_NOT_FOUND with a log line when none does. */
ZelSysResult ZelHwVirtioFind(const ZelSysFuncTable *Funcs, const uint32_t *Ids, uint32_t Count,
                             uint32_t DeviceType, const char *Name, ZelHwVirtio *Device,
                             uint32_t *Scanned);

/* Takes the device: refuses (RES_FAIL, "in use", nothing written) unless
 * its status is 0; then reset, ACKNOWLEDGE, DRIVER and the features:
 * those of Wanted the device offers, which must include Required
 * (ZELSYS_HW_VIRTIO_F_VERSION_1 is added for a modern device); a modern
 * device must accept them (FEATURES_OK). Legacy: the guest page size.
 * Resets the device when it fails after writing. */
ZelSysResult ZelHwVirtioClaim(ZelHwVirtio *Device, uint64_t Wanted, uint64_t Required);

/* DRIVER_OK, once the queues are set up; resets the device and fails when
 * it reports FAILED or NEEDS_RESET. */
ZelSysResult ZelHwVirtioReady(ZelHwVirtio *Device);

/* Back to status 0, when the driver claimed it. */
void ZelHwVirtioReset(ZelHwVirtio *Device);

/* The device's configuration space: one 32-bit read, no generation
 * check. */
uint32_t ZelHwVirtioConfig32(const ZelHwVirtio *Device, uint32_t Offset);

/* The configuration field of Width bytes (1, 2, 4 or 8) at Offset, read
 * with accesses of its width (an 8-byte field as two 32-bit halves, low
 * first). A modern device's configuration generation is read before and
 * after: when it changed (the device updated the space meanwhile) the
 * read is done again, up to ZELSYS_HW_VIRTIO_CONFIG_TRIES times. A legacy
 * device has no generation: an 8-byte field is read high, low, high until
 * both high halves agree. RES_FAIL with a log line when the value never
 * settled or Width is not one of those; *Value is then 0. */
#define ZELSYS_HW_VIRTIO_CONFIG_TRIES 8u
ZelSysResult ZelHwVirtioConfigRead(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Width,
                                   uint64_t *Value);

/* Writes the configuration field of Width bytes (1, 2 or 4) at Offset
 * (a writable one, such as a block device's writeback byte). RES_FAIL on
 * another width. */
ZelSysResult ZelHwVirtioConfigWrite(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Width,
                                    uint32_t Value);

/* A split virtqueue: descriptors, the available ring (the driver's) and
 * the used ring (the device's) in one DMA buffer. Indices are 16-bit and
 * wrap. */
typedef struct ZelHwVirtqTaken {
  const ZelHwDmaBuffer *Buffer; /* a device-writable segment, for its invalidate */
  uint32_t Offset;
  uint32_t Length;
} ZelHwVirtqTaken;

typedef struct ZelHwVirtqueue {
  ZelHwVirtio *Device;
  ZelHwDmaBuffer Ring;
  uint16_t Index;     /* the queue's number at the transport */
  uint16_t Size;      /* entries, a power of two */
  uint16_t NextAvail; /* the available index the device sees next */
  uint16_t LastUsed;  /* the used index up to which buffers came back */
  uint16_t FreeHead;  /* first free descriptor */
  uint16_t FreeCount;
  uint32_t AvailOffset; /* of the available ring in Ring */
  uint32_t UsedOffset;  /* of the used ring */
  int Broken;           /* a buffer did not come back, or the device wrote
                           nonsense: the rings are kept, nothing more goes out */
  ZelHwVirtqTaken Taken[ZELSYS_HW_VIRTQ_MAX];
  /* The driver's own links: the free list, and within a chain in flight
   * the descriptor after each one. Chains are walked from these, never
   * from the descriptor table the device can write. */
  uint16_t Next[ZELSYS_HW_VIRTQ_MAX];
  uint16_t InFlight;                         /* chains the device holds */
  uint16_t ChainLength[ZELSYS_HW_VIRTQ_MAX]; /* by head: descriptors; 0 when not in flight */
  uint32_t Writable[ZELSYS_HW_VIRTQ_MAX];    /* by head: bytes the device may write */
} ZelHwVirtqueue;

/* Sets up queue Index with up to MaxSize entries (a power of two, at most
 * ZELSYS_HW_VIRTQ_MAX; fewer when the device offers fewer). Call between
 * ZelHwVirtioClaim and ZelHwVirtioReady. */
ZelSysResult ZelHwVirtqSetUp(ZelHwVirtio *Device, ZelHwVirtqueue *Queue, uint16_t Index,
                             uint16_t MaxSize);
/* Frees the rings unless the queue is broken (the device may still use
 * them). Reset the device first. */
void ZelHwVirtqRelease(ZelHwVirtqueue *Queue);

/* One part of a request: Length bytes from Offset of a DMA buffer, read by
 * the device (DeviceWrites 0) or written by it (1). */
typedef struct ZelHwVirtqSegment {
  const ZelHwDmaBuffer *Buffer;
  uint32_t Offset;
  uint32_t Length;
  uint32_t DeviceWrites;
} ZelHwVirtqSegment;

/* Puts a chain of Count segments (those the device reads first) on the
 * available ring and notifies the device: each buffer's lines are
 * cleaned, then the descriptors and ring once their last write is done,
 * then the doorbell (no cleans for a dma-coherent transport, whose
 * Resources.DmaCoherent ZelHwVirtioOpen read). *Head (may
 * be null) gets the chain's first descriptor. RES_FAIL when there are not
 * enough free descriptors or the queue is broken. */
ZelSysResult ZelHwVirtqSubmit(ZelHwVirtqueue *Queue, const ZelHwVirtqSegment *Segments,
                              uint32_t Count, uint16_t *Head);

/* Takes one returned chain off the used ring, if there is one: its
 * device-writable segments are invalidated before this returns, its
 * descriptors freed. RES_OK with *Head and *Written (bytes the device
 * wrote); RES_NOT_FOUND when none came back.
 *
 * What the device writes is checked before it is used: a used element
 * whose id is not the head of a chain in flight, a used index that moved
 * by more than the chains in flight, or a length past the chain's
 * device-writable bytes marks the queue broken (as a time-out does) and
 * fails with a log line. A broken queue takes nothing more. */
ZelSysResult ZelHwVirtqTake(ZelHwVirtqueue *Queue, uint16_t *Head, uint32_t *Written);

/* Submit, then poll the used ring until the chain comes back, measured on
 * the counter. A chain that does not come back within
 * TimeoutMicroseconds marks the queue broken (nothing more is submitted,
 * its memory is kept) and fails with a log line; the deadline holds
 * however many other chains come back meanwhile (those are taken and
 * dropped). */
ZelSysResult ZelHwVirtqTransfer(ZelHwVirtqueue *Queue, const ZelHwVirtqSegment *Segments,
                                uint32_t Count, uint32_t TimeoutMicroseconds, uint32_t *Written);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_VIRTIO_H_ */
