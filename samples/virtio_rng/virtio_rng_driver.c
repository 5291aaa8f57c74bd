/*
 * virtio entropy driver: a UEFI boot-service driver image that registers
 * with ZelSys for the name "virtio-rng", finds the entropy device (device
 * ID 4) among the qemu-virt board's virtio-mmio transports (those its
 * generated header lists for "virtio,mmio"), takes it from the firmware's
 * driver (zelsys_fw/take_virtio.h), sets up its request queue and reads
 * random bytes through it (virtio_rng.h).
 *
 * A project of its own, built on the installed kit only: its hardware
 * layer (zelsys_hw/: registers, DMA buffers, polling, log lines, module
 * registration and resources, virtio-mmio), its firmware calls
 * (zelsys_fw/: taking the device from the firmware, serving it back as the
 * firmware's random-number protocol while the device runs) and the
 * board's generated header.
 */
#include "virtio_rng.h"

#include "target_config.h"
#include "zelsys/uefi_file.h"
#include "zelsys_fw/rng.h"
#include "zelsys_fw/take_virtio.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/registers.h"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_devices.h"

/* The board stores the registers' block as ZelHwReadResources reads it. */
ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_VIRTIO_MMIO_0_reg);

EFI_STATUS EFIAPI VirtioRngDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The entropy device's one queue: requests for random bytes. */
#define RNG_REQUEST_QUEUE ZELSYS_HW_VIRTIO_ENTROPY_REQUEST_QUEUE

#define VIRTIO_RNG_CLIENTS 4

typedef struct RngClient {
  DeviceHandle Handle;
  ClientContext Context;
  int InUse;
} RngClient;

typedef struct RngDevice {
  DeviceContext Context; /* first field: the reference count */
  ZelHwVirtio Transport;
  ZelHwVirtqueue Queue;
  ZelHwDmaBuffer Data; /* one request */
  ZelSysFwTakeResult Take;
  ZelSysFwRng Firmware; /* the random-number protocol, while started */
  int Started;
  uint32_t BytesRead;
  RngClient Clients[VIRTIO_RNG_CLIENTS];
} RngDevice;

static RngDevice gRng;
static ZelHwModule gModule;

/* The board's virtio-mmio transports, from its generated header. */
static const uint32_t kTransportIds[] = ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES;

static const ZelSysFuncTable *Funcs(void) { return gModule.Funcs; }

static RngClient *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < VIRTIO_RNG_CLIENTS; ++Index) {
    if (Handle == &gRng.Clients[Index].Handle && gRng.Clients[Index].InUse) {
      return &gRng.Clients[Index];
    }
  }
  return NULL;
}

/* ------------------------------------------------------------------ */
/* Finding the device and taking it from the firmware                  */
/* ------------------------------------------------------------------ */

/* excerpt: begin rng-find */
static ZelSysResult FindAndTake(void) {
  ZelSysFwVirtioTake Take;
  const ZelSysResult Result =
      zelsys_fw_take_virtio(&gModule, kTransportIds, ZELSYS_COMPATIBLE_VIRTIO_MMIO_COUNT,
                            ZELSYS_HW_VIRTIO_ID_ENTROPY, VIRTIO_RNG_NAME, &gRng.Transport, &Take);
  gRng.Take = Take.Take;
  return Result;
}
/* excerpt: end rng-find */

/* ------------------------------------------------------------------ */
/* Reading                                                             */
/* ------------------------------------------------------------------ */

/* excerpt: begin rng-read */
static ZelSysResult ReadBytes(uint8_t *To, uint32_t Length) {
  uint32_t Empty = 0;
  for (uint32_t Done = 0; Done < Length;) {
    const uint32_t Asked = Length - Done < VIRTIO_RNG_CHUNK ? Length - Done : VIRTIO_RNG_CHUNK;
    const ZelHwVirtqSegment In = {&gRng.Data, 0, Asked, 1}; /* the device writes it */
    uint32_t Written = 0;
    if (ZelHwVirtqTransfer(&gRng.Queue, &In, 1, VIRTIO_RNG_TIMEOUT_MICROSECONDS, &Written) !=
        RES_OK) {
      return RES_FAIL;
    }
    if (Written > Asked) {
      ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_LOG_ERROR,
               "virtio-rng: the device says it wrote %u bytes into a %u-byte request", Written,
               Asked);
      return RES_FAIL;
    }
    if (Written == 0 && ++Empty >= VIRTIO_RNG_EMPTY_LIMIT) {
      ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_LOG_ERROR,
               "virtio-rng: %u requests in a row came back empty (%u of %u bytes read)", Empty,
               Done, Length);
      return RES_FAIL;
    }
    if (Written != 0) {
      Empty = 0;
    }
    ZelHwCopyBytes(To + Done, gRng.Data.Address, Written);
    Done += Written;
    gRng.BytesRead += Written;
  }
  return RES_OK;
}
/* excerpt: end rng-read */

