#include "shared/context_area.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "shell/entry.h"
#include "sim/driver_fixture.h"

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr uint8_t kCanary = 0x5A;

// Exactly Size usable bytes at a chosen distance past a multiple of 4096.
// Every byte around them holds a canary and, under AddressSanitizer, is
// poisoned: a write outside shows in GuardsIntact, a read outside stops
// the test.
class GuardedBlock {
 public:
  GuardedBlock(size_t Size, size_t Offset) : Size_(Size) {
    Total_ = (4096 + Offset + Size + 4096 + 4095) / 4096 * 4096;
    Base_ = static_cast<uint8_t *>(std::aligned_alloc(4096, Total_));
    std::memset(Base_, kCanary, Total_);
    Block_ = Base_ + 4096 + Offset;
    std::memset(Block_, kFill, Size_);
    Poison();
  }
  ~GuardedBlock() {
    ASAN_UNPOISON_MEMORY_REGION(Base_, Total_);
    std::free(Base_);
  }
  GuardedBlock(const GuardedBlock &) = delete;
  GuardedBlock &operator=(const GuardedBlock &) = delete;

  uint8_t *Data() { return Block_; }

  bool GuardsIntact() {
    ASAN_UNPOISON_MEMORY_REGION(Base_, Total_);
    bool Intact = true;
    for (uint8_t *Byte = Base_; Byte < Base_ + Total_; ++Byte) {
      if ((Byte < Block_ || Byte >= Block_ + Size_) && *Byte != kCanary) {
        Intact = false;
      }
    }
    Poison();
    return Intact;
  }

 private:
  void Poison() {
    ASAN_POISON_MEMORY_REGION(Base_, Block_ - Base_);
    ASAN_POISON_MEMORY_REGION(Block_ + Size_, Base_ + Total_ - (Block_ + Size_));
  }

  size_t Size_;
  size_t Total_;
  uint8_t *Base_;
  uint8_t *Block_;
};

uint32_t Word(const uint8_t *Address) {
  uint32_t Value;
  std::memcpy(&Value, Address, sizeof Value);
  return Value;
}

void PutWord(uint8_t *Address, uint32_t Value) { std::memcpy(Address, &Value, sizeof Value); }

// Writes the size and name of a header the way another party might,
// without the driver (16 bytes; the lock word is left as it is).
void PutHeader(uint8_t *Header, uint32_t Size, const char *Name) {
  PutWord(Header, Size);
  std::memset(Header + 4, 0, 12);
  std::memcpy(Header + 4, Name, std::min<size_t>(std::strlen(Name), 12));
}

void *const kUntouched = reinterpret_cast<void *>(0x5EED);

// ---------------------------------------------------------------------------
// Placement on an item at any alignment.
// ---------------------------------------------------------------------------

class Placement : public DriverTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(Placement, AreaAtNextMultipleOf4096WithOffsetWord) {
  const size_t Offset = GetParam();
  GuardedBlock Item(SHARED_AREA_ITEM_SIZE, Offset);
  uint8_t *Area = SharedAreaPlace(Item.Data());
  const size_t Distance = Offset == 0 ? 0 : 4096 - Offset;
  ASSERT_EQ(Area, Item.Data() + Distance);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Area) % 4096, 0u);
  if (Distance != 0) {
    EXPECT_EQ(Word(Item.Data()), Distance);
  } else {
    EXPECT_EQ(Word(Item.Data()), 0xA5A5A5A5u) << "an aligned item gets no offset word";
  }

  PutWord(Area + 16, 0);  // garbage everywhere, but nobody holds the lock
  ASSERT_EQ(SharedAreaSetUp(Area), 0);
  // Only the offset word and the area's 4096 bytes are written.
  for (size_t Index = (Distance != 0 ? 4 : 0); Index < Distance; ++Index) {
    ASSERT_EQ(Item.Data()[Index], kFill) << "byte " << Index;
  }
  for (size_t Index = Distance + 4096; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    ASSERT_EQ(Item.Data()[Index], kFill) << "byte " << Index;
  }
  void *Context = nullptr;
  EXPECT_EQ(SharedAreaAllocContext(Area, "big", 4064, &Context), RES_OK);
  EXPECT_EQ(Context, Area + 32);
  EXPECT_TRUE(Item.GuardsIntact());
}

// 4092: the offset word fills the four bytes just below the area.
INSTANTIATE_TEST_SUITE_P(ItemOffsets, Placement, ::testing::Values(0, 1, 8, 2048, 4088, 4092));

