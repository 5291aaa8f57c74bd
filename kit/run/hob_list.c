/*
 * A copy of the firmware's hand-off-block list with one block added
 * (hob_list.h).
 */
#include "hob_list.h"

static int SameGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  const uint8_t *A = (const uint8_t *)First;
  const uint8_t *B = (const uint8_t *)Second;
  for (uint32_t Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) {
      return 0;
    }
  }
  return 1;
}

EFI_STATUS InstallHobListWithBlock(const EFI_SYSTEM_TABLE *System, const EFI_GUID *Name,
                                   uint64_t Value) {
  static const EFI_GUID HobListGuid = HOB_LIST_GUID_INIT;
  const uint8_t *Original = NULL;
  /* The scan does not stop at a match, so if several entries carry the GUID the last one is used. */
  for (uint64_t Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (SameGuid(&System->ConfigurationTable[Index].VendorGuid, &HobListGuid)) {
      Original = (const uint8_t *)System->ConfigurationTable[Index].VendorTable;
    }
  }
  if (Original == NULL) {
    return EFI_NOT_FOUND;
  }
  /* Length grows to the byte offset of the end block, so it counts every block before the end
     block but not the end block itself. */
  uint64_t Length = 0;
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)(Original + Length);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    /* A length below the header size, zero above all, could keep the walk from advancing; the
       offset limit stops a list that has no end block. */
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Length > (64u << 20)) {
      return EFI_LOAD_ERROR;
    }
    Length += Hob->HobLength;
  }
  /* A 24-byte GUID header plus the 8-byte value gives 32. With Length 256, the new block sits at
     256, the new end block at 288, and 296 bytes are allocated. */
  const uint64_t BlockSize = sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t);
  uint8_t *Copy = NULL;
  EFI_STATUS Status = System->BootServices->AllocatePool(
      EfiBootServicesData, Length + BlockSize + sizeof(EFI_HOB_GENERIC_HEADER), (void **)&Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (uint64_t Index = 0; Index < Length; ++Index) {
    Copy[Index] = Original[Index];
  }
  EFI_HOB_GUID_TYPE *Block = (EFI_HOB_GUID_TYPE *)(Copy + Length);
  Block->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Block->Header.HobLength = (uint16_t)BlockSize;
  Block->Header.Reserved = 0;
  Block->Name = *Name;
  *(uint64_t *)(Block + 1) = Value;
  EFI_HOB_GENERIC_HEADER *End = (EFI_HOB_GENERIC_HEADER *)(Copy + Length + BlockSize);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  /* Installing under a GUID already in the table replaces that entry's pointer, so Copy must stay
     allocated afterwards. */
  return System->BootServices->InstallConfigurationTable(&HobListGuid, Copy);
}
