/*
 * virtio console driver: a UEFI boot-service driver image that registers
 * with ZelSys for the qemu-virt board's virtio-mmio transports, finds the
 * one that holds a console (device ID 3), sets it up through the legacy
 * interface and writes to it through its transmit queue (virtio_console.h).
 *
 * The firmware drives some transports itself (the block device, the
 * entropy source) and leaves the others at status 0. The driver reads only
 * the identification registers of a transport until it knows it holds a
 * console at status 0; a console the firmware (or anyone) set up is left
 * alone. The queue is a DMA area: cleaned before the notify, the used ring
 * invalidated before it is read.
 */
#include "virtio_console.h"

#include "target_config.h"
#include "virt_driver.h"
#include "virt_hw.h"

/* The board stores the registers' block as VirtReadResources reads it. */
VIRT_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_VIRTIO_MMIO_0_reg);
VIRT_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_VIRTIO_MMIO_31_reg);

EFI_STATUS EFIAPI VirtioConsoleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Legacy virtio-mmio registers, as offsets into a transport's block. */
#define VIRTIO_MAGIC 0x000u
#define VIRTIO_VERSION 0x004u
#define VIRTIO_DEVICE_ID 0x008u
#define VIRTIO_HOST_FEATURES 0x010u
#define VIRTIO_GUEST_FEATURES 0x020u
#define VIRTIO_GUEST_PAGE_SIZE 0x028u
#define VIRTIO_QUEUE_SELECT 0x030u
#define VIRTIO_QUEUE_SIZE_MAX 0x034u
#define VIRTIO_QUEUE_SIZE 0x038u
#define VIRTIO_QUEUE_ALIGN 0x03Cu
#define VIRTIO_QUEUE_PFN 0x040u
#define VIRTIO_QUEUE_NOTIFY 0x050u
#define VIRTIO_INTERRUPT_STATUS 0x060u
#define VIRTIO_INTERRUPT_ACK 0x064u
#define VIRTIO_STATUS 0x070u
#define VIRTIO_BLOCK_SIZE 0x100u

#define VIRTIO_MAGIC_VALUE 0x74726976u /* "virt" */
#define VIRTIO_LEGACY 1u
#define VIRTIO_ID_CONSOLE 3u
#define VIRTIO_STATUS_ACKNOWLEDGE 1u
#define VIRTIO_STATUS_DRIVER 2u
#define VIRTIO_STATUS_DRIVER_OK 4u
#define VIRTIO_STATUS_FAILED 0x80u
#define VIRTIO_STATUS_NEEDS_RESET 0x40u

/* The console's transmit queue of port 0 (no multiport feature). */
#define CONSOLE_TRANSMIT_QUEUE 1u
#define VIRTIO_PAGE 4096u
#define VIRTIO_POLL_MICROSECONDS 10u

/* The legacy queue layout: descriptors, the available ring right after
 * them, the used ring on the next page. */
typedef struct VirtqDescriptor {
  uint64_t Address;
  uint32_t Length;
  uint16_t Flags;
  uint16_t Next;
} VirtqDescriptor;
typedef struct VirtqAvailable {
  uint16_t Flags;
  uint16_t Index;
  uint16_t Ring[VIRTIO_CONSOLE_QUEUE_SIZE];
} VirtqAvailable;
typedef struct VirtqUsedElement {
  uint32_t Id;
  uint32_t Length;
} VirtqUsedElement;
typedef struct VirtqUsed {
  uint16_t Flags;
  uint16_t Index;
  VirtqUsedElement Ring[VIRTIO_CONSOLE_QUEUE_SIZE];
} VirtqUsed;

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
  VirtResources Resources;
  int Started;
  int Touched; /* the driver wrote the status register: DeInit resets it */
  int Broken;  /* the device kept a buffer: its memory is never given back */
  uint32_t QueueSize;
  uint16_t NextAvailable; /* free-running, as the rings count */
  uint16_t LastUsed;
  uint32_t BytesSent;
  VirtDmaBuffer Queue; /* two pages, page-aligned */
  VirtDmaBuffer Data;  /* one chunk */
  ConsoleClient Clients[VIRTIO_CONSOLE_CLIENTS];
} ConsoleDevice;

