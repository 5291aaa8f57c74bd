/*
 * A disk for the firmware: the block I/O protocol over a driver's own
 * read, write and flush, published with publish.h.
 *
 * The publisher holds the rules every caller of block I/O relies on, so
 * the driver's callbacks see only whole blocks inside the disk, in a
 * buffer aligned as the driver asked:
 *   - a MediaId other than the medium's: EFI_MEDIA_CHANGED;
 *   - a write to read-only media: EFI_WRITE_PROTECTED;
 *   - a null buffer, an LBA range past the last block, a buffer not on
 *     IoAlign: EFI_INVALID_PARAMETER;
 *   - a size that is not a whole number of blocks: EFI_BAD_BUFFER_SIZE;
 *   - a size of 0: EFI_SUCCESS, the device not asked;
 *   - a callback's error, or a request still in the device when the disk
 *     is withdrawn: EFI_DEVICE_ERROR.
 *
 * zelsys_fw_block_io_withdraw() stops the disk in the order the firmware
 * expects: requests in flight end with EFI_DEVICE_ERROR and new ones are
 * refused, the drivers above (partitions, file systems) are disconnected
 * and close it, the protocol and the handle go, and the device is reset
 * through the driver's Reset callback.
 *
 * C11, freestanding; linked into drivers with ZelSys::firmware.
 */
#ifndef ZELSYS_FW_BLOCK_IO_H_
#define ZELSYS_FW_BLOCK_IO_H_

#include <stdint.h>

#include "zelsys/uefi_block_io.h"
#include "zelsys_fw/publish.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the driver does for the protocol. Lba and Size are already checked
 * (whole blocks, inside the disk, Size > 0). Any error return becomes
 * EFI_DEVICE_ERROR for the caller. */
typedef struct ZelSysFwBlockOps {
  EFI_STATUS (*Read)(void *Context, uint64_t Lba, uint64_t Size, void *Buffer);
  /* May be null for read-only media. */
  EFI_STATUS (*Write)(void *Context, uint64_t Lba, uint64_t Size, const void *Buffer);
  /* May be null: the device keeps no written data back. */
  EFI_STATUS (*Flush)(void *Context);
  /* Resets the device; requests it held end with an error. May be null. */
  EFI_STATUS (*Reset)(void *Context);
} ZelSysFwBlockOps;

/* The disk as the driver found it. */
typedef struct ZelSysFwDisk {
  uint32_t BlockSize;  /* bytes, > 0 */
  uint64_t BlockCount; /* > 0 */
  uint32_t IoAlign;    /* 0 or 1: any address; else a power of two */
  uint8_t ReadOnly;
  uint8_t WriteCaching; /* the device keeps writes until a flush */
} ZelSysFwDisk;

/* The published disk: one per device, in memory that outlives the
 * publication (a static of the driver). Protocol is its first field. */
typedef struct ZelSysFwBlockIo {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  const ZelSysFwBlockOps *Ops;
  void *Context;
  ZelSysFwPublication Publication;
  uint32_t InFlight; /* requests inside a callback */
  uint8_t Closing;   /* withdrawal begun: every request fails */
} ZelSysFwBlockIo;

/* Fills the protocol for Disk, publishes it with the device path of the
 * window [Base, Base + WindowSize) and connects the firmware's drivers to
 * it (they mount its file systems). EFI_INVALID_PARAMETER for a disk the
 * protocol cannot describe or a missing callback; a publication error as
 * zelsys_fw_publish() gives it. The connection's result is not an error
 * (a disk may hold nothing the firmware reads). */
EFI_STATUS zelsys_fw_block_io_publish(ZelSysFwBlockIo *Io, EFI_BOOT_SERVICES *Boot,
                                      const ZelSysFwDisk *Disk, const ZelSysFwBlockOps *Ops,
                                      void *Context, uint64_t Base, uint64_t WindowSize);

/* Withdraws the disk as above; the results of zelsys_fw_withdraw(). The
 * device is reset even when a consumer keeps the protocol (it then
 * answers EFI_NO_MEDIA). */
EFI_STATUS zelsys_fw_block_io_withdraw(ZelSysFwBlockIo *Io);

/* The published handle, or null. */
EFI_HANDLE zelsys_fw_block_io_handle(const ZelSysFwBlockIo *Io);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_FW_BLOCK_IO_H_ */
