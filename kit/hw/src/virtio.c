/* virtio over memory-mapped transports (zelsys_hw/virtio.h). */
#include "zelsys_hw/virtio.h"

#include "zelsys_hw/format.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

#define VIRTQ_DESC_F_NEXT 1u
#define VIRTQ_DESC_F_WRITE 2u
#define VIRTQ_POLL_MICROSECONDS 10u

/* The split queue's layout as the device reads it. */
typedef struct VirtqDescriptor {
  /* Holds the bus address (the buffer's Device field plus an offset), not the processor's pointer.
     The four fields add up to 16 bytes with no padding, the stride behind the 16u * Size in
     ZelHwVirtqSetUp. */
  uint64_t Address;
  uint32_t Length;
  uint16_t Flags;
  uint16_t Next;
} VirtqDescriptor;

static uint32_t Read(const ZelHwVirtio *Device, uint32_t Offset) {
  return ZelHwRead32((uintptr_t)(Device->Resources.Base + Offset));
}
static void Write(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Value) {
  ZelHwWrite32((uintptr_t)(Device->Resources.Base + Offset), Value);
}

/* ------------------------------------------------------------------ */
/* Finding and claiming a transport                                    */
/* ------------------------------------------------------------------ */

ZelSysResult ZelHwVirtioOpen(const ZelSysFuncTable *Funcs, uint32_t Id, uint32_t DeviceType,
                             const char *Name, int Verbose, ZelHwVirtio *Device) {
  /* Zeroing leaves Claimed at 0, so ZelHwVirtioReset on a Device whose opening failed writes
     nothing to a transport that was never claimed. */
  ZelHwFillBytes(Device, 0, sizeof *Device);
  Device->Funcs = Funcs;
  Device->Name = Name;
  Device->TransportId = Id;
  if (ZelHwReadResources(Funcs, Id, ZELSYS_HW_VIRTIO_BLOCK_SIZE, &Device->Resources) != RES_OK) {
    return RES_FAIL;
  }
  const uint32_t Magic = Read(Device, ZELSYS_HW_VIRTIO_MAGIC);
  if (Magic != ZELSYS_HW_VIRTIO_MAGIC_VALUE) {
    ZelHwLog(Funcs, Id, ZELSYS_LOG_WARNING,
             "%s: no virtio-mmio transport at 0x%llx: magic reads 0x%08x", Name,
             Device->Resources.Base, Magic);
    return RES_FAIL;
  }
  /* The type is compared before the version, so a transport holding another kind of device gives
     RES_NOT_FOUND without a version error. Verbose is 0 when ZelHwVirtioFind scans, since a
     mismatch is ordinary there. */
  const uint32_t Type = Read(Device, ZELSYS_HW_VIRTIO_DEVICE_ID);
  if (Type != DeviceType) {
    if (Verbose) {
      ZelHwLog(Funcs, Id, ZELSYS_LOG_ERROR, "%s: the transport at 0x%llx holds device %u, not %u",
               Name, Device->Resources.Base, Type, DeviceType);
    }
    return RES_NOT_FOUND;
  }
  const uint32_t Version = Read(Device, ZELSYS_HW_VIRTIO_VERSION);
  if (Version != ZELSYS_HW_VIRTIO_LEGACY && Version != ZELSYS_HW_VIRTIO_MODERN) {
    ZelHwLog(Funcs, Id, ZELSYS_LOG_ERROR,
             "%s: the device at 0x%llx has interface version %u; the layer speaks 1 and 2", Name,
             Device->Resources.Base, Version);
    return RES_FAIL;
  }
  Device->Version = Version;
  Device->DeviceType = Type;
  return RES_OK;
}

