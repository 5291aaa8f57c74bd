/*
 * The virtio entropy driver's interface for its clients: random bytes from
 * the virtio entropy device (device ID 4) on one of the qemu-virt board's
 * virtio-mmio transports.
 *
 *   DeviceHandle *Rng = NULL;
 *   Funcs->AttachNamedDeviceVersioned(0, VIRTIO_RNG_NAME, VIRTIO_RNG_VERSION, &Rng);
 *   uint8_t Seed[32];
 *   VIRTIO_RNG_OPS(Rng)->Read(Rng, Seed, sizeof Seed);
 *
 * The firmware drives the entropy device itself: the first attach takes it
 * from the firmware's driver (the kit's zelsys_fw/take_device.h), resets it
 * and sets it up.
 */
#ifndef ZELSYS_SAMPLES_VIRTIO_RNG_H_
#define ZELSYS_SAMPLES_VIRTIO_RNG_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface 1, revision 0. */
#define VIRTIO_RNG_VERSION 0x00010000u
#define VIRTIO_RNG_NAME "virtio-rng"

/* Descriptors of the request queue the driver sets up (at most). */
#define VIRTIO_RNG_QUEUE_SIZE 8u
/* Bytes one request asks for; longer reads take several. */
#define VIRTIO_RNG_CHUNK 256u
/* A request the device has not returned this long after the notify fails
 * the read, and the device is not used again. */
#define VIRTIO_RNG_TIMEOUT_MICROSECONDS 1000000u
/* Requests in a row that may come back empty before a read fails. */
#define VIRTIO_RNG_EMPTY_LIMIT 16u
/* Bytes read when the device starts and logged as hex, the device's first
 * answer: the boot's check compares them with what QEMU's backend was
 * given. They are never handed to a client. */
#define VIRTIO_RNG_START_BYTES 32u

/* Fills Length bytes at Buffer with bytes from the device, in the order
 * the device returns them. */
typedef ZelSysResult(ZELSYS_API *VirtioRngReadFn)(DeviceHandle *Handle, void *Buffer,
                                                  uint32_t Length);

typedef struct VirtioRngOps {
  DeviceOps Device;
  VirtioRngReadFn Read;
} VirtioRngOps;
#define VIRTIO_RNG_OPS(Handle) ((const VirtioRngOps *)(const void *)(Handle)->Ops)

/* What Info writes into the 40-byte info record. */
typedef struct VirtioRngInfo {
  uint32_t TransportId; /* the device's transport: its device ID in the database */
  uint32_t Version;     /* VIRTIO_RNG_VERSION */
  uint64_t Base;        /* its registers, from the database */
  uint32_t QueueSize;   /* descriptors of the request queue */
  uint32_t TakeResult;  /* the start's ZelSysFwTakeResult (ZELSYS_FW_*) */
  uint32_t RefCount;
  uint32_t BytesRead; /* since the device started, the start's bytes included */
} VirtioRngInfo;
ZELSYS_STATIC_ASSERT(sizeof(VirtioRngInfo) <= DEVICE_INFO_SIZE,
                     "VirtioRngInfo fits the info record");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRTIO_RNG_H_ */
