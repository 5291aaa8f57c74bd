/*
 * BlkBench.efi: read throughput of every virtio-mmio disk through the
 * firmware's block I/O protocol, side by side in one boot.
 *
 * A UEFI application of its own (nothing of ZelSys in it). It finds each
 * handle with the block I/O protocol whose device path is one node for a
 * memory-mapped transport and the end node (a whole disk, not a
 * partition):
 *   - the firmware's own virtio driver: a hardware vendor node with the
 *     virtio-mmio GUID and the transport's base ("firmware");
 *   - a driver that names its register window: a memory-mapped node
 *     (type 1, subtype 3) starting at the transport's base ("window").
 * Then, for 4 KiB and 64 KiB requests, REPS passes over the first MIB MiB
 * of each disk, the disks taken in turn within a pass (first one first,
 * then the other first, so neither always reads after the other), each
 * pass timed on the generic counter (CNTPCT_EL0 at CNTFRQ_EL0). After
 * each pass a 64-bit FNV-1a digest of the bytes read; every disk's digest
 * must be the same in every pass.
 *
 * Its load options (zelsys-run --options) may say "mib=N reps=R" (default
 * 2 and 5). It writes one line per fact, which tools/blk_bench.py reads:
 *   BLKBENCH counter <frequency>
 *   BLKBENCH disk <base> <firmware|window> <block size> <blocks>
 *   BLKBENCH pass <request bytes> <rep> <base> <ticks> <digest>
 *   BLKBENCH agree <yes|no>
 * and returns EFI_SUCCESS only when at least two disks were read and
 * their bytes agree.
 */
#include <stddef.h>
#include <stdint.h>

#include "zelsys/uefi_block_io.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/uefi_file.h"

EFI_STATUS EFIAPI BlkBenchMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* ------------------------------------------------------------------ */
/* The protocols it reads                                              */
/* ------------------------------------------------------------------ */

static const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
static const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
/* The firmware's node for a virtio-mmio transport. */
static const EFI_GUID kVirtioMmioGuid = {
    0x837DCA9Eu, 0xE874u, 0x4D82u, {0xB2, 0x9A, 0x23, 0xFE, 0x0E, 0x23, 0xD1, 0xE2}};

/* ------------------------------------------------------------------ */
/* Output                                                              */
/* ------------------------------------------------------------------ */

static EFI_SYSTEM_TABLE *gSystem;
static EFI_BOOT_SERVICES *gBoot;

typedef struct Text {
  CHAR16 Buffer[160];
  uint32_t Used;
} Text;

static void Add(Text *T, const char *S) {
  while (*S != '\0' && T->Used + 3 < sizeof T->Buffer / sizeof T->Buffer[0]) {
    T->Buffer[T->Used++] = (CHAR16)*S++;
  }
}

static void AddNumber(Text *T, uint64_t Value, unsigned Base) {
  char Digits[24];
  int Count = 0;
  do {
    Digits[Count++] = "0123456789abcdef"[Value % Base];
    Value /= Base;
  } while (Value != 0);
  if (Base == 16) {
    Add(T, "0x");
  }
  char One[2] = {0, 0};
  while (Count > 0) {
    One[0] = Digits[--Count];
    Add(T, One);
  }
}

static void Put(Text *T) {
  T->Buffer[T->Used++] = '\r';
  T->Buffer[T->Used++] = '\n';
  T->Buffer[T->Used] = 0;
  gSystem->ConOut->OutputString(gSystem->ConOut, T->Buffer);
  T->Used = 0;
}

static void Say(const char *S) {
  Text T = {{0}, 0};
  Add(&T, "BLKBENCH ");
  Add(&T, S);
  Put(&T);
}

/* ------------------------------------------------------------------ */
/* The counter                                                         */
/* ------------------------------------------------------------------ */

