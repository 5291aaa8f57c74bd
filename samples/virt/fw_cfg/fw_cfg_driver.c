/*
 * fw_cfg driver: a UEFI boot-service driver image that registers with
 * ZelSys for the qemu-virt board's firmware configuration device
 * (ZELSYS_DEVICE_FW_CFG) and reads its items by DMA (fw_cfg.h).
 *
 * DMA as a platform whose devices do not snoop the caches needs it: the
 * descriptor and the data buffers are ZelSys memory objects that start on a
 * cache line and cover whole lines (ZelHwDmaAlloc), the driver cleans them
 * before it rings the device and invalidates them after the transfer
 * completed, before it reads them. QEMU models no caches, so only the host
 * tests, which record every cache operation, see a step left out.
 *
 * The firmware used the device while it booted and is done with it, but
 * the selector is shared state: every read selects its item first.
 */
#include "fw_cfg.h"

#include "target_config.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

/* The board stores the registers' block as ZelHwReadResources reads it. */
ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_FW_CFG_reg);

EFI_STATUS EFIAPI FwCfgDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Registers, as offsets into the block; all but the data register are
 * big-endian. */
#define FW_CFG_DATA 0x00u     /* byte stream of the selected item */
#define FW_CFG_SELECTOR 0x08u /* 16 bits: the item to read */
#define FW_CFG_DMA_HIGH 0x10u /* descriptor address, high half */
#define FW_CFG_DMA_LOW 0x14u  /* low half; writing it starts the transfer */
#define FW_CFG_BLOCK_SIZE 0x18u

/* Descriptor control bits. */
#define FW_CFG_DMA_ERROR 0x01u
#define FW_CFG_DMA_READ 0x02u
#define FW_CFG_DMA_SELECT 0x08u

/* "QEMU" at the data register, "QEMU CFG" at the DMA register. */
#define FW_CFG_SIGNATURE_WORD 0x554D4551u
#define FW_CFG_DMA_SIGNATURE_HIGH 0x554D4551u
#define FW_CFG_DMA_SIGNATURE_LOW 0x47464320u

#define FW_CFG_DIR_ENTRY_SIZE 64u
#define FW_CFG_POLL_MICROSECONDS 10u
#define FW_CFG_CLIENTS 4

/* The DMA descriptor as the device reads it: every field big-endian. */
typedef struct FwCfgDmaDescriptor {
  uint32_t Control;
  uint32_t Length;
  uint64_t Address;
} FwCfgDmaDescriptor;

typedef struct FwCfgClient {
  DeviceHandle Handle;
  ClientContext Context;
  int InUse;
} FwCfgClient;

typedef struct FwCfgDevice {
  DeviceContext Context; /* first field: the reference count */
  ZelHwResources Resources;
  int Started;
  int DmaBroken; /* a transfer timed out: the device may still write */
  uint32_t Features;
  uint32_t FileCount;
  ZelHwDmaBuffer Descriptor; /* one line, reused by every transfer */
  ZelHwDmaBuffer Directory;  /* the directory as read at Init */
  FwCfgClient Clients[FW_CFG_CLIENTS];
} FwCfgDevice;

static FwCfgDevice gCfg;
static ZelHwModule gModule;

static const ZelSysFuncTable *Funcs(void) { return gModule.Funcs; }

static uint16_t Swap16(uint16_t Value) { return (uint16_t)((Value >> 8) | (Value << 8)); }
static uint32_t Swap32(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
static uint64_t Swap64(uint64_t Value) {
  return ((uint64_t)Swap32((uint32_t)Value) << 32) | Swap32((uint32_t)(Value >> 32));
}
static uint32_t BigEndian32(const uint8_t *Bytes) {
  return ((uint32_t)Bytes[0] << 24) | ((uint32_t)Bytes[1] << 16) | ((uint32_t)Bytes[2] << 8) |
         Bytes[3];
}

static uintptr_t Register(uint32_t Offset) { return (uintptr_t)(gCfg.Resources.Base + Offset); }

static void Select(uint16_t Item) { ZelHwWrite16(Register(FW_CFG_SELECTOR), Swap16(Item)); }

static void ReadDataBytes(uint8_t *Buffer, uint32_t Length) {
  for (uint32_t Index = 0; Index < Length; ++Index) {
    Buffer[Index] = ZelHwRead8(Register(FW_CFG_DATA));
  }
}

static FwCfgClient *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < FW_CFG_CLIENTS; ++Index) {
    if (Handle == &gCfg.Clients[Index].Handle && gCfg.Clients[Index].InUse) {
      return &gCfg.Clients[Index];
    }
  }
  return NULL;
}

