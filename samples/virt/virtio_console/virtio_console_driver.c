/*
 * virtio console driver: a UEFI boot-service driver image that registers
 * with ZelSys for the qemu-virt board's virtio-mmio transports, finds the
 * one that holds a console (device ID 3), sets it up through the legacy
 * interface and writes to it through its transmit queue (virtio_console.h).
 *
 * The firmware drives some transports itself (the block device, the
 * entropy source) and leaves the others, the console among them, at
 * status 0. The driver reads only the identification registers of a
 * transport until it knows it holds a console; one the firmware's driver
 * holds is taken from it, one anyone else set up is left alone. The queue is a DMA area: cleaned
 * before the notify, the used ring invalidated before it is read.
 */
#include "virtio_console.h"

#include "target_config.h"
#include "zelsys_fw/take_virtio.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_devices.h"

/* The board stores the registers' block as ZelHwReadResources reads it. */
ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_VIRTIO_MMIO_0_reg);

EFI_STATUS EFIAPI VirtioConsoleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The console's transmit queue for port 0. */
#define CONSOLE_TRANSMIT_QUEUE ZELSYS_HW_VIRTIO_CONSOLE_TRANSMIT_QUEUE

#define VIRTIO_CONSOLE_CLIENTS 4

typedef struct ConsoleClient {
  DeviceHandle Handle;
  ClientContext Context;
  int InUse;
} ConsoleClient;

typedef struct ConsoleDevice {
  DeviceContext Context; /* first field: the reference count */
  uint32_t RequestedId;  /* the transport asked for by ID; 0: find the console */
  uint32_t TransportId;  /* the console's transport once started */
  uint32_t Transports;   /* transports looked at */
  ZelHwVirtio Transport;
  ZelHwVirtqueue Queue; /* transmit */
  int Started;
  uint32_t BytesSent;
  ZelHwDmaBuffer Data; /* one chunk */
  ConsoleClient Clients[VIRTIO_CONSOLE_CLIENTS];
} ConsoleDevice;

static ConsoleDevice gConsole;
static ZelHwModule gModule;

/* The transports of the board: the devices its generated header lists
 * for "virtio,mmio". */
static const uint32_t kTransportIds[] = ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES;
#define TRANSPORT_COUNT ZELSYS_COMPATIBLE_VIRTIO_MMIO_COUNT

static const ZelSysFuncTable *Funcs(void) { return gModule.Funcs; }

static ConsoleClient *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < VIRTIO_CONSOLE_CLIENTS; ++Index) {
    if (Handle == &gConsole.Clients[Index].Handle && gConsole.Clients[Index].InUse) {
      return &gConsole.Clients[Index];
    }
  }
  return NULL;
}

static int IsTransport(uint32_t DeviceId) {
  for (uint32_t Index = 0; Index < TRANSPORT_COUNT; ++Index) {
    if (kTransportIds[Index] == DeviceId) {
      return 1;
    }
  }
  return 0;
}

/* ------------------------------------------------------------------ */
/* Finding and setting up the console                                  */
/* ------------------------------------------------------------------ */

/* The console wherever it is, or on the transport asked for; one the
 * firmware's driver holds is taken from it, one in use otherwise is left
 * alone (zelsys_fw_take_virtio says which in one line). */
static ZelSysResult FindConsole(void) {
  const uint32_t *Ids = kTransportIds;
  uint32_t Count = TRANSPORT_COUNT;
  if (gConsole.RequestedId != 0) {
    if (ZelHwVirtioOpen(Funcs(), gConsole.RequestedId, ZELSYS_HW_VIRTIO_ID_CONSOLE,
                        VIRTIO_CONSOLE_NAME, 1, &gConsole.Transport) != RES_OK) {
      gConsole.Transports = 1;
      return RES_FAIL;
    }
    Ids = &gConsole.RequestedId;
    Count = 1;
  }
  ZelSysFwVirtioTake Take;
  const ZelSysResult Result =
      zelsys_fw_take_virtio(&gModule, Ids, Count, ZELSYS_HW_VIRTIO_ID_CONSOLE, VIRTIO_CONSOLE_NAME,
                            &gConsole.Transport, &Take);
  gConsole.Transports = Take.Scanned;
  if (Result != RES_OK) {
    return Result;
  }
  gConsole.TransportId = gConsole.Transport.TransportId;
  return RES_OK;
}