// An item 1, 2 or 3 bytes below a multiple of 4096 would get its offset
// word across the area's first header. It is refused without a write,
// whether it holds garbage, an area another party set up, or an area whose
// lock another party holds.
struct MisplacedItem {
  const char *What;
  std::function<void(uint8_t *Area)> Prepare;
};

class RefusedPlacement : public DriverTest,
                         public ::testing::WithParamInterface<std::tuple<size_t, MisplacedItem>> {};

TEST_P(RefusedPlacement, NotOneByteIsWritten) {
  const size_t Offset = std::get<0>(GetParam());
  GuardedBlock Item(SHARED_AREA_ITEM_SIZE, Offset);
  const size_t Distance = 4096 - Offset;
  std::get<1>(GetParam()).Prepare(Item.Data() + Distance);
  const std::vector<uint8_t> Before(Item.Data(), Item.Data() + SHARED_AREA_ITEM_SIZE);

  EXPECT_EQ(SharedAreaPlace(Item.Data()), nullptr);
  EXPECT_EQ(SharedAreaSetUp(nullptr), -1);
  void *Out = kUntouched;
  EXPECT_EQ(SharedAreaAllocContext(nullptr, "peer", 64, &Out), RES_FAIL);
  EXPECT_EQ(SharedAreaFindContext(nullptr, "peer", &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);
  EXPECT_EQ(std::vector<uint8_t>(Item.Data(), Item.Data() + SHARED_AREA_ITEM_SIZE), Before);
  EXPECT_TRUE(Item.GuardsIntact());
  EXPECT_EQ(Console(), "");
}

const MisplacedItem kMisplacedItems[] = {
    {"Garbage", [](uint8_t *) {}},
    {"SetUpByAnotherParty",
     [](uint8_t *Area) {
       std::memset(Area, 0, 4096);
       PutHeader(Area, 32, "zelspinlock");
       PutHeader(Area + 32, 64, "peer");
     }},
    {"LockHeldByAnotherParty",
     [](uint8_t *Area) {
       PutHeader(Area, 32, "zelspinlock");
       PutWord(Area + 16, CONTEXT_LOCK_HELD);
     }},
};

INSTANTIATE_TEST_SUITE_P(
    BytesBelowABoundary, RefusedPlacement,
    ::testing::Combine(::testing::Values(4095, 4094, 4093), ::testing::ValuesIn(kMisplacedItems)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, MisplacedItem>> &Info) {
      return std::to_string(4096 - std::get<0>(Info.param)) + "Below" +
             std::get<1>(Info.param).What;
    });

// ---------------------------------------------------------------------------
// The area logic on a guarded 4096-byte area, with the driver started on the
// simulated platform so that messages reach its console.
// ---------------------------------------------------------------------------

class Area : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    A = Block.Data();
    PutWord(A + 16, 0);  // garbage everywhere, but nobody holds the lock
    ASSERT_EQ(SharedAreaSetUp(A), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(Block.GuardsIntact());
    if (ExpectLockFree) {
      EXPECT_EQ(Word(A + 16), 0u) << "the area lock was left held";
    }
    DriverTest::TearDown();
  }

  ZelSysResult Alloc(const char *Name, uint32_t Size, void **Out) {
    return SharedAreaAllocContext(A, Name, Size, Out);
  }
  ZelSysResult Find(const char *Name, void **Out) { return SharedAreaFindContext(A, Name, Out); }
  // Allocates and returns the context, or null.
  uint8_t *Make(const char *Name, uint32_t Size) {
    void *Out = nullptr;
    return Alloc(Name, Size, &Out) == RES_OK ? static_cast<uint8_t *>(Out) : nullptr;
  }
  std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(A, A + 4096); }

  GuardedBlock Block{SHARED_AREA_SIZE, 0};
  uint8_t *A = nullptr;
  bool ExpectLockFree = true;
};

TEST_F(Area, FreshAreaIsClearedAndGetsTheFirstHeader) {
  const uint8_t Expected[32] = {32,  0,   0,   0,   'z', 'e', 'l', 's',
                                'p', 'i', 'n', 'l', 'o', 'c', 'k', 0};
  EXPECT_EQ(std::memcmp(A, Expected, 32), 0);
  for (size_t Index = 32; Index < 4096; ++Index) {
    ASSERT_EQ(A[Index], 0) << "byte " << Index;
  }
}

