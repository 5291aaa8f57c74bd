#include "shared/context_area.h"

#include "common/copy.h"
#include "diag/debug.h"
#include "platform/base.h"
#include "platform/cpu.h"
#include "platform/uefi_lib.h"

namespace {

const EFI_GUID kSharedMemoryProtocolGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;

// Set by the first SharedAreaInit and never cleared: the area is attempted
// once in the driver's life.
bool mInitialised = false;
// The area inside the item; null while the item has not been obtained.
uint8_t *mArea = nullptr;

// Header words sit at multiples of 4 from a 16-byte aligned header. Other
// processors may change shared memory at any time, so each word is read
// once, through a volatile access, into a local.
uint32_t ReadWord(const uint8_t *Address) {
  return *reinterpret_cast<const volatile uint32_t *>(Address);
}

void WriteWord(uint8_t *Address, uint32_t Value) {
  *reinterpret_cast<volatile uint32_t *>(Address) = Value;
}

volatile uint32_t *LockWord(uint8_t *Area) {
  return reinterpret_cast<volatile uint32_t *>(Area + CONTEXT_LOCK_OFFSET);
}

size_t StoredNameLength(const char *Name) {
  const size_t Length = AsciiStrLen(Name);
  return Length < CONTEXT_NAME_MAX ? Length : CONTEXT_NAME_MAX;
}

// Size, name and word 28 of a header; the lock word is left alone.
void WriteHeaderFields(uint8_t *Header, uint32_t Size, const char *Name) {
  WriteWord(Header + CONTEXT_SIZE_OFFSET, Size);
  FillBytes(Header + CONTEXT_NAME_OFFSET, 0, CONTEXT_NAME_BYTES);
  CopyBounded(Header + CONTEXT_NAME_OFFSET, CONTEXT_NAME_BYTES, Name, StoredNameLength(Name));
  WriteWord(Header + CONTEXT_WORD28_OFFSET, 0);
}

// A size is raised to the next multiple of 16. Kept in 64 bits so that a
// size near 4 GiB never wraps round to a small one.
uint64_t RoundContextSize(uint32_t Size) {
  return (static_cast<uint64_t>(Size) + 15u) & ~static_cast<uint64_t>(15u);
}

// A header the walk may hand out or step over: a multiple of 16, room for
// the header itself, and no further than the end of the area. A chain that
// another party damaged ends at the first header that fails this test.
bool IsSoundContextSize(uint32_t Size, uint32_t Remaining) {
  return Size % 16u == 0 && Size >= CONTEXT_HEADER_SIZE && Size <= Remaining;
}

}  // namespace

int CompareBytes(const void *First, const void *Second, size_t Length) {
  const auto *A = static_cast<const volatile uint8_t *>(First);
  const auto *B = static_cast<const volatile uint8_t *>(Second);
  for (size_t Index = 0; Index < Length; ++Index) {
    const uint8_t ByteA = A[Index];
    const uint8_t ByteB = B[Index];
    if (ByteA != ByteB) {
      return static_cast<int>(ByteA) - static_cast<int>(ByteB);
    }
  }
  return 0;
}

uint8_t *SharedAreaPlace(uint8_t *Item) {
  const auto Misalignment =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Item) % SHARED_AREA_ALIGNMENT);
  if (Misalignment == 0) {
    return Item;
  }
  const uint32_t Distance = SHARED_AREA_ALIGNMENT - Misalignment;
  if (Distance < SHARED_AREA_OFFSET_BYTES) {
    // The offset word would overlap the area's first header: its size and
    // name for the next party, or the lock that another party holds.
    return nullptr;
  }
  // The item itself may sit at any byte, so the offset word is stored a
  // byte at a time, little-endian.
  volatile uint8_t *Word = Item;
  for (uint32_t Index = 0; Index < 4; ++Index) {
    Word[Index] = static_cast<uint8_t>(Distance >> (8 * Index));
  }
  return Item + Distance;
}

int32_t SharedAreaTryLock(uint8_t *Area) {
  return LockWordTryAcquire(LockWord(Area), CONTEXT_LOCK_HELD) ? 0 : -1;
}