static ConsoleDevice gConsole;
static VirtModule gModule;

/* The transports of the board, as its database lists them. */
static const uint32_t kTransportIds[] = {
    ZELSYS_DEVICE_VIRTIO_MMIO_0,  ZELSYS_DEVICE_VIRTIO_MMIO_1,  ZELSYS_DEVICE_VIRTIO_MMIO_2,
    ZELSYS_DEVICE_VIRTIO_MMIO_3,  ZELSYS_DEVICE_VIRTIO_MMIO_4,  ZELSYS_DEVICE_VIRTIO_MMIO_5,
    ZELSYS_DEVICE_VIRTIO_MMIO_6,  ZELSYS_DEVICE_VIRTIO_MMIO_7,  ZELSYS_DEVICE_VIRTIO_MMIO_8,
    ZELSYS_DEVICE_VIRTIO_MMIO_9,  ZELSYS_DEVICE_VIRTIO_MMIO_10, ZELSYS_DEVICE_VIRTIO_MMIO_11,
    ZELSYS_DEVICE_VIRTIO_MMIO_12, ZELSYS_DEVICE_VIRTIO_MMIO_13, ZELSYS_DEVICE_VIRTIO_MMIO_14,
    ZELSYS_DEVICE_VIRTIO_MMIO_15, ZELSYS_DEVICE_VIRTIO_MMIO_16, ZELSYS_DEVICE_VIRTIO_MMIO_17,
    ZELSYS_DEVICE_VIRTIO_MMIO_18, ZELSYS_DEVICE_VIRTIO_MMIO_19, ZELSYS_DEVICE_VIRTIO_MMIO_20,
    ZELSYS_DEVICE_VIRTIO_MMIO_21, ZELSYS_DEVICE_VIRTIO_MMIO_22, ZELSYS_DEVICE_VIRTIO_MMIO_23,
    ZELSYS_DEVICE_VIRTIO_MMIO_24, ZELSYS_DEVICE_VIRTIO_MMIO_25, ZELSYS_DEVICE_VIRTIO_MMIO_26,
    ZELSYS_DEVICE_VIRTIO_MMIO_27, ZELSYS_DEVICE_VIRTIO_MMIO_28, ZELSYS_DEVICE_VIRTIO_MMIO_29,
    ZELSYS_DEVICE_VIRTIO_MMIO_30, ZELSYS_DEVICE_VIRTIO_MMIO_31,
};
#define TRANSPORT_COUNT ((uint32_t)(sizeof kTransportIds / sizeof kTransportIds[0]))

static const ZelSysFuncTable *Funcs(void) { return gModule.Funcs; }

static uint32_t Read(const VirtResources *Transport, uint32_t Offset) {
  return VirtMmioRead32((uintptr_t)(Transport->Base + Offset));
}
static void Write(const VirtResources *Transport, uint32_t Offset, uint32_t Value) {
  VirtMmioWrite32((uintptr_t)(Transport->Base + Offset), Value);
}

static VirtqDescriptor *Descriptors(void) { return (VirtqDescriptor *)gConsole.Queue.Address; }
static VirtqAvailable *Available(void) {
  return (VirtqAvailable *)(gConsole.Queue.Address + gConsole.QueueSize * sizeof(VirtqDescriptor));
}
static volatile VirtqUsed *Used(void) {
  return (volatile VirtqUsed *)(gConsole.Queue.Address + VIRTIO_PAGE);
}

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
/* Finding the console                                                 */
/* ------------------------------------------------------------------ */

/* Reads Id's identification registers (and nothing else): 1 when it holds
 * a legacy console. */
