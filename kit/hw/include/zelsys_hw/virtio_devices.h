/*
 * Device classes on virtio: what a block device (type 2), a console (3)
 * and an entropy device (4) put on their queues and in their
 * configuration space, as a driver on zelsys_hw/virtio.h uses them.
 * Little-endian, as both interfaces (legacy on this processor, and
 * modern) lay them out; the offsets are pinned below.
 *
 *   uint64_t Sectors = 0;
 *   ZelHwVirtioConfigRead(&Dev, ZELSYS_HW_VIRTIO_BLK_CFG_CAPACITY, 8, &Sectors);
 *
 * A block request is one chain: the header (the device reads it), the
 * data (read by the device for a write, written by it for a read or an
 * identifier) and one status byte the device writes last.
 */
#ifndef ZELSYS_HW_VIRTIO_DEVICES_H_
#define ZELSYS_HW_VIRTIO_DEVICES_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Block device                                                        */
/* ------------------------------------------------------------------ */

/* The unit of a request's Sector and of the capacity, whatever the
 * device's block size. */
#define ZELSYS_HW_VIRTIO_BLK_SECTOR 512u
/* Its one request queue (without VIRTIO_BLK_F_MQ). */
#define ZELSYS_HW_VIRTIO_BLK_REQUEST_QUEUE 0u

/* Feature bits. */
#define ZELSYS_HW_VIRTIO_BLK_F_SIZE_MAX (1ull << 1)    /* size_max: bytes in one segment */
#define ZELSYS_HW_VIRTIO_BLK_F_SEG_MAX (1ull << 2)     /* seg_max: data segments a request */
#define ZELSYS_HW_VIRTIO_BLK_F_GEOMETRY (1ull << 4)    /* geometry */
#define ZELSYS_HW_VIRTIO_BLK_F_RO (1ull << 5)          /* read-only media */
#define ZELSYS_HW_VIRTIO_BLK_F_BLK_SIZE (1ull << 6)    /* blk_size */
#define ZELSYS_HW_VIRTIO_BLK_F_FLUSH (1ull << 9)       /* the flush request */
#define ZELSYS_HW_VIRTIO_BLK_F_TOPOLOGY (1ull << 10)   /* topology */
#define ZELSYS_HW_VIRTIO_BLK_F_CONFIG_WCE (1ull << 11) /* writeback is writable */
#define ZELSYS_HW_VIRTIO_BLK_F_MQ (1ull << 12)         /* num_queues */

/* Request types. */
#define ZELSYS_HW_VIRTIO_BLK_T_IN 0u     /* read sectors */
#define ZELSYS_HW_VIRTIO_BLK_T_OUT 1u    /* write sectors */
#define ZELSYS_HW_VIRTIO_BLK_T_FLUSH 4u  /* written data to the media */
#define ZELSYS_HW_VIRTIO_BLK_T_GET_ID 8u /* the device's identifier */

/* The status byte. */
#define ZELSYS_HW_VIRTIO_BLK_S_OK 0u
#define ZELSYS_HW_VIRTIO_BLK_S_IOERR 1u
#define ZELSYS_HW_VIRTIO_BLK_S_UNSUPP 2u

/* Bytes of the identifier GET_ID returns (not terminated when full). */
#define ZELSYS_HW_VIRTIO_BLK_ID_BYTES 20u

/* The header that starts every request. */
typedef struct ZelHwVirtioBlkHeader {
  uint32_t Type; /* ZELSYS_HW_VIRTIO_BLK_T_* */
  uint32_t Reserved;
  uint64_t Sector; /* first sector, in 512-byte units */
} ZelHwVirtioBlkHeader;

/* The configuration space (transport offset 0x100 on); a field is
 * meaningful only when its feature was offered. 64-bit fields are read
 * as two 32-bit halves: use ZelHwVirtioConfigRead. */
typedef struct ZelHwVirtioBlkConfig {
  uint64_t Capacity;  /* in 512-byte sectors, always present */
  uint32_t SizeMax;   /* F_SIZE_MAX */
  uint32_t SegMax;    /* F_SEG_MAX */
  uint16_t Cylinders; /* F_GEOMETRY */
  uint8_t Heads;
  uint8_t Sectors;
  uint32_t BlockSize;       /* F_BLK_SIZE: the media's block, a multiple of 512 */
  uint8_t PhysicalBlockExp; /* F_TOPOLOGY */
  uint8_t AlignmentOffset;
  uint16_t MinIoSize;
  uint32_t OptIoSize;
  uint8_t Writeback; /* F_CONFIG_WCE */
  uint8_t Unused0;
  uint16_t NumQueues; /* F_MQ */
} ZelHwVirtioBlkConfig;

