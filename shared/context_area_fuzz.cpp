// Fuzzes the shared context area as other processors and boot stages can
// leave it: any content in the 8192-byte item, which sits at any address,
// changed again between calls, and find and allocate calls with any names
// and sizes. Each call is checked against a small model of the chain: its
// result, the address it hands out, and every byte of the item afterwards
// (only a new context's header may change; with the lock held nothing
// may). An item whose offset word would overlap the area (1 to 3 bytes
// below a multiple of 4096) is refused untouched. AddressSanitizer sees any access outside the
// item: the item is allocated at its exact size and the bytes in front of it are poisoned.
//
// Input: item misalignment (2 bytes), fill byte of the item, then
// operations until the input ends; each operation is a byte (Op below)
// followed by its operands.
#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "shared/context_area.h"

namespace {

constexpr uint32_t kItemSize = SHARED_AREA_ITEM_SIZE;
constexpr uint32_t kAreaSize = SHARED_AREA_SIZE;
constexpr size_t kMaxOperations = 64;
// Out variables start with this value, so that a write shows.
void *const kUntouched = reinterpret_cast<void *>(static_cast<uintptr_t>(0x0BADC0DE));

enum Op : uint8_t {
  kPatch,     // another party writes any bytes anywhere in the item
  kHeader,    // another party writes a header at a multiple of 16 in the area
  kAppend,    // another party adds a header where the chain ends
  kLock,      // another party sets the area lock word
  kSetUp,     // SharedAreaSetUp
  kAlloc,     // SharedAreaAllocContext
  kFind,      // SharedAreaFindContext
  kNullName,  // either service with a null name
  kOpCount,
};

class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return Position >= Size; }
  uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
  uint16_t U16() {
    const uint16_t Low = Byte();
    return static_cast<uint16_t>(Low | (Byte() << 8));
  }
  uint32_t U32() {
    const uint32_t Low = U16();
    return Low | (static_cast<uint32_t>(U16()) << 16);
  }
  std::vector<uint8_t> Take(size_t Count) {
    const size_t Available = Size - Position;
    const size_t Taken = Count < Available ? Count : Available;
    std::vector<uint8_t> Bytes(Data + Position, Data + Position + Taken);
    Position += Taken;
    return Bytes;
  }

 private:
  const uint8_t *Data;
  size_t Size;
  size_t Position = 0;
};

[[noreturn]] void Fail(const char *What, uint32_t Detail) {
  (void)fprintf(stderr, "context_area_fuzz: %s (0x%X)\n", What, Detail);
  abort();
}

void Check(bool Condition, const char *What, uint32_t Detail = 0) {
  if (!Condition) {
    Fail(What, Detail);
  }
}

uint32_t Load32(const uint8_t *Address) {
  uint32_t Word;
  memcpy(&Word, Address, sizeof Word);
  return Word;
}

void Store32(uint8_t *Address, uint32_t Word) { memcpy(Address, &Word, sizeof Word); }

// The chain as the model reads it: headers whose size is a multiple of 16,
// holds the header itself and stays inside the area. The first header that
// breaks this ends the chain: nothing behind it is found, and nothing is
// created there.
struct Chain {
  std::vector<uint32_t> Offsets;
  bool HasFree = false;  // ended at a size word of 0
  uint32_t Free = 0;
};

Chain ReadChain(const uint8_t *Area) {
  Chain Result;
  uint32_t Offset = 0;
  while (Offset < kAreaSize) {
    const uint32_t Size = Load32(Area + Offset);
    if (Size == 0) {
      Result.HasFree = true;
      Result.Free = Offset;
      break;
    }
    if (Size % 16 != 0 || Size < CONTEXT_HEADER_SIZE || Size > kAreaSize - Offset) {
      break;
    }
    Result.Offsets.push_back(Offset);
    Offset += Size;
  }
  return Result;
}

// Only the first CONTEXT_NAME_MAX characters of a requested name count; a
// stored name matches when it begins with them.
std::string NameKey(const char *Name) {
  const size_t Length = strlen(Name);
  return std::string(Name, Length < CONTEXT_NAME_MAX ? Length : CONTEXT_NAME_MAX);
}

// Offset of the first context the name finds, or -1.
int64_t ModelFind(const uint8_t *Area, const Chain &Walk, const std::string &Key) {
  for (uint32_t Offset : Walk.Offsets) {
    if (memcmp(Area + Offset + CONTEXT_NAME_OFFSET, Key.data(), Key.size()) == 0) {
      return Offset;
    }
  }
  return -1;
}