static int HoldsConsole(uint32_t Id, VirtResources *Transport, int Verbose) {
  if (VirtReadResources(Funcs(), Id, VIRTIO_BLOCK_SIZE, Transport) != RES_OK) {
    return 0;
  }
  ++gConsole.Transports;
  const uint32_t Magic = Read(Transport, VIRTIO_MAGIC);
  if (Magic != VIRTIO_MAGIC_VALUE) {
    VirtLog(Funcs(), Id, ZELSYS_LOG_WARNING,
            "virtio-console: no virtio-mmio transport at 0x%llx: magic reads 0x%08x",
            Transport->Base, Magic);
    return 0;
  }
  const uint32_t Device = Read(Transport, VIRTIO_DEVICE_ID);
  if (Device != VIRTIO_ID_CONSOLE) {
    if (Verbose) {
      VirtLog(Funcs(), Id, ZELSYS_LOG_ERROR,
              "virtio-console: the transport at 0x%llx holds device %u, not a console",
              Transport->Base, Device);
    }
    return 0;
  }
  const uint32_t Version = Read(Transport, VIRTIO_VERSION);
  if (Version != VIRTIO_LEGACY) {
    VirtLog(Funcs(), Id, ZELSYS_LOG_ERROR,
            "virtio-console: the console at 0x%llx has interface version %u; the driver speaks "
            "the legacy version 1",
            Transport->Base, Version);
    return 0;
  }
  return 1;
}

static ZelSysResult FindConsole(void) {
  gConsole.Transports = 0;
  if (gConsole.RequestedId != 0) {
    if (!HoldsConsole(gConsole.RequestedId, &gConsole.Resources, 1)) {
      return RES_FAIL;
    }
    gConsole.TransportId = gConsole.RequestedId;
    return RES_OK;
  }
  for (uint32_t Index = 0; Index < TRANSPORT_COUNT; ++Index) {
    if (HoldsConsole(kTransportIds[Index], &gConsole.Resources, 0)) {
      gConsole.TransportId = kTransportIds[Index];
      return RES_OK;
    }
  }
  VirtLog(Funcs(), 0, ZELSYS_LOG_ERROR,
          "virtio-console: no console among the board's %u virtio-mmio transports",
          TRANSPORT_COUNT);
  return RES_NOT_FOUND;
}

/* ------------------------------------------------------------------ */
/* Set-up                                                              */
/* ------------------------------------------------------------------ */

static ZelSysResult Fail(const char *Message, uint32_t Value) {
  VirtLog(Funcs(), gConsole.TransportId, ZELSYS_LOG_ERROR, Message, gConsole.Resources.Base, Value);
  return RES_FAIL;
}

