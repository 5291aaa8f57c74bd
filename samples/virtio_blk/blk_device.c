/* The virtio block device layer (blk_device.h). */
#include "blk_device.h"

#include "target_config.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

/* The board stores the registers' block as ZelHwReadResources reads it. */
ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_VIRTIO_MMIO_0_reg);

#define BLK_NAME "virtio-blk"
/* A status byte the device never wrote reads so. */
#define STATUS_UNWRITTEN 0xFFu
/* The available ring's flag: no interrupt when a buffer is used. */
#define VIRTQ_AVAIL_F_NO_INTERRUPT 1u
/* Block sizes taken from the device (bytes). */
#define LARGEST_BLOCK 65536u

static const uint32_t kTransports[] = ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES;

static const ZelSysFuncTable *Funcs(const VirtioBlkDevice *Device) { return Device->Module->Funcs; }

static uint32_t Id(const VirtioBlkDevice *Device) { return Device->Transport.TransportId; }

const char *VirtioBlkResultName(VirtioBlkResult Result) {
  switch (Result) {
    case VIRTIO_BLK_OK:
      return "ok";
    case VIRTIO_BLK_NOT_STARTED:
      return "not started";
    case VIRTIO_BLK_BAD_REQUEST:
      return "bad request";
    case VIRTIO_BLK_READ_ONLY:
      return "read-only";
    case VIRTIO_BLK_DEVICE_ERROR:
      return "device error";
    case VIRTIO_BLK_UNSUPPORTED:
      return "unsupported";
    case VIRTIO_BLK_NO_ANSWER:
      return "no answer";
  }
  return "unknown";
}

/* ------------------------------------------------------------------ */
/* Memory                                                              */
/* ------------------------------------------------------------------ */

static void FreeSlots(VirtioBlkDevice *Device) {
  for (uint32_t Index = 0; Index < VIRTIO_BLK_DEPTH; ++Index) {
    VirtioBlkSlot *Slot = &Device->Slots[Index];
    ZelHwDmaFree(Funcs(Device), &Slot->Header);
    ZelHwDmaFree(Funcs(Device), &Slot->Status);
    for (uint32_t Page = 0; Page < VIRTIO_BLK_MAX_SEGMENTS; ++Page) {
      ZelHwDmaFree(Funcs(Device), &Slot->Pages[Page]);
    }
  }
  ZelHwFillBytes(Device->Slots, 0, sizeof Device->Slots);
}

/* For the transport: a dma-coherent one's memory needs no cache
 * maintenance. */
static int AllocateSlots(VirtioBlkDevice *Device) {
  const ZelSysFuncTable *F = Funcs(Device);
  const ZelHwResources *Resources = &Device->Transport.Resources;
  for (uint32_t Index = 0; Index < Device->Media.Depth; ++Index) {
    VirtioBlkSlot *Slot = &Device->Slots[Index];
    if (ZelHwDmaAllocFor(F, Resources, sizeof(ZelHwVirtioBlkHeader), 0, &Slot->Header) != RES_OK ||
        ZelHwDmaAllocFor(F, Resources, 1, 0, &Slot->Status) != RES_OK) {
      return 0;
    }
    for (uint32_t Page = 0; Page < Device->Media.Segments; ++Page) {
      if (ZelHwDmaAllocFor(F, Resources, VIRTIO_BLK_PAGE, VIRTIO_BLK_PAGE, &Slot->Pages[Page]) !=
          RES_OK) {
        return 0;
      }
    }
  }
  return 1;
}

/* ------------------------------------------------------------------ */
/* Requests                                                            */
/* ------------------------------------------------------------------ */

/* Puts Slot's request on the queue: the header, Bytes of data over the
 * slot's pages (copied from From for a write) or, for a read on a
 * coherent transport, over the caller's buffer itself, the status byte. */
