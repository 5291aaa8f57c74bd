// Several threads use one shared context area at once, as the processors
// of the chip do: each allocates contexts under names of its own and finds
// them again, all race to allocate and find a few common names, and some
// calls ask for a common name with another size, so that the driver prints
// from several threads at once. Rounds on a freshly reset area carry the
// run past one area's worth of contexts.
//
// The threads call the area functions that work on an area address (the
// driver's own start-up state, the initialised flag and the area pointer,
// is single-threaded by design). The driver's console goes to a serial port
// of this test that keeps each write whole, reached through a hand-off-block
// list with the library-loader block, as on the target.
//
// Built a second time with ThreadSanitizer (build.sh), where any data race
// in the area code fails the run. Every call's answer is accounted for:
// successes, refusals because the lock was held, "not found" answers and
// size mismatches add up to the calls made, and refusals must show on at
// least two threads, so the threads really overlapped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/uefi.h"
#include "platform/uefi_lib.h"
#include "shared/context_area.h"

namespace {

constexpr int kThreads = 4;
// Each round fills the area almost to the end: 4 x 20 own contexts of 48
// bytes, 3 common ones of 48 and the area's first header: 4016 bytes.
constexpr int kOwnPerRound = 20;
constexpr uint32_t kOwnSize = 40;  // stored as 48
constexpr int kCommonNames = 3;
constexpr uint32_t kCommonSize = 48;
constexpr uint32_t kMismatchSize = 96;
constexpr int kFindPasses = 10;
constexpr int kMinRounds = 20;
constexpr int kMaxRounds = 20000;
// A call refused this often in a row means the lock is stuck.
constexpr int kMaxRetries = 1000000;

const char *const kMismatchLine =
    "Previously allocated context size=48 different from expected size=96\r\n";

// ---------------------------------------------------------------------------
// The debug console: whole writes, each with the thread that made it.
// ---------------------------------------------------------------------------

std::mutex gConsoleLock;
std::vector<std::string> gConsoleWrites;
std::map<std::thread::id, int> gWritesByThread;

uint64_t EFIAPI CaptureWrite(const uint8_t *Buffer, uint64_t Length) {
  const std::lock_guard<std::mutex> Guard(gConsoleLock);
  gConsoleWrites.emplace_back(reinterpret_cast<const char *>(Buffer), Length);
  ++gWritesByThread[std::this_thread::get_id()];
  return Length;
}
uint64_t EFIAPI CaptureFlush() { return 0; }
uint64_t EFIAPI CaptureControl(uint32_t, uint32_t) { return 0; }

int WritesOfThisThread() {
  const std::lock_guard<std::mutex> Guard(gConsoleLock);
  return gWritesByThread[std::this_thread::get_id()];
}

SerialPortInterface gSerial = {0, 0, CaptureWrite, 0, 0, CaptureFlush, CaptureControl};

EFI_STATUS EFIAPI LookupLibrary(const char *Name, uint32_t, void **Interface) {
  if (std::strcmp(Name, "SerialPort Lib") != 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = &gSerial;
  return EFI_SUCCESS;
}

LibraryLoader gLoader = {0, 0, LookupLibrary};

struct LoaderHobList {
  EFI_HOB_GUID_TYPE Loader;
  uint64_t LoaderAddress;
  EFI_HOB_GENERIC_HEADER End;
};

LoaderHobList gHobs = {
    {{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t), 0},
     LIBRARY_LOADER_HOB_GUID_INIT},
    0,
    {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0}};

// ---------------------------------------------------------------------------
// A barrier whose last arriving thread runs a step alone before all go on.
// ---------------------------------------------------------------------------

class Barrier {
 public:
  explicit Barrier(int Count) : Count_(Count) {}
  void ArriveAndWait(const std::function<void()> &Alone) {
    std::unique_lock<std::mutex> Guard(Lock_);
    const uint64_t Generation = Generation_;
    if (++Arrived_ == Count_) {
      Alone();
      Arrived_ = 0;
      ++Generation_;
      Released_.notify_all();
      return;
    }
    Released_.wait(Guard, [&] { return Generation_ != Generation; });
  }