/* ------------------------------------------------------------------ */
/* DMA                                                                 */
/* ------------------------------------------------------------------ */

/* One transfer of Length bytes into Target (a DMA buffer) from its Offset:
 * of item Item from its start when Select is set, else of the selected
 * item from where the last transfer ended. The device reads the
 * descriptor and writes the data and the descriptor's control word. */
/* excerpt: begin dma-transfer */
static ZelSysResult Transfer(uint16_t Item, int SelectItem, const ZelHwDmaBuffer *Target,
                             uint32_t Offset, uint32_t Length) {
  const ZelSysFuncTable *Services = Funcs();
  FwCfgDmaDescriptor *Descriptor = (FwCfgDmaDescriptor *)gCfg.Descriptor.Address;
  const uint32_t Select = SelectItem ? ((uint32_t)Item << 16) | FW_CFG_DMA_SELECT : 0;
  Descriptor->Control = Swap32(Select | FW_CFG_DMA_READ);
  Descriptor->Length = Swap32(Length);
  Descriptor->Address = Swap64(Target->Device + Offset);
  /* The high half first; writing the low half starts the transfer. The
   * hand-over cleans both buffers before that write: the descriptor
   * reaches memory, and no dirty line of the target is left to be written
   * back over what the device writes. */
  const ZelHwDmaBuffer *const Handed[] = {&gCfg.Descriptor, Target};
  const uint64_t Address = gCfg.Descriptor.Device;
  ZelHwWrite32(Register(FW_CFG_DMA_HIGH), Swap32((uint32_t)(Address >> 32)));
  if (ZelHwDmaStart32(Services, Handed, 2, Register(FW_CFG_DMA_LOW), Swap32((uint32_t)Address)) !=
      RES_OK) {
    return RES_FAIL;
  }

  ZelHwDeadline Deadline;
  ZelHwDeadlineStart(&Deadline, FW_CFG_DMA_TIMEOUT_MICROSECONDS);
  uint32_t Control;
  for (;;) {
    /* The device writes the control word: drop the stale line first. */
    if (ZelHwDmaFromDevice(Services, &gCfg.Descriptor, 0, sizeof *Descriptor) != RES_OK) {
      return RES_FAIL;
    }
    Control = Swap32(*(volatile const uint32_t *)&Descriptor->Control);
    if ((Control & ~FW_CFG_DMA_ERROR) == 0) {
      break;
    }
    if (ZelHwDeadlinePassed(&Deadline)) {
      gCfg.DmaBroken = 1;
      ZelHwLog(Services, ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
               "fw_cfg: DMA read of item 0x%x did not complete within %u us (control 0x%08x); "
               "no more DMA on this device",
               Item, FW_CFG_DMA_TIMEOUT_MICROSECONDS, Control);
      return RES_FAIL;
    }
    Services->BusyWait(FW_CFG_POLL_MICROSECONDS);
  }
  if ((Control & FW_CFG_DMA_ERROR) != 0) {
    ZelHwLog(Services, ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: DMA read of %u bytes of item 0x%x failed: the device set the error bit",
             Length, Item);
    return RES_FAIL;
  }
  /* Invalidate: the processor drops its copies of the lines the device
   * wrote, so the reads that follow see the data. */
  return ZelHwDmaFromDevice(Services, Target, Offset, Length);
}
/* excerpt: end dma-transfer */