static ZelSysResult SetUpQueue(void) {
  /* No features: one port, no emergency write. */
  if (ZelHwVirtioClaim(&gConsole.Transport, 0, 0) != RES_OK ||
      ZelHwVirtqSetUp(&gConsole.Transport, &gConsole.Queue, CONSOLE_TRANSMIT_QUEUE,
                      VIRTIO_CONSOLE_QUEUE_SIZE) != RES_OK) {
    return RES_FAIL;
  }
  if (ZelHwDmaAlloc(Funcs(), VIRTIO_CONSOLE_CHUNK, 0, &gConsole.Data) != RES_OK) {
    ZelHwLog(Funcs(), gConsole.TransportId, ZELSYS_LOG_ERROR,
             "virtio-console: no memory for a %u-byte buffer", VIRTIO_CONSOLE_CHUNK);
    return RES_FAIL;
  }
  return ZelHwVirtioReady(&gConsole.Transport);
}

/* ------------------------------------------------------------------ */
/* Writing                                                             */
/* ------------------------------------------------------------------ */

/* Hands one chunk (already in gConsole.Data) to the device and waits until
 * it is returned on the used ring. */
static ZelSysResult SendChunk(uint32_t Length) {
  const ZelHwVirtqSegment Out = {&gConsole.Data, 0, Length, 0};
  const ZelSysResult Result =
      ZelHwVirtqTransfer(&gConsole.Queue, &Out, 1, VIRTIO_CONSOLE_TIMEOUT_MICROSECONDS, NULL);
  if (Result == RES_OK) {
    gConsole.BytesSent += Length;
  }
  return Result;
}

static ZelSysResult ZELSYS_API ConsoleWrite(DeviceHandle *Handle, const void *Bytes,
                                            uint32_t Length) {
  if (ClientOf(Handle) == NULL || !gConsole.Started || (Bytes == NULL && Length != 0)) {
    return RES_FAIL;
  }
  if (gConsole.Queue.Broken) {
    ZelHwLog(Funcs(), gConsole.TransportId, ZELSYS_LOG_ERROR,
             "virtio-console: the console stopped returning buffers; nothing written");
    return RES_FAIL;
  }
  const uint8_t *From = (const uint8_t *)Bytes;
  for (uint32_t Done = 0; Done < Length;) {
    const uint32_t Chunk =
        Length - Done < VIRTIO_CONSOLE_CHUNK ? Length - Done : VIRTIO_CONSOLE_CHUNK;
    ZelHwCopyBytes(gConsole.Data.Address, From + Done, Chunk);
    const ZelSysResult Result = SendChunk(Chunk);
    if (Result != RES_OK) {
      return Result;
    }
    Done += Chunk;
  }
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Life cycle                                                          */
/* ------------------------------------------------------------------ */

static ZelSysResult ZELSYS_API ConsoleInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  gConsole.BytesSent = 0;
  ZelSysResult Result = FindConsole();
  if (Result == RES_OK) {
    Result = SetUpQueue();
  }
  if (Result != RES_OK) {
    return Result; /* the framework undoes the attach: DeInit releases */
  }
  gConsole.Started = 1;
  ZelHwLog(Funcs(), gConsole.TransportId, ZELSYS_HW_LOG_PROGRESS,
           "virtio-console: console at 0x%llx (IRQ %u, polled), transmit queue of %u at 0x%llx",
           gConsole.Transport.Resources.Base, gConsole.Transport.Resources.InterruptId,
           gConsole.Queue.Size, gConsole.Queue.Ring.Device);
  return RES_OK;
}

/* Also runs right after a failed Init: it resets only a device the driver
 * set up, and keeps memory the device may still use. */
