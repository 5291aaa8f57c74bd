#include "platform/hob.h"

#include "platform/assert.h"
#include "platform/base.h"
#include "platform/uefi_lib.h"

namespace {

// Blocks are read through copies of their fields: a malformed list (a
// length that is not a multiple of 8) can place a block at any address.
EFI_HOB_GENERIC_HEADER HeaderAt(const uint8_t *Block) {
  EFI_HOB_GENERIC_HEADER Header;
  CopyMem(&Header, Block, sizeof Header);
  return Header;
}

bool NamedBy(const uint8_t *Block, const EFI_GUID *Guid) {
  EFI_GUID Name;
  CopyMem(&Name, Block + offsetof(EFI_HOB_GUID_TYPE, Name), sizeof Name);
  return CompareGuid(&Name, Guid);
}

}  // namespace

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
    const EFI_HOB_GENERIC_HEADER Header = HeaderAt(Cursor);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) && NamedBy(Cursor, Guid)) {
      return reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Cursor);
    }
    if (Header.HobLength == 0) {
      // A block of length 0 would never end the walk.
      return nullptr;
    }
    Cursor += Header.HobLength;
  }
}

const void *GetGuidHobData(const EFI_GUID *Guid, const void *HobStart, size_t DataSize) {
  const auto *Block = reinterpret_cast<const uint8_t *>(GetNextGuidHob(Guid, HobStart));
  while (Block != nullptr) {
    const uint16_t Length = HeaderAt(Block).HobLength;
    if (Length - sizeof(EFI_HOB_GUID_TYPE) >= DataSize) {
      return Block + sizeof(EFI_HOB_GUID_TYPE);
    }
    // A named block is at least a GUID header long, so the walk moves on.
    Block = reinterpret_cast<const uint8_t *>(GetNextGuidHob(Guid, Block + Length));
  }
  return nullptr;
}