static VirtioBlkResult Send(VirtioBlkDevice *Device, VirtioBlkSlot *Slot, uint32_t Type,
                            uint64_t Sector, const uint8_t *From, uint32_t Bytes) {
  ZelHwVirtqSegment Segments[VIRTIO_BLK_MAX_SEGMENTS + 2];
  uint32_t Count = 0;
  ZelHwVirtioBlkHeader *Header = (ZelHwVirtioBlkHeader *)Slot->Header.Address;
  Header->Type = Type;
  Header->Reserved = 0;
  Header->Sector = Sector;
  Segments[Count++] = (ZelHwVirtqSegment){&Slot->Header, 0, sizeof *Header, 0};
  const uint32_t DeviceWrites = Type == ZELSYS_HW_VIRTIO_BLK_T_OUT ? 0u : 1u;
  const int InPlace =
      Type == ZELSYS_HW_VIRTIO_BLK_T_IN && Slot->ReadInto != NULL &&
      ZelHwDmaBorrow(&Device->Transport.Resources, Slot->ReadInto, Bytes, &Slot->InPlace) == RES_OK;
  if (InPlace) {
    Slot->ReadInto = NULL; /* nothing to copy when it is back */
  }
  for (uint32_t Done = 0, Page = 0; Done < Bytes; ++Page) {
    const uint32_t Part =
        Bytes - Done < Device->Media.SegmentBytes ? Bytes - Done : Device->Media.SegmentBytes;
    if (From != NULL) {
      ZelHwCopyBytes(Slot->Pages[Page].Address, From + Done, Part);
    }
    Segments[Count++] = InPlace ? (ZelHwVirtqSegment){&Slot->InPlace, Done, Part, 1}
                                : (ZelHwVirtqSegment){&Slot->Pages[Page], 0, Part, DeviceWrites};
    Done += Part;
  }
  Slot->Status.Address[0] = STATUS_UNWRITTEN;
  Segments[Count++] = (ZelHwVirtqSegment){&Slot->Status, 0, 1, 1};
  if (ZelHwVirtqSubmit(&Device->Queue, Segments, Count, &Slot->Head) != RES_OK) {
    ZelHwDmaFree(Funcs(Device), &Slot->InPlace); /* lent, not allocated: nothing freed */
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: the request for sector %llu (%u bytes) was not sent", Sector, Bytes);
    return Device->Queue.Broken ? VIRTIO_BLK_NO_ANSWER : VIRTIO_BLK_DEVICE_ERROR;
  }
  Slot->Busy = 1;
  Slot->Type = Type;
  Slot->Sector = Sector;
  Slot->Bytes = Bytes;
  ++Device->Requests;
  return VIRTIO_BLK_OK;
}

/* Waits for the next request the device returns, in any order: *Out is
 * its slot, taken off the used ring (its written memory invalidated).
 * The ring is looked at back to back at first: a request usually comes
 * back within microseconds, and a pause between looks would be added to
 * every one. After VIRTIO_BLK_SPIN_MICROSECONDS, a slow device (a flush,
 * a busy host) is looked at every VIRTIO_BLK_POLL_MICROSECONDS. */
static VirtioBlkResult WaitOne(VirtioBlkDevice *Device, VirtioBlkSlot **Out) {
  ZelHwDeadline Deadline;
  ZelHwDeadlineStart(&Deadline, VIRTIO_BLK_TIMEOUT_MICROSECONDS);
  const uint64_t Spin = ZelHwMicrosecondsToTicks(VIRTIO_BLK_SPIN_MICROSECONDS);
  for (;;) {
    /* Read before the look, so a request back at the deadline counts. */
    const uint64_t Elapsed = ZelHwDeadlineElapsed(&Deadline);
    const int Passed = Elapsed > Deadline.Limit;
    uint16_t Head = 0;
    uint32_t Written = 0;
    const ZelSysResult Taken = ZelHwVirtqTake(&Device->Queue, &Head, &Written);
    if (Taken == RES_OK) {
      for (uint32_t Index = 0; Index < Device->Media.Depth; ++Index) {
        VirtioBlkSlot *Slot = &Device->Slots[Index];
        if (Slot->Busy && Slot->Head == Head) {
          *Out = Slot;
          return VIRTIO_BLK_OK;
        }
      }
      Device->Queue.Broken = 1;
      ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
               "virtio-blk: the device returned descriptor %u, no request in flight", Head);
      break;
    }
    if (Taken == RES_FAIL) {
      break; /* the queue said why */
    }
    if (Passed) {
      Device->Queue.Broken = 1;
      ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
               "virtio-blk: the device did not return a request within %u us; the disk is not "
               "used again",
               VIRTIO_BLK_TIMEOUT_MICROSECONDS);
      break;
    }
    if (Elapsed >= Spin) {
      Funcs(Device)->BusyWait(VIRTIO_BLK_POLL_MICROSECONDS);
    }
  }
  Device->Lost = 1;
  Device->Started = 0;
  /* A read in flight may be landing in a caller's buffer, which is the
   * caller's again once this call fails: the reset stops the device now
   * rather than at VirtioBlkStop. */
  ZelHwVirtioReset(&Device->Transport);
  return VIRTIO_BLK_NO_ANSWER;
}