/* excerpt: begin virtio-find */
ZelSysResult ZelHwVirtioFind(const ZelSysFuncTable *Funcs, const uint32_t *Ids, uint32_t Count,
                             uint32_t DeviceType, const char *Name, ZelHwVirtio *Device,
                             uint32_t *Scanned) {
  /* Device is refilled for each candidate, so its contents mean something only after RES_OK.
     Scanned gets the one-based position of the last transport tried: a match at Ids[2] gives 3.
     With Count 0 it is not written. */
  for (uint32_t Index = 0; Index < Count; ++Index) {
    if (Scanned != NULL) {
      *Scanned = Index + 1;
    }
    if (ZelHwVirtioOpen(Funcs, Ids[Index], DeviceType, Name, 0, Device) != RES_OK) {
      continue;
    }
    /* Acknowledged, running or failed: someone else's device. */
    const uint32_t Status = Read(Device, ZELSYS_HW_VIRTIO_STATUS);
    /* A free device is only found here, not claimed: its status stays 0 until ZelHwVirtioClaim,
       which checks it again. */
    if (Status == 0) {
      return RES_OK;
    }
    ZelHwLog(Funcs, Ids[Index], ZELSYS_LOG_WARNING,
             "%s: the device at 0x%llx is in use (status 0x%x); left alone", Name,
             Device->Resources.Base, Status);
  }
  ZelHwLog(Funcs, 0, ZELSYS_LOG_ERROR,
           "%s: no free device %u among the board's %u virtio-mmio transports", Name, DeviceType,
           Count);
  return RES_NOT_FOUND;
}
/* excerpt: end virtio-find */

static ZelSysResult Refuse(ZelHwVirtio *Device, const char *What, uint64_t Value) {
  /* Logs first, then resets the whole device, not just one queue. The result is fixed at RES_FAIL
     so that a caller can return this call directly. */
  ZelHwLog(Device->Funcs, Device->TransportId, ZELSYS_LOG_ERROR,
           "%s: the device at 0x%llx %s 0x%llx", Device->Name, Device->Resources.Base, What, Value);
  ZelHwVirtioReset(Device);
  return RES_FAIL;
}

/* Features are read through a 32-bit window that the select register moves: word 0 holds bits 0 to
   31, word 1 bits 32 to 63. The legacy interface is asked for word 0 alone, so its upper half
   stays 0. */
static uint64_t DeviceFeatures(const ZelHwVirtio *Device) {
  Write(Device, ZELSYS_HW_VIRTIO_DEVICE_FEATURES_SEL, 0);
  uint64_t Offered = Read(Device, ZELSYS_HW_VIRTIO_DEVICE_FEATURES);
  if (Device->Version == ZELSYS_HW_VIRTIO_MODERN) {
    Write(Device, ZELSYS_HW_VIRTIO_DEVICE_FEATURES_SEL, 1);
    Offered |= (uint64_t)Read(Device, ZELSYS_HW_VIRTIO_DEVICE_FEATURES) << 32;
  }
  return Offered;
}

/* Takes a free device up to agreed features; queues are set up next, and ZelHwVirtioReady comes
   last. Wanted bits the device lacks are dropped silently, while a missing Required bit fails the
   claim. The outcome is kept in Device->Features. */
ZelSysResult ZelHwVirtioClaim(ZelHwVirtio *Device, uint64_t Wanted, uint64_t Required) {
  const uint32_t Status = Read(Device, ZELSYS_HW_VIRTIO_STATUS);
  if (Status != 0) {
    ZelHwLog(Device->Funcs, Device->TransportId, ZELSYS_LOG_ERROR,
             "%s: the device at 0x%llx is in use (status 0x%x); left alone", Device->Name,
             Device->Resources.Base, Status);
    return RES_FAIL;
  }
  /* Set before the first status write, so that any later Refuse really resets the device. The busy
     return above comes earlier and leaves the other owner's device untouched. */
  Device->Claimed = 1;
  Write(Device, ZELSYS_HW_VIRTIO_STATUS, 0);
  Write(Device, ZELSYS_HW_VIRTIO_STATUS, ZELSYS_HW_VIRTIO_ACKNOWLEDGE);
  Write(Device, ZELSYS_HW_VIRTIO_STATUS, ZELSYS_HW_VIRTIO_ACKNOWLEDGE | ZELSYS_HW_VIRTIO_DRIVER);
  /* VERSION_1 is bit 32, so it can be offered and accepted only through the second feature word.
     It is mandatory on a modern transport. On a legacy one Wanted is cut to 32 bits, while a
     Required bit above 31 is left in and makes the claim fail. */
  if (Device->Version == ZELSYS_HW_VIRTIO_MODERN) {
    Wanted |= ZELSYS_HW_VIRTIO_F_VERSION_1;
    Required |= ZELSYS_HW_VIRTIO_F_VERSION_1;
  } else {
    Wanted &= 0xFFFFFFFFu;
  }
  const uint64_t Offered = DeviceFeatures(Device);
  if ((Offered & Required) != Required) {
    return Refuse(Device, "lacks required features; it offers", Offered);
  }
  Device->Features = Offered & Wanted;
  Write(Device, ZELSYS_HW_VIRTIO_DRIVER_FEATURES_SEL, 0);
  Write(Device, ZELSYS_HW_VIRTIO_DRIVER_FEATURES, (uint32_t)Device->Features);
  if (Device->Version == ZELSYS_HW_VIRTIO_MODERN) {
    Write(Device, ZELSYS_HW_VIRTIO_DRIVER_FEATURES_SEL, 1);
    Write(Device, ZELSYS_HW_VIRTIO_DRIVER_FEATURES, (uint32_t)(Device->Features >> 32));
    Write(Device, ZELSYS_HW_VIRTIO_STATUS,
          ZELSYS_HW_VIRTIO_ACKNOWLEDGE | ZELSYS_HW_VIRTIO_DRIVER | ZELSYS_HW_VIRTIO_FEATURES_OK);
    /* The device answers by keeping or clearing FEATURES_OK, so the status must be read back;
       having written the bit proves nothing. */
    const uint32_t Now = Read(Device, ZELSYS_HW_VIRTIO_STATUS);
    if ((Now & ZELSYS_HW_VIRTIO_FEATURES_OK) == 0) {
      return Refuse(Device, "did not accept the features; status", Now);
    }
  } else {
    /* Gives the legacy device the unit of its queue page numbers. It has to precede
       ZelHwVirtqSetUp, which writes the ring's address divided by this same page size. */
    Write(Device, ZELSYS_HW_VIRTIO_GUEST_PAGE_SIZE, ZELSYS_HW_VIRTIO_PAGE);
  }
  return RES_OK;
}

