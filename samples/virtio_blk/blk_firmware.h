/*
 * The block driver's second front end: its disk served to the firmware as
 * the block I/O protocol (the kit's zelsys_fw/block_io.h), on a handle of
 * its own named by the transport's register window, while the device
 * runs. The firmware's partition and FAT drivers mount it as soon as it is
 * published; withdrawn, they let go before the device is stopped.
 */
#ifndef ZELSYS_SAMPLES_VIRTIO_BLK_FIRMWARE_H_
#define ZELSYS_SAMPLES_VIRTIO_BLK_FIRMWARE_H_

#include "blk_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* After VirtioBlkStart succeeded: publishes the disk, says so in a line.
 * A refusal leaves the disk to ZelSys's clients alone. */
void VirtioBlkServeFirmware(VirtioBlkDevice *Disk, const ZelHwModule *Module);

/* Before VirtioBlkStop: the firmware's drivers let go and the protocol
 * goes. 0 when nothing of it is left, else the protocol stays installed
 * (a consumer would not let go) and answers "no media". */
int VirtioBlkWithdrawFirmware(VirtioBlkDevice *Disk);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRTIO_BLK_FIRMWARE_H_ */