static ZelSysResult ZELSYS_API ConsoleDeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  /* The driver set this console up: a reset stops its queue and leaves it
   * at status 0, as the firmware left it. */
  ZelHwVirtioReset(&gConsole.Transport);
  if (!gConsole.Queue.Broken) {
    ZelHwVirtqRelease(&gConsole.Queue);
    ZelHwDmaFree(Funcs(), &gConsole.Data);
  }
  gConsole.Started = 0;
  return RES_OK;
}

static ZelSysResult ZELSYS_API ConsoleDetach(DeviceHandle *Handle) {
  ConsoleClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  if (--gConsole.Context.RefCount == 0) {
    gConsole.RequestedId = 0;
  }
  return RES_OK;
}

static ZelSysResult ZELSYS_API ConsoleInfoOp(DeviceHandle *Handle, void *Record,
                                             uint32_t RecordSize) {
  if (ClientOf(Handle) == NULL || Record == NULL || RecordSize < sizeof(VirtioConsoleInfo)) {
    return RES_FAIL;
  }
  VirtioConsoleInfo *Info = (VirtioConsoleInfo *)Record;
  Info->TransportId = gConsole.TransportId;
  Info->Version = VIRTIO_CONSOLE_VERSION;
  Info->Base = gConsole.Transport.Resources.Base;
  Info->InterruptId = gConsole.Transport.Resources.InterruptId;
  Info->QueueSize = gConsole.Queue.Size;
  Info->Transports = gConsole.Transports;
  Info->RefCount = gConsole.Context.RefCount;
  Info->BytesSent = gConsole.BytesSent;
  return RES_OK;
}

static const VirtioConsoleOps kConsoleOps = {
    {NULL, ConsoleDetach, ConsoleInit, ConsoleDeInit, NULL, NULL, ConsoleInfoOp},
    ConsoleWrite,
};

/* By name: the console wherever it is. By a transport's ID: that
 * transport, which must hold the console in use if one is. */
static ZelSysResult ZELSYS_API ConsoleCreate(const char *Name, uint32_t DeviceId,
                                             DeviceHandle **HandleOut) {
  if (Name != NULL ? !ZelHwTextEqual(Name, VIRTIO_CONSOLE_NAME) : !IsTransport(DeviceId)) {
    return RES_NO_DRIVER;
  }
  if (gConsole.Context.RefCount == 0) {
    gConsole.RequestedId = Name != NULL ? 0 : DeviceId;
  } else if (Name == NULL && DeviceId != gConsole.TransportId) {
    ZelHwLog(Funcs(), DeviceId, ZELSYS_LOG_ERROR,
             "virtio-console: the console in use is transport 0x%x, not this one",
             gConsole.TransportId);
    return RES_FAIL;
  }
  for (uint32_t Index = 0; Index < VIRTIO_CONSOLE_CLIENTS; ++Index) {
    ConsoleClient *Client = &gConsole.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kConsoleOps.Device;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gConsole.Context;
      ++gConsole.Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  ZelHwLog(Funcs(), DeviceId, ZELSYS_LOG_ERROR, "virtio-console: no room for another client");
  return RES_FAIL;
}

/* ZelSys keeps pointers to these lists. */
static const DriverInfo kConsoleDriver = {ConsoleCreate, TRANSPORT_COUNT, 0, kTransportIds};
static const DriverInfo *const kDrivers[] = {&kConsoleDriver};
static const DriverInfoList kDriverList = {1, 0, kDrivers};
static const StringDeviceEntry kNamedDevices[] = {
    {VIRTIO_CONSOLE_NAME, 0, 0, &kConsoleDriver, 0, 0},
};
static const StringDeviceList kDeviceList = {0, 0, 1, 0, kNamedDevices};

EFI_STATUS EFIAPI VirtioConsoleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  ZelHwFillBytes(&gConsole, 0, sizeof gConsole);
  ZelHwFillBytes(&gModule, 0, sizeof gModule);
  gModule.Drivers = &kDriverList;
  gModule.Devices = &kDeviceList;
  gModule.Name = "virtio-console";
  return ZelHwModuleStart(&gModule, SystemTable);
}