TEST_F(Area, MarkedAreaKeepsEveryContext) {
  // Another stage created a context and uses the bytes the driver leaves
  // alone; a second set-up changes nothing and the context is found.
  uint8_t *Early = Make("early", 64);
  ASSERT_EQ(Early, A + 32);
  std::memset(Early + 32, 0x77, 32);
  std::memset(A + 20, 0x66, 8);
  std::memset(Early + 20, 0x55, 8);
  const auto Before = Snapshot();
  ASSERT_EQ(SharedAreaSetUp(A), 0);
  EXPECT_EQ(Snapshot(), Before);
  void *Found = nullptr;
  EXPECT_EQ(Find("early", &Found), RES_OK);
  EXPECT_EQ(Found, Early);
}

TEST_F(Area, SetUpWithTheLockHeldWritesNothing) {
  std::memset(A, kFill, 4096);
  PutWord(A + 16, 0x12345678);
  const auto Before = Snapshot();
  EXPECT_EQ(SharedAreaSetUp(A), -1);
  EXPECT_EQ(Snapshot(), Before);
  ExpectLockFree = false;
}

struct RoundingCase {
  uint32_t Size;
  uint32_t Stored;
};

TEST_F(Area, SizesRoundUpToMultiplesOf16) {
  const RoundingCase Cases[] = {{17, 32}, {20, 32}, {31, 32}, {32, 32},
                                {33, 48}, {47, 48}, {48, 48}, {100, 112}};
  uint8_t *Expected = A + 32;
  int Index = 0;
  for (const RoundingCase &Case : Cases) {
    const std::string Name = "r" + std::to_string(Index++);
    uint8_t *Context = Make(Name.c_str(), Case.Size);
    ASSERT_EQ(Context, Expected) << "size " << Case.Size;
    EXPECT_EQ(Word(Context), Case.Stored) << "size " << Case.Size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Context) % 16, 0u);
    Expected += Case.Stored;
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(Area, SizesTooSmallForAHeaderAreRefused) {
  for (uint32_t Size : {0u, 1u, 15u, 16u}) {
    const auto Before = Snapshot();
    void *Out = kUntouched;
    EXPECT_EQ(Alloc("tiny", Size, &Out), RES_FAIL) << "size " << Size;
    EXPECT_EQ(Out, kUntouched);
    EXPECT_EQ(Snapshot(), Before) << "size " << Size;
    EXPECT_EQ(Console(), "Unable to allocate context\r\n");
  }
}