/* Last step of the set-up, after every queue is in place: DRIVER_OK tells the device it may start
   using them. A refusal resets the device, so the claim and the queues must then be made again. */
ZelSysResult ZelHwVirtioReady(ZelHwVirtio *Device) {
  const uint32_t Status = Read(Device, ZELSYS_HW_VIRTIO_STATUS);
  /* The bit is added to the status as read, which keeps ACKNOWLEDGE and DRIVER, and FEATURES_OK on
     a modern device, without a case for each version. */
  Write(Device, ZELSYS_HW_VIRTIO_STATUS, Status | ZELSYS_HW_VIRTIO_DRIVER_OK);
  const uint32_t Now = Read(Device, ZELSYS_HW_VIRTIO_STATUS);
  if ((Now & (ZELSYS_HW_VIRTIO_FAILED | ZELSYS_HW_VIRTIO_NEEDS_RESET)) != 0 ||
      (Now & ZELSYS_HW_VIRTIO_DRIVER_OK) == 0) {
    return Refuse(Device, "refused the set-up; status", Now);
  }
  return RES_OK;
}

/* Writes only to a device this driver claimed and clears the claim, so a second call does nothing.
   It is therefore harmless after a failure that has already reset the device. */
void ZelHwVirtioReset(ZelHwVirtio *Device) {
  if (Device->Claimed) {
    Write(Device, ZELSYS_HW_VIRTIO_STATUS, 0);
    Device->Claimed = 0;
  }
}

/* One plain 32-bit read with no check for a concurrent change. A value wider than this, or several
   fields that must agree, needs more than single calls; ZelHwVirtioConfigRead covers one field of
   up to 8 bytes. */
uint32_t ZelHwVirtioConfig32(const ZelHwVirtio *Device, uint32_t Offset) {
  return Read(Device, ZELSYS_HW_VIRTIO_CONFIG + Offset);
}

/* One access of Width bytes at the configuration's Offset. */
static uint64_t ConfigAccess(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Width) {
  const uintptr_t At = (uintptr_t)(Device->Resources.Base + ZELSYS_HW_VIRTIO_CONFIG + Offset);
  switch (Width) {
    case 1:
      return ZelHwRead8(At);
    case 2:
      return ZelHwRead16(At);
    case 4:
      return ZelHwRead32(At);
    default:
      /* Reached with Width 8, as ZelHwVirtioConfigRead admits no other value here. The two halves
         are separate reads, so the value may be torn, and the caller has to detect that. */
      return (uint64_t)ZelHwRead32(At) | ((uint64_t)ZelHwRead32(At + 4) << 32);
  }
}

/* Reads one field so that its bytes belong together, trying again when the device changed it
   midway. Value is 0 after any failure, including an unsupported width or running out of tries. */