void ModelWriteHeader(uint8_t *Header, uint32_t Size, const std::string &Key) {
  Store32(Header + CONTEXT_SIZE_OFFSET, Size);
  memset(Header + CONTEXT_NAME_OFFSET, 0, CONTEXT_NAME_BYTES);
  Key.copy(reinterpret_cast<char *>(Header + CONTEXT_NAME_OFFSET), Key.size());
  Store32(Header + CONTEXT_LOCK_OFFSET, 0);
  Store32(Header + CONTEXT_WORD28_OFFSET, 0);
}

// A name of any bytes, in a block of exactly its length plus the
// terminator, so that reading past the terminator shows.
class Name {
 public:
  explicit Name(Input &In) {
    const std::vector<uint8_t> Bytes = In.Take(In.Byte());
    Text = static_cast<char *>(malloc(Bytes.size() + 1));
    if (!Bytes.empty()) {
      memcpy(Text, Bytes.data(), Bytes.size());
    }
    Text[Bytes.size()] = '\0';
  }
  ~Name() { free(Text); }
  Name(const Name &) = delete;
  Name &operator=(const Name &) = delete;
  const char *Get() const { return Text; }

 private:
  char *Text;
};

class Harness {
 public:
  explicit Harness(Input &In) : In(In) {
    const uint32_t Misalignment = In.U16() % SHARED_AREA_ALIGNMENT;
    const uint8_t Fill = In.Byte();
    if (posix_memalign(reinterpret_cast<void **>(&Base), SHARED_AREA_ALIGNMENT,
                       Misalignment + kItemSize) != 0) {
      abort();
    }
    Item = Base + Misalignment;
    memset(Item, Fill, kItemSize);
    ASAN_POISON_MEMORY_REGION(Base, Misalignment);

    Area = SharedAreaPlace(Item);
    const uint32_t Distance = Misalignment == 0 ? 0 : SHARED_AREA_ALIGNMENT - Misalignment;
    Expected.assign(kItemSize, Fill);
    if (Distance != 0 && Distance < SHARED_AREA_OFFSET_BYTES) {
      // The offset word would overlap the area: the item is refused and
      // nothing is written; with no area every call fails and writes
      // nothing either.
      Check(Area == nullptr, "an item 1 to 3 bytes below a boundary was placed", Misalignment);
      CheckItem("refusing the item");
      Check(SharedAreaSetUp(Area) == -1, "set-up without an area succeeded");
      void *Out = kUntouched;
      Check(SharedAreaAllocContext(Area, "x", 32, &Out) == RES_FAIL &&
                SharedAreaFindContext(Area, "x", &Out) == RES_FAIL && Out == kUntouched,
            "a call without an area did something");
      CheckItem("calls without an area");
      return;
    }
    Check(Area == Item + Distance, "area not at the next multiple of 4096", Misalignment);
    if (Distance != 0) {
      Store32(Expected.data(), Distance);
    }
    CheckItem("placing the area");
  }
  ~Harness() {
    ASAN_UNPOISON_MEMORY_REGION(Base, Item - Base);
    free(Base);
  }
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;

  void Run() {
    if (Area == nullptr) {
      return;  // a refused item: the operations have no area to work on
    }
    for (size_t Count = 0; Count < kMaxOperations && !In.Empty(); ++Count) {
      switch (In.Byte() % kOpCount) {
        case kPatch:
          Patch();
          break;
        case kHeader:
          Header();
          break;
        case kAppend:
          Append();
          break;
        case kLock:
          Store32(Area + CONTEXT_LOCK_OFFSET, In.U32());
          Sync();
          break;
        case kSetUp:
          SetUp();
          break;
        case kAlloc:
          Alloc();
          break;
        case kFind:
          Find();
          break;
        default:
          NullName();
          break;
      }
    }
  }

 private:
  uint8_t *ExpectedArea() { return Expected.data() + (Area - Item); }
  uint32_t LockWord() const { return Load32(Area + CONTEXT_LOCK_OFFSET); }

  // Writes by other parties go to the item and to the expectation alike;
  // they may move every name, so what was found before is forgotten.
  void Sync() { memcpy(Expected.data(), Item, kItemSize); }
  void Foreign() {
    Sync();
    Found.clear();
  }