static uint64_t Ticks(void) {
  uint64_t Value;
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

static uint64_t Frequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

/* ------------------------------------------------------------------ */
/* The disks                                                           */
/* ------------------------------------------------------------------ */

#define MAX_DISKS 8u

typedef struct Disk {
  EFI_BLOCK_IO_PROTOCOL *Io;
  uint64_t Base;
  const char *Kind;
} Disk;

static int SameGuid(const uint8_t *Bytes, const EFI_GUID *Guid) {
  const uint8_t *Other = (const uint8_t *)Guid;
  for (uint32_t Index = 0; Index < sizeof *Guid; ++Index) {
    if (Bytes[Index] != Other[Index]) {
      return 0;
    }
  }
  return 1;
}

static uint64_t Le64(const uint8_t *Bytes) {
  uint64_t Value = 0;
  for (int Index = 7; Index >= 0; --Index) {
    Value = Value << 8 | Bytes[Index];
  }
  return Value;
}

/* The transport of a whole disk's path, with the kind of its node; 0 when
 * the path is another one. */
static uint64_t TransportOf(const uint8_t *Path, const char **Kind) {
  const uint32_t Length = (uint32_t)(Path[2] | Path[3] << 8);
  const uint8_t *End = Path + Length;
  if (Length < 4 || End[0] != EFI_END_DEVICE_PATH_TYPE ||
      End[1] != EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE || Path[0] != EFI_HARDWARE_DEVICE_PATH) {
    return 0;
  }
  if (Path[1] == EFI_HW_VENDOR_DP && Length == 28 && SameGuid(Path + 4, &kVirtioMmioGuid)) {
    *Kind = "firmware";
    return Le64(Path + 20);
  }
  if (Path[1] == EFI_HW_MEMMAP_DP && Length == sizeof(EFI_MEMMAP_DEVICE_PATH)) {
    *Kind = "window";
    return Le64(Path + 8);
  }
  return 0;
}

static uint32_t FindDisks(Disk *Disks) {
  uint64_t Count = 0;
  EFI_HANDLE *Handles = NULL;
  uint32_t Found = 0;
  if (EFI_ERROR(gBoot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kBlockIoGuid, NULL, &Count,
                                          &Handles))) {
    return 0;
  }
  for (uint64_t Index = 0; Index < Count && Found < MAX_DISKS; ++Index) {
    void *Path = NULL;
    EFI_BLOCK_IO_PROTOCOL *Io = NULL;
    const char *Kind = NULL;
    if (EFI_ERROR(gBoot->HandleProtocol(Handles[Index], &kDevicePathGuid, &Path)) ||
        EFI_ERROR(gBoot->HandleProtocol(Handles[Index], &kBlockIoGuid, (void **)&Io)) ||
        Io == NULL || Io->Media == NULL || !Io->Media->MediaPresent ||
        Io->Media->LogicalPartition) {
      continue;
    }
    const uint64_t Base = TransportOf((const uint8_t *)Path, &Kind);
    if (Base == 0) {
      continue;
    }
    uint32_t At = Found++;
    while (At > 0 && Disks[At - 1].Base > Base) { /* by base address */
      Disks[At] = Disks[At - 1];
      --At;
    }
    Disks[At] = (Disk){Io, Base, Kind};
  }
  gBoot->FreePool(Handles);
  return Found;
}

/* ------------------------------------------------------------------ */
/* The passes                                                          */
/* ------------------------------------------------------------------ */

static uint64_t Digest(const uint8_t *Bytes, uint64_t Size) {
  uint64_t Hash = 0xCBF29CE484222325ull;
  for (uint64_t Index = 0; Index < Size; ++Index) {
    Hash = (Hash ^ Bytes[Index]) * 0x100000001B3ull;
  }
  return Hash;
}

/* Reads Size bytes from the start of the disk in Request-byte requests;
 * the ticks it took, or 0 on an error (said). */
static uint64_t Pass(const Disk *D, uint8_t *Buffer, uint64_t Size, uint32_t Request) {
  const uint32_t BlockSize = D->Io->Media->BlockSize;
  const uint64_t Start = Ticks();
  for (uint64_t Offset = 0; Offset < Size; Offset += Request) {
    const EFI_STATUS Status = D->Io->ReadBlocks(D->Io, D->Io->Media->MediaId, Offset / BlockSize,
                                                Request, Buffer + Offset);
    if (EFI_ERROR(Status)) {
      Text T = {{0}, 0};
      Add(&T, "BLKBENCH error ");
      AddNumber(&T, D->Base, 16);
      Add(&T, " read at ");
      AddNumber(&T, Offset, 10);
      Add(&T, ": status ");
      AddNumber(&T, Status, 16);
      Put(&T);
      return 0;
    }
  }
  const uint64_t Took = Ticks() - Start;
  return Took == 0 ? 1 : Took;
}

/* The number after Key ("mib=") where Text starts with it, else Keep. */
static uint64_t Setting(const char *Text, const char *Key, uint64_t Keep) {
  uint32_t Index = 0;
  for (; Key[Index] != '\0'; ++Index) {
    if (Text[Index] != Key[Index]) {
      return Keep;
    }
  }
  uint64_t Value = 0;
  if (Text[Index] < '0' || Text[Index] > '9') {
    return 0; /* refused by the range check */
  }
  for (; Text[Index] >= '0' && Text[Index] <= '9' && Value < 100000; ++Index) {
    Value = Value * 10 + (uint64_t)(Text[Index] - '0');
  }
  return Value;
}