static ZelSysResult ZELSYS_API RngRead(DeviceHandle *Handle, void *Buffer, uint32_t Length) {
  if (ClientOf(Handle) == NULL || !gRng.Started || (Buffer == NULL && Length != 0)) {
    return RES_FAIL;
  }
  if (gRng.Queue.Broken) {
    ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_LOG_ERROR,
             "virtio-rng: the device stopped returning requests; nothing read");
    return RES_FAIL;
  }
  return ReadBytes((uint8_t *)Buffer, Length);
}

/* excerpt: begin rng-serve */
/* The firmware's random-number protocol reads here (raw algorithm). */
static EFI_STATUS FirmwareRead(void *Context, uint8_t *Out, uint64_t Length) {
  (void)Context;
  if (!gRng.Started || gRng.Queue.Broken) {
    return EFI_NOT_READY;
  }
  while (Length > 0) {
    const uint32_t Part = Length > VIRTIO_RNG_CHUNK ? VIRTIO_RNG_CHUNK : (uint32_t)Length;
    if (ReadBytes(Out, Part) != RES_OK) {
      return EFI_DEVICE_ERROR;
    }
    Out += Part;
    Length -= Part;
  }
  return EFI_SUCCESS;
}

/* Offered to the firmware once the device runs; a refusal leaves the
 * device to ZelSys's clients alone. */
static void ServeFirmware(void) {
  const EFI_STATUS Status =
      zelsys_fw_rng_publish(&gRng.Firmware, gModule.Boot, FirmwareRead, NULL,
                            gRng.Transport.Resources.Base, gRng.Transport.Resources.Size);
  ZelHwLog(Funcs(), gRng.Transport.TransportId,
           EFI_ERROR(Status) ? ZELSYS_LOG_ERROR : ZELSYS_HW_LOG_PROGRESS,
           "virtio-rng: random-number protocol for the firmware: %s",
           EFI_ERROR(Status) ? "not installed" : "installed");
}
/* excerpt: end rng-serve */

/* The device's first answer, as hex on one line. */
static ZelSysResult StartRead(void) {
  static const char kDigits[] = "0123456789abcdef";
  uint8_t Bytes[VIRTIO_RNG_START_BYTES];
  char Hex[2 * VIRTIO_RNG_START_BYTES + 1];
  if (ReadBytes(Bytes, sizeof Bytes) != RES_OK) {
    return RES_FAIL;
  }
  for (uint32_t Index = 0; Index < sizeof Bytes; ++Index) {
    Hex[2 * Index] = kDigits[Bytes[Index] >> 4];
    Hex[2 * Index + 1] = kDigits[Bytes[Index] & 15u];
  }
  Hex[sizeof Hex - 1] = 0;
  ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_HW_LOG_PROGRESS,
           "virtio-rng: first %u bytes %s", VIRTIO_RNG_START_BYTES, Hex);
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Life cycle                                                          */
/* ------------------------------------------------------------------ */

static ZelSysResult ZELSYS_API RngInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  gRng.BytesRead = 0;
  ZelSysResult Result = FindAndTake();
  /* No features: the entropy device has none a driver needs. */
  if (Result == RES_OK) {
    Result = ZelHwVirtioClaim(&gRng.Transport, 0, 0);
  }
  if (Result == RES_OK) {
    Result =
        ZelHwVirtqSetUp(&gRng.Transport, &gRng.Queue, RNG_REQUEST_QUEUE, VIRTIO_RNG_QUEUE_SIZE);
  }
  if (Result == RES_OK && ZelHwDmaAlloc(Funcs(), VIRTIO_RNG_CHUNK, 0, &gRng.Data) != RES_OK) {
    ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_LOG_ERROR,
             "virtio-rng: no memory for a %u-byte buffer", VIRTIO_RNG_CHUNK);
    Result = RES_FAIL;
  }
  if (Result == RES_OK) {
    Result = ZelHwVirtioReady(&gRng.Transport);
  }
  if (Result == RES_OK) {
    gRng.Started = 1;
    Result = StartRead();
  }
  if (Result == RES_OK) {
    ServeFirmware();
  }
  return Result; /* on failure the framework undoes the attach: DeInit releases */
}