  void CheckItem(const char *After) {
    if (memcmp(Item, Expected.data(), kItemSize) == 0) {
      return;
    }
    uint32_t First = 0;
    while (Item[First] == Expected[First]) {
      ++First;
    }
    (void)fprintf(stderr,
                  "context_area_fuzz: after %s, item byte 0x%X (area offset %lld) is 0x%02X, "
                  "expected 0x%02X\n",
                  After, First, static_cast<long long>(Item + First - Area), Item[First],
                  Expected[First]);
    abort();
  }

  // Every context handed out lies wholly inside the area with its stored
  // size, at a multiple of 16 from the area's start.
  void CheckContext(const void *Context) {
    const auto *Header = static_cast<const uint8_t *>(Context);
    Check(Header >= Area && Header < Area + kAreaSize, "context outside the area");
    const auto Offset = static_cast<uint32_t>(Header - Area);
    Check(Offset % 16 == 0, "context not at a multiple of 16", Offset);
    const uint32_t Size = Load32(Header + CONTEXT_SIZE_OFFSET);
    Check(Size >= CONTEXT_HEADER_SIZE && Size <= kAreaSize - Offset,
          "context's stored size runs past the area", Size);
  }

  // A name found is found again at the same address.
  void Remember(const std::string &Key, void *Context) {
    auto Seen = Found.emplace(Key, Context);
    Check(Seen.first->second == Context, "a name found at another address than before");
    void *Again = kUntouched;
    Check(SharedAreaFindContext(Area, Key.c_str(), &Again) == RES_OK && Again == Context,
          "a name just found or created is not found again at its address");
    CheckItem("finding a name again");
  }

  void Patch() {
    const uint32_t Offset = In.U16() % kItemSize;
    const std::vector<uint8_t> Bytes = In.Take(In.Byte());
    const size_t Length = Bytes.size() < kItemSize - Offset ? Bytes.size() : kItemSize - Offset;
    if (Length != 0) {
      memcpy(Item + Offset, Bytes.data(), Length);
    }
    Foreign();
  }

  void Header() {
    const uint32_t Offset = (In.Byte() * 16u) % kAreaSize;
    uint8_t Bytes[20];
    Store32(Bytes, In.U32());
    const std::vector<uint8_t> NameBytes = In.Take(CONTEXT_NAME_BYTES);
    memset(Bytes + CONTEXT_NAME_OFFSET, 0, CONTEXT_NAME_BYTES);
    if (!NameBytes.empty()) {
      memcpy(Bytes + CONTEXT_NAME_OFFSET, NameBytes.data(), NameBytes.size());
    }
    Store32(Bytes + CONTEXT_LOCK_OFFSET, In.U32());
    const uint32_t Room = kAreaSize - Offset;
    memcpy(Area + Offset, Bytes, Room < sizeof Bytes ? Room : sizeof Bytes);
    Foreign();
  }

  void Append() {
    const Chain Walk = ReadChain(Area);
    const uint32_t Size = (In.Byte() + 2u) * 16u;  // 32 to 4112
    const std::vector<uint8_t> NameBytes = In.Take(CONTEXT_NAME_BYTES);
    if (!Walk.HasFree || Walk.Free + CONTEXT_HEADER_SIZE > kAreaSize) {
      return;
    }
    uint8_t *Header = Area + Walk.Free;
    Store32(Header, Size);
    memset(Header + CONTEXT_NAME_OFFSET, 0, CONTEXT_NAME_BYTES);
    if (!NameBytes.empty()) {
      memcpy(Header + CONTEXT_NAME_OFFSET, NameBytes.data(), NameBytes.size());
    }
    Foreign();
  }

  void SetUp() {
    const uint32_t Lock = LockWord();
    const bool Marked =
        memcmp(Area + CONTEXT_NAME_OFFSET, SHARED_AREA_MARKER, CONTEXT_NAME_MAX) == 0;
    const int32_t Result = SharedAreaSetUp(Area);
    if (Lock != 0) {
      Check(Result == -1, "set-up succeeded with the lock held", Lock);
    } else {
      Check(Result == 0, "set-up failed with the lock free");
      // A marked area is kept as it is; any other is cleared.
      if (!Marked) {
        memset(ExpectedArea(), 0, kAreaSize);
        ModelWriteHeader(ExpectedArea(), CONTEXT_HEADER_SIZE, SHARED_AREA_MARKER);
        Found.clear();
      }
    }
    CheckItem("set-up");
  }