TEST_F(Area, SameNameNeedsTheSameRoundedSize) {
  uint8_t *Abc = Make("abc", 20);
  ASSERT_EQ(Abc, A + 32);
  EXPECT_EQ(Word(Abc), 32u);
  EXPECT_EQ(Make("abc", 30), Abc);
  EXPECT_EQ(Console(), "");

  void *Out = kUntouched;
  EXPECT_EQ(Alloc("abc", 40, &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);
  EXPECT_EQ(Console(), "Previously allocated context size=32 different from expected size=48\r\n");
  EXPECT_EQ(Word(Abc), 32u);
  // A null out-variable is allowed.
  EXPECT_EQ(Alloc("abc", 32, nullptr), RES_OK);
}

TEST_F(Area, NamesMatchByTheirFirstElevenCharacters) {
  uint8_t *Abcdef = Make("abcdef", 32);
  uint8_t *Abcxyz = Make("abcxyz", 32);
  uint8_t *Long = Make("abcdefghijkl", 64);
  ASSERT_NE(Long, nullptr);
  EXPECT_EQ(std::memcmp(Long + 4, "abcdefghijk\0", 12), 0);

  struct Lookup {
    const char *Name;
    const uint8_t *Expected;
  };
  const Lookup Cases[] = {
      {"abc", Abcdef},         // a beginning matches; the first in chain order wins
      {"abcx", Abcxyz},        //
      {"abcdef", Abcdef},      //
      {"abcdefg", Long},       // the stored 0 of "abcdef" differs; a later name matches
      {"ABC", nullptr},        // case matters
      {"", A},                 // the empty name finds the area's own header
      {"zel", A},              //
      {"zelspinlockX", A},     // only eleven characters are compared
      {"abcdefghijkm", Long},  // the twelfth character is not stored
      {"abcdefghijk", Long},   //
      {"missing", nullptr},    //
  };
  for (const Lookup &Case : Cases) {
    void *Out = kUntouched;
    EXPECT_EQ(Find(Case.Name, &Out), Case.Expected != nullptr ? RES_OK : RES_FAIL) << Case.Name;
    EXPECT_EQ(Out, Case.Expected) << Case.Name;
  }
  // Allocation goes through the same lookup.
  EXPECT_EQ(Make("abcdefghijkm", 64), Long);
  EXPECT_EQ(Make("abc", 32), Abcdef);
  EXPECT_EQ(Find("missing", nullptr), RES_FAIL);
  EXPECT_EQ(Console(), "");
}

TEST_F(Area, ExactlyFullAreaRefusesNewContextsButFindsOldOnes) {
  uint8_t *First = Make("first", 2032);
  uint8_t *Second = Make("second", 2032);
  ASSERT_NE(First, nullptr);
  ASSERT_EQ(Second, A + 32 + 2032);
  EXPECT_EQ(Second + 2032, A + 4096);
  const auto Before = Snapshot();
  for (uint32_t Size : {32u, 4096u}) {
    void *Out = kUntouched;
    EXPECT_EQ(Alloc("third", Size, &Out), RES_FAIL);
    EXPECT_EQ(Out, kUntouched);
    EXPECT_EQ(Console(), "Unable to allocate context\r\n");
  }
  EXPECT_EQ(Snapshot(), Before);
  void *Out = nullptr;
  EXPECT_EQ(Find("second", &Out), RES_OK);
  EXPECT_EQ(Out, Second);
  EXPECT_EQ(Make("first", 2032), First);
}

TEST_F(Area, OversizeRequestsFail) {
  const auto Before = Snapshot();
  for (uint32_t Size : {4065u, 4080u, 4096u, 5000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    void *Out = kUntouched;
    EXPECT_EQ(Alloc("huge", Size, &Out), RES_FAIL) << "size " << Size;
    EXPECT_EQ(Out, kUntouched);
    EXPECT_EQ(Console(), "Unable to allocate context\r\n") << "size " << Size;
  }
  EXPECT_EQ(Snapshot(), Before);
  // The largest context that fits.
  EXPECT_EQ(Make("huge", 4064), A + 32);
}

TEST_F(Area, LockHeldByAnotherPartyFailsAtOnce) {
  uint8_t *Known = Make("known", 48);
  ASSERT_NE(Known, nullptr);
  for (uint32_t Held : {1u, CONTEXT_LOCK_HELD, 0xFFFFFFFFu}) {
    PutWord(A + 16, Held);
    const auto Before = Snapshot();
    void *Out = kUntouched;
    EXPECT_EQ(Alloc("new", 32, &Out), RES_FAIL);
    EXPECT_EQ(Alloc("known", 48, &Out), RES_FAIL);
    EXPECT_EQ(Find("known", &Out), RES_FAIL);
    EXPECT_EQ(Out, kUntouched);
    EXPECT_EQ(Snapshot(), Before) << "lock value " << Held;
    EXPECT_EQ(Word(A + 16), Held);
  }
  EXPECT_EQ(Console(), "");
  PutWord(A + 16, 0);
}

TEST_F(Area, NullNameIsRefused) {
  const auto Before = Snapshot();
  void *Out = kUntouched;
  EXPECT_EQ(Alloc(nullptr, 32, &Out), RES_FAIL);
  EXPECT_EQ(Find(nullptr, &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);
  EXPECT_EQ(Snapshot(), Before);
  EXPECT_EQ(Console(), "");
}

TEST_F(Area, PayloadIsNotClearedAndOtherHeaderBytesAreKept) {
  // A context created over bytes that hold data: the header's size, name,
  // lock word and word 28 are written; bytes 20-27 and the payload stay.
  uint8_t *Next = A + 32;
  std::memset(Next, 0xEE, 96);
  PutWord(Next, 0);  // still the end of the chain
  uint8_t *Context = Make("ctx", 96);
  ASSERT_EQ(Context, Next);
  EXPECT_EQ(Word(Context), 96u);
  EXPECT_EQ(std::memcmp(Context + 4, "ctx\0\0\0\0\0\0\0\0\0", 12), 0);
  EXPECT_EQ(Word(Context + 16), 0u);
  EXPECT_EQ(Word(Context + 28), 0u);
  for (size_t Index : {20u, 27u, 32u, 95u}) {
    EXPECT_EQ(Context[Index], 0xEE) << "byte " << Index;
  }
}

// Chains that another party wrote badly: the walk stays inside the area
// (ASan and the canaries), contexts before the damage are still found, no
// new context is created behind it, and nothing is written on failure.
struct HostileChain {
  const char *What;
  std::function<void(uint8_t *)> Build;
  bool KeepFound;  // the context named "keep" at byte 32 is still found
};

class Hostile : public Area, public ::testing::WithParamInterface<HostileChain> {};

TEST_P(Hostile, WalkStaysInsideAndHandsOutNothingOutside) {
  GetParam().Build(A);
  const auto Before = Snapshot();

  void *Out = kUntouched;
  EXPECT_EQ(Alloc("newcomer", 32, &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);
  EXPECT_EQ(Console(), "Unable to allocate context\r\n");
  EXPECT_EQ(Snapshot(), Before);
  // Not even a context of no size has room: a free position must hold a
  // whole header.
  EXPECT_EQ(FindContextSlot(A, nullptr, 0), nullptr);

  EXPECT_EQ(Find("beyond", &Out), RES_FAIL);
  EXPECT_EQ(Out, nullptr);
  EXPECT_EQ(Find("keep", &Out), GetParam().KeepFound ? RES_OK : RES_FAIL);
  EXPECT_EQ(Out, GetParam().KeepFound ? A + 32 : nullptr);
}

const HostileChain kHostileChains[] = {
    {"marker with a garbage size",
     [](uint8_t *A) {
       PutWord(A, 0xFFFFFFFF);
       PutHeader(A + 32, 64, "keep");
     },
     false},
    {"size not a multiple of 16",
     [](uint8_t *A) {
       PutHeader(A + 32, 48, "keep");
       PutHeader(A + 80, 40, "odd");
       PutHeader(A + 120, 32, "beyond");
     },
     true},
    {"size smaller than a header",
     [](uint8_t *A) {
       PutHeader(A + 32, 48, "keep");
       PutHeader(A + 80, 16, "small");
       PutHeader(A + 96, 32, "beyond");
     },
     true},
    {"size past the end of the area",
     [](uint8_t *A) {
       PutHeader(A + 32, 48, "keep");
       PutHeader(A + 80, 4096, "beyond");
     },
     true},
    {"size that wraps the offset", [](uint8_t *A) { PutHeader(A + 32, 0xFFFFFFE0, "keep"); },
     false},
    {"last header too short to hold itself",
     [](uint8_t *A) {
       PutHeader(A + 32, 4048, "keep");
       PutHeader(A + 4080, 16, "beyond");
     },
     true},
    {"free space smaller than a header",
     [](uint8_t *A) {
       PutHeader(A + 32, 4048, "keep");
       PutWord(A + 4080, 0);
     },
     true},
    {"full chain with no terminator inside", [](uint8_t *A) { PutHeader(A + 32, 4064, "keep"); },
     true},
};

INSTANTIATE_TEST_SUITE_P(Chains, Hostile, ::testing::ValuesIn(kHostileChains),
                         [](const ::testing::TestParamInfo<HostileChain> &Info) {
                           std::string Name = Info.param.What;
                           for (char &C : Name) {
                             if (!std::isalnum(static_cast<unsigned char>(C))) {
                               C = '_';
                             }
                           }
                           return Name;
                         });

// ---------------------------------------------------------------------------
// The area lock while the driver writes the area. No other party may see a
// free lock on a half-written area, so from the write that takes the lock
// to the write that frees it, every write leaves the lock word held.
//
// The writes are traced on the area's page itself: the page is made
// read-only, each write faults, the fault handler opens the page and sets
// the trap flag, and after that one instruction the trap handler reads the
// lock word and closes the page again. Nothing in the driver knows.
// ---------------------------------------------------------------------------

#if defined(__x86_64__) && defined(__linux__)

class WriteTrace {
 public:
  explicit WriteTrace(uint8_t *Page) : Page_(Page) {
    Current_ = this;
    struct sigaction Action = {};
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    Action.sa_sigaction = OnFault;
    sigaction(SIGSEGV, &Action, &OldSegv_);
    Action.sa_sigaction = OnTrap;
    sigaction(SIGTRAP, &Action, &OldTrap_);
    mprotect(Page_, 4096, PROT_READ);
  }
  ~WriteTrace() {
    mprotect(Page_, 4096, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &OldSegv_, nullptr);
    sigaction(SIGTRAP, &OldTrap_, nullptr);
    Current_ = nullptr;
  }
  WriteTrace(const WriteTrace &) = delete;
  WriteTrace &operator=(const WriteTrace &) = delete;

  // The lock word after each write to the page, in order.
  std::vector<uint32_t> LockAfterEachWrite() const {
    return std::vector<uint32_t>(LockAfter_, LockAfter_ + std::min(Writes_, kMaxWrites));
  }

 private:
  static constexpr size_t kMaxWrites = 1 << 16;
  static constexpr greg_t kTrapFlag = 0x100;

  static void OnFault(int, siginfo_t *Info, void *Context) {
    WriteTrace *Trace = Current_;
    auto *Address = static_cast<uint8_t *>(Info->si_addr);
    if (Trace == nullptr || Address < Trace->Page_ || Address >= Trace->Page_ + 4096) {
      signal(SIGSEGV, SIG_DFL);  // a real fault: let it end the test
      return;
    }
    mprotect(Trace->Page_, 4096, PROT_READ | PROT_WRITE);
    static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
  }
  static void OnTrap(int, siginfo_t *, void *Context) {
    WriteTrace *Trace = Current_;
    static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    if (Trace->Writes_ < kMaxWrites) {
      Trace->LockAfter_[Trace->Writes_] = Word(Trace->Page_ + CONTEXT_LOCK_OFFSET);
    }
    ++Trace->Writes_;
    mprotect(Trace->Page_, 4096, PROT_READ);
  }

  static WriteTrace *Current_;
  uint8_t *Page_;
  struct sigaction OldSegv_ = {};
  struct sigaction OldTrap_ = {};
  size_t Writes_ = 0;
  uint32_t LockAfter_[kMaxWrites] = {};
};

WriteTrace *WriteTrace::Current_ = nullptr;

// Held after every write but the last, which frees it.
void ExpectHeldUntilTheLastWrite(const std::vector<uint32_t> &LockAfter) {
  ASSERT_GE(LockAfter.size(), 3u) << "the writes were not traced";
  for (size_t Index = 0; Index + 1 < LockAfter.size(); ++Index) {
    ASSERT_EQ(LockAfter[Index], CONTEXT_LOCK_HELD)
        << "the lock read free after write " << Index << " of " << LockAfter.size();
  }
  EXPECT_EQ(LockAfter.back(), 0u);
}

using AreaLockWhileWriting = DriverTest;

TEST_F(AreaLockWhileWriting, HeldThroughoutTheSetUpOfAFreshArea) {
  GuardedBlock Block(SHARED_AREA_SIZE, 0);
  uint8_t *A = Block.Data();
  PutWord(A + 16, 0);
  std::vector<uint32_t> LockAfter;
  {
    auto Trace = std::make_unique<WriteTrace>(A);
    ASSERT_EQ(SharedAreaSetUp(A), 0);
    LockAfter = Trace->LockAfterEachWrite();
  }
  ExpectHeldUntilTheLastWrite(LockAfter);
  EXPECT_EQ(std::memcmp(A + 4, "zelspinlock", 12), 0);
  EXPECT_TRUE(Block.GuardsIntact());
}

TEST_F(AreaLockWhileWriting, HeldWhileTheFirstContextTakesAnUncheckedEmptyArea) {
  // An area placed while another party held the lock has no first header;
  // the first context's lock word is the area lock itself.
  GuardedBlock Block(SHARED_AREA_SIZE, 0);
  uint8_t *A = Block.Data();
  std::memset(A, 0, 4096);
  std::vector<uint32_t> LockAfter;
  void *Out = nullptr;
  {
    auto Trace = std::make_unique<WriteTrace>(A);
    ASSERT_EQ(SharedAreaAllocContext(A, "first", 48, &Out), RES_OK);
    LockAfter = Trace->LockAfterEachWrite();
  }
  EXPECT_EQ(Out, A);
  ExpectHeldUntilTheLastWrite(LockAfter);
}

#endif  // __x86_64__ && __linux__

TEST(CompareBytes, DifferenceAtFirstMismatchAsUnsigned) {
  EXPECT_EQ(CompareBytes("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(CompareBytes("\xF0", "\x10", 1), 0xF0 - 0x10);
  EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
  EXPECT_EQ(CompareBytes("x", "y", 0), 0);
}

// ---------------------------------------------------------------------------
// The services through the service table, on the simulated platform's item.
// ---------------------------------------------------------------------------

using SharedContextService = DriverTest;

TEST_F(SharedContextService, StartUpPlacesAndMarksTheItem) {
  ASSERT_EQ(StartStatus, EFI_SUCCESS);
  uint8_t *Item = Sim->SharedItem();
  EXPECT_EQ(Word(Item), 4088u);
  uint8_t *Area = Item + 4088;
  EXPECT_EQ(Word(Area), 32u);
  EXPECT_EQ(std::memcmp(Area + 4, "zelspinlock", 12), 0);
  EXPECT_EQ(Word(Area + 16), 0u);

  void *Context = nullptr;
  // The third argument is not read.
  EXPECT_EQ(Funcs().AllocSharedContext("svc", 64, 0xDEADBEEFull, &Context), RES_OK);
  EXPECT_EQ(Context, Area + 32);
  void *Found = nullptr;
  EXPECT_EQ(Funcs().FindSharedContext("svc", &Found), RES_OK);
  EXPECT_EQ(Found, Context);
  EXPECT_EQ(Funcs().FindSharedContext("nothing", &Found), RES_FAIL);
  EXPECT_EQ(Found, nullptr);
  // The item was asked for once.
  EXPECT_EQ(Sim->AllocItemCalls(), 1);
  EXPECT_EQ(StartupConsole, "");
}

void SharedContextAllocItemFailsPlatform(sim::Options &Opts) {
  Opts.AllocItemStatus = EFI_OUT_OF_RESOURCES;
}
using SharedContextAllocItemFails = DriverTestWith<SharedContextAllocItemFailsPlatform>;

TEST_F(SharedContextAllocItemFails, OneMessageThenEveryCallFailsSilently) {
  EXPECT_EQ(StartStatus, ZELSYS_STATUS_NO_SHARED_AREA);
  EXPECT_EQ(StartupConsole, "Unable to locate shared memory; status=0x9\r\n");
  void *Out = kUntouched;
  EXPECT_EQ(Funcs().AllocSharedContext("a", 32, 0, &Out), RES_FAIL);
  EXPECT_EQ(Funcs().FindSharedContext("a", &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(Sim->AllocItemCalls(), 1);
}

// The driver on an item 1 to 4 bytes below a multiple of 4096. From 1 to 3
// bytes the item is refused as one that could not be had (start-up ends
// with the warning status, slots 37 and 38 fail) and not one byte of it is
// written, even when another party has set the area up before a second
// start. At 4 bytes the offset word fits and a second start keeps every
// context.
struct BelowBoundary {
  size_t BytesBelow;
  bool Usable;
};

class SharedContextItemBelowBoundary : public DriverTest,
                                       public ::testing::WithParamInterface<BelowBoundary> {
 protected:
  sim::Options PlatformOptions() override {
    sim::Options Opts;
    Opts.SharedItemOffset = 4096 - GetParam().BytesBelow;
    return Opts;
  }
  std::vector<uint8_t> ItemBytes() {
    return std::vector<uint8_t>(Sim->SharedItem(), Sim->SharedItem() + SHARED_AREA_ITEM_SIZE);
  }
  void ExpectSlotsFail() {
    void *Out = kUntouched;
    EXPECT_EQ(Funcs().AllocSharedContext("mine", 64, 0, &Out), RES_FAIL);
    EXPECT_EQ(Funcs().FindSharedContext("peer", &Out), RES_FAIL);
    EXPECT_EQ(Out, kUntouched);
    EXPECT_EQ(Console(), "");
  }
};

TEST_P(SharedContextItemBelowBoundary, RefusedUntouchedOrUsedAndKeptOnASecondStart) {
  const size_t Below = GetParam().BytesBelow;
  uint8_t *Item = Sim->SharedItem();
  uint8_t *Area = Item + Below;
  if (!GetParam().Usable) {
    EXPECT_EQ(StartStatus, ZELSYS_STATUS_NO_SHARED_AREA);
    char Address[32];
    std::snprintf(Address, sizeof Address, "0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Item)));
    EXPECT_EQ(StartupConsole, std::string("Shared memory item at ") + Address +
                                  " leaves no room for the area offset\r\n"
                                  "Unable to locate shared memory; status=0x3\r\n");
    // The simulator's fresh item: garbage, with the would-be lock word free.
    std::vector<uint8_t> Fresh(SHARED_AREA_ITEM_SIZE, 0xA5);
    std::fill_n(Fresh.begin() + static_cast<std::ptrdiff_t>(Below + 16), 4, 0);
    EXPECT_EQ(ItemBytes(), Fresh);
    ExpectSlotsFail();

    // Another party sets the area up; a second start refuses the item again.
    std::memset(Area, 0, 4096);
    PutHeader(Area, 32, "zelspinlock");
    PutHeader(Area + 32, 64, "peer");
    const auto Before = ItemBytes();
    EXPECT_EQ(Sim->StartDriver(), ZELSYS_STATUS_NO_SHARED_AREA);
    EXPECT_EQ(ItemBytes(), Before);
    Protocol = Sim->Protocol();
    Console();
    ExpectSlotsFail();
    return;
  }
  ASSERT_EQ(StartStatus, EFI_SUCCESS);
  EXPECT_EQ(StartupConsole, "");
  EXPECT_EQ(Word(Item), Below);
  EXPECT_EQ(std::memcmp(Area + 4, "zelspinlock", 12), 0);
  void *Mine = nullptr;
  ASSERT_EQ(Funcs().AllocSharedContext("mine", 64, 0, &Mine), RES_OK);
  EXPECT_EQ(Mine, Area + 32);
  const auto Before = ItemBytes();
  EXPECT_EQ(Sim->StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(ItemBytes(), Before);
  Protocol = Sim->Protocol();
  void *Found = nullptr;
  EXPECT_EQ(Funcs().FindSharedContext("mine", &Found), RES_OK);
  EXPECT_EQ(Found, Mine);
}

INSTANTIATE_TEST_SUITE_P(Items, SharedContextItemBelowBoundary,
                         ::testing::Values(BelowBoundary{1, false}, BelowBoundary{2, false},
                                           BelowBoundary{3, false}, BelowBoundary{4, true}),
                         [](const ::testing::TestParamInfo<BelowBoundary> &Info) {
                           return std::to_string(Info.param.BytesBelow) + "BytesBelow";
                         });

// Another party holds the area lock while the driver starts: the area is
// placed but never checked or cleared; once the lock is free the services
// work on the chain that is there.
class SharedContextLockHeldAtStart : public DriverTest {
 protected:
  void SetUp() override {
    simcpu::Reset();
    Sim = std::make_unique<sim::Platform>();
    Area = Sim->SharedItem() + 4088;
    std::memset(Area, 0, 4096);
    PutHeader(Area, 32, "zelspinlock");
    PutHeader(Area + 32, 64, "peer");
    PutWord(Area + 16, CONTEXT_LOCK_HELD);
    StartStatus = Sim->StartDriver();
    Protocol = Sim->Protocol();
    StartupConsole = Sim->TakeConsole();
  }
  uint8_t *Area = nullptr;
};

TEST_F(SharedContextLockHeldAtStart, AreaStaysUncheckedAndUsableLater) {
  EXPECT_EQ(StartStatus, ZELSYS_STATUS_NO_SHARED_AREA);
  EXPECT_EQ(StartupConsole, "");
  EXPECT_EQ(Word(Sim->SharedItem()), 4088u);
  void *Out = kUntouched;
  EXPECT_EQ(Funcs().FindSharedContext("peer", &Out), RES_FAIL);
  EXPECT_EQ(Out, kUntouched);

  PutWord(Area + 16, 0);  // the other party is done
  EXPECT_EQ(Funcs().FindSharedContext("peer", &Out), RES_OK);
  EXPECT_EQ(Out, Area + 32);
  EXPECT_EQ(Funcs().AllocSharedContext("mine", 32, 0, &Out), RES_OK);
  EXPECT_EQ(Out, Area + 96);
  EXPECT_EQ(Sim->AllocItemCalls(), 1);
}

TEST_F(SharedContextLockHeldAtStart, EmptyChainIsNeverClearedOrMarked) {
  // Without a first header the first context takes the area's first bytes;
  // its lock word is the area lock and ends free.
  std::memset(Area, 0, 4096);
  std::memset(Area + 200, 0x33, 8);
  void *Out = nullptr;
  EXPECT_EQ(Funcs().AllocSharedContext("first", 48, 0, &Out), RES_OK);
  EXPECT_EQ(Out, Area);
  EXPECT_EQ(Word(Area), 48u);
  EXPECT_EQ(std::memcmp(Area + 4, "first", 6), 0);
  EXPECT_EQ(Word(Area + 16), 0u);
  EXPECT_EQ(Area[200], 0x33);
}

}  // namespace