/* Also runs right after a failed Init: it resets only a device the driver
 * set up, and keeps memory the device may still use. */
static ZelSysResult ZELSYS_API RngDeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  /* excerpt: begin rng-withdraw */
  /* The firmware's users let go first; one that will not keeps a protocol
   * that answers with an error from now on. */
  gRng.Started = 0;
  if (EFI_ERROR(zelsys_fw_rng_withdraw(&gRng.Firmware))) {
    ZelHwLog(Funcs(), gRng.Transport.TransportId, ZELSYS_LOG_ERROR,
             "virtio-rng: a user of the random-number protocol would not let go");
  }
  /* excerpt: end rng-withdraw */
  ZelHwVirtioReset(&gRng.Transport);
  if (!gRng.Queue.Broken) {
    ZelHwVirtqRelease(&gRng.Queue);
    ZelHwDmaFree(Funcs(), &gRng.Data);
  }
  ZelHwFillBytes(&gRng.Queue, 0, sizeof gRng.Queue);
  gRng.Started = 0;
  return RES_OK;
}

static ZelSysResult ZELSYS_API RngDetach(DeviceHandle *Handle) {
  RngClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --gRng.Context.RefCount;
  return RES_OK;
}

static ZelSysResult ZELSYS_API RngInfoOp(DeviceHandle *Handle, void *Record, uint32_t RecordSize) {
  if (ClientOf(Handle) == NULL || Record == NULL || RecordSize < sizeof(VirtioRngInfo)) {
    return RES_FAIL;
  }
  VirtioRngInfo *Info = (VirtioRngInfo *)Record;
  Info->TransportId = gRng.Transport.TransportId;
  Info->Version = VIRTIO_RNG_VERSION;
  Info->Base = gRng.Transport.Resources.Base;
  Info->QueueSize = gRng.Queue.Size;
  Info->TakeResult = (uint32_t)gRng.Take;
  Info->RefCount = gRng.Context.RefCount;
  Info->BytesRead = gRng.BytesRead;
  return RES_OK;
}

static const VirtioRngOps kRngOps = {
    {NULL, RngDetach, RngInit, RngDeInit, NULL, NULL, RngInfoOp},
    RngRead,
};

static ZelSysResult ZELSYS_API RngCreate(const char *Name, uint32_t DeviceId,
                                         DeviceHandle **HandleOut) {
  (void)DeviceId;
  if (Name == NULL || !ZelHwTextEqual(Name, VIRTIO_RNG_NAME)) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < VIRTIO_RNG_CLIENTS; ++Index) {
    RngClient *Client = &gRng.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kRngOps.Device;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gRng.Context;
      ++gRng.Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  ZelHwLog(Funcs(), 0, ZELSYS_LOG_ERROR, "virtio-rng: no room for another client");
  return RES_FAIL;
}

/* By name only: the transports' IDs belong to the virtio console's driver.
 * ZelSys keeps pointers to these lists. */
static const DriverInfo kRngDriver = {RngCreate, 0, 0, NULL};
static const StringDeviceEntry kNamedDevices[] = {
    {VIRTIO_RNG_NAME, 0, 0, &kRngDriver, 0, 0},
};
static const StringDeviceList kDeviceList = {0, 0, 1, 0, kNamedDevices};

/* excerpt: begin rng-unload */
/* The image may go once no client holds the device: nothing of it is left
 * with the firmware (a protocol a user would not let go of keeps it) or
 * with ZelSys. */
static EFI_STATUS EFIAPI RngUnload(EFI_HANDLE ImageHandle) {
  (void)ImageHandle;
  if (gRng.Context.RefCount != 0 || EFI_ERROR(zelsys_fw_rng_withdraw(&gRng.Firmware)) ||
      ZelHwModuleStop(&gModule) != RES_OK) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}
/* excerpt: end rng-unload */

EFI_STATUS EFIAPI VirtioRngDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (SystemTable->BootServices->HandleProtocol(ImageHandle, &kLoadedImageGuid, (void **)&Loaded) ==
          EFI_SUCCESS &&
      Loaded != NULL) {
    Loaded->Unload = (void *)RngUnload;
  }
  ZelHwFillBytes(&gRng, 0, sizeof gRng);
  ZelHwFillBytes(&gModule, 0, sizeof gModule);
  gModule.Devices = &kDeviceList;
  gModule.Name = "virtio-rng";
  return ZelHwModuleStart(&gModule, SystemTable);
}
