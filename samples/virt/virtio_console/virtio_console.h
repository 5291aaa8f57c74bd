/*
 * The virtio console driver's interface for its clients: a console on one
 * of the qemu-virt board's virtio-mmio transports (legacy interface),
 * written through its transmit queue.
 *
 * The driver serves the name VIRTIO_CONSOLE_NAME, which finds the console
 * among the transports the board's database lists, and the transports' own
 * IDs (ZELSYS_DEVICE_VIRTIO_MMIO_<n>), which use that transport or fail:
 *
 *   DeviceHandle *Console = NULL;
 *   Funcs->AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION, &Console);
 *   VIRTIO_CONSOLE_OPS(Console)->Write(Console, "hello\r\n", 7);
 *
 * It touches no transport the firmware drives: of every other transport it
 * reads only the identification registers, and it leaves a console whose
 * status is not 0 alone.
 */
#ifndef ZELSYS_SAMPLES_VIRT_VIRTIO_CONSOLE_H_
#define ZELSYS_SAMPLES_VIRT_VIRTIO_CONSOLE_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface 1, revision 0. */
#define VIRTIO_CONSOLE_VERSION 0x00010000u
#define VIRTIO_CONSOLE_NAME "virtio-console"

/* Descriptors of the transmit queue the driver sets up (at most). */
#define VIRTIO_CONSOLE_QUEUE_SIZE 8u
/* Bytes one transfer carries; longer writes are split. */
#define VIRTIO_CONSOLE_CHUNK 512u
/* A buffer the device has not returned this long after the notify fails the
 * write, and the console is not used again. */
#define VIRTIO_CONSOLE_TIMEOUT_MICROSECONDS 100000u

/* Writes Length bytes to the console, in order, and returns once the
 * device has taken them. */
typedef ZelSysResult(ZELSYS_API *VirtioConsoleWriteFn)(DeviceHandle *Handle, const void *Bytes,
                                                       uint32_t Length);

typedef struct VirtioConsoleOps {
  DeviceOps Device;
  VirtioConsoleWriteFn Write;
} VirtioConsoleOps;
#define VIRTIO_CONSOLE_OPS(Handle) ((const VirtioConsoleOps *)(const void *)(Handle)->Ops)

/* What Info writes into the 40-byte info record. */
typedef struct VirtioConsoleInfo {
  uint32_t TransportId; /* the console's transport: its device ID in the database */
  uint32_t Version;     /* VIRTIO_CONSOLE_VERSION */
  uint64_t Base;        /* its registers, from the database */
  uint32_t InterruptId; /* its GIC interrupt ID (not enabled: the driver polls) */
  uint32_t QueueSize;   /* descriptors of the transmit queue */
  uint32_t Transports;  /* transports the driver looked at to find it */
  uint32_t RefCount;
  uint32_t BytesSent; /* since the device started */
  uint32_t Reserved;
} VirtioConsoleInfo;
ZELSYS_STATIC_ASSERT(sizeof(VirtioConsoleInfo) <= DEVICE_INFO_SIZE,
                     "VirtioConsoleInfo fits the info record");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRT_VIRTIO_CONSOLE_H_ */
