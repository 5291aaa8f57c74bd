/*
 * Checks how memory objects are created and described, going through the function table while the
 * simulated pool counts, records and fails allocations. Create and Info are the fixture's
 * shortcuts to the two services. Objects are placed in poisoned caller storage or in pool, then
 * read back directly or through the info call. One test puts its own function in the boot-services
 * table to control where blocks start, and restores the table at its end.
 */
#include "services/memobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/uefi_lib.h"
#include "sim/driver_fixture.h"

namespace {

constexpr uint64_t kNoAddress = MEM_ADDR_UNSPECIFIED;

// Object storage as a client might hand it in: 60 bytes, never cleared.
struct Storage {
  // The four extra bytes lie past the object and reveal a write beyond its end.
  uint8_t Bytes[MEM_OBJECT_SIZE + 4];
  Storage() { std::memset(Bytes, 0xA5, sizeof Bytes); }
  MemoryObject *Object() { return reinterpret_cast<MemoryObject *>(Bytes); }
  // Copies the bytes out, so an offset needs no typed field behind it. The largest usable Offset
  // is MEM_OBJECT_SIZE, which reads the guard bytes.
  uint32_t Word(size_t Offset) const {
    uint32_t Value;
    std::memcpy(&Value, Bytes + Offset, sizeof Value);
    return Value;
  }
};

class MemObjects : public DriverTest {
 protected:
  ZelSysResult Create(uint32_t Attributes, uint64_t Virtual, uint64_t Physical, uint32_t Length,
                      ZelSysHandle *Handle, MemoryObject *Object) {
    return Funcs().CreateMemObject(Attributes, Virtual, Physical, Length, Handle, Object);
  }
  MemoryObjectInfo Info(ZelSysHandle Handle) {
    MemoryObjectInfo Record{};
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Funcs().GetMemObjectInfo(Handle, &Record), RES_OK);
    return Record;
  }
};

TEST_F(MemObjects, PoolRegionInCallerStorage) {
  Storage Object;
  ZelSysHandle Handle = 0x77;
  const int CallsBefore = Sim->AllocateCalls();
  ASSERT_EQ(Create(0, kNoAddress, kNoAddress, 100, &Handle, Object.Object()), RES_OK);
  EXPECT_EQ(Sim->AllocateCalls(), CallsBefore + 1) << "only the region comes from pool";
  // 100 bytes plus 31 of slack, enough to reach a 32-byte boundary from any start and still have
  // 100 bytes after it.
  EXPECT_EQ(Sim->LastAllocationSize(), 131u);
  EXPECT_EQ(Sim->LastAllocationType(), EfiBootServicesData);

  const MemoryObject *Record = Object.Object();
  EXPECT_EQ(Handle, reinterpret_cast<ZelSysHandle>(Record));
  EXPECT_EQ(Record->Attributes, 0x3u);
  EXPECT_EQ(Record->Tag, MEM_OBJECT_TAG);
  EXPECT_EQ(Record->Self, reinterpret_cast<uint64_t>(Record));
  EXPECT_EQ(Record->Length, 100u);
  const uint64_t Region = Record->VirtualAddress;
  EXPECT_EQ(Region % 32, 0u);
  EXPECT_EQ(Record->InfoVirtualAddress, Region);
  EXPECT_EQ(Record->VirtualAddress2, Region);
  EXPECT_EQ(Record->PhysicalAddress, Region);
  EXPECT_EQ(Object.Word(20), 0xA5A5A5A5u) << "reserved word not written";
  EXPECT_EQ(Object.Word(56), 0xA5A5A5A5u) << "reserved word not written";
  EXPECT_EQ(Object.Word(60), 0xA5A5A5A5u) << "nothing past the 60 bytes";

  const MemoryObjectInfo Described = Info(Handle);
  EXPECT_EQ(Described.VirtualAddress, Region);
  EXPECT_EQ(Described.PhysicalAddress, Region);
  EXPECT_EQ(Described.Length, 100u);
  EXPECT_EQ(Described.Length2, 100u);
  // The stored word is 0x3, and bits 0 and 1 lie outside the reported bits 4-19.
  EXPECT_EQ(Described.Attributes, 0u);
  EXPECT_EQ(Console(), "");
}

