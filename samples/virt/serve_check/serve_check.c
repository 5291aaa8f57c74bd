/*
 * ServeCheck.efi: a consumer of what our drivers publish for the firmware,
 * as the firmware's own users are: it knows nothing of ZelSys, only the
 * UEFI protocols. A driver image started after the drivers; its entry
 * asks to be told when a random-number protocol or a file system appears,
 * and then:
 *
 *   entropy   finds the random-number protocols by GUID (LocateHandleBuffer,
 *             then LocateProtocol, as an OS loader does), takes the one on
 *             a handle named by a memory-mapped device-path node (ours),
 *             lists its algorithms and asks for bytes by default and by an
 *             algorithm it does not offer:
 *               serve: rng handles <n> raw <0|1> other <status> bytes <hex>
 *   disk      finds the file system whose device path begins with the
 *             device path of a block I/O handle named by a memory-mapped
 *             node alone (our disk), reads \known.bin through the
 *             firmware's file system and prints its size and digest:
 *               serve: file known.bin <size> <fnv1a>
 *
 * Each line starts with "serve: "; a step that fails prints
 * "serve: FAILED <what> <status>". The check after the run compares the
 * figures with QEMU's files.
 */
#include <stdint.h>

#include "zelsys/uefi_block_io.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/uefi_file.h"
#include "zelsys/uefi_rng.h"

EFI_STATUS EFIAPI ServeCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#define RNG_BYTES 32u
#define MAX_FILE_BYTES (1u << 20)
#define MEMMAP_NODE_BYTES 24u

static const EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID_INIT;
static const EFI_GUID kRawAlgorithm = EFI_RNG_ALGORITHM_RAW_INIT;
static const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
static const EFI_GUID kFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
static const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;

static EFI_SYSTEM_TABLE *gSystem;
static EFI_BOOT_SERVICES *gBoot;
static void *gRngRegistration;
static void *gFileSystemRegistration;
static int gRngDone;
static int gFileDone;

/* ---- Lines ---- */

typedef struct Text {
  CHAR16 Wide[256];
  uint32_t Used;
} Text;

static void Add(Text *T, const char *Part) {
  while (*Part != 0 && T->Used + 3 < sizeof T->Wide / sizeof T->Wide[0]) {
    T->Wide[T->Used++] = (CHAR16)(uint8_t)*Part++;
  }
}

static void AddHex(Text *T, uint64_t Value, uint32_t MinDigits) {
  static const char kDigits[] = "0123456789abcdef";
  char Digits[17];
  uint32_t Count = 0;
  do {
    Digits[Count++] = kDigits[Value & 15u];
    Value >>= 4;
  } while (Value != 0 || Count < MinDigits);
  while (Count > 0 && T->Used + 3 < sizeof T->Wide / sizeof T->Wide[0]) {
    T->Wide[T->Used++] = (CHAR16)Digits[--Count];
  }
}

static void AddDec(Text *T, uint64_t Value) {
  char Digits[21];
  uint32_t Count = 0;
  do {
    Digits[Count++] = (char)('0' + Value % 10u);
    Value /= 10u;
  } while (Value != 0);
  while (Count > 0 && T->Used + 3 < sizeof T->Wide / sizeof T->Wide[0]) {
    T->Wide[T->Used++] = (CHAR16)Digits[--Count];
  }
}

static void Print(Text *T) {
  T->Wide[T->Used++] = '\r';
  T->Wide[T->Used++] = '\n';
  T->Wide[T->Used] = 0;
  gSystem->ConOut->OutputString(gSystem->ConOut, T->Wide);
}

static void Failed(const char *What, EFI_STATUS Status) {
  Text T = {{0}, 0};
  Add(&T, "serve: FAILED ");
  Add(&T, What);
  Add(&T, " ");
  AddHex(&T, Status, 1);
  Print(&T);
}

/* ---- Device paths ---- */