ZelSysResult ZelHwVirtioConfigRead(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Width,
                                   uint64_t *Value) {
  *Value = 0;
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    ZelHwLog(Device->Funcs, Device->TransportId, ZELSYS_LOG_ERROR,
             "%s: a configuration read of %u bytes at 0x%x (1, 2, 4 or 8)", Device->Name, Width,
             Offset);
    return RES_FAIL;
  }
  const int Modern = Device->Version == ZELSYS_HW_VIRTIO_MODERN;
  for (uint32_t Try = 0; Try < ZELSYS_HW_VIRTIO_CONFIG_TRIES; ++Try) {
    if (Modern) {
      /* The generation changes when the device changes its configuration. Equal counts on both
         sides of the access show that the value, even one read in two halves, comes from a single
         state. */
      const uint32_t Before = Read(Device, ZELSYS_HW_VIRTIO_CONFIG_GENERATION);
      const uint64_t Got = ConfigAccess(Device, Offset, Width);
      if (Read(Device, ZELSYS_HW_VIRTIO_CONFIG_GENERATION) == Before) {
        *Value = Got;
        return RES_OK;
      }
    } else if (Width != 8) {
      *Value = ConfigAccess(Device, Offset, Width);
      return RES_OK;
    } else {
      /* No generation: the high half read on both sides of the low one. */
      const uint32_t High = (uint32_t)ConfigAccess(Device, Offset + 4, 4);
      const uint32_t Low = (uint32_t)ConfigAccess(Device, Offset, 4);
      /* Suppose the field steps from 0x1FFFFFFFF to 0x200000000 between the reads: High is 1, Low
         is 0, and the second high half is 2. The mismatch causes another try instead of returning
         0x100000000, a value the field never held. */
      if ((uint32_t)ConfigAccess(Device, Offset + 4, 4) == High) {
        *Value = ((uint64_t)High << 32) | Low;
        return RES_OK;
      }
    }
  }
  ZelHwLog(Device->Funcs, Device->TransportId, ZELSYS_LOG_ERROR,
           "%s: the configuration at 0x%x kept changing while it was read (%u tries)", Device->Name,
           Offset, ZELSYS_HW_VIRTIO_CONFIG_TRIES);
  return RES_FAIL;
}

/* Value has 32 bits, so unlike the read there is no 8-byte form. Narrower widths keep the low
   bits: 0x1234 written with Width 1 stores 0x34. */
ZelSysResult ZelHwVirtioConfigWrite(const ZelHwVirtio *Device, uint32_t Offset, uint32_t Width,
                                    uint32_t Value) {
  const uintptr_t At = (uintptr_t)(Device->Resources.Base + ZELSYS_HW_VIRTIO_CONFIG + Offset);
  switch (Width) {
    case 1:
      ZelHwWrite8(At, (uint8_t)Value);
      return RES_OK;
    case 2:
      ZelHwWrite16(At, (uint16_t)Value);
      return RES_OK;
    case 4:
      ZelHwWrite32(At, Value);
      return RES_OK;
    default:
      ZelHwLog(Device->Funcs, Device->TransportId, ZELSYS_LOG_ERROR,
               "%s: a configuration write of %u bytes at 0x%x (1, 2 or 4)", Device->Name, Width,
               Offset);
      return RES_FAIL;
  }
}

/* ------------------------------------------------------------------ */
/* Split virtqueues                                                    */
/* ------------------------------------------------------------------ */

static VirtqDescriptor *Descriptors(const ZelHwVirtqueue *Queue) {
  return (VirtqDescriptor *)Queue->Ring.Address;
}
/* Available ring: flags, index, ring[Size]. */
static volatile uint16_t *Available(const ZelHwVirtqueue *Queue) {
  return (volatile uint16_t *)(Queue->Ring.Address + Queue->AvailOffset);
}
/* Used ring: flags, index, {id, length}[Size]. */
static volatile uint16_t *UsedIndex(const ZelHwVirtqueue *Queue) {
  return (volatile uint16_t *)(Queue->Ring.Address + Queue->UsedOffset + 2);
}
/* Skips the 4 bytes of flags and index, then 8 bytes for each element: slot 9 starts 76 bytes into
   the used ring. */