void SharedAreaUnlock(uint8_t *Area) { LockWordRelease(LockWord(Area)); }

void WriteContextHeader(uint8_t *Header, uint32_t Size, const char *Name) {
  WriteHeaderFields(Header, Size, Name);
  WriteWord(Header + CONTEXT_LOCK_OFFSET, 0);
}

int32_t SharedAreaSetUp(uint8_t *Area) {
  if (Area == nullptr || SharedAreaTryLock(Area) != 0) {
    return -1;
  }
  if (CompareBytes(Area + CONTEXT_NAME_OFFSET, SHARED_AREA_MARKER, CONTEXT_NAME_MAX) != 0) {
    // Clear everything but the lock word, which stays held until the first
    // header is complete: no other party may see a free lock on a
    // half-written area.
    FillBytes(Area, 0, CONTEXT_LOCK_OFFSET);
    FillBytes(Area + CONTEXT_LOCK_OFFSET + 4, 0, SHARED_AREA_SIZE - CONTEXT_LOCK_OFFSET - 4);
    WriteHeaderFields(Area, CONTEXT_HEADER_SIZE, SHARED_AREA_MARKER);
  }
  SharedAreaUnlock(Area);
  return 0;
}

namespace {

// The walk of the chain behind FindContextSlot. A found context's size, as
// read during the walk, goes to *FoundSize.
uint8_t *WalkChain(uint8_t *Area, const char *Name, uint32_t Size, uint32_t *FoundSize) {
  if (Area == nullptr) {
    return nullptr;
  }
  const size_t NameLength = Name != nullptr ? StoredNameLength(Name) : 0;
  uint8_t *Free = nullptr;
  uint32_t Offset = 0;
  // Every step moves on by at least one header, so each header is visited
  // once and the walk ends inside the area.
  while (Offset < SHARED_AREA_SIZE) {
    const uint32_t Remaining = SHARED_AREA_SIZE - Offset;
    uint8_t *Header = Area + Offset;
    const uint32_t HeaderSize = ReadWord(Header + CONTEXT_SIZE_OFFSET);
    if (HeaderSize == 0) {
      Free = Header;
      break;
    }
    if (!IsSoundContextSize(HeaderSize, Remaining)) {
      break;
    }
    if (Name != nullptr && CompareBytes(Header + CONTEXT_NAME_OFFSET, Name, NameLength) == 0) {
      *FoundSize = HeaderSize;
      return Header;
    }
    Offset += HeaderSize;
  }
  if (Name != nullptr || Free == nullptr) {
    return nullptr;
  }
  const uint32_t Needed = Size < CONTEXT_HEADER_SIZE ? CONTEXT_HEADER_SIZE : Size;
  return Needed <= SHARED_AREA_SIZE - static_cast<uint32_t>(Free - Area) ? Free : nullptr;
}

}  // namespace

uint8_t *FindContextSlot(uint8_t *Area, const char *Name, uint32_t Size) {
  uint32_t FoundSize = 0;
  return WalkChain(Area, Name, Size, &FoundSize);
}

ZelSysResult SharedAreaAllocContext(uint8_t *Area, const char *Name, uint32_t Size,
                                    void **ContextOut) {
  if (Area == nullptr || Name == nullptr) {
    return RES_FAIL;
  }
  const uint64_t Rounded = RoundContextSize(Size);
  if (Rounded < CONTEXT_HEADER_SIZE) {
    // Too small to hold its own header.
    ZELSYS_ERROR("Unable to allocate context\n");
    return RES_FAIL;
  }
  if (SharedAreaTryLock(Area) != 0) {
    return RES_FAIL;
  }
  ZelSysResult Result = RES_FAIL;
  uint32_t StoredSize = 0;
  uint8_t *Header = WalkChain(Area, Name, 0, &StoredSize);
  if (Header != nullptr) {
    if (StoredSize == Rounded) {
      Result = RES_OK;
    } else {
      ZELSYS_ERROR("Previously allocated context size=%d different from expected size=%d\n",
                   static_cast<int>(StoredSize), static_cast<int>(static_cast<uint32_t>(Rounded)));
    }
  } else {
    Header = Rounded <= SHARED_AREA_SIZE
                 ? FindContextSlot(Area, nullptr, static_cast<uint32_t>(Rounded))
                 : nullptr;
    if (Header == nullptr) {
      ZELSYS_ERROR("Unable to allocate context\n");
    } else if (Header == Area) {
      // An area left unchecked at set-up may have an empty chain: the new
      // header is then the area's first, whose lock word is the lock held
      // here; it is freed by the unlock below, not by the header write.
      WriteHeaderFields(Header, static_cast<uint32_t>(Rounded), Name);
      Result = RES_OK;
    } else {
      WriteContextHeader(Header, static_cast<uint32_t>(Rounded), Name);
      Result = RES_OK;
    }
  }
  if (Result == RES_OK && ContextOut != nullptr) {
    *ContextOut = Header;
  }
  SharedAreaUnlock(Area);
  return Result;
}

