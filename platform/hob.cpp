#include "platform/hob.h"

#include "platform/assert.h"
#include "platform/base.h"
#include "platform/uefi_lib.h"

const void *GetHobList() {
  ZELSYS_ASSERT_TEXT(mHobList != nullptr, "mHobList != ((void *) 0)");
  return mHobList;
}

const EFI_HOB_GUID_TYPE *GetNextGuidHob(const EFI_GUID *Guid, const void *HobStart) {
  const auto *Cursor = static_cast<const uint8_t *>(HobStart);
  if (Cursor == nullptr) {
    return nullptr;
  }
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Cursor);
      if (CompareGuid(&GuidHob->Name, Guid)) {
        return GuidHob;
      }
    }
    if (Header->HobLength == 0) {
      // A block of length 0 would never end the walk.
      return nullptr;
    }
    Cursor += Header->HobLength;
  }
}

const void *GetGuidHobData(const EFI_GUID *Guid, const void *HobStart, size_t DataSize) {
  const EFI_HOB_GUID_TYPE *Hob = GetNextGuidHob(Guid, HobStart);
  while (Hob != nullptr) {
    if (Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE) >= DataSize) {
      return Hob + 1;
    }
    // A named block is at least a GUID header long, so the walk moves on.
    Hob = GetNextGuidHob(Guid, reinterpret_cast<const uint8_t *>(Hob) + Hob->Header.HobLength);
  }
  return nullptr;
}