 private:
  std::mutex Lock_;
  std::condition_variable Released_;
  int Count_;
  int Arrived_ = 0;
  uint64_t Generation_ = 0;
};

uint32_t Word(const uint8_t *Address) {
  uint32_t Value;
  std::memcpy(&Value, Address, sizeof Value);
  return Value;
}

void *const kUntouched = reinterpret_cast<void *>(0x5EED);

struct Tally {
  uint64_t Calls = 0;
  uint64_t Successes = 0;
  uint64_t Refusals = 0;  // the lock was held
  uint64_t NotFound = 0;
  uint64_t Mismatches = 0;  // a common name asked for with another size
};

// What one thread holds in the current round: address and stored size.
struct Held {
  uint8_t *Address;
  uint32_t Size;
};

class Party {
 public:
  Party(int Index, uint8_t *Area) : Index_(Index), Area_(Area) {}

  void RunRound() {
    Own_.clear();
    Common_.clear();
    for (int Step = 0; Step < kOwnPerRound; ++Step) {
      const std::string OwnName = "t" + std::to_string(Index_) + "." + std::to_string(Step);
      uint8_t *Mine = Allocate(OwnName, kOwnSize);
      if (Mine != nullptr) {
        Own_[OwnName] = Mine;
        FindAgain(OwnName, Mine, 48);
      }
      const std::string CommonName = "common" + std::to_string(Step % kCommonNames);
      LookUpCommon(CommonName);
      uint8_t *Shared = Allocate(CommonName, kCommonSize);
      if (Shared != nullptr) {
        auto Known = Common_.emplace(CommonName, Shared);
        Expect(Known.first->second == Shared, "a common name moved: " + CommonName);
      }
      if (Step % 4 == 3) {
        AskWithAnotherSize(CommonName);
      }
    }
    // Then everything this thread holds, found again and again while the
    // others are still allocating: this is where the threads meet most.
    for (int Pass = 0; Pass < kFindPasses; ++Pass) {
      for (const auto *Set : {&Own_, &Common_}) {
        for (const auto &Entry : *Set) {
          FindAgain(Entry.first, Entry.second, 48);
        }
      }
    }
  }

  const std::map<std::string, uint8_t *> &Own() const { return Own_; }
  const std::map<std::string, uint8_t *> &Common() const { return Common_; }
  const Tally &Counts() const { return Counts_; }
  const std::vector<std::string> &Errors() const { return Errors_; }

 private:
  void Expect(bool Condition, const std::string &What) {
    if (!Condition && Errors_.size() < 20) {
      Errors_.push_back("thread " + std::to_string(Index_) + ": " + What);
    }
  }

  // A context handed out lies inside the area, 16-byte aligned, with the
  // rounded size, and overlaps nothing else this thread holds.
  void CheckContext(const std::string &Name, uint8_t *Context, uint32_t Size) {
    const bool Inside = Context >= Area_ && Context + Size <= Area_ + SHARED_AREA_SIZE;
    Expect(Inside, Name + " outside the area");
    if (!Inside) {
      return;
    }
    Expect((Context - Area_) % 16 == 0, Name + " not 16-byte aligned");
    Expect(Word(Context) == Size, Name + " has stored size " + std::to_string(Word(Context)));
    for (const auto *Set : {&Own_, &Common_}) {
      for (const auto &Entry : *Set) {
        if (Entry.second == Context) {
          continue;
        }
        const uint32_t Other = Word(Entry.second);
        const bool Apart = Context + Size <= Entry.second || Entry.second + Other <= Context;
        Expect(Apart, Name + " overlaps " + Entry.first);
      }
    }
  }

  // Allocates until the lock is had; every refusal is counted.
  uint8_t *Allocate(const std::string &Name, uint32_t Size) {
    const uint32_t Stored = (Size + 15) & ~15u;
    for (int Try = 0; Try < kMaxRetries; ++Try) {
      void *Out = kUntouched;
      ++Counts_.Calls;
      if (SharedAreaAllocContext(Area_, Name.c_str(), Size, &Out) == RES_OK) {
        ++Counts_.Successes;
        auto *Context = static_cast<uint8_t *>(Out);
        CheckContext(Name, Context, Stored);
        return Context;
      }
      Expect(Out == kUntouched, "a failed allocation wrote out: " + Name);
      ++Counts_.Refusals;  // nothing else can make these calls fail
      std::this_thread::yield();
    }
    Expect(false, "the lock never came free for " + Name);
    return nullptr;
  }