/* A returned request: its status, and a read's bytes to the caller. */
static VirtioBlkResult Finish(VirtioBlkDevice *Device, VirtioBlkSlot *Slot) {
  const uint8_t Status = Slot->Status.Address[0];
  VirtioBlkResult Result = VIRTIO_BLK_OK;
  if (Status != ZELSYS_HW_VIRTIO_BLK_S_OK) {
    ++Device->Failures;
    Result =
        Status == ZELSYS_HW_VIRTIO_BLK_S_UNSUPP ? VIRTIO_BLK_UNSUPPORTED : VIRTIO_BLK_DEVICE_ERROR;
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: the device failed request type %u for sectors %llu to %llu: status "
             "0x%x (%s)",
             Slot->Type, Slot->Sector,
             Slot->Sector + (Slot->Bytes == 0 ? 0 : Slot->Bytes / ZELSYS_HW_VIRTIO_BLK_SECTOR - 1),
             Status,
             Status == ZELSYS_HW_VIRTIO_BLK_S_IOERR    ? "I/O error"
             : Status == ZELSYS_HW_VIRTIO_BLK_S_UNSUPP ? "unsupported"
             : Status == STATUS_UNWRITTEN              ? "never written"
                                                       : "not a status");
  } else if (Slot->Type == ZELSYS_HW_VIRTIO_BLK_T_IN || Slot->Type == ZELSYS_HW_VIRTIO_BLK_T_OUT) {
    const uint64_t Sectors = Slot->Bytes / ZELSYS_HW_VIRTIO_BLK_SECTOR;
    if (Slot->Type == ZELSYS_HW_VIRTIO_BLK_T_IN) {
      Device->SectorsRead += Sectors;
    } else {
      Device->SectorsWritten += Sectors;
    }
  }
  if (Slot->ReadInto != NULL && Result == VIRTIO_BLK_OK) {
    for (uint32_t Done = 0, Page = 0; Done < Slot->Bytes; ++Page) {
      const uint32_t Part = Slot->Bytes - Done < Device->Media.SegmentBytes
                                ? Slot->Bytes - Done
                                : Device->Media.SegmentBytes;
      ZelHwCopyBytes(Slot->ReadInto + Done, Slot->Pages[Page].Address, Part);
      Done += Part;
    }
  }
  Slot->Busy = 0;
  Slot->ReadInto = NULL;
  ZelHwDmaFree(Funcs(Device), &Slot->InPlace);
  return Result;
}

static VirtioBlkSlot *FreeSlot(VirtioBlkDevice *Device) {
  for (uint32_t Index = 0; Index < Device->Media.Depth; ++Index) {
    if (!Device->Slots[Index].Busy) {
      return &Device->Slots[Index];
    }
  }
  return NULL;
}

/* Bytes at Sector in requests of at most Segments pages, Depth in flight.
 * Read: Into gets them; write: From gives them; flush and identifier:
 * Bytes 0 or the identifier's. */
static VirtioBlkResult Run(VirtioBlkDevice *Device, uint32_t Type, uint64_t Sector, uint8_t *Into,
                           const uint8_t *From, uint64_t Bytes) {
  const uint64_t Most = (uint64_t)Device->Media.Segments * Device->Media.SegmentBytes;
  VirtioBlkResult Result = VIRTIO_BLK_OK;
  uint64_t Sent = 0;
  uint32_t InFlight = 0;
  int First = 1;
  /* excerpt: begin blk-run */
  while (Result == VIRTIO_BLK_OK && (Sent < Bytes || First)) {
    VirtioBlkSlot *Slot = FreeSlot(Device);
    if (Slot != NULL) {
      const uint32_t Part = (uint32_t)(Bytes - Sent < Most ? Bytes - Sent : Most);
      Slot->ReadInto = Into != NULL ? Into + Sent : NULL;
      Result = Send(Device, Slot, Type, Sector + Sent / ZELSYS_HW_VIRTIO_BLK_SECTOR,
                    From != NULL ? From + Sent : NULL, Part);
      if (Result != VIRTIO_BLK_OK) {
        Slot->ReadInto = NULL;
        break;
      }
      Sent += Part;
      First = 0;
      if (++InFlight > Device->MostInFlight) {
        Device->MostInFlight = InFlight;
      }
      continue;
    }
    VirtioBlkSlot *Back = NULL;
    Result = WaitOne(Device, &Back);
    if (Result == VIRTIO_BLK_OK) {
      --InFlight;
      Result = Finish(Device, Back);
    }
  }
  /* excerpt: end blk-run */
  /* What is still out comes back before the call returns; after a lost
   * request nothing more is waited for. */
  while (InFlight > 0 && Result != VIRTIO_BLK_NO_ANSWER) {
    VirtioBlkSlot *Back = NULL;
    const VirtioBlkResult Waited = WaitOne(Device, &Back);
    if (Waited != VIRTIO_BLK_OK) {
      Result = Waited;
      break;
    }
    --InFlight;
    const VirtioBlkResult Done = Finish(Device, Back);
    if (Result == VIRTIO_BLK_OK) {
      Result = Done;
    }
  }
  return Result;
}