static volatile const uint32_t *UsedElement(const ZelHwVirtqueue *Queue, uint16_t Slot) {
  return (volatile const uint32_t *)(Queue->Ring.Address + Queue->UsedOffset + 4 +
                                     (size_t)8 * Slot);
}

/* The processor's copies of a buffer's lines written back before the
 * device reads it (Clean) or dropped before the processor reads what the
 * device wrote (!Clean); nothing for a device that snoops the caches
 * (dma-coherent), though the range is checked all the same. */
static ZelSysResult Maintain(const ZelHwVirtqueue *Queue, const ZelHwDmaBuffer *Buffer,
                             uint32_t Offset, uint32_t Length, int Clean) {
  const ZelSysFuncTable *Funcs = Queue->Device->Funcs;
  /* The length is compared with what remains after Offset, because Offset + Length could wrap. In
     a 64-byte buffer, offset 32 with length 64 leaves 32 and is refused. */
  if (Buffer == NULL || Buffer->Block == NULL || Offset > Buffer->Length ||
      Length > Buffer->Length - Offset) {
    return RES_FAIL;
  }
  if (Queue->Device->Resources.DmaCoherent) {
    return RES_OK;
  }
  return Clean ? ZelHwDmaToDevice(Funcs, Buffer, Offset, Length)
               : ZelHwDmaFromDevice(Funcs, Buffer, Offset, Length);
}

/* Marks the queue broken and says why: the device is not trusted again. */
static ZelSysResult Broken(ZelHwVirtqueue *Queue, const char *What, uint32_t First,
                           uint32_t Second) {
  /* Submit and Take fail at once when this is set, and ZelHwVirtqRelease keeps the ring memory.
     Nothing clears it short of a new ZelHwVirtqSetUp. */
  Queue->Broken = 1;
  ZelHwLog(Queue->Device->Funcs, Queue->Device->TransportId, ZELSYS_LOG_ERROR,
           "%s: the device at 0x%llx %s (%u, %u); the queue is not used again", Queue->Device->Name,
           Queue->Device->Resources.Base, What, First, Second);
  return RES_FAIL;
}

/* Call between ZelHwVirtioClaim and ZelHwVirtioReady. MaxSize must be a power of two: the
   free-running 16-bit indices are reduced modulo the size, and the slots stay in sequence across
   the wrap at 65,536 only if the size divides it. */
