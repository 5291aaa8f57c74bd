#include "services/memobj.h"

#include "diag/debug.h"
#include "platform/uefi_lib.h"
#include "services/pool.h"

namespace {

constexpr uint32_t MEM_ATTR_FIELD_MASK = 0xFFFF0u;         // bits 4-19
constexpr uint32_t MEM_ATTR_FIELD_REWRITTEN = 0x80C40u;    // 0x80C4 in bits 4-19
constexpr uint32_t MEM_ATTR_FIELD_REPLACEMENT = 0x80C30u;  // 0x80C3 in bits 4-19
constexpr uint32_t MEM_ATTR_ALWAYS = 0x3u;
constexpr uint32_t MEM_ATTR_POOL_OBJECT = 0x80000000u;
constexpr uint32_t MEM_ATTR_CLEARED = 0x40000000u;
constexpr uint64_t MEM_REGION_ALIGNMENT = 32;

// Pool request with a 64-bit size, so that a region of any 32-bit length
// plus its alignment slack is asked for in full.
ZelSysResult AllocateRegionPool(uint64_t Size, void **BlockOut) {
  const EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, BlockOut);
  return Status == EFI_SUCCESS ? RES_OK : RES_FAIL;
}

// The attribute word an object stores for the caller's word Attributes:
// bits 4-19 reading 0x80C4 become 0x80C3, bits 0 and 1 are set, bit 31 is
// set for an object in pool storage, bit 30 is cleared. The 0x80C4 rewrite
// looks arbitrary but is kept on purpose: device drivers rely on it.
uint32_t StoredAttributes(uint32_t Attributes, bool PoolObject) {
  uint32_t Stored = Attributes;
  if ((Stored & MEM_ATTR_FIELD_MASK) == MEM_ATTR_FIELD_REWRITTEN) {
    Stored = (Stored & ~MEM_ATTR_FIELD_MASK) | MEM_ATTR_FIELD_REPLACEMENT;
  }
  Stored |= MEM_ATTR_ALWAYS;
  if (PoolObject) {
    Stored |= MEM_ATTR_POOL_OBJECT;
  }
  return Stored & ~MEM_ATTR_CLEARED;
}

}  // namespace

ZelSysResult ZelSysCreateMemObject(uint32_t Attributes, uint64_t VirtualAddress,
                                   uint64_t PhysicalAddress, uint32_t Length,
                                   ZelSysHandle *HandleOut, MemoryObject *Object) {
  *HandleOut = 0;
  if ((Attributes & MEM_ATTR_GIVEN_ADDR) == 0) {
    if ((VirtualAddress & PhysicalAddress) != MEM_ADDR_UNSPECIFIED) {
      ZELSYS_ERROR("Cannot use specified virtual or physical addresses to create mem sections\n");
      return RES_FAIL;
    }
    void *Block = nullptr;
    if (AllocateRegionPool(uint64_t{Length} + (MEM_REGION_ALIGNMENT - 1), &Block) != RES_OK) {
      return RES_FAIL;
    }
    const uint64_t Region = (reinterpret_cast<uintptr_t>(Block) + (MEM_REGION_ALIGNMENT - 1)) &
                            ~(MEM_REGION_ALIGNMENT - 1);
    VirtualAddress = Region;
    PhysicalAddress = Region;
  }
  if (VirtualAddress == 0) {
    return RES_FAIL;
  }
  if (PhysicalAddress == 0) {
    ZELSYS_ERROR("MMU SW Config Error; VirtualAddr:0x%x PhysicalAddr:0x%x\n",
                 static_cast<uint32_t>(VirtualAddress), static_cast<uint32_t>(PhysicalAddress));
    return RES_FAIL;
  }
  const bool PoolObject = Object == nullptr;
  if (PoolObject) {
    void *Block = nullptr;
    if (ZelSysAlloc(MEM_OBJECT_SIZE, &Block) != RES_OK) {
      ZELSYS_ERROR("Insufficient memory for memory object\n");
      return RES_FAIL;
    }
    Object = static_cast<MemoryObject *>(Block);
  }
  Object->Attributes = StoredAttributes(Attributes, PoolObject);
  Object->Tag = MEM_OBJECT_TAG;
  Object->Self = reinterpret_cast<uintptr_t>(Object);
  Object->Length = Length;
  Object->VirtualAddress = VirtualAddress;
  Object->InfoVirtualAddress = VirtualAddress;
  Object->PhysicalAddress = PhysicalAddress;
  Object->VirtualAddress2 = VirtualAddress;
  *HandleOut = reinterpret_cast<ZelSysHandle>(Object);
  return RES_OK;
}

ZelSysResult ZelSysGetMemObjectInfo(ZelSysHandle Handle, MemoryObjectInfo *Info) {
  const MemoryObject *Object =
      reinterpret_cast<const MemoryObject *>(Handle & ~static_cast<ZelSysHandle>(1));
  if (Object == nullptr) {
    return RES_FAIL;
  }
  // Field by field: the record's 28 bytes and nothing past them.
  Info->VirtualAddress = Object->InfoVirtualAddress;
  Info->PhysicalAddress = Object->PhysicalAddress;
  Info->Length = Object->Length;
  Info->Length2 = Object->Length;
  Info->Attributes = Object->Attributes & MEM_ATTR_FIELD_MASK;
  return RES_OK;
}