/* Lba and Bytes checked against the disk, in sectors. */
static VirtioBlkResult Check(const VirtioBlkDevice *Device, uint64_t Lba, const void *Buffer,
                             uint64_t Bytes, uint64_t *Sector) {
  if (!Device->Started) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  const VirtioBlkMedia *Media = &Device->Media;
  if ((Buffer == NULL && Bytes != 0) || Bytes % Media->BlockSize != 0 || Lba > Media->Blocks ||
      Bytes / Media->BlockSize > Media->Blocks - Lba) {
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: %llu bytes at block %llu do not fit a disk of %llu blocks of %u", Bytes,
             Lba, Media->Blocks, Media->BlockSize);
    return VIRTIO_BLK_BAD_REQUEST;
  }
  *Sector = Lba * (Media->BlockSize / ZELSYS_HW_VIRTIO_BLK_SECTOR);
  return VIRTIO_BLK_OK;
}

VirtioBlkResult VirtioBlkRead(VirtioBlkDevice *Device, uint64_t Lba, void *Buffer, uint64_t Bytes) {
  uint64_t Sector = 0;
  VirtioBlkResult Result = Check(Device, Lba, Buffer, Bytes, &Sector);
  if (Result != VIRTIO_BLK_OK || Bytes == 0) {
    return Result;
  }
  return Run(Device, ZELSYS_HW_VIRTIO_BLK_T_IN, Sector, (uint8_t *)Buffer, NULL, Bytes);
}

VirtioBlkResult VirtioBlkWrite(VirtioBlkDevice *Device, uint64_t Lba, const void *Buffer,
                               uint64_t Bytes) {
  uint64_t Sector = 0;
  VirtioBlkResult Result = Check(Device, Lba, Buffer, Bytes, &Sector);
  if (Result == VIRTIO_BLK_OK && Device->Media.ReadOnly) {
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: the disk is read-only; %llu bytes at block %llu not written", Bytes, Lba);
    Result = VIRTIO_BLK_READ_ONLY;
  }
  if (Result != VIRTIO_BLK_OK || Bytes == 0) {
    return Result;
  }
  return Run(Device, ZELSYS_HW_VIRTIO_BLK_T_OUT, Sector, NULL, (const uint8_t *)Buffer, Bytes);
}

VirtioBlkResult VirtioBlkFlush(VirtioBlkDevice *Device) {
  if (!Device->Started) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  if (!Device->Media.CanFlush) {
    return VIRTIO_BLK_OK;
  }
  return Run(Device, ZELSYS_HW_VIRTIO_BLK_T_FLUSH, 0, NULL, NULL, 0);
}

/* ------------------------------------------------------------------ */
/* Start and stop                                                      */
/* ------------------------------------------------------------------ */

static uint64_t ConfigField(VirtioBlkDevice *Device, uint32_t Offset, uint32_t Width, int *Ok) {
  uint64_t Value = 0;
  if (ZelHwVirtioConfigRead(&Device->Transport, Offset, Width, &Value) != RES_OK) {
    *Ok = 0;
  }
  return Value;
}