TEST_F(MemObjects, PoolObjectIsSixtyBytesWithPoolBit) {
  ZelSysHandle Handle = 0;
  const int CallsBefore = Sim->AllocateCalls();
  ASSERT_EQ(Create(MEM_ATTR_GIVEN_ADDR, 0x80000000, 0x80000000, 0x1000, &Handle, nullptr), RES_OK);
  EXPECT_EQ(Sim->AllocateCalls(), CallsBefore + 1)
      << "given addresses: only the object is allocated";
  EXPECT_EQ(Sim->LastAllocationSize(), static_cast<uint64_t>(MEM_OBJECT_SIZE));
  const auto *Record = reinterpret_cast<const MemoryObject *>(Handle);
  ASSERT_NE(Record, nullptr);
  // Bit 31 marks the pool object, bit 22 is the caller's given-address bit, and bits 0 and 1 are
  // always set.
  EXPECT_EQ(Record->Attributes, 0x80400003u);
  EXPECT_EQ(Record->Self, Handle);
  EXPECT_EQ(Record->VirtualAddress, 0x80000000u);
  EXPECT_EQ(Record->PhysicalAddress, 0x80000000u);
  EXPECT_EQ(Record->Length, 0x1000u);
}

// The region is aligned up to 32 bytes inside the block, whatever the
// block's own alignment, and ends inside it.
uint8_t *gRawBlock = nullptr;
uint64_t gRawSize = 0;
uintptr_t gShift = 0;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;

// Asks the real pool for 32 bytes more than requested, so that moving the start by up to 31 still
// leaves Size bytes inside the block. The moved pointer is not the one the pool handed out, so it
// must not be given to FreePool.
EFI_STATUS EFIAPI ShiftedAllocatePool(EFI_MEMORY_TYPE Type, uint64_t Size, void **Buffer) {
  void *Raw = nullptr;
  const EFI_STATUS Status = gRealAllocatePool(Type, Size + 32, &Raw);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  gRawBlock = static_cast<uint8_t *>(Raw) + gShift;
  // Keeps the size the service asked for, without the 32 bytes added here.
  gRawSize = Size;
  *Buffer = gRawBlock;
  return EFI_SUCCESS;
}

TEST_F(MemObjects, RegionIsAlignedInsideItsBlock) {
  // The real entry must be saved before it is replaced; in the other order ShiftedAllocatePool
  // would call itself without end.
  gRealAllocatePool = gBS->AllocatePool;
  gBS->AllocatePool = ShiftedAllocatePool;
  for (uint32_t Length : {0u, 1u, 33u, 100u}) {
    // 32 consecutive shifts cover every possible start address modulo 32.
    for (gShift = 0; gShift < 32; ++gShift) {
      Storage Object;
      ZelSysHandle Handle = 0;
      ASSERT_EQ(Create(0, kNoAddress, kNoAddress, Length, &Handle, Object.Object()), RES_OK);
      ASSERT_EQ(gRawSize, Length + 31u);
      const uint64_t Region = Object.Object()->VirtualAddress;
      const auto Block = reinterpret_cast<uint64_t>(gRawBlock);
      EXPECT_EQ(Region % 32, 0u) << Length << " shift " << gShift;
      EXPECT_GE(Region, Block) << Length << " shift " << gShift;
      EXPECT_LT(Region - Block, 32u) << Length << " shift " << gShift;
      // The tightest case is a block starting 1 past a boundary: the region moves up 31 bytes, and
      // with Length 100 it ends at Block + 131, exactly the end of the request.
      EXPECT_LE(Region + Length, Block + gRawSize) << Length << " shift " << gShift;
      EXPECT_EQ(Object.Object()->Length, Length);
    }
  }
  gBS->AllocatePool = gRealAllocatePool;
}

TEST_F(MemObjects, LengthNear4GiBIsRequestedInFull) {
  // The pool request is formed in 64 bits: never a region shorter than the
  // recorded length.
  for (uint32_t Length : {0xFFFFFFE0u, 0xFFFFFFE1u, 0xFFFFFFFFu}) {
    // With the allocation made to fail, the requested size can be checked without about 4 GiB of
    // memory.
    Sim->FailNextAllocation();
    ZelSysHandle Handle = 0x77;
    EXPECT_EQ(Create(0, kNoAddress, kNoAddress, Length, &Handle, nullptr), RES_FAIL);
    // 0xFFFFFFE0 + 31 is 0xFFFFFFFF, the last sum that fits in 32 bits. 0xFFFFFFE1 + 31 is
    // 0x100000000, which would wrap to 0 in a 32-bit sum.
    EXPECT_EQ(Sim->LastAllocationSize(), uint64_t{Length} + 31);
    EXPECT_EQ(Handle, 0u);
  }
  EXPECT_EQ(Console(), "") << "a failed region allocation is silent";
}