ZelSysResult ZelHwVirtqSetUp(ZelHwVirtio *Device, ZelHwVirtqueue *Queue, uint16_t Index,
                             uint16_t MaxSize) {
  ZelHwFillBytes(Queue, 0, sizeof *Queue);
  Queue->Device = Device;
  Queue->Index = Index;
  if (MaxSize == 0 || MaxSize > ZELSYS_HW_VIRTQ_MAX || (MaxSize & (MaxSize - 1)) != 0) {
    return Refuse(Device, "cannot take a queue of size", MaxSize);
  }
  Write(Device, ZELSYS_HW_VIRTIO_QUEUE_SEL, Index);
  const uint32_t Maximum = Read(Device, ZELSYS_HW_VIRTIO_QUEUE_NUM_MAX);
  if (Maximum == 0) {
    return Refuse(Device, "has no queue of that number; its size reads", Maximum);
  }
  uint16_t Size = MaxSize;
  /* Halving keeps the size a power of two even if the device's maximum is not one: 16 with a
     maximum of 6 goes to 8, then 4. */
  while (Size > Maximum) {
    Size /= 2;
  }
  Queue->Size = Size;
  /* Descriptors, then the available ring; the used ring on the next page,
   * as the legacy interface with a 4096-byte alignment places it. */
  Queue->AvailOffset = 16u * Size;
  /* With 8 entries the available ring starts at 128 and ends at 150, the used ring starts at 4096,
     and the total is 4166 bytes. The separate page also means that dropping cached used-ring lines
     cannot discard the driver's own writes to the other two parts. */
  Queue->UsedOffset = (Queue->AvailOffset + 6u + 2u * Size + ZELSYS_HW_VIRTIO_PAGE - 1) &
                      ~(ZELSYS_HW_VIRTIO_PAGE - 1);
  const uint32_t Bytes = Queue->UsedOffset + 6u + 8u * Size;
  if (ZelHwDmaAlloc(Device->Funcs, Bytes, ZELSYS_HW_VIRTIO_PAGE, &Queue->Ring) != RES_OK) {
    return Refuse(Device, "gets no memory for its queue of bytes", Bytes);
  }
  /* Links all descriptors into the free list 0, 1, 2 and so on. The last link equals Size and is
     no valid entry; FreeCount, not a marker in the list, stops it from being followed. */
  for (uint16_t Entry = 0; Entry < Size; ++Entry) {
    Queue->Next[Entry] = (uint16_t)(Entry + 1);
  }
  Queue->FreeCount = Size;
  /* Covers the whole ring, used part included, so that no dirty line is written back later over
     what the device puts there. */
  if (Maintain(Queue, &Queue->Ring, 0, Queue->Ring.Length, 1) != RES_OK) {
    return Refuse(Device, "queue memory could not be cleaned; size", Size);
  }
  const uint64_t Address = Queue->Ring.Device;
  Write(Device, ZELSYS_HW_VIRTIO_QUEUE_NUM, Size);
  if (Device->Version == ZELSYS_HW_VIRTIO_LEGACY) {
    /* A legacy device takes a 32-bit page number instead of an address, so the check is on the
       quotient; a cut-off number would point it at other memory. */
    if (Address / ZELSYS_HW_VIRTIO_PAGE > 0xFFFFFFFFull) {
      return Refuse(Device, "cannot reach a queue by a 32-bit page number at", Address);
    }
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_ALIGN, ZELSYS_HW_VIRTIO_PAGE);
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_PFN, (uint32_t)(Address / ZELSYS_HW_VIRTIO_PAGE));
  } else {
    const uint64_t Avail = Address + Queue->AvailOffset;
    const uint64_t Used = Address + Queue->UsedOffset;
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DESC_LOW, (uint32_t)Address);
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DESC_HIGH, (uint32_t)(Address >> 32));
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DRIVER_LOW, (uint32_t)Avail);
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DRIVER_HIGH, (uint32_t)(Avail >> 32));
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DEVICE_LOW, (uint32_t)Used);
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_DEVICE_HIGH, (uint32_t)(Used >> 32));
    /* Written after the size and all three addresses, since it is what makes the device take them
       up. */
    Write(Device, ZELSYS_HW_VIRTIO_QUEUE_READY, 1);
  }
  return RES_OK;
}

/* A broken queue's ring is deliberately kept, as the device may still write to it. Reset the
   device before releasing a working queue, or it could go on using freed memory. */
void ZelHwVirtqRelease(ZelHwVirtqueue *Queue) {
  if (!Queue->Broken && Queue->Device != NULL) {
    ZelHwDmaFree(Queue->Device->Funcs, &Queue->Ring);
  }
}

/* Hands one chain to the device without waiting. The caller must keep each device-writable
   segment's ZelHwDmaBuffer structure alive until the chain is taken back, because its pointer is
   stored for ZelHwVirtqTake. */