/* The configuration, checked: it is the device's word, not ours. */
static int ReadMedia(VirtioBlkDevice *Device) {
  const uint64_t Features = Device->Transport.Features;
  VirtioBlkMedia *Media = &Device->Media;
  int Ok = 1;
  Media->Sectors = ConfigField(Device, ZELSYS_HW_VIRTIO_BLK_CFG_CAPACITY, 8, &Ok);
  Media->BlockSize = ZELSYS_HW_VIRTIO_BLK_SECTOR;
  if ((Features & ZELSYS_HW_VIRTIO_BLK_F_BLK_SIZE) != 0) {
    const uint32_t Size = (uint32_t)ConfigField(Device, ZELSYS_HW_VIRTIO_BLK_CFG_BLK_SIZE, 4, &Ok);
    if (Size >= ZELSYS_HW_VIRTIO_BLK_SECTOR && Size <= LARGEST_BLOCK && (Size & (Size - 1)) == 0) {
      Media->BlockSize = Size;
    } else {
      ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_WARNING,
               "virtio-blk: the device says its block is %u bytes; blocks of %u used", Size,
               ZELSYS_HW_VIRTIO_BLK_SECTOR);
    }
  }
  Media->Blocks = Media->Sectors / (Media->BlockSize / ZELSYS_HW_VIRTIO_BLK_SECTOR);
  Media->ReadOnly = (Features & ZELSYS_HW_VIRTIO_BLK_F_RO) != 0;
  Media->CanFlush = (Features & ZELSYS_HW_VIRTIO_BLK_F_FLUSH) != 0;
  /* Segments: as many as the device takes, the queue holds and we have. */
  uint32_t Segments = VIRTIO_BLK_MAX_SEGMENTS;
  if ((Features & ZELSYS_HW_VIRTIO_BLK_F_SEG_MAX) != 0) {
    const uint32_t SegMax = (uint32_t)ConfigField(Device, ZELSYS_HW_VIRTIO_BLK_CFG_SEG_MAX, 4, &Ok);
    Segments = SegMax != 0 && SegMax < Segments ? SegMax : Segments;
  }
  if (Segments + 2u > Device->Queue.Size) {
    Segments = Device->Queue.Size - 2u;
  }
  Media->SegmentBytes = VIRTIO_BLK_PAGE;
  if ((Features & ZELSYS_HW_VIRTIO_BLK_F_SIZE_MAX) != 0) {
    const uint32_t SizeMax =
        (uint32_t)ConfigField(Device, ZELSYS_HW_VIRTIO_BLK_CFG_SIZE_MAX, 4, &Ok);
    if (SizeMax < Media->SegmentBytes) {
      Media->SegmentBytes = SizeMax - SizeMax % Media->BlockSize;
    }
  }
  if (!Ok || Media->SegmentBytes == 0 || Media->SegmentBytes % Media->BlockSize != 0 ||
      Device->Queue.Size < 3u) {
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: no request fits the device: segments of %u bytes, a queue of %u%s",
             Media->SegmentBytes, Device->Queue.Size,
             Ok ? "" : "; its configuration kept changing");
    return 0;
  }
  Media->Segments = Segments;
  const uint32_t Fit = Device->Queue.Size / (Segments + 2u);
  Media->Depth = Fit < VIRTIO_BLK_DEPTH ? Fit : VIRTIO_BLK_DEPTH;
  return 1;
}

/* The driver polls the used ring: the device is asked for no interrupts
 * (the available ring's flag, read by the device before it raises one),
 * so no request costs a read and an acknowledgement of the interrupt
 * status. A device that interrupts all the same is left so until the
 * reset in VirtioBlkStop clears it; the interrupt is not enabled at the
 * interrupt controller. */
static void Quiet(VirtioBlkDevice *Device) {
  ZelHwVirtqueue *Queue = &Device->Queue;
  volatile uint16_t *Flags = (volatile uint16_t *)(Queue->Ring.Address + Queue->AvailOffset);
  *Flags = VIRTQ_AVAIL_F_NO_INTERRUPT;
  (void)ZelHwDmaToDevice(Funcs(Device), &Queue->Ring, Queue->AvailOffset, sizeof(uint16_t));
}