TEST_F(MemObjects, StoredAttributeWord) {
  struct Case {
    uint32_t Attributes;
    uint32_t InCallerStorage;
    uint32_t InPool;
  };
  // Traced for 0xF0080C4C: the field rewrite gives 0xF0080C3C, setting bits 0 and 1 gives
  // 0xF0080C3F, and clearing bit 30 gives 0xB0080C3F. Bit 31 was set by the caller, so both
  // columns agree. No row sets bit 22, since the addresses passed are unspecified.
  const Case Cases[] = {
      {0x00000000, 0x00000003, 0x80000003},
      {0x00080C40, 0x00080C33, 0x80080C33},  // 0x80C4 in bits 4-19 becomes 0x80C3
      {0xF0080C4C, 0xB0080C3F, 0xB0080C3F},  // only bits 4-19 change, bit 30 cleared
      {0x00080C50, 0x00080C53, 0x80080C53},  // 0x80C5 stays
      {0x0080C400, 0x0080C403, 0x8080C403},  // 0x80C4 in bits 8-23 is not the pattern
      {0x40000000, 0x00000003, 0x80000003},  // bit 30 always cleared
      {0x80000000, 0x80000003, 0x80000003},  // bit 31 kept from the caller
      {0xFFBFFFFF, 0xBFBFFFFF, 0xBFBFFFFF},  // everything but the given-address bit
  };
  for (const Case &C : Cases) {
    for (bool Pool : {false, true}) {
      Storage Object;
      ZelSysHandle Handle = 0;
      ASSERT_EQ(Create(C.Attributes, kNoAddress, kNoAddress, 16, &Handle,
                       Pool ? nullptr : Object.Object()),
                RES_OK)
          << std::hex << C.Attributes;
      const uint32_t Expected = Pool ? C.InPool : C.InCallerStorage;
      EXPECT_EQ(reinterpret_cast<const MemoryObject *>(Handle)->Attributes, Expected)
          << std::hex << C.Attributes << (Pool ? " pool" : " caller");
      // The info call reports the field after the rewrite, so a caller that passed 0x80C40 reads
      // back 0x80C30.
      EXPECT_EQ(Info(Handle).Attributes, Expected & 0xFFFF0u) << std::hex << C.Attributes;
    }
  }
}

TEST_F(MemObjects, FailuresLeaveNoObject) {
  struct Case {
    const char *What;
    uint32_t Attributes;
    uint64_t Virtual;
    uint64_t Physical;
    bool CallerStorage;
    // The region is requested before the object, so 0 fails the region and 1 fails a pool object.
    // With given addresses there is no region, and 0 fails the object.
    int SuccessfulAllocations;  // -1: the pool never fails
    const char *Message;
  };
  // Must outlive Cases, whose rows keep pointers into it.
  const std::string Specified =
      "Cannot use specified virtual or physical addresses to create mem sections\r\n";
  // Without the given-address bit, the service ANDs both addresses and compares the result with
  // MEM_ADDR_UNSPECIFIED, so a single real address or two zeros are refused. With the bit, a zero
  // virtual address fails silently before the physical one is tested. The error text carries only
  // the low 32 bits: 0x123456789 prints as 0x23456789.
  const Case Cases[] = {
      {"physical given", 0, kNoAddress, 0x1000, true, -1, Specified.c_str()},
      {"virtual given", 0, 0x1000, kNoAddress, true, -1, Specified.c_str()},
      {"both zero", 0, 0, 0, false, -1, Specified.c_str()},
      {"region allocation", 0, kNoAddress, kNoAddress, true, 0, ""},
      {"object after region", 0, kNoAddress, kNoAddress, false, 1,
       "Insufficient memory for memory object\r\n"},
      {"object allocation", MEM_ATTR_GIVEN_ADDR, 0x2000, 0x3000, false, 0,
       "Insufficient memory for memory object\r\n"},
      {"virtual zero", MEM_ATTR_GIVEN_ADDR, 0, 0x3000, true, -1, ""},
      {"both zero given", MEM_ATTR_GIVEN_ADDR, 0, 0, false, -1, ""},
      {"physical zero", MEM_ATTR_GIVEN_ADDR, 0x80001234, 0, true, -1,
       "MMU SW Config Error; VirtualAddr:0x80001234 PhysicalAddr:0x0\r\n"},
      {"physical zero, wide virtual", MEM_ATTR_GIVEN_ADDR, 0x123456789ull, 0, false, -1,
       "MMU SW Config Error; VirtualAddr:0x23456789 PhysicalAddr:0x0\r\n"},
  };
  for (const Case &C : Cases) {
    Sim->FailAllocationsAfter(C.SuccessfulAllocations);
    Storage Object;
    ZelSysHandle Handle = 0x77;
    EXPECT_EQ(Create(C.Attributes, C.Virtual, C.Physical, 64, &Handle,
                     C.CallerStorage ? Object.Object() : nullptr),
              RES_FAIL)
        << C.What;
    // The service clears the handle on entry, so the marker 0x77 is gone on every failing path.
    EXPECT_EQ(Handle, 0u) << C.What;
    EXPECT_EQ(Console(), C.Message) << C.What;
    EXPECT_EQ(Object.Word(0), 0xA5A5A5A5u) << C.What << ": caller storage untouched";
    EXPECT_EQ(Object.Word(4), 0xA5A5A5A5u) << C.What;
  }
  // A warning from the pool is no success: neither the region nor the
  // object is used.
  const EFI_STATUS Warnings[] = {4, 0x80000000};
  for (EFI_STATUS Warning : Warnings) {
    // 0 gives the warning to the region request, 1 lets the region through and gives it to the
    // object request.
    for (int Successful : {0, 1}) {
      Sim->FailAllocationsAfter(Successful, Warning);
      ZelSysHandle Handle = 0x77;
      EXPECT_EQ(Create(0, kNoAddress, kNoAddress, 64, &Handle, nullptr), RES_FAIL) << Successful;
      EXPECT_EQ(Handle, 0u);
      EXPECT_EQ(Console(), Successful == 0 ? "" : "Insufficient memory for memory object\r\n");
    }
  }
  // Lets the pool succeed again, so the refusal below cannot come from a failing allocation.
  Sim->FailAllocationsAfter(-1);
  // Addresses are tested before any allocation.
  const int Calls = Sim->AllocateCalls();
  ZelSysHandle Handle = 0;
  EXPECT_EQ(Create(0, kNoAddress, 0x1000, 64, &Handle, nullptr), RES_FAIL);
  EXPECT_EQ(Sim->AllocateCalls(), Calls);
}