ZelSysResult ZelHwVirtqSubmit(ZelHwVirtqueue *Queue, const ZelHwVirtqSegment *Segments,
                              uint32_t Count, uint16_t *Head) {
  if (Queue->Broken || Queue->Device == NULL || Segments == NULL || Count == 0 ||
      Count > Queue->FreeCount) {
    return RES_FAIL;
  }
  /* Every buffer's lines reach memory, and none is left dirty to be
   * written back over what the device writes. */
  uint64_t Writable = 0;
  /* All segments are checked before a descriptor is touched, so a bad one leaves the free list and
     the rings as they were. */
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const ZelHwVirtqSegment *Segment = &Segments[Index];
    if (Segment->Length == 0 ||
        Maintain(Queue, Segment->Buffer, Segment->Offset, Segment->Length, 1) != RES_OK) {
      return RES_FAIL;
    }
    Writable += Segment->DeviceWrites ? Segment->Length : 0u;
  }
  if (Writable > 0xFFFFFFFFull) {
    return RES_FAIL; /* more than a used element can report */
  }
  VirtqDescriptor *Table = Descriptors(Queue);
  const uint16_t First = Queue->FreeHead;
  uint16_t Entry = First;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const ZelHwVirtqSegment *Segment = &Segments[Index];
    const int Last = Index + 1 == Count;
    Table[Entry].Address = Segment->Buffer->Device + Segment->Offset;
    Table[Entry].Length = Segment->Length;
    Table[Entry].Flags = (uint16_t)((Segment->DeviceWrites ? VIRTQ_DESC_F_WRITE : 0u) |
                                    (Last ? 0u : VIRTQ_DESC_F_NEXT));
    /* The table's copy of the link is for the device; the driver follows Queue->Next, which the
       device cannot alter. */
    Table[Entry].Next = Last ? 0 : Queue->Next[Entry];
    /* NULL marks a part the device only reads, for which ZelHwVirtqTake has nothing to invalidate. */
    Queue->Taken[Entry].Buffer = Segment->DeviceWrites ? Segment->Buffer : NULL;
    Queue->Taken[Entry].Offset = Segment->Offset;
    Queue->Taken[Entry].Length = Segment->Length;
    Entry = Last ? Entry : Queue->Next[Entry];
  }
  /* Entry has stayed on the chain's last descriptor. Three segments from a fresh queue use 0, 1
     and 2, and the free list then starts at Next[2], which is 3. */
  Queue->FreeHead = Queue->Next[Entry];
  Queue->FreeCount = (uint16_t)(Queue->FreeCount - Count);
  /* Nonzero only at the head of a chain in flight, which is how ZelHwVirtqTake recognises a valid
     id. */
  Queue->ChainLength[First] = (uint16_t)Count;
  Queue->Writable[First] = (uint32_t)Writable;
  ++Queue->InFlight;
  volatile uint16_t *Ring = Available(Queue);
  /* The first two 16-bit words are the flags and the index, so slot 0 is Ring[2]. */
  Ring[2 + Queue->NextAvail % Queue->Size] = First;
  /* The device may read the index as soon as it changes: the descriptors
   * and the ring entry go first. */
  ZelHwStoreBarrier();
  Queue->NextAvail = (uint16_t)(Queue->NextAvail + 1); /* wraps at 65,536 */
  Ring[1] = Queue->NextAvail;
  /* Descriptors and available ring to memory, after their last write and
   * before the doorbell. */
  if (Maintain(Queue, &Queue->Ring, 0, Queue->AvailOffset + 6u + 2u * Queue->Size, 1) != RES_OK) {
    return RES_FAIL;
  }
  ZelHwDoorbell32((uintptr_t)(Queue->Device->Resources.Base + ZELSYS_HW_VIRTIO_QUEUE_NOTIFY),
                  Queue->Index);
  if (Head != NULL) {
    *Head = First;
  }
  return RES_OK;
}

/* Takes back at most one chain without waiting: RES_NOT_FOUND means none is ready, RES_FAIL that
   the queue is broken or a cache operation failed. Whatever the device wrote is checked before it
   is used as an index or reported as a length. */
ZelSysResult ZelHwVirtqTake(ZelHwVirtqueue *Queue, uint16_t *Head, uint32_t *Written) {
  if (Queue->Broken || Queue->Device == NULL) {
    return RES_FAIL;
  }
  /* The device writes the used ring: drop the stale line of its index
   * before reading it. */
  if (Maintain(Queue, &Queue->Ring, Queue->UsedOffset, 4u, 0) != RES_OK) {
    return RES_FAIL;
  }
  /* The 16-bit difference stays right across the wrap: a used index of 2 with LastUsed at 65,535
     gives 3. */
  const uint16_t Pending = (uint16_t)(*UsedIndex(Queue) - Queue->LastUsed);
  if (Pending == 0) {
    return RES_NOT_FOUND;
  }
  if (Pending > Queue->InFlight) {
    return Broken(Queue, "moved the used index past the chains it holds", Pending, Queue->InFlight);
  }
  /* The element is read after the index that announced it, and from
   * memory: its own line dropped first. */
  ZelHwFullBarrier();
  const uint16_t Slot = (uint16_t)(Queue->LastUsed % Queue->Size);
  if (Maintain(Queue, &Queue->Ring, Queue->UsedOffset + 4u + 8u * Slot, 8u, 0) != RES_OK) {
    return RES_FAIL;
  }
  volatile const uint32_t *Element = UsedElement(Queue, Slot);
  /* Both words are copied once, so the values checked below are the values used, even if the
     device rewrites the element. */
  const uint32_t Id = Element[0];
  const uint32_t Length = Element[1];
  /* The range test comes first because Id indexes the array. For a chain of descriptors 0, 1 and 2
     only id 0 passes; 1 has a length of 0, as does 0 once it has been returned. */
  if (Id >= Queue->Size || Queue->ChainLength[Id] == 0) {
    return Broken(Queue, "returned an id that heads no chain in flight", Id, Queue->Size);
  }
  if (Length > Queue->Writable[Id]) {
    return Broken(Queue, "claims more bytes written than the chain's writable ones", Length,
                  Queue->Writable[Id]);
  }
  /* The chain's descriptors, by the driver's own links; its
   * device-writable parts read from memory, not from stale lines. */
  const uint16_t Count = Queue->ChainLength[Id];
  uint16_t Entry = (uint16_t)Id;
  for (uint16_t Step = 0;; ++Step) {
    const ZelHwVirtqTaken *Taken = &Queue->Taken[Entry];
    if (Taken->Buffer != NULL &&
        Maintain(Queue, Taken->Buffer, Taken->Offset, Taken->Length, 0) != RES_OK) {
      return RES_FAIL;
    }
    /* Stopping by the recorded count leaves Entry on the chain's tail, which the splice below
       needs. */
    if (Step + 1u == Count) {
      break;
    }
    Entry = Queue->Next[Entry];
  }
  Queue->LastUsed = (uint16_t)(Queue->LastUsed + 1);
  /* Puts the whole chain back in front of the free list: for 0, 1, 2 with the list at 3, Next[2]
     becomes 3 and the list starts at 0. The links inside the chain are still intact. */
  Queue->Next[Entry] = Queue->FreeHead;
  Queue->FreeHead = (uint16_t)Id;
  Queue->FreeCount = (uint16_t)(Queue->FreeCount + Count);
  Queue->ChainLength[Id] = 0;
  Queue->Writable[Id] = 0;
  --Queue->InFlight;
  if (Head != NULL) {
    *Head = (uint16_t)Id;
  }
  if (Written != NULL) {
    *Written = Length;
  }
  return RES_OK;
}