static int SameBytes(const void *A, const void *B, uint32_t Length) {
  const uint8_t *X = (const uint8_t *)A;
  const uint8_t *Y = (const uint8_t *)B;
  for (uint32_t Index = 0; Index < Length; ++Index) {
    if (X[Index] != Y[Index]) {
      return 0;
    }
  }
  return 1;
}

static const uint8_t *PathOf(EFI_HANDLE Handle) {
  void *Path = NULL;
  return EFI_ERROR(gBoot->HandleProtocol(Handle, &kDevicePathGuid, &Path)) ? NULL
                                                                           : (const uint8_t *)Path;
}

/* 1 when Path starts with a memory-mapped node (type 1, subtype 3). */
static int StartsWithWindow(const uint8_t *Path) {
  return Path != NULL && Path[0] == EFI_HARDWARE_DEVICE_PATH && Path[1] == EFI_HW_MEMMAP_DP &&
         Path[2] == MEMMAP_NODE_BYTES && Path[3] == 0;
}

/* ---- Entropy ---- */

static void CheckRng(void) {
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  if (EFI_ERROR(
          gBoot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kRngGuid, NULL, &Count, &Handles))) {
    return;
  }
  EFI_RNG_PROTOCOL *Rng = NULL;
  for (uint64_t Index = 0; Index < Count && Rng == NULL; ++Index) {
    void *Interface = NULL;
    if (StartsWithWindow(PathOf(Handles[Index])) &&
        !EFI_ERROR(gBoot->HandleProtocol(Handles[Index], &kRngGuid, &Interface))) {
      Rng = (EFI_RNG_PROTOCOL *)Interface;
    }
  }
  (void)gBoot->FreePool(Handles);
  if (Rng == NULL || gRngDone) {
    return;
  }
  gRngDone = 1;
  void *First = NULL;
  EFI_STATUS Status = gBoot->LocateProtocol(&kRngGuid, NULL, &First);
  if (EFI_ERROR(Status)) {
    Failed("rng-locate", Status);
    return;
  }
  EFI_RNG_ALGORITHM List[4];
  uint64_t Size = 0;
  Status = Rng->GetInfo(Rng, &Size, List);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_RNG_ALGORITHM) || Size > sizeof List) {
    Failed("rng-info-size", Status);
    return;
  }
  Status = Rng->GetInfo(Rng, &Size, List);
  if (EFI_ERROR(Status)) {
    Failed("rng-info", Status);
    return;
  }
  int Raw = 0;
  for (uint64_t Index = 0; Index < Size / sizeof(EFI_RNG_ALGORITHM); ++Index) {
    Raw |= SameBytes(&List[Index], &kRawAlgorithm, sizeof kRawAlgorithm);
  }
  uint8_t Bytes[RNG_BYTES];
  const EFI_GUID Other = {0x0A0B0C0Du, 0x1111u, 0x2222u, {3, 3, 4, 4, 5, 5, 6, 6}};
  const EFI_STATUS OtherStatus = Rng->GetRNG(Rng, &Other, sizeof Bytes, Bytes);
  Status = Rng->GetRNG(Rng, NULL, sizeof Bytes, Bytes);
  if (EFI_ERROR(Status)) {
    Failed("rng-get", Status);
    return;
  }
  Text T = {{0}, 0};
  Add(&T, "serve: rng handles ");
  AddDec(&T, Count);
  Add(&T, " raw ");
  AddDec(&T, (uint64_t)Raw);
  Add(&T, " other ");
  AddHex(&T, OtherStatus, 1);
  Add(&T, " bytes ");
  for (uint32_t Index = 0; Index < sizeof Bytes; ++Index) {
    AddHex(&T, Bytes[Index], 2);
  }
  Print(&T);
}

/* ---- The disk's file ---- */

/* The device path of our disk: a block I/O handle named by one
 * memory-mapped node and the end node; null when there is none. */