  // Finds a name this thread holds: at the same address, with its size.
  void FindAgain(const std::string &Name, uint8_t *Expected, uint32_t Size) {
    for (int Try = 0; Try < kMaxRetries; ++Try) {
      void *Out = kUntouched;
      ++Counts_.Calls;
      const ZelSysResult Result = SharedAreaFindContext(Area_, Name.c_str(), &Out);
      if (Out == kUntouched) {
        Expect(Result == RES_FAIL, "a find left out alone and succeeded: " + Name);
        ++Counts_.Refusals;
        std::this_thread::yield();
        continue;
      }
      if (Result == RES_OK) {
        ++Counts_.Successes;
        Expect(Out == Expected, "found " + Name + " at another address");
        CheckContext(Name, static_cast<uint8_t *>(Out), Size);
      } else {
        ++Counts_.NotFound;
        Expect(false, "lost " + Name);
      }
      return;
    }
  }

  // One look at a common name: found (where this thread saw it before, if
  // it did), not found (only before this thread got it), or refused.
  void LookUpCommon(const std::string &Name) {
    void *Out = kUntouched;
    ++Counts_.Calls;
    const ZelSysResult Result = SharedAreaFindContext(Area_, Name.c_str(), &Out);
    const auto Known = Common_.find(Name);
    if (Out == kUntouched) {
      Expect(Result == RES_FAIL, "a find left out alone and succeeded: " + Name);
      ++Counts_.Refusals;
    } else if (Result == RES_OK) {
      ++Counts_.Successes;
      Expect(Known == Common_.end() || Known->second == Out, Name + " found elsewhere");
      CheckContext(Name, static_cast<uint8_t *>(Out), kCommonSize);
    } else {
      ++Counts_.NotFound;
      Expect(Out == nullptr, "a find that failed wrote something other than null");
      Expect(Known == Common_.end(), Name + " no longer found");
    }
  }

  // The same common name with another size: refused, with the driver's
  // message when the lock was had, silently when it was held.
  void AskWithAnotherSize(const std::string &Name) {
    const int Before = WritesOfThisThread();
    void *Out = kUntouched;
    ++Counts_.Calls;
    Expect(SharedAreaAllocContext(Area_, Name.c_str(), kMismatchSize, &Out) == RES_FAIL,
           "a size mismatch succeeded");
    Expect(Out == kUntouched, "a size mismatch wrote out");
    const int Printed = WritesOfThisThread() - Before;
    Expect(Printed <= 1, "a size mismatch printed more than once");
    if (Printed == 1) {
      ++Counts_.Mismatches;
    } else {
      ++Counts_.Refusals;
    }
  }