/* Submits one chain and polls until that chain returns. Other chains that come back meanwhile are
   recycled and their lengths dropped, so their submitter gets no word of them. */
ZelSysResult ZelHwVirtqTransfer(ZelHwVirtqueue *Queue, const ZelHwVirtqSegment *Segments,
                                uint32_t Count, uint32_t TimeoutMicroseconds, uint32_t *Written) {
  const ZelSysFuncTable *Funcs = Queue->Device->Funcs;
  uint16_t Head = 0;
  if (ZelHwVirtqSubmit(Queue, Segments, Count, &Head) != RES_OK) {
    return RES_FAIL;
  }
  ZelHwDeadline Deadline;
  ZelHwDeadlineStart(&Deadline, TimeoutMicroseconds);
  for (;;) {
    /* Checked on every pass: a device that keeps returning other chains
     * runs out the clock as one that returns nothing. */
    const int Passed = ZelHwDeadlinePassed(&Deadline);
    uint16_t Returned = 0;
    uint32_t Length = 0;
    const ZelSysResult Result = ZelHwVirtqTake(Queue, &Returned, &Length);
    if (Result == RES_OK && Returned == Head) {
      if (Written != NULL) {
        *Written = Length;
      }
      break;
    }
    if (Result == RES_FAIL) {
      return RES_FAIL;
    }
    /* Passed was sampled before the take, so the queue gets one more look after the deadline and a
       chain returned just in time still counts. */
    if (Passed) {
      /* The device still holds the chain and may write to its buffers or the rings later, so the
         queue cannot be reused, nor those buffers until the device is reset. */
      Queue->Broken = 1;
      ZelHwLog(Funcs, Queue->Device->TransportId, ZELSYS_LOG_ERROR,
               "%s: the device at 0x%llx did not return a buffer within %u us (used index %u, "
               "expected %u); the queue is not used again",
               Queue->Device->Name, Queue->Device->Resources.Base, TimeoutMicroseconds,
               *UsedIndex(Queue), Queue->NextAvail);
      return RES_FAIL;
    }
    if (Result == RES_NOT_FOUND) {
      Funcs->BusyWait(VIRTQ_POLL_MICROSECONDS);
    }
  }
  /* The interrupt is not enabled at the interrupt controller; acknowledge
   * it at the device all the same so it is left quiet. */
  const uint32_t Pending = Read(Queue->Device, ZELSYS_HW_VIRTIO_INTERRUPT_STATUS);
  if (Pending != 0) {
    Write(Queue->Device, ZELSYS_HW_VIRTIO_INTERRUPT_ACK, Pending);
  }
  return RES_OK;
}