static int DmaUsable(void) {
  if ((gCfg.Features & FW_CFG_FEATURE_DMA) != 0 && !gCfg.DmaBroken) {
    return 1;
  }
  ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
           gCfg.DmaBroken ? "fw_cfg: DMA is off after a transfer that did not complete"
                          : "fw_cfg: the device has no DMA interface");
  return 0;
}

/* Length bytes of item Item into Buffer by DMA, in chunks through one DMA
 * buffer. A buffer the device may still write after a time-out is never
 * given back. */
static ZelSysResult ReadByDma(uint16_t Item, uint8_t *Buffer, uint32_t Length) {
  if (!DmaUsable()) {
    return RES_FAIL;
  }
  if (Length == 0) {
    return RES_OK;
  }
  const uint32_t ChunkSize = Length < FW_CFG_DMA_CHUNK ? Length : FW_CFG_DMA_CHUNK;
  ZelHwDmaBuffer Bounce;
  if (ZelHwDmaAlloc(Funcs(), ChunkSize, 0, &Bounce) != RES_OK) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: no memory for a %u-byte DMA buffer", ChunkSize);
    return RES_FAIL;
  }
  ZelSysResult Result = RES_OK;
  for (uint32_t Done = 0; Done < Length && Result == RES_OK;) {
    const uint32_t Chunk = Length - Done < ChunkSize ? Length - Done : ChunkSize;
    Result = Transfer(Item, Done == 0, &Bounce, 0, Chunk);
    if (Result == RES_OK) {
      ZelHwCopyBytes(Buffer + Done, Bounce.Address, Chunk);
      Done += Chunk;
    }
  }
  if (!gCfg.DmaBroken) {
    ZelHwDmaFree(Funcs(), &Bounce);
  }
  return Result;
}

/* ------------------------------------------------------------------ */
/* Operations                                                          */
/* ------------------------------------------------------------------ */

static ZelSysResult ZELSYS_API FwCfgFindFile(DeviceHandle *Handle, const char *Name,
                                             FwCfgFile *File) {
  if (ClientOf(Handle) == NULL || !gCfg.Started || Name == NULL || File == NULL) {
    return RES_FAIL;
  }
  const uint8_t *Entry = gCfg.Directory.Address + 4;
  for (uint32_t Index = 0; Index < gCfg.FileCount; ++Index, Entry += FW_CFG_DIR_ENTRY_SIZE) {
    const char *EntryName = (const char *)Entry + 8;
    if (ZelHwTextEqual(EntryName, Name)) {
      File->Size = BigEndian32(Entry);
      File->Select = (uint16_t)((Entry[4] << 8) | Entry[5]);
      File->Reserved = 0;
      ZelHwCopyBytes(File->Name, EntryName, FW_CFG_NAME_SIZE);
      return RES_OK;
    }
  }
  return RES_NOT_FOUND;
}

static ZelSysResult ZELSYS_API FwCfgReadDma(DeviceHandle *Handle, uint16_t Item, void *Buffer,
                                            uint32_t Length, uint64_t *Ticks) {
  if (ClientOf(Handle) == NULL || !gCfg.Started || (Buffer == NULL && Length != 0)) {
    return RES_FAIL;
  }
  const uint64_t Start = ZelHwCounterTicks();
  const ZelSysResult Result = ReadByDma(Item, (uint8_t *)Buffer, Length);
  if (Ticks != NULL) {
    *Ticks = ZelHwCounterTicks() - Start;
  }
  return Result;
}