/* "mib=N reps=R" from the image's load options (UTF-16 text). */
static void ReadOptions(EFI_HANDLE ImageHandle, uint64_t *Mib, uint64_t *Reps) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  char Options[128];
  uint32_t Used = 0;
  if (EFI_ERROR(gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Loaded)) ||
      Loaded == NULL || Loaded->LoadOptions == NULL) {
    return;
  }
  const uint8_t *Bytes = (const uint8_t *)Loaded->LoadOptions;
  for (uint32_t Index = 0; Index < Loaded->LoadOptionsSize / 2 && Used + 1 < sizeof Options;
       ++Index) {
    if (Bytes[2 * Index] == 0 && Bytes[2 * Index + 1] == 0) {
      break;
    }
    Options[Used++] = Bytes[2 * Index + 1] == 0 ? (char)Bytes[2 * Index] : '?';
  }
  Options[Used] = '\0';
  for (uint32_t Index = 0; Index < Used; ++Index) {
    if (Index == 0 || Options[Index - 1] == ' ') {
      *Mib = Setting(Options + Index, "mib=", *Mib);
      *Reps = Setting(Options + Index, "reps=", *Reps);
    }
  }
}

EFI_STATUS EFIAPI BlkBenchMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const uint32_t Requests[] = {4096, 65536};
  gSystem = SystemTable;
  gBoot = SystemTable->BootServices;
  uint64_t Mib = 2;
  uint64_t Reps = 5;
  ReadOptions(ImageHandle, &Mib, &Reps);
  if (Mib == 0 || Mib > 256 || Reps == 0 || Reps > 100) {
    Say("error options: mib is 1 to 256, reps 1 to 100");
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t Size = Mib << 20;

  Text T = {{0}, 0};
  Add(&T, "BLKBENCH counter ");
  AddNumber(&T, Frequency(), 10);
  Put(&T);
  Disk Disks[MAX_DISKS];
  const uint32_t Count = FindDisks(Disks);
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Add(&T, "BLKBENCH disk ");
    AddNumber(&T, Disks[Index].Base, 16);
    Add(&T, " ");
    Add(&T, Disks[Index].Kind);
    Add(&T, " ");
    AddNumber(&T, Disks[Index].Io->Media->BlockSize, 10);
    Add(&T, " ");
    AddNumber(&T, Disks[Index].Io->Media->LastBlock + 1, 10);
    Put(&T);
  }
  if (Count < 2) {
    Say("error fewer than two disks");
    return EFI_NOT_FOUND;
  }
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const EFI_BLOCK_IO_MEDIA *Media = Disks[Index].Io->Media;
    if (Media->BlockSize == 0 || 4096 % Media->BlockSize != 0 ||
        (Media->LastBlock + 1) * Media->BlockSize < Size) {
      Say("error a disk is smaller than the read, or its block size does not divide 4096");
      return EFI_BAD_BUFFER_SIZE;
    }
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (EFI_ERROR(
          gBoot->AllocatePages(EfiAllocateAnyPages, EfiBootServicesData, Size / 4096, &Memory))) {
    Say("error no memory for the buffer");
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *Buffer = (uint8_t *)(uintptr_t)Memory;
  int Agree = 1;
  int Failed = 0;
  uint64_t First = 0;
  for (uint32_t Pick = 0; Pick < sizeof Requests / sizeof Requests[0]; ++Pick) {
    for (uint64_t Rep = 0; Rep < Reps && !Failed; ++Rep) {
      for (uint32_t Turn = 0; Turn < Count && !Failed; ++Turn) {
        /* Odd passes start with the last disk. */
        const Disk *D = &Disks[Rep % 2 == 0 ? Turn : Count - 1 - Turn];
        const uint64_t Took = Pass(D, Buffer, Size, Requests[Pick]);
        if (Took == 0) {
          Failed = 1;
          break;
        }
        const uint64_t Hash = Digest(Buffer, Size);
        if (First == 0) {
          First = Hash;
        }
        Agree &= Hash == First;
        Add(&T, "BLKBENCH pass ");
        AddNumber(&T, Requests[Pick], 10);
        Add(&T, " ");
        AddNumber(&T, Rep, 10);
        Add(&T, " ");
        AddNumber(&T, D->Base, 16);
        Add(&T, " ");
        AddNumber(&T, Took, 10);
        Add(&T, " ");
        AddNumber(&T, Hash, 16);
        Put(&T);
      }
    }
  }
  gBoot->FreePages(Memory, Size / 4096);
  Say(Agree && !Failed ? "agree yes" : "agree no");
  return Agree && !Failed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