static void Identify(VirtioBlkDevice *Device) {
  ZelHwFillBytes(Device->Id, 0, sizeof Device->Id);
  const uint32_t Segments = Device->Media.Segments;
  const uint32_t SegmentBytes = Device->Media.SegmentBytes;
  /* One segment of the identifier's size. */
  Device->Media.Segments = 1;
  Device->Media.SegmentBytes = ZELSYS_HW_VIRTIO_BLK_ID_BYTES;
  uint8_t Id[ZELSYS_HW_VIRTIO_BLK_ID_BYTES];
  const VirtioBlkResult Result = Run(Device, ZELSYS_HW_VIRTIO_BLK_T_GET_ID, 0, Id, NULL, sizeof Id);
  Device->Media.Segments = Segments;
  Device->Media.SegmentBytes = SegmentBytes;
  if (Result == VIRTIO_BLK_OK) {
    for (uint32_t Index = 0; Index < sizeof Id && Id[Index] != 0; ++Index) {
      /* Printable only: the identifier goes into a log line. */
      Device->Id[Index] = Id[Index] >= 0x20 && Id[Index] < 0x7F ? (char)Id[Index] : '?';
    }
  }
}

VirtioBlkResult VirtioBlkStart(VirtioBlkDevice *Device, const ZelHwModule *Module) {
  ZelHwFillBytes(Device, 0, sizeof *Device);
  Device->Module = Module;
  /* excerpt: begin blk-start */
  const ZelSysResult Found =
      zelsys_fw_take_virtio(Module, kTransports, ZELSYS_COMPATIBLE_VIRTIO_MMIO_COUNT,
                            ZELSYS_HW_VIRTIO_ID_BLOCK, BLK_NAME, &Device->Transport, &Device->Take);
  if (Found != RES_OK) {
    return VIRTIO_BLK_NOT_STARTED;
  }
  const uint64_t Wanted = ZELSYS_HW_VIRTIO_BLK_F_SIZE_MAX | ZELSYS_HW_VIRTIO_BLK_F_SEG_MAX |
                          ZELSYS_HW_VIRTIO_BLK_F_RO | ZELSYS_HW_VIRTIO_BLK_F_BLK_SIZE |
                          ZELSYS_HW_VIRTIO_BLK_F_FLUSH;
  if (ZelHwVirtioClaim(&Device->Transport, Wanted, 0) != RES_OK ||
      ZelHwVirtqSetUp(&Device->Transport, &Device->Queue, ZELSYS_HW_VIRTIO_BLK_REQUEST_QUEUE,
                      VIRTIO_BLK_QUEUE_SIZE) != RES_OK) {
    return VIRTIO_BLK_NOT_STARTED; /* both reset the device on failure */
  }
  /* excerpt: end blk-start */
  Quiet(Device);
  if (!ReadMedia(Device)) {
    VirtioBlkStop(Device);
    return VIRTIO_BLK_NOT_STARTED;
  }
  if (!AllocateSlots(Device)) {
    ZelHwLog(Funcs(Device), Id(Device), ZELSYS_LOG_ERROR,
             "virtio-blk: no memory for %u requests of %u pages", Device->Media.Depth,
             Device->Media.Segments);
    VirtioBlkStop(Device);
    return VIRTIO_BLK_NOT_STARTED;
  }
  if (ZelHwVirtioReady(&Device->Transport) != RES_OK) {
    VirtioBlkStop(Device);
    return VIRTIO_BLK_NOT_STARTED;
  }
  Device->Started = 1;
  Identify(Device);
  if (!Device->Started) {
    VirtioBlkStop(Device);
    return VIRTIO_BLK_NO_ANSWER;
  }
  const VirtioBlkMedia *Media = &Device->Media;
  ZelHwLog(Funcs(Device), Id(Device), ZELSYS_HW_LOG_PROGRESS,
           "virtio-blk: disk \"%s\" of %llu sectors, %llu blocks of %u bytes, %s%s; %u requests "
           "in flight of up to %u segments of %u bytes",
           Device->Id, Media->Sectors, Media->Blocks, Media->BlockSize,
           Media->ReadOnly ? "read-only" : "writable", Media->CanFlush ? ", flush" : "",
           Media->Depth, Media->Segments, Media->SegmentBytes);
  return VIRTIO_BLK_OK;
}

void VirtioBlkStop(VirtioBlkDevice *Device) {
  if (Device->Module == NULL) {
    return;
  }
  ZelHwVirtioReset(&Device->Transport);
  if (!Device->Lost && !Device->Queue.Broken) {
    ZelHwVirtqRelease(&Device->Queue);
    FreeSlots(Device);
  }
  ZelHwFillBytes(&Device->Queue, 0, sizeof Device->Queue);
  Device->Started = 0;
  /* Reset: the firmware's driver gets back what it had. */
  (void)zelsys_fw_give_back_virtio(Device->Module, &Device->Take);
}