static ZelSysResult ZELSYS_API FwCfgReadBytes(DeviceHandle *Handle, uint16_t Item, void *Buffer,
                                              uint32_t Length, uint64_t *Ticks) {
  if (ClientOf(Handle) == NULL || !gCfg.Started || (Buffer == NULL && Length != 0)) {
    return RES_FAIL;
  }
  const uint64_t Start = ZelHwCounterTicks();
  Select(Item);
  ReadDataBytes((uint8_t *)Buffer, Length);
  if (Ticks != NULL) {
    *Ticks = ZelHwCounterTicks() - Start;
  }
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Life cycle                                                          */
/* ------------------------------------------------------------------ */

static void ReleaseBuffers(void) {
  /* After a time-out the device may still write them: they are kept. */
  if (!gCfg.DmaBroken) {
    ZelHwDmaFree(Funcs(), &gCfg.Directory);
    ZelHwDmaFree(Funcs(), &gCfg.Descriptor);
  }
}

/* Reads the directory into gCfg.Directory: its count, then the whole of it. */
static ZelSysResult ReadDirectory(void) {
  uint8_t CountBytes[4];
  if (ReadByDma(FW_CFG_FILE_DIR, CountBytes, sizeof CountBytes) != RES_OK) {
    return RES_FAIL;
  }
  const uint32_t Count = BigEndian32(CountBytes);
  if (Count > FW_CFG_MAX_FILES) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: the directory claims %u files (at most %u)", Count, FW_CFG_MAX_FILES);
    return RES_FAIL;
  }
  const uint32_t Bytes = 4 + Count * FW_CFG_DIR_ENTRY_SIZE;
  if (ZelHwDmaAlloc(Funcs(), Bytes, 0, &gCfg.Directory) != RES_OK) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: no memory for the directory of %u files", Count);
    return RES_FAIL;
  }
  if (Transfer(FW_CFG_FILE_DIR, 1, &gCfg.Directory, 0, Bytes) != RES_OK) {
    return RES_FAIL;
  }
  /* Names are NUL-padded; one without a NUL is cut at its last byte. */
  for (uint32_t Index = 0; Index < Count; ++Index) {
    gCfg.Directory.Address[4 + Index * FW_CFG_DIR_ENTRY_SIZE + FW_CFG_DIR_ENTRY_SIZE - 1] = 0;
  }
  gCfg.FileCount = Count;
  return RES_OK;
}

static ZelSysResult StartDevice(void) {
  ZelSysResult Result =
      ZelHwReadResources(Funcs(), ZELSYS_DEVICE_FW_CFG, FW_CFG_BLOCK_SIZE, &gCfg.Resources);
  if (Result != RES_OK) {
    return Result;
  }
  uint8_t Word[4];
  Select(FW_CFG_SIGNATURE);
  ReadDataBytes(Word, sizeof Word);
  const uint32_t Signature =
      Word[0] | ((uint32_t)Word[1] << 8) | ((uint32_t)Word[2] << 16) | ((uint32_t)Word[3] << 24);
  if (Signature != FW_CFG_SIGNATURE_WORD) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: no fw_cfg at 0x%llx: the signature reads 0x%08x, not \"QEMU\"",
             gCfg.Resources.Base, Signature);
    return RES_FAIL;
  }
  Select(FW_CFG_ID);
  ReadDataBytes(Word, sizeof Word);
  gCfg.Features =
      Word[0] | ((uint32_t)Word[1] << 8) | ((uint32_t)Word[2] << 16) | ((uint32_t)Word[3] << 24);
  if ((gCfg.Features & FW_CFG_FEATURE_DMA) == 0) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: features 0x%x: the device has no DMA interface", gCfg.Features);
    return RES_FAIL;
  }
  const uint32_t High = ZelHwRead32(Register(FW_CFG_DMA_HIGH));
  const uint32_t Low = ZelHwRead32(Register(FW_CFG_DMA_LOW));
  if (High != FW_CFG_DMA_SIGNATURE_HIGH || Low != FW_CFG_DMA_SIGNATURE_LOW) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: features 0x%x claim DMA, but the DMA register reads 0x%08x%08x, not "
             "\"QEMU CFG\"",
             gCfg.Features, Swap32(High), Swap32(Low));
    return RES_FAIL;
  }
  if (ZelHwDmaAlloc(Funcs(), sizeof(FwCfgDmaDescriptor), 0, &gCfg.Descriptor) != RES_OK) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: no memory for the DMA descriptor");
    return RES_FAIL;
  }
  return ReadDirectory();
}