  int Index_;
  uint8_t *Area_;
  std::map<std::string, uint8_t *> Own_;
  std::map<std::string, uint8_t *> Common_;
  Tally Counts_;
  std::vector<std::string> Errors_;
};

// The whole chain after a round, seen alone: every context inside the area
// and reached by a walk from the first header, none overlapping, each name
// once, every thread's contexts where it was told they are, the common
// names at one address for all, and the lock free.
void CheckChain(uint8_t *Area, const std::vector<std::unique_ptr<Party>> &Parties) {
  EXPECT_EQ(Word(Area + CONTEXT_LOCK_OFFSET), 0u) << "the lock was left held";
  std::map<std::string, uint8_t *> Walked;
  uint32_t Offset = 0;
  while (Offset < SHARED_AREA_SIZE) {
    const uint32_t Size = Word(Area + Offset);
    if (Size == 0) {
      break;
    }
    ASSERT_TRUE(Size % 16 == 0 && Size >= CONTEXT_HEADER_SIZE && Size <= SHARED_AREA_SIZE - Offset)
        << "a broken header at " << Offset << ": size " << Size;
    const std::string Name(reinterpret_cast<const char *>(Area + Offset + CONTEXT_NAME_OFFSET),
                           strnlen(reinterpret_cast<const char *>(Area + Offset + 4), 12));
    EXPECT_TRUE(Walked.emplace(Name, Area + Offset).second) << Name << " handed out twice";
    Offset += Size;
  }
  size_t Expected = 1 + kCommonNames;
  for (const auto &Party : Parties) {
    Expected += Party->Own().size();
    for (const auto *Set : {&Party->Own(), &Party->Common()}) {
      for (const auto &Entry : *Set) {
        EXPECT_EQ(Walked[Entry.first], Entry.second) << Entry.first;
      }
    }
  }
  EXPECT_EQ(Walked.size(), Expected);
}

class AreaRace : public ::testing::Test {
 protected:
  void SetUp() override {
    gHobs.LoaderAddress = reinterpret_cast<uintptr_t>(&gLoader);
    mHobList = &gHobs;
    Area = static_cast<uint8_t *>(std::aligned_alloc(SHARED_AREA_ALIGNMENT, SHARED_AREA_SIZE));
    ASSERT_NE(Area, nullptr);
    Reset();
  }
  void TearDown() override {
    mHobList = nullptr;
    std::free(Area);
  }
  void Reset() {
    std::memset(Area, 0xA5, SHARED_AREA_SIZE);
    std::memset(Area + CONTEXT_LOCK_OFFSET, 0, 4);
    ASSERT_EQ(SharedAreaSetUp(Area), 0);
  }
  uint8_t *Area = nullptr;
};

TEST_F(AreaRace, ThreadsShareOneAreaWithOneTryLock) {
  // The first message finds the serial port while only one thread runs.
  void *Out = nullptr;
  ASSERT_EQ(SharedAreaAllocContext(Area, "common0", kCommonSize, &Out), RES_OK);
  ASSERT_EQ(SharedAreaAllocContext(Area, "common0", kMismatchSize, &Out), RES_FAIL);
  ASSERT_EQ(gConsoleWrites, std::vector<std::string>{kMismatchLine});
  gConsoleWrites.clear();
  Reset();

  std::vector<std::unique_ptr<Party>> Parties;
  for (int Index = 0; Index < kThreads; ++Index) {
    Parties.push_back(std::make_unique<Party>(Index, Area));
  }
  Barrier RoundEnd(kThreads);
  int Rounds = 0;
  bool Done = false;
  // Run alone by the last thread to finish a round.
  const auto BetweenRounds = [&] {
    ++Rounds;
    CheckChain(Area, Parties);
    int Contended = 0;
    for (const auto &Party : Parties) {
      Contended += Party->Counts().Refusals > 0 ? 1 : 0;
    }
    Done = (Rounds >= kMinRounds && Contended >= 2) || Rounds >= kMaxRounds ||
           ::testing::Test::HasFailure();
    Reset();
  };
  std::vector<std::thread> Threads;
  for (auto &Party : Parties) {
    Threads.emplace_back([&, P = Party.get()] {
      for (;;) {
        P->RunRound();
        RoundEnd.ArriveAndWait(BetweenRounds);
        // Done changes only inside the barrier, while every thread waits.
        if (Done) {
          return;
        }
      }
    });
  }
  for (auto &Thread : Threads) {
    Thread.join();
  }

  int Contended = 0;
  uint64_t Mismatches = 0;
  for (const auto &Party : Parties) {
    const Tally &T = Party->Counts();
    for (const std::string &Error : Party->Errors()) {
      ADD_FAILURE() << Error;
    }
    EXPECT_EQ(T.Successes + T.Refusals + T.NotFound + T.Mismatches, T.Calls);
    Contended += T.Refusals > 0 ? 1 : 0;
    Mismatches += T.Mismatches;
    std::printf(
        "thread: %llu calls, %llu successes, %llu refused (lock held), %llu not found, "
        "%llu size mismatches\n",
        static_cast<unsigned long long>(T.Calls), static_cast<unsigned long long>(T.Successes),
        static_cast<unsigned long long>(T.Refusals), static_cast<unsigned long long>(T.NotFound),
        static_cast<unsigned long long>(T.Mismatches));
  }
  std::printf("%d rounds on a reset area\n", Rounds);
  EXPECT_GE(Rounds, kMinRounds);
  EXPECT_GE(Contended, 2) << "the threads never met at the lock";
  // Every message the threads provoked came out whole, once per mismatch.
  EXPECT_EQ(gConsoleWrites.size(), Mismatches);
  for (const std::string &Write : gConsoleWrites) {
    EXPECT_EQ(Write, kMismatchLine);
  }
}

}  // namespace