static ZelSysResult SetUpQueue(void) {
  const VirtResources *Transport = &gConsole.Resources;
  /* excerpt: begin in-use */
  const uint32_t Status = Read(Transport, VIRTIO_STATUS);
  if (Status != 0) {
    return Fail("virtio-console: the console at 0x%llx is in use (status 0x%x); left alone",
                Status);
  }
  /* excerpt: end in-use */
  /* Reset, then acknowledge the device and say a driver for it is here. */
  gConsole.Touched = 1;
  Write(Transport, VIRTIO_STATUS, 0);
  Write(Transport, VIRTIO_STATUS, VIRTIO_STATUS_ACKNOWLEDGE);
  Write(Transport, VIRTIO_STATUS, VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER);
  (void)Read(Transport, VIRTIO_HOST_FEATURES);
  Write(Transport, VIRTIO_GUEST_FEATURES, 0); /* none: one port, no emergency write */
  Write(Transport, VIRTIO_GUEST_PAGE_SIZE, VIRTIO_PAGE);
  Write(Transport, VIRTIO_QUEUE_SELECT, CONSOLE_TRANSMIT_QUEUE);
  const uint32_t Maximum = Read(Transport, VIRTIO_QUEUE_SIZE_MAX);
  if (Maximum == 0) {
    return Fail("virtio-console: the console at 0x%llx has no transmit queue (size %u)", Maximum);
  }
  gConsole.QueueSize = Maximum < VIRTIO_CONSOLE_QUEUE_SIZE ? Maximum : VIRTIO_CONSOLE_QUEUE_SIZE;

  /* The legacy interface takes the queue as a page number: one page for
   * the descriptors and the available ring, the next for the used ring. */
  if (VirtDmaAlloc(Funcs(), 2 * VIRTIO_PAGE, VIRTIO_PAGE, &gConsole.Queue) != RES_OK ||
      VirtDmaAlloc(Funcs(), VIRTIO_CONSOLE_CHUNK, 0, &gConsole.Data) != RES_OK) {
    return Fail("virtio-console: no memory for the queue of the console at 0x%llx (%u bytes)",
                2 * VIRTIO_PAGE);
  }
  if (gConsole.Queue.Physical / VIRTIO_PAGE > 0xFFFFFFFFull) {
    return Fail(
        "virtio-console: the queue for the console at 0x%llx lies above what a 32-bit "
        "page number reaches (%u-byte pages)",
        VIRTIO_PAGE);
  }
  VirtFillBytes(gConsole.Queue.Address, 0, gConsole.Queue.Length);
  if (VirtDmaToDevice(Funcs(), &gConsole.Queue) != RES_OK) {
    return RES_FAIL;
  }
  Write(Transport, VIRTIO_QUEUE_SIZE, gConsole.QueueSize);
  Write(Transport, VIRTIO_QUEUE_ALIGN, VIRTIO_PAGE);
  Write(Transport, VIRTIO_QUEUE_PFN, (uint32_t)(gConsole.Queue.Physical / VIRTIO_PAGE));
  Write(Transport, VIRTIO_STATUS,
        VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER | VIRTIO_STATUS_DRIVER_OK);
  const uint32_t Now = Read(Transport, VIRTIO_STATUS);
  if ((Now & (VIRTIO_STATUS_FAILED | VIRTIO_STATUS_NEEDS_RESET)) != 0) {
    return Fail("virtio-console: the console at 0x%llx refused the set-up (status 0x%x)", Now);
  }
  gConsole.NextAvailable = 0;
  gConsole.LastUsed = 0;
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Writing                                                             */
/* ------------------------------------------------------------------ */

/* Hands one chunk (already in gConsole.Data) to the device and waits until
 * it is returned on the used ring. */
static ZelSysResult SendChunk(uint32_t Length) {
  const ZelSysFuncTable *Services = Funcs();
  const VirtResources *Transport = &gConsole.Resources;
  VirtqDescriptor *Descriptor = &Descriptors()[0];
  Descriptor->Address = gConsole.Data.Physical;
  Descriptor->Length = Length;
  Descriptor->Flags = 0; /* the device reads it; no next */
  Descriptor->Next = 0;
  VirtqAvailable *Ring = Available();
  Ring->Ring[gConsole.NextAvailable % gConsole.QueueSize] = 0;
  /* The device may read the index as soon as it changes: the ring entry
   * goes first. */
  VirtStoreBarrier();
  Ring->Index = (uint16_t)(gConsole.NextAvailable + 1);
  /* Clean: descriptors, ring and data reach memory before the notify. */
  if (VirtDmaToDevice(Services, &gConsole.Data) != RES_OK ||
      Services->CacheCommand(CACHE_CMD_CLEAN, (uintptr_t)gConsole.Queue.Address, VIRTIO_PAGE) !=
          RES_OK) {
    return RES_FAIL;
  }
  ++gConsole.NextAvailable;
  Write(Transport, VIRTIO_QUEUE_NOTIFY, CONSOLE_TRANSMIT_QUEUE);

  const uint64_t Start = VirtCounterTicks();
  const uint64_t Limit = VirtCounterFrequency() * VIRTIO_CONSOLE_TIMEOUT_MICROSECONDS / 1000000u;
  for (;;) {
    /* The device writes the used ring: drop the stale line first. */
    if (VirtDmaFromDevice(Services, &gConsole.Queue, VIRTIO_PAGE, sizeof(VirtqUsed)) != RES_OK) {
      return RES_FAIL;
    }
    if (Used()->Index == gConsole.NextAvailable) {
      break;
    }
    if (VirtCounterTicks() - Start > Limit) {
      gConsole.Broken = 1;
      VirtLog(Services, gConsole.TransportId, ZELSYS_LOG_ERROR,
              "virtio-console: the console at 0x%llx did not return a buffer within %u us "
              "(used index %u, expected %u); the console is not used again",
              Transport->Base, VIRTIO_CONSOLE_TIMEOUT_MICROSECONDS, Used()->Index,
              gConsole.NextAvailable);
      return RES_FAIL;
    }
    Services->BusyWait(VIRTIO_POLL_MICROSECONDS);
  }
  gConsole.LastUsed = gConsole.NextAvailable;
  /* The interrupt is not enabled at the interrupt controller; acknowledge
   * it at the device all the same so it is left quiet. */
  const uint32_t Pending = Read(Transport, VIRTIO_INTERRUPT_STATUS);
  if (Pending != 0) {
    Write(Transport, VIRTIO_INTERRUPT_ACK, Pending);
  }
  gConsole.BytesSent += Length;
  return RES_OK;
}

static ZelSysResult ZELSYS_API ConsoleWrite(DeviceHandle *Handle, const void *Bytes,
                                            uint32_t Length) {
  if (ClientOf(Handle) == NULL || !gConsole.Started || (Bytes == NULL && Length != 0)) {
    return RES_FAIL;
  }
  if (gConsole.Broken) {
    VirtLog(Funcs(), gConsole.TransportId, ZELSYS_LOG_ERROR,
            "virtio-console: the console stopped returning buffers; nothing written");
    return RES_FAIL;
  }
  const uint8_t *From = (const uint8_t *)Bytes;
  for (uint32_t Done = 0; Done < Length;) {
    const uint32_t Chunk =
        Length - Done < VIRTIO_CONSOLE_CHUNK ? Length - Done : VIRTIO_CONSOLE_CHUNK;
    VirtCopyBytes(gConsole.Data.Address, From + Done, Chunk);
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
  gConsole.Broken = 0;
  gConsole.BytesSent = 0;
  ZelSysResult Result = FindConsole();
  if (Result == RES_OK) {
    Result = SetUpQueue();
  }
  if (Result != RES_OK) {
    return Result; /* the framework undoes the attach: DeInit releases */
  }
  gConsole.Started = 1;
  VirtLog(Funcs(), gConsole.TransportId, VIRT_LOG_PROGRESS,
          "virtio-console: console at 0x%llx (IRQ %u, polled), transmit queue of %u at 0x%llx",
          gConsole.Resources.Base, gConsole.Resources.InterruptId, gConsole.QueueSize,
          gConsole.Queue.Physical);
  return RES_OK;
}

/* Also runs right after a failed Init: it resets only a device the driver
 * set up, and keeps memory the device may still use. */
static ZelSysResult ZELSYS_API ConsoleDeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  if (gConsole.Touched) {
    /* The driver set this console up: a reset stops its queue and leaves
     * it at status 0, as the firmware left it. */
    Write(&gConsole.Resources, VIRTIO_STATUS, 0);
    gConsole.Touched = 0;
  }
  if (!gConsole.Broken) {
    VirtDmaFree(Funcs(), &gConsole.Queue);
    VirtDmaFree(Funcs(), &gConsole.Data);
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
  Info->Base = gConsole.Resources.Base;
  Info->InterruptId = gConsole.Resources.InterruptId;
  Info->QueueSize = gConsole.QueueSize;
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
  if (Name != NULL ? !VirtTextEqual(Name, VIRTIO_CONSOLE_NAME) : !IsTransport(DeviceId)) {
    return RES_NO_DRIVER;
  }
  if (gConsole.Context.RefCount == 0) {
    gConsole.RequestedId = Name != NULL ? 0 : DeviceId;
  } else if (Name == NULL && DeviceId != gConsole.TransportId) {
    VirtLog(Funcs(), DeviceId, ZELSYS_LOG_ERROR,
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
  VirtLog(Funcs(), DeviceId, ZELSYS_LOG_ERROR, "virtio-console: no room for another client");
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
  VirtFillBytes(&gConsole, 0, sizeof gConsole);
  VirtFillBytes(&gModule, 0, sizeof gModule);
  gModule.Drivers = &kDriverList;
  gModule.Devices = &kDeviceList;
  gModule.Name = "virtio-console";
  return VirtModuleStart(&gModule, SystemTable);
}