TEST_F(MemObjects, GivenAddressesAreRecordedUnchanged) {
  Storage Object;
  ZelSysHandle Handle = 0;
  const int CallsBefore = Sim->AllocateCalls();
  // The virtual and physical addresses differ, so a mix-up between them would show, and neither is
  // a mapped region: the service records them without reading through them.
  ASSERT_EQ(Create(MEM_ATTR_GIVEN_ADDR, 0xFFFF000012345000ull, 0x80002000, 0xFFFFFFFFu, &Handle,
                   Object.Object()),
            RES_OK);
  EXPECT_EQ(Sim->AllocateCalls(), CallsBefore);
  // Bit 0 of the handle is masked off here too, so Handle | 1 describes the same object.
  const MemoryObjectInfo Described = Info(Handle | 1);
  EXPECT_EQ(Described.VirtualAddress, 0xFFFF000012345000ull);
  EXPECT_EQ(Described.PhysicalAddress, 0x80002000u);
  EXPECT_EQ(Described.Length, 0xFFFFFFFFu);
  EXPECT_EQ(Described.Length2, 0xFFFFFFFFu);
  EXPECT_EQ(Described.Attributes, 0u) << "bit 22 lies outside bits 4-19";
}

TEST_F(MemObjects, InfoReadsTheReportedWordsAndWrites28Bytes) {
  // A record filled by hand: the info comes from offset 32 for the
  // virtual address; tag and self-address are not looked at.
  MemoryObject Record{};
  Record.Attributes = 0xFFFFFFFFu;
  Record.Length = 42;
  // The three virtual-address fields get different values, so the result shows which one is
  // reported. Creation sets all three alike and could not tell.
  Record.VirtualAddress = 0x1000;
  Record.InfoVirtualAddress = 0x2000;
  Record.PhysicalAddress = 0x3000;
  Record.VirtualAddress2 = 0x4000;
  uint8_t Out[32];
  std::memset(Out, 0xEE, sizeof Out);
  ASSERT_EQ(Funcs().GetMemObjectInfo(reinterpret_cast<ZelSysHandle>(&Record),
                                     reinterpret_cast<MemoryObjectInfo *>(Out)),
            RES_OK);
  MemoryObjectInfo Described;
  std::memcpy(&Described, Out, sizeof Described);
  EXPECT_EQ(Described.VirtualAddress, 0x2000u);
  EXPECT_EQ(Described.PhysicalAddress, 0x3000u);
  EXPECT_EQ(Described.Length, 42u);
  EXPECT_EQ(Described.Length2, 42u);
  // All 32 bits were set in the record; only bits 4-19 come through.
  EXPECT_EQ(Described.Attributes, 0xFFFF0u);
  // Bytes 28 to 31 are past the reported fields and must keep the fill.
  for (size_t Offset = 28; Offset < sizeof Out; ++Offset) {
    EXPECT_EQ(Out[Offset], 0xEE) << "byte " << Offset;
  }

  std::memset(Out, 0xEE, sizeof Out);
  for (ZelSysHandle Invalid : {ZelSysHandle{0}, ZelSysHandle{1}}) {
    EXPECT_EQ(Funcs().GetMemObjectInfo(Invalid, reinterpret_cast<MemoryObjectInfo *>(Out)),
              RES_FAIL);
    // A refused handle leaves the caller's record as it was.
    EXPECT_EQ(Out[0], 0xEE);
  }
  EXPECT_EQ(Console(), "");
}

}  // namespace