  void Alloc() {
    const uint8_t Choice = In.Byte();
    const Name Requested(In);
    const uint32_t Size = (Choice & 1) != 0 ? In.U32() : In.Byte() * 4u;
    const bool WithOut = (Choice & 2) == 0;

    const uint32_t Lock = LockWord();
    const std::string Key = NameKey(Requested.Get());
    const uint64_t Rounded = (uint64_t{Size} + 15) & ~uint64_t{15};
    const Chain Walk = ReadChain(Area);
    const int64_t At = ModelFind(Area, Walk, Key);
    // What the call should do: fail, hand out At, or create at the free
    // position.
    int64_t Expect = -1;
    bool Create = false;
    if (Lock == 0 && Rounded >= CONTEXT_HEADER_SIZE) {
      if (At >= 0) {
        Expect = Load32(Area + At) == Rounded ? At : -1;
      } else if (Walk.HasFree && Rounded <= kAreaSize - Walk.Free) {
        Expect = Walk.Free;
        Create = true;
      }
    }

    void *Out = kUntouched;
    const ZelSysResult Result =
        SharedAreaAllocContext(Area, Requested.Get(), Size, WithOut ? &Out : nullptr);
    if (Expect < 0) {
      Check(Result == RES_FAIL, "allocation succeeded where it must fail", Size);
      Check(Out == kUntouched, "a failed allocation wrote its out variable");
      CheckItem(Lock != 0 ? "an allocation with the lock held" : "a failed allocation");
      return;
    }
    Check(Result == RES_OK, "allocation failed where it must succeed", Size);
    if (Create) {
      ModelWriteHeader(ExpectedArea() + Expect, static_cast<uint32_t>(Rounded), Key);
    }
    CheckItem(Create ? "creating a context" : "allocating an existing context");
    Check(LockWord() == 0, "the lock is held after an allocation", LockWord());
    if (!WithOut) {
      return;
    }
    Check(Out == Area + Expect, "allocation handed out another context",
          static_cast<uint32_t>(static_cast<uint8_t *>(Out) - Area));
    CheckContext(Out);
    Check(Load32(static_cast<uint8_t *>(Out)) == Rounded, "context's stored size differs", Size);
    Remember(Key, Out);
  }

  void Find() {
    const bool WithOut = (In.Byte() & 1) == 0;
    const Name Requested(In);
    const uint32_t Lock = LockWord();
    const std::string Key = NameKey(Requested.Get());
    const int64_t At = Lock == 0 ? ModelFind(Area, ReadChain(Area), Key) : -1;

    void *Out = kUntouched;
    const ZelSysResult Result =
        SharedAreaFindContext(Area, Requested.Get(), WithOut ? &Out : nullptr);
    CheckItem(Lock != 0 ? "a find with the lock held" : "a find");
    if (Lock != 0) {
      Check(Result == RES_FAIL && Out == kUntouched, "a find with the lock held did something");
      return;
    }
    Check(LockWord() == 0, "the lock is held after a find", LockWord());
    if (At < 0) {
      Check(Result == RES_FAIL, "a find succeeded for a name that is not there");
      Check(!WithOut || Out == nullptr, "a failed find did not write null");
      return;
    }
    Check(Result == RES_OK, "a find failed for a name that is there", static_cast<uint32_t>(At));
    if (WithOut) {
      Check(Out == Area + At, "a find handed out another context", static_cast<uint32_t>(At));
      CheckContext(Out);
      Remember(Key, Out);
    }
  }

  void NullName() {
    const bool Alloc = (In.Byte() & 1) != 0;
    void *Out = kUntouched;
    const ZelSysResult Result = Alloc ? SharedAreaAllocContext(Area, nullptr, In.U32(), &Out)
                                      : SharedAreaFindContext(Area, nullptr, &Out);
    Check(Result == RES_FAIL && Out == kUntouched, "a null name did something");
    CheckItem("a call with a null name");
  }

  Input &In;
  uint8_t *Base = nullptr;
  uint8_t *Item = nullptr;
  uint8_t *Area = nullptr;
  std::vector<uint8_t> Expected;
  std::map<std::string, void *> Found;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  Harness(In).Run();
  return 0;
}