static const uint8_t *OurDiskPath(void) {
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  const uint8_t *Found = NULL;
  if (EFI_ERROR(gBoot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kBlockIoGuid, NULL, &Count,
                                          &Handles))) {
    return NULL;
  }
  for (uint64_t Index = 0; Index < Count && Found == NULL; ++Index) {
    const uint8_t *Path = PathOf(Handles[Index]);
    if (StartsWithWindow(Path) && Path[MEMMAP_NODE_BYTES] == EFI_END_DEVICE_PATH_TYPE) {
      Found = Path;
    }
  }
  (void)gBoot->FreePool(Handles);
  return Found;
}

static uint32_t Fnv1a(const uint8_t *Bytes, uint64_t Length) {
  uint32_t Hash = 2166136261u;
  for (uint64_t Index = 0; Index < Length; ++Index) {
    Hash = (Hash ^ Bytes[Index]) * 16777619u;
  }
  return Hash;
}

static void ReadKnownFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume) {
  static const CHAR16 kName[] = {'\\', 'k', 'n', 'o', 'w', 'n', '.', 'b', 'i', 'n', 0};
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    Failed("file-volume", Status);
    return;
  }
  Status = Root->Open(Root, &File, kName, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    (void)Root->Close(Root);
    Failed("file-open", Status);
    return;
  }
  uint8_t *Buffer = NULL;
  Status = gBoot->AllocatePool(EfiBootServicesData, MAX_FILE_BYTES, (void **)&Buffer);
  uint64_t Size = MAX_FILE_BYTES;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Size, Buffer);
  }
  if (EFI_ERROR(Status)) {
    Failed("file-read", Status);
  } else {
    Text T = {{0}, 0};
    Add(&T, "serve: file known.bin ");
    AddDec(&T, Size);
    Add(&T, " ");
    AddHex(&T, Fnv1a(Buffer, Size), 8);
    Print(&T);
  }
  if (Buffer != NULL) {
    (void)gBoot->FreePool(Buffer);
  }
  (void)File->Close(File);
  (void)Root->Close(Root);
}

static void CheckFileSystems(void) {
  const uint8_t *Disk = OurDiskPath();
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  if (Disk == NULL || gFileDone ||
      EFI_ERROR(gBoot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kFileSystemGuid, NULL, &Count,
                                          &Handles))) {
    return;
  }
  for (uint64_t Index = 0; Index < Count && !gFileDone; ++Index) {
    const uint8_t *Path = PathOf(Handles[Index]);
    void *Volume = NULL;
    if (Path != NULL && SameBytes(Path, Disk, MEMMAP_NODE_BYTES) &&
        !EFI_ERROR(gBoot->HandleProtocol(Handles[Index], &kFileSystemGuid, &Volume))) {
      gFileDone = 1;
      ReadKnownFile((EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)Volume);
    }
  }
  (void)gBoot->FreePool(Handles);
}

/* ---- Entry ---- */

static void EFIAPI OnRng(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
  CheckRng();
}

static void EFIAPI OnFileSystem(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
  CheckFileSystems();
}

EFI_STATUS EFIAPI ServeCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  gSystem = SystemTable;
  gBoot = SystemTable->BootServices;
  EFI_EVENT RngEvent = NULL;
  EFI_EVENT FileSystemEvent = NULL;
  EFI_STATUS Status = gBoot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnRng, NULL, &RngEvent);
  if (!EFI_ERROR(Status)) {
    Status = gBoot->RegisterProtocolNotify(&kRngGuid, RngEvent, &gRngRegistration);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        gBoot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFileSystem, NULL, &FileSystemEvent);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        gBoot->RegisterProtocolNotify(&kFileSystemGuid, FileSystemEvent, &gFileSystemRegistration);
  }
  if (EFI_ERROR(Status)) {
    Failed("notify", Status);
    return Status;
  }
  /* What is there already (a disk published before this image ran). */
  CheckRng();
  CheckFileSystems();
  return EFI_SUCCESS;
}