ZelSysResult SharedAreaFindContext(uint8_t *Area, const char *Name, void **ContextOut) {
  if (Area == nullptr || Name == nullptr) {
    return RES_FAIL;
  }
  if (SharedAreaTryLock(Area) != 0) {
    return RES_FAIL;
  }
  uint8_t *Header = FindContextSlot(Area, Name, 0);
  if (ContextOut != nullptr) {
    *ContextOut = Header;
  }
  SharedAreaUnlock(Area);
  return Header != nullptr ? RES_OK : RES_FAIL;
}

EFI_STATUS GetSharedMemoryItem(void **Item, uint32_t Size) {
  void *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&kSharedMemoryProtocolGuid, nullptr, &Interface);
  const auto *Protocol = static_cast<const SharedMemoryProtocol *>(Interface);
  if (Status == EFI_SUCCESS && (Protocol == nullptr || Protocol->AllocItem == nullptr)) {
    Status = EFI_NOT_FOUND;
  }
  if (Status != EFI_SUCCESS) {
    ZELSYS_ERROR("Unable to locate smem protocol; status=0x%x\n", static_cast<uint32_t>(Status));
    return Status;
  }
  Status = Protocol->AllocItem(SHARED_AREA_ITEM_ID, Size, Item);
  if (Status == EFI_SUCCESS && *Item == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

int32_t SharedAreaInit() {
  if (mInitialised) {
    return 0;
  }
  mInitialised = true;
  void *Item = nullptr;
  const EFI_STATUS Status = GetSharedMemoryItem(&Item, SHARED_AREA_ITEM_SIZE);
  if (Status != EFI_SUCCESS) {
    ZELSYS_ERROR("Unable to locate shared memory; status=0x%x\n", static_cast<uint32_t>(Status));
    return -1;
  }
  uint8_t *Area = SharedAreaPlace(static_cast<uint8_t *>(Item));
  if (Area == nullptr) {
    // Refused as an item that could not be had: not one byte is written.
    ZELSYS_ERROR("Shared memory item at 0x%lx leaves no room for the area offset\n",
                 static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Item)));
    ZELSYS_ERROR("Unable to locate shared memory; status=0x%x\n",
                 static_cast<uint32_t>(EFI_UNSUPPORTED));
    return -1;
  }
  mArea = Area;
  // A held lock leaves the area placed but unchecked, for good.
  return SharedAreaSetUp(mArea);
}

ZelSysResult ZelSysAllocSharedContext(const char *Name, uint32_t Size, uint64_t /*Unused*/,
                                      void **ContextOut) {
  const int32_t Init = SharedAreaInit();
  if (Init != 0) {
    return Init;
  }
  if (mArea == nullptr) {
    return RES_FAIL;
  }
  return SharedAreaAllocContext(mArea, Name, Size, ContextOut);
}

ZelSysResult ZelSysFindSharedContext(const char *Name, void **ContextOut) {
  const int32_t Init = SharedAreaInit();
  if (Init != 0) {
    return Init;
  }
  if (mArea == nullptr) {
    return RES_FAIL;
  }
  return SharedAreaFindContext(mArea, Name, ContextOut);
}

// Test-only (test/sim/include/sim/layer_reset.h).
void SharedResetForTest() {
  mInitialised = false;
  mArea = nullptr;
}