#define ZELSYS_HW_VIRTIO_BLK_CFG_CAPACITY 0u
#define ZELSYS_HW_VIRTIO_BLK_CFG_SIZE_MAX 8u
#define ZELSYS_HW_VIRTIO_BLK_CFG_SEG_MAX 12u
#define ZELSYS_HW_VIRTIO_BLK_CFG_GEOMETRY 16u
#define ZELSYS_HW_VIRTIO_BLK_CFG_BLK_SIZE 20u
#define ZELSYS_HW_VIRTIO_BLK_CFG_TOPOLOGY 24u
#define ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK 32u
#define ZELSYS_HW_VIRTIO_BLK_CFG_NUM_QUEUES 34u

ZELSYS_STATIC_ASSERT(sizeof(ZelHwVirtioBlkHeader) == 16, "the request header is 16 bytes");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkHeader, Sector) == 8, "Sector at 8");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, SizeMax) == ZELSYS_HW_VIRTIO_BLK_CFG_SIZE_MAX,
                     "size_max at 8");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, SegMax) == ZELSYS_HW_VIRTIO_BLK_CFG_SEG_MAX,
                     "seg_max at 12");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, Cylinders) == ZELSYS_HW_VIRTIO_BLK_CFG_GEOMETRY,
                     "geometry at 16");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, BlockSize) == ZELSYS_HW_VIRTIO_BLK_CFG_BLK_SIZE,
                     "blk_size at 20");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, PhysicalBlockExp) ==
                         ZELSYS_HW_VIRTIO_BLK_CFG_TOPOLOGY,
                     "topology at 24");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, Writeback) ==
                         ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK,
                     "writeback at 32");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioBlkConfig, NumQueues) ==
                         ZELSYS_HW_VIRTIO_BLK_CFG_NUM_QUEUES,
                     "num_queues at 34");

/* ------------------------------------------------------------------ */
/* Console                                                             */
/* ------------------------------------------------------------------ */

/* Port 0's queues (without VIRTIO_CONSOLE_F_MULTIPORT). */
#define ZELSYS_HW_VIRTIO_CONSOLE_RECEIVE_QUEUE 0u
#define ZELSYS_HW_VIRTIO_CONSOLE_TRANSMIT_QUEUE 1u

#define ZELSYS_HW_VIRTIO_CONSOLE_F_SIZE (1ull << 0)        /* cols and rows */
#define ZELSYS_HW_VIRTIO_CONSOLE_F_MULTIPORT (1ull << 1)   /* max_nr_ports, control queues */
#define ZELSYS_HW_VIRTIO_CONSOLE_F_EMERG_WRITE (1ull << 2) /* emerg_wr */

typedef struct ZelHwVirtioConsoleConfig {
  uint16_t Columns; /* F_SIZE */
  uint16_t Rows;
  uint32_t MaxPorts;       /* F_MULTIPORT */
  uint32_t EmergencyWrite; /* F_EMERG_WRITE: a byte written here is output at once */
} ZelHwVirtioConsoleConfig;

#define ZELSYS_HW_VIRTIO_CONSOLE_CFG_COLUMNS 0u
#define ZELSYS_HW_VIRTIO_CONSOLE_CFG_ROWS 2u
#define ZELSYS_HW_VIRTIO_CONSOLE_CFG_MAX_PORTS 4u
#define ZELSYS_HW_VIRTIO_CONSOLE_CFG_EMERG_WRITE 8u

ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioConsoleConfig, MaxPorts) ==
                         ZELSYS_HW_VIRTIO_CONSOLE_CFG_MAX_PORTS,
                     "max_nr_ports at 4");
ZELSYS_STATIC_ASSERT(offsetof(ZelHwVirtioConsoleConfig, EmergencyWrite) ==
                         ZELSYS_HW_VIRTIO_CONSOLE_CFG_EMERG_WRITE,
                     "emerg_wr at 8");

/* ------------------------------------------------------------------ */
/* Entropy device                                                      */
/* ------------------------------------------------------------------ */

/* Its one queue: each chain is device-writable buffers it fills with
 * random bytes (possibly fewer than asked). No features, no
 * configuration. */
#define ZELSYS_HW_VIRTIO_ENTROPY_REQUEST_QUEUE 0u

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_VIRTIO_DEVICES_H_ */
