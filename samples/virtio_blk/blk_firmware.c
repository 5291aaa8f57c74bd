/* The block driver's disk served to the firmware (blk_firmware.h). */
#include "blk_firmware.h"

#include "zelsys_fw/block_io.h"
#include "zelsys_hw/format.h"

/* One disk per driver: the protocol lives here, beside the device. */
static ZelSysFwBlockIo gFirmware;

/* excerpt: begin blk-serve */
static EFI_STATUS AsStatus(VirtioBlkResult Result) {
  /* Every failure becomes EFI_DEVICE_ERROR, so a firmware caller cannot tell a read-only disk from
     a bad request or a lost one. */
  return Result == VIRTIO_BLK_OK ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/* Context is the Disk pointer handed over at publishing; Size and Buffer swap places on the way to
   VirtioBlkRead. */
static EFI_STATUS FirmwareRead(void *Context, uint64_t Lba, uint64_t Size, void *Buffer) {
  return AsStatus(VirtioBlkRead((VirtioBlkDevice *)Context, Lba, Buffer, Size));
}

static EFI_STATUS FirmwareWrite(void *Context, uint64_t Lba, uint64_t Size, const void *Buffer) {
  return AsStatus(VirtioBlkWrite((VirtioBlkDevice *)Context, Lba, Buffer, Size));
}

static EFI_STATUS FirmwareFlush(void *Context) {
  return AsStatus(VirtioBlkFlush((VirtioBlkDevice *)Context));
}

/* No Reset: the device is reset by VirtioBlkStop, right after the
 * withdrawal. */
static const ZelSysFwBlockOps kFirmwareOps = {FirmwareRead, FirmwareWrite, FirmwareFlush, NULL};

void VirtioBlkServeFirmware(VirtioBlkDevice *Disk, const ZelHwModule *Module) {
  /* The flags are compared with 0 before narrowing, since a bare cast to uint8_t would turn 256
     into 0. */
  const ZelSysFwDisk Shape = {Disk->Media.BlockSize, Disk->Media.Blocks, 0,
                              (uint8_t)(Disk->Media.ReadOnly != 0),
                              (uint8_t)(Disk->Media.CanFlush != 0)};
  /* The protocol keeps Disk as its callbacks' context, so Disk must stay valid until the
     withdrawal. A failure is only logged, and BlkInit still succeeds. */
  const EFI_STATUS Status =
      zelsys_fw_block_io_publish(&gFirmware, Module->Boot, &Shape, &kFirmwareOps, Disk,
                                 Disk->Transport.Resources.Base, Disk->Transport.Resources.Size);
  ZelHwLog(Module->Funcs, Disk->Transport.TransportId,
           EFI_ERROR(Status) ? ZELSYS_LOG_ERROR : ZELSYS_HW_LOG_PROGRESS,
           "virtio-blk: block I/O for the firmware: %s (%llu blocks of %u bytes%s)",
           EFI_ERROR(Status) ? "not installed" : "installed", Disk->Media.Blocks,
           Disk->Media.BlockSize, Disk->Media.ReadOnly ? ", read-only" : "");
}
/* excerpt: end blk-serve */

int VirtioBlkWithdrawFirmware(VirtioBlkDevice *Disk) {
  /* Also reached with nothing published: BlkDeInit runs after a failed start, and BlkUnload
     repeats the withdrawal. */
  if (EFI_ERROR(zelsys_fw_block_io_withdraw(&gFirmware))) {
    ZelHwLog(Disk->Module->Funcs, Disk->Transport.TransportId, ZELSYS_LOG_ERROR,
             "virtio-blk: a user of the block I/O protocol would not let go");
    /* Nonzero makes BlkUnload refuse, which keeps the callbacks' code loaded; BlkDeInit ignores it
       and stops the disk. */
    return 1;
  }
  return 0;
}