static ZelSysResult ZELSYS_API FwCfgInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  /* The promise of a time-out: the device may still write the buffers
   * kept for that transfer, so it is never used for DMA again, and those
   * buffers are never reused or overwritten. */
  if (gCfg.DmaBroken) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR,
             "fw_cfg: DMA is off after a transfer that did not complete; the device is not "
             "started again");
    return RES_FAIL;
  }
  const ZelSysResult Result = StartDevice();
  if (Result != RES_OK) {
    return Result; /* the framework undoes the attach: DeInit releases */
  }
  gCfg.Started = 1;
  ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_HW_LOG_PROGRESS,
           "fw_cfg: \"QEMU\" at 0x%llx, features 0x%x (DMA), %u files; DMA buffers on %u-byte "
           "lines",
           gCfg.Resources.Base, gCfg.Features, gCfg.FileCount, ZelHwCacheLine());
  return RES_OK;
}

/* Also runs right after a failed Init. */
static ZelSysResult ZELSYS_API FwCfgDeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  ReleaseBuffers();
  gCfg.Started = 0;
  gCfg.FileCount = 0;
  return RES_OK;
}

static ZelSysResult ZELSYS_API FwCfgDetach(DeviceHandle *Handle) {
  FwCfgClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --gCfg.Context.RefCount;
  return RES_OK;
}

static ZelSysResult ZELSYS_API FwCfgInfoOp(DeviceHandle *Handle, void *Record,
                                           uint32_t RecordSize) {
  if (ClientOf(Handle) == NULL || Record == NULL || RecordSize < sizeof(FwCfgInfo)) {
    return RES_FAIL;
  }
  FwCfgInfo *Info = (FwCfgInfo *)Record;
  Info->DeviceId = ZELSYS_DEVICE_FW_CFG;
  Info->Version = FW_CFG_VERSION;
  Info->Base = gCfg.Resources.Base;
  Info->Size = (uint32_t)gCfg.Resources.Size;
  Info->Features = gCfg.Features;
  Info->FileCount = gCfg.FileCount;
  Info->RefCount = gCfg.Context.RefCount;
  Info->DmaLine = ZelHwCacheLine();
  return RES_OK;
}

static const FwCfgOps kFwCfgOps = {
    {NULL, FwCfgDetach, FwCfgInit, FwCfgDeInit, NULL, NULL, FwCfgInfoOp},
    FwCfgFindFile,
    FwCfgReadDma,
    FwCfgReadBytes,
};

static ZelSysResult ZELSYS_API FwCfgCreate(const char *Name, uint32_t DeviceId,
                                           DeviceHandle **HandleOut) {
  if (Name != NULL || DeviceId != ZELSYS_DEVICE_FW_CFG) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < FW_CFG_CLIENTS; ++Index) {
    FwCfgClient *Client = &gCfg.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kFwCfgOps.Device;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gCfg.Context;
      ++gCfg.Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  ZelHwLog(Funcs(), ZELSYS_DEVICE_FW_CFG, ZELSYS_LOG_ERROR, "fw_cfg: no room for another client");
  return RES_FAIL;
}

/* ZelSys keeps pointers to these lists. */
static const uint32_t kFwCfgIds[] = {ZELSYS_DEVICE_FW_CFG};
static const DriverInfo kFwCfgDriver = {FwCfgCreate, 1, 0, kFwCfgIds};
static const DriverInfo *const kDrivers[] = {&kFwCfgDriver};
static const DriverInfoList kDriverList = {1, 0, kDrivers};

EFI_STATUS EFIAPI FwCfgDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  ZelHwFillBytes(&gCfg, 0, sizeof gCfg);
  ZelHwFillBytes(&gModule, 0, sizeof gModule);
  gModule.Drivers = &kDriverList;
  gModule.Name = "fw_cfg";
  return ZelHwModuleStart(&gModule, SystemTable);
}
