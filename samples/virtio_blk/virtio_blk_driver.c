/*
 * virtio block driver: a UEFI boot-service driver image that registers
 * with ZelSys for the name "virtio-blk" and serves its clients the disk
 * of the board's virtio block device (virtio_blk.h) through the device
 * layer (blk_device.h), which finds the device among the board's
 * transports, takes it from the firmware's driver and runs its queue.
 *
 * A project of its own, built on the installed kit only: its hardware
 * layer (zelsys_hw/), its firmware calls (zelsys_fw/) and the board's
 * generated header.
 */
#include "blk_device.h"
#include "blk_firmware.h"
#include "virtio_blk.h"
#include "zelsys/uefi_file.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"

EFI_STATUS EFIAPI VirtioBlkDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#define VIRTIO_BLK_CLIENTS 4

typedef struct BlkClient {
  DeviceHandle Handle;
  ClientContext Context;
  int InUse;
} BlkClient;

typedef struct BlkDriver {
  DeviceContext Context; /* first field: the reference count */
  VirtioBlkDevice Disk;
  BlkClient Clients[VIRTIO_BLK_CLIENTS];
} BlkDriver;

static BlkDriver gBlk;
static ZelHwModule gModule;

static BlkClient *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < VIRTIO_BLK_CLIENTS; ++Index) {
    if (Handle == &gBlk.Clients[Index].Handle && gBlk.Clients[Index].InUse) {
      return &gBlk.Clients[Index];
    }
  }
  return NULL;
}

static int32_t ZELSYS_API BlkRead(DeviceHandle *Handle, uint64_t Lba, void *Buffer,
                                  uint64_t Bytes) {
  if (ClientOf(Handle) == NULL) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  return VirtioBlkRead(&gBlk.Disk, Lba, Buffer, Bytes);
}

static int32_t ZELSYS_API BlkWrite(DeviceHandle *Handle, uint64_t Lba, const void *Buffer,
                                   uint64_t Bytes) {
  if (ClientOf(Handle) == NULL) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  return VirtioBlkWrite(&gBlk.Disk, Lba, Buffer, Bytes);
}

static int32_t ZELSYS_API BlkFlush(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  return VirtioBlkFlush(&gBlk.Disk);
}

static int32_t ZELSYS_API BlkMedia(DeviceHandle *Handle, VirtioBlkMedia *Media) {
  if (ClientOf(Handle) == NULL || Media == NULL) {
    return VIRTIO_BLK_BAD_REQUEST;
  }
  if (!gBlk.Disk.Started) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  *Media = gBlk.Disk.Media;
  return VIRTIO_BLK_OK;
}

/* The first client's attach starts the disk. */
static ZelSysResult ZELSYS_API BlkInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  const VirtioBlkResult Result = VirtioBlkStart(&gBlk.Disk, &gModule);
  if (Result == VIRTIO_BLK_OK) {
    VirtioBlkServeFirmware(&gBlk.Disk, &gModule);
  }
  return Result == VIRTIO_BLK_OK ? RES_OK : RES_FAIL; /* DeInit follows a failure */
}

static ZelSysResult ZELSYS_API BlkDeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  (void)VirtioBlkWithdrawFirmware(&gBlk.Disk);
  VirtioBlkStop(&gBlk.Disk);
  return RES_OK;
}

static ZelSysResult ZELSYS_API BlkDetach(DeviceHandle *Handle) {
  BlkClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --gBlk.Context.RefCount;
  return RES_OK;
}

static ZelSysResult ZELSYS_API BlkInfoOp(DeviceHandle *Handle, void *Record, uint32_t RecordSize) {
  if (ClientOf(Handle) == NULL || Record == NULL || RecordSize < sizeof(VirtioBlkInfo)) {
    return RES_FAIL;
  }
  const VirtioBlkDevice *Disk = &gBlk.Disk;
  VirtioBlkInfo *Info = (VirtioBlkInfo *)Record;
  Info->TransportId = Disk->Transport.TransportId;
  Info->Version = VIRTIO_BLK_VERSION;
  Info->Base = Disk->Transport.Resources.Base;
  Info->Blocks = Disk->Media.Blocks;
  Info->BlockSize = Disk->Media.BlockSize;
  Info->TakeResult = (uint32_t)Disk->Take.Take;
  Info->RefCount = gBlk.Context.RefCount;
  Info->MostInFlight = Disk->MostInFlight;
  return RES_OK;
}

static const VirtioBlkOps kBlkOps = {
    {NULL, BlkDetach, BlkInit, BlkDeInit, NULL, NULL, BlkInfoOp},
    BlkRead,
    BlkWrite,
    BlkFlush,
    BlkMedia,
};

static ZelSysResult ZELSYS_API BlkCreate(const char *Name, uint32_t DeviceId,
                                         DeviceHandle **HandleOut) {
  (void)DeviceId;
  if (Name == NULL || !ZelHwTextEqual(Name, VIRTIO_BLK_NAME)) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < VIRTIO_BLK_CLIENTS; ++Index) {
    BlkClient *Client = &gBlk.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kBlkOps.Device;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gBlk.Context;
      ++gBlk.Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  ZelHwLog(gModule.Funcs, 0, ZELSYS_LOG_ERROR, "virtio-blk: no room for another client");
  return RES_FAIL;
}

/* By name only: the transports' IDs belong to the virtio console's driver.
 * ZelSys keeps pointers to these lists. */
static const DriverInfo kBlkDriver = {BlkCreate, 0, 0, NULL};
static const StringDeviceEntry kNamedDevices[] = {
    {VIRTIO_BLK_NAME, 0, 0, &kBlkDriver, 0, 0},
};
static const StringDeviceList kDeviceList = {0, 0, 1, 0, kNamedDevices};

/* The image may go once no client holds the disk: nothing of it is left
 * with the firmware (a user of the protocol that would not let go keeps
 * it) or with ZelSys. */
static EFI_STATUS EFIAPI BlkUnload(EFI_HANDLE ImageHandle) {
  (void)ImageHandle;
  if (gBlk.Context.RefCount != 0 || VirtioBlkWithdrawFirmware(&gBlk.Disk) != 0 ||
      ZelHwModuleStop(&gModule) != RES_OK) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtioBlkDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (SystemTable->BootServices->HandleProtocol(ImageHandle, &kLoadedImageGuid, (void **)&Loaded) ==
          EFI_SUCCESS &&
      Loaded != NULL) {
    Loaded->Unload = (void *)BlkUnload;
  }
  ZelHwFillBytes(&gBlk, 0, sizeof gBlk);
  ZelHwFillBytes(&gModule, 0, sizeof gModule);
  gModule.Devices = &kDeviceList;
  gModule.Name = "virtio-blk";
  return ZelHwModuleStart(&gModule, SystemTable);
}
