/*
 * The QEMU client's platform side: the library loader and the hand-off-block list that names it.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Library loader and the hand-off-block list                          */
/* ------------------------------------------------------------------ */

static int gLookups;

static EFI_STATUS EFIAPI LoaderLookupLibrary(const char *Name, uint32_t Flags, void **Interface) {
  (void)Flags;
  ++gLookups;
  if (Name != NULL && TextEqual(Name, "SerialPort Lib")) {
    *Interface = &gSerialPort;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

static LibraryLoader gLoader = {0, 0, LoaderLookupLibrary};

int LibraryLookups(void) { return gLookups; }

static int SameGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  const uint8_t *A = (const uint8_t *)First;
  const uint8_t *B = (const uint8_t *)Second;
  for (size_t Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) {
      return 0;
    }
  }
  return 1;
}

/* Installs a copy of the firmware's hand-off-block list with the
 * library-loader block added before its end. */
EFI_STATUS InstallHobListWithLoader(QemuClient *Client) {
  static const EFI_GUID HobListGuid = HOB_LIST_GUID_INIT;
  static const EFI_GUID LoaderGuid = LIBRARY_LOADER_HOB_GUID_INIT;
  const EFI_SYSTEM_TABLE *System = Client->SystemTable;
  const uint8_t *Original = NULL;
  for (uint64_t Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (SameGuid(&System->ConfigurationTable[Index].VendorGuid, &HobListGuid)) {
      Original = (const uint8_t *)System->ConfigurationTable[Index].VendorTable;
    }
  }
  if (Original == NULL) {
    return EFI_NOT_FOUND;
  }
  size_t Length = 0;
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)(Original + Length);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Length > (64u << 20)) {
      return EFI_LOAD_ERROR;
    }
    Length += Hob->HobLength;
  }
  const size_t LoaderHobSize = sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t);
  uint8_t *Copy = NULL;
  EFI_STATUS Status = Client->BootServices->AllocatePool(
      EfiBootServicesData, Length + LoaderHobSize + sizeof(EFI_HOB_GENERIC_HEADER), (void **)&Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (size_t Index = 0; Index < Length; ++Index) {
    Copy[Index] = Original[Index];
  }
  EFI_HOB_GUID_TYPE *Loader = (EFI_HOB_GUID_TYPE *)(Copy + Length);
  Loader->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Loader->Header.HobLength = (uint16_t)LoaderHobSize;
  Loader->Header.Reserved = 0;
  Loader->Name = LoaderGuid;
  *(uint64_t *)(Loader + 1) = (uint64_t)(uintptr_t)&gLoader;
  EFI_HOB_GENERIC_HEADER *End = (EFI_HOB_GENERIC_HEADER *)(Copy + Length + LoaderHobSize);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  return Client->BootServices->InstallConfigurationTable(&HobListGuid, Copy);
}
