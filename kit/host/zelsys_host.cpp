// The driver kit's host library: ZelSys on the simulated platform, behind a
// C interface (zelsys_host/zelsys_host.h).
#include "zelsys_host/zelsys_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "platform/host/sim_cpu.h"
#include "shell/service_table.h"
#include "sim/sim_platform.h"
#include "zelsys_host_hw.h"

namespace {

// The firmware's EFI_ALREADY_STARTED, code 20 with the error bit; zelsys_host_start returns it for
// a second start without a reset between.
constexpr uint64_t kAlreadyStarted = EFI_ERROR_BIT | 20;
// TPL_NOTIFY. At this level, notify functions of the same or a lower level wait until the level
// drops again.
constexpr uint64_t kTplNotify = 16;
constexpr uint32_t kLockHeld = CONTEXT_LOCK_HELD;

// Filler lists: one of each, registered as often as it takes (a list
// registered twice takes two slots). They serve no device.
const DriverInfo kFillerDriver = {nullptr, 0, 0, nullptr};
const DriverInfo *const kFillerDrivers[] = {&kFillerDriver};
const DriverInfoList kFillerIds = {1, 0, kFillerDrivers};
const StringDeviceEntry kFillerNames[] = {{"zelsys-host filler", 0, 0, nullptr, 0, 0}};
const StringDeviceList kFillerNameList = {0, 0, 1, 0, kFillerNames};

// One driver module that zelsys_host_load_driver mapped. Library is dlopen's handle, which
// UnloadModules gives back once; Base is the load address dladdr reports for the entry point.
struct LoadedModule {
  void *Library;
  void *Base;  // where the module is mapped, for zelsys_host_in_image
};

// Everything the library keeps between calls, in the one instance State() owns. A reset replaces
// or clears all of it but Passed and Failed, so the final report covers the checks made before a
// reset too.
struct Host {
  std::unique_ptr<sim::Platform> Platform;
  bool Started = false;
  std::vector<std::pair<void *, LoadedModule>> Modules;  // image handle -> module
  uint32_t IdFillers = 0;
  uint32_t NameFillers = 0;
  // The level to go back to; it has a meaning only while Holding is true.
  uint64_t HeldTpl = 0;
  bool Holding = false;
  std::unique_ptr<ZelSysProtocol> Intercepted;
  std::string EarlierConsole;  // taken from the platform, still to be shown
  std::string ConsoleCopy;
  int Passed = 0;
  int Failed = 0;
};

// Builds the platform on the first call and again once zelsys_host_reset has dropped it. The
// simulated CPU is reset first and the hardware layer bound last, when there is a platform to bind
// to. Several functions below call this for that effect alone.
Host &State() {
  static Host Instance;
  if (!Instance.Platform) {
    simcpu::Reset();
    Instance.Platform = std::make_unique<sim::Platform>();
    zelsys_host_bind_hw();
  }
  return Instance;
}

sim::Platform &Sim() { return *State().Platform; }

const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

// A handle in the platform's database, with the loaded-image protocol on
// it, as the firmware gives an image it loads.
void *NewImageHandle() { return Sim().NewImageHandle(); }

// Slot 1 of the intercepting copy: registers with ZelSys, hands out the
// copy's table.
ZelSysResult ZELSYS_API InterceptRegisterModule(const DriverInfoList *DriverList,
                                                const StringDeviceList *DeviceList,
                                                ZelSysFuncTable **TableOut) {
  // The real registration runs first and its result goes back unchanged. Only the table differs:
  // the caller gets the copy's, so entries a test replaces there are the ones the driver then
  // calls.
  Host &H = State();
  const ZelSysResult Result = gZelSysProtocol.RegisterModule(DriverList, DeviceList, TableOut);
  if (H.Intercepted) {
    *TableOut = &H.Intercepted->Funcs;
  }
  return Result;
}

// The area's lock word: the area starts at the first multiple of 4096 in
// the item, its first header's lock word 16 bytes in.
volatile uint32_t *SharedLockWord() {
  // Rounds the item's address up to the alignment: an item at 0x5010 gives an area at 0x6000 and a
  // lock word at 0x6010, while an item already at 0x6000 stays there.
  const auto Item = reinterpret_cast<uintptr_t>(Sim().SharedItem());
  const uintptr_t Area = (Item + SHARED_AREA_ALIGNMENT - 1) & ~uintptr_t{SHARED_AREA_ALIGNMENT - 1};
  return reinterpret_cast<volatile uint32_t *>(Area + offsetof(ContextHeader, Lock));
}

// A private copy of the module file, so that every load maps a new
// instance with its own statics (the loader hands out the same instance
// for a path it has loaded).
std::string CopyModule(const char *Path) {
  // Returns the copy's path, or an empty string if anything failed. The caller has to unlink the
  // copy.
  FILE *In = std::fopen(Path, "rb");
  if (In == nullptr) {
    return std::string();
  }
  const char *TempDir = std::getenv("TMPDIR");
  std::string Name = std::string(TempDir != nullptr ? TempDir : "/tmp") + "/zelsys-host-XXXXXX";
  // mkstemp overwrites the six X's in place, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> Template(Name.begin(), Name.end());
  Template.push_back('\0');
  const int Fd = mkstemp(Template.data());
  bool Ok = Fd >= 0;
  char Buffer[65536];
  size_t Read = 0;
  while (Ok && (Read = std::fread(Buffer, 1, sizeof Buffer, In)) > 0) {
    // A short write ends the loop as a failure; a truncated module must not reach dlopen.
    Ok = write(Fd, Buffer, Read) == static_cast<ssize_t>(Read);
  }
  // fread returns 0 at the end of the file and on an error alike. Only ferror tells them apart,
  // and it has to be asked before the stream is closed.
  Ok = Ok && !std::ferror(In);
  (void)std::fclose(In);
  if (Fd >= 0) {
    // close stands on the left so that it runs even when the copy has failed already; its own
    // failure spoils the copy too.
    Ok = close(Fd) == 0 && Ok;
  }
  if (!Ok) {
    if (Fd >= 0) {
      (void)unlink(Template.data());
    }
    return std::string();
  }
  return std::string(Template.data());
}

// Closes each library once and forgets the image handles, after which zelsys_host_in_image knows
// none of them. The platform has to be gone by then, since its events and protocols may still
// point into the modules.
void UnloadModules(Host &H) {
  for (auto &Entry : H.Modules) {
    (void)dlclose(Entry.second.Library);
  }
  H.Modules.clear();
}

// CCSIDR's line-size field for 2 KiB lines, the largest the architecture
// has.
constexpr uint32_t kLargestLineSize = 7;

// Translates the simulation's kinds into the constants of the C interface, so that callers of
// zelsys_host_cache_op need no simulation header. A value that is none of the listed kinds gives
// 0.
uint32_t CacheOpKind(simcpu::Op Kind) {
  switch (Kind) {
    case simcpu::Op::Ivac:
      return ZELSYS_HOST_CACHE_INVALIDATE;
    case simcpu::Op::Cvac:
      return ZELSYS_HOST_CACHE_CLEAN;
    case simcpu::Op::Civac:
      return ZELSYS_HOST_CACHE_CLEAN_INVALIDATE;
    case simcpu::Op::DsbSy:
      return ZELSYS_HOST_CACHE_BARRIER;
    case simcpu::Op::Isb:
      return ZELSYS_HOST_CACHE_SYNC;
    case simcpu::Op::ReadCcsidr:
      return ZELSYS_HOST_CACHE_READ_LINE_SIZE;
  }
  return 0;
}

}  // namespace

extern "C" {

// Runs ZelSys's entry point and returns its status. One start is allowed per platform, and
// zelsys_host_reset allows the next.
uint64_t zelsys_host_start(void) {
  Host &H = State();
  if (H.Started) {
    return kAlreadyStarted;
  }
  // Set before the entry point runs and left set if it fails, so a failed start also needs a reset
  // before another try.
  H.Started = true;
  // The platform keeps what ran before (drivers waiting for ZelSys); only
  // the driver's own statics start over, as at an image load.
  sim::ResetDriverState();
  return _ModuleEntryPoint(H.Platform->ImageHandle(), H.Platform->SystemTable());
}

// Brings the library back to its state before the first call, except for the counts of checks.
// Image handles, tables and interfaces obtained earlier belong to the old platform and have to be
// fetched again.
void zelsys_host_reset(void) {
  Host &H = State();
  // The platform first: nothing may call into a module once it is gone.
  H.Platform.reset();
  UnloadModules(H);
  H.Started = false;
  H.IdFillers = 0;
  H.NameFillers = 0;
  // No RestoreTpl here: the platform whose level was raised no longer exists.
  H.Holding = false;
  // Freed after the platform, whose protocol database may still have held this copy's address.
  H.Intercepted.reset();
  H.EarlierConsole.clear();
  H.ConsoleCopy.clear();
  sim::ResetDriverState();
  (void)State();  // a fresh platform
}

struct EFI_SYSTEM_TABLE *zelsys_host_system_table(void) {
  return Sim().SystemTable();
}

// Null until zelsys_host_start has run. After zelsys_host_intercept it still gives the original
// record, not the copy that drivers find.
const ZelSysProtocol *zelsys_host_protocol(void) {
  // ZelSys's own record, whatever else the protocol database holds.
  return State().Started ? &gZelSysProtocol : nullptr;
}

const ZelSysFuncTable *zelsys_host_funcs(void) {
  const ZelSysProtocol *Protocol = zelsys_host_protocol();
  return Protocol != nullptr ? &Protocol->Funcs : nullptr;
}

// Maps a private copy of the module, finds its entry point, records the module under a new image
// handle and calls the entry. Failures before that call give EFI_LOAD_ERROR; after it the driver's
// own status is returned. A module whose entry point fails stays mapped and listed until the
// reset.
uint64_t zelsys_host_load_driver(const char *ModulePath, const char *EntryName, void **ImageOut) {
  // Cleared first, so a load that fails early leaves no stale handle with the caller.
  if (ImageOut != nullptr) {
    *ImageOut = nullptr;
  }
  if (ModulePath == nullptr || EntryName == nullptr) {
    return EFI_LOAD_ERROR;
  }
  const std::string Copy = CopyModule(ModulePath);
  if (Copy.empty()) {
    (void)std::fprintf(stderr, "zelsys_host: cannot read the driver module %s\n", ModulePath);
    return EFI_LOAD_ERROR;
  }
  // RTLD_NOW makes a missing function show up here instead of at its first call, and RTLD_LOCAL
  // keeps one module's symbols from serving another.
  void *Library = dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Read at once, because dlerror reports just the latest failure and a later dl call could
  // replace it.
  const char *Error = Library == nullptr ? dlerror() : nullptr;
  (void)unlink(Copy.c_str());  // the mapping stays
  if (Library == nullptr) {
    // A test that goes on without its driver proves nothing: this fails it.
    ++State().Failed;
    (void)std::fprintf(stderr,
                       "zelsys_host: FAILED: cannot load the driver module %s: %s\n"
                       "zelsys_host: build the module with zelsys_add_driver_test, which links "
                       "it with the hardware layer (ZelSys::zelsys_hw_host) and the test with "
                       "the same library; a symbol the driver takes from elsewhere must come "
                       "from a library both link (target_link_libraries on <name>_driver)\n",
                       ModulePath, Error);
    return EFI_LOAD_ERROR;
  }
  // dladdr supplies the load address that zelsys_host_in_image compares with later.
  void *Symbol = dlsym(Library, EntryName);
  Dl_info Info{};
  if (Symbol == nullptr || dladdr(Symbol, &Info) == 0) {
    (void)std::fprintf(stderr, "zelsys_host: %s has no entry point %s\n", ModulePath, EntryName);
    (void)dlclose(Library);
    return EFI_LOAD_ERROR;
  }
  void *Image = NewImageHandle();
  // Recorded before the entry point runs, so that zelsys_host_in_image already answers for this
  // image during the call.
  State().Modules.push_back({Image, LoadedModule{Library, Info.dli_fbase}});
  if (ImageOut != nullptr) {
    *ImageOut = Image;
  }
  // The bytes are copied because C++ does not promise a cast from an object pointer to a function
  // pointer; the assertion makes sure that both have the same size.
  ZelSysHostEntryPoint Entry;
  static_assert(sizeof Entry == sizeof Symbol, "function and object pointers");
  std::memcpy(&Entry, &Symbol, sizeof Entry);
  return Entry(Image, Sim().SystemTable());
}

// For an entry point linked into the test itself. Nothing is mapped, so no module is recorded and
// zelsys_host_in_image answers 0 for this image. The handle is stored before the entry runs, so
// the entry can already see it.
uint64_t zelsys_host_start_driver(ZelSysHostEntryPoint Entry, void **ImageOut) {
  void *Image = NewImageHandle();
  if (ImageOut != nullptr) {
    *ImageOut = Image;
  }
  return Entry(Image, Sim().SystemTable());
}

// Tells whether Address lies in the module loaded for Image: 1 if dladdr finds it in a mapping
// with the same base. Heap and stack addresses give 0, and so does an image that no module was
// loaded for.
int zelsys_host_in_image(void *Image, const void *Address) {
  for (const auto &Entry : State().Modules) {
    if (Entry.first == Image) {
      Dl_info Info{};
      return dladdr(Address, &Info) != 0 && Info.dli_fbase == Entry.second.Base ? 1 : 0;
    }
  }
  return 0;
}

uint64_t zelsys_host_install_protocol(const struct EFI_GUID *Guid, void *Interface) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Sim().InstallProtocol(*Guid, Interface);
  return EFI_SUCCESS;
}

void zelsys_host_uninstall_protocol(const struct EFI_GUID *Guid, void *Interface) {
  if (Guid != nullptr) {
    Sim().RemoveInterface(*Guid, Interface);
  }
}

// Holds do not nest: a second hold changes nothing, and one release ends it. Without the Holding
// test, a second hold would overwrite HeldTpl with the raised level.
void zelsys_host_hold_notifications(int Hold) {
  Host &H = State();
  if (Hold && !H.Holding) {
    H.HeldTpl = Sim().RaiseTpl(kTplNotify);
    H.Holding = true;
  } else if (!Hold && H.Holding) {
    // Cleared before the level drops, since RestoreTpl can run waiting notify functions and these
    // should find the hold ended.
    H.Holding = false;
    Sim().RestoreTpl(H.HeldTpl);
  }
}

void zelsys_host_exit_boot_services(void) { Sim().SignalExitBootServices(); }

size_t zelsys_host_open_events(void) { return Sim().OpenEvents(); }

// Returns how many fillers stay registered from this call, or -1 before ZelSys has started. With
// 10 free slots and LeaveFree 3, ten are added, three given back and 7 returned; with LeaveFree 12
// all ten go back and the result is 0.
int zelsys_host_fill_registries(unsigned Which, uint32_t LeaveFree) {
  Host &H = State();
  const ZelSysProtocol *Protocol = zelsys_host_protocol();
  if (Protocol == nullptr) {
    return -1;
  }
  // Fill each registry to the last slot, then give back LeaveFree slots.
  // ZelSys's message about the try that found it full is not kept.
  H.EarlierConsole += Sim().TakeConsole();
  int Registered = 0;
  ZelSysFuncTable *Table = nullptr;
  if ((Which & ZELSYS_HOST_ID_REGISTRY) != 0) {
    uint32_t Added = 0;
    // The first refusal ends the loop, whatever its reason.
    while (Protocol->RegisterModule(&kFillerIds, nullptr, &Table) == RES_OK) {
      ++Added;
    }
    // Bounded by Added, so that no more fillers are given back than this call registered.
    for (uint32_t Freed = 0; Freed < LeaveFree && Freed < Added; ++Freed) {
      (void)Protocol->DeregisterModule(&kFillerIds, nullptr);
    }
    Added -= LeaveFree < Added ? LeaveFree : Added;
    // Summed over calls, so that zelsys_host_release_registries can undo several fills at once.
    H.IdFillers += Added;
    Registered += static_cast<int>(Added);
  }
  if ((Which & ZELSYS_HOST_NAME_REGISTRY) != 0) {
    uint32_t Added = 0;
    while (Protocol->RegisterModule(nullptr, &kFillerNameList, &Table) == RES_OK) {
      ++Added;
    }
    for (uint32_t Freed = 0; Freed < LeaveFree && Freed < Added; ++Freed) {
      (void)Protocol->DeregisterModule(nullptr, &kFillerNameList);
    }
    Added -= LeaveFree < Added ? LeaveFree : Added;
    H.NameFillers += Added;
    Registered += static_cast<int>(Added);
  }
  (void)Sim().TakeConsole();
  return Registered;
}

// Deregisters as many fillers as the counters say and leaves both at 0, so a second call does
// nothing.
void zelsys_host_release_registries(void) {
  Host &H = State();
  const ZelSysProtocol *Protocol = zelsys_host_protocol();
  if (Protocol == nullptr) {
    return;
  }
  for (; H.IdFillers > 0; --H.IdFillers) {
    (void)Protocol->DeregisterModule(&kFillerIds, nullptr);
  }
  for (; H.NameFillers > 0; --H.NameFillers) {
    (void)Protocol->DeregisterModule(nullptr, &kFillerNameList);
  }
}

// Writes the word directly, without waiting for a holder; a zero therefore also frees a lock that
// someone else took.
void zelsys_host_hold_shared_lock(int Hold) { *SharedLockWord() = Hold ? kLockHeld : 0u; }

// Nth counts from 1: 1 fails the very next allocation, 3 lets two pass first. 0 needs its own
// branch because Nth - 1 would wrap around.
void zelsys_host_fail_allocation(uint32_t Nth) {
  if (Nth == 0) {
    Sim().FailAllocationsAfter(-1);
  } else {
    Sim().FailOneAllocation(static_cast<int>(Nth - 1));
  }
}

size_t zelsys_host_live_allocations(void) { return Sim().LiveAllocations(); }

// Puts a copy of ZelSys's record in the original's place and returns the copy's table for the test
// to change. Later calls return the same table. A driver that fetched the original beforehand goes
// on using it.
ZelSysFuncTable *zelsys_host_intercept(void) {
  Host &H = State();
  const ZelSysProtocol *Protocol = zelsys_host_protocol();
  if (Protocol == nullptr) {
    return nullptr;
  }
  if (!H.Intercepted) {
    H.Intercepted = std::make_unique<ZelSysProtocol>(*Protocol);
    H.Intercepted->RegisterModule = InterceptRegisterModule;
    // The original goes first, so that a lookup by GUID finds the copy alone.
    Sim().RemoveInterface(kZelSysGuid, const_cast<ZelSysProtocol *>(Protocol));
    Sim().InstallProtocol(kZelSysGuid, H.Intercepted.get());
  }
  return &H.Intercepted->Funcs;
}

void zelsys_host_set_counter_frequency(uint64_t Hz) {
  (void)State();
  // The platform has to exist by now: building it later would reset the simulated CPU and lose
  // this setting. The same holds for the other settings below.
  simcpu::SetCounterFrequency(Hz);
}

uint64_t zelsys_host_counter_frequency(void) {
  (void)State();
  return ArmReadCntFrq();
}

void zelsys_host_set_counter(uint64_t Start, uint64_t Step) {
  (void)State();
  simcpu::SetCounter(Start, Step);
}

uint64_t zelsys_host_read_counter(void) {
  (void)State();
  return ArmReadCntPct();
}

uint64_t zelsys_host_counter_value(void) {
  (void)State();
  return simcpu::CounterValue();
}

void zelsys_host_set_cache_line(uint32_t Bytes) {
  (void)State();
  uint32_t LineSize = 0;  // CCSIDR's field: lines of 16 << LineSize bytes
  // Takes the smallest line that holds Bytes: 64 gives 2 (16 << 2), 100 gives 3 (128 bytes), and
  // 16 or less gives 0. Anything above 2048 stops at 7.
  while ((16u << LineSize) < Bytes && LineSize < kLargestLineSize) {
    ++LineSize;
  }
  simcpu::SetCcsidr(LineSize);
}

size_t zelsys_host_cache_ops(void) {
  (void)State();
  return simcpu::CacheLog().size();
}

// Returns 0 for an index past the log, so a caller can count up from 0 until it sees that. The
// entry is copied out and stays valid after the log is cleared.
int zelsys_host_cache_op(size_t Index, ZelSysHostCacheOp *Out) {
  (void)State();
  const std::vector<simcpu::CacheOp> &Log = simcpu::CacheLog();
  if (Out == nullptr || Index >= Log.size()) {
    return 0;
  }
  Out->Kind = CacheOpKind(Log[Index].Kind);
  Out->Address = Log[Index].Address;
  return 1;
}

void zelsys_host_clear_cache_ops(void) {
  (void)State();
  simcpu::ClearCacheLog();
}

int zelsys_host_in_pool_block(const void *Start, uint64_t Length) {
  return Sim().InsidePoolBlock(Start, Length) ? 1 : 0;
}

// The text set aside by zelsys_host_fill_registries comes first, as it was printed first. The
// pointer holds until the next call or a reset, as both change ConsoleCopy.
const char *zelsys_host_console(void) {
  Host &H = State();
  H.ConsoleCopy = H.EarlierConsole + Sim().Console();
  return H.ConsoleCopy.c_str();
}

int zelsys_host_console_count(const char *Text) {
  // An empty text would match everywhere without moving the search on, and the loop below would
  // not end.
  if (Text == nullptr || *Text == '\0') {
    return 0;
  }
  const std::string Console = State().EarlierConsole + Sim().Console();
  int Count = 0;
  // Each search starts past the last match, so matches do not overlap: "aa" counts twice in
  // "aaaa".
  for (size_t At = Console.find(Text); At != std::string::npos;
       At = Console.find(Text, At + std::strlen(Text))) {
    ++Count;
  }
  return Count;
}

void zelsys_host_clear_console(void) {
  State().EarlierConsole.clear();
  (void)Sim().TakeConsole();
}

// Counts the check and hands Ok back unchanged, so the caller can act on the result in the same
// expression.
int zelsys_host_check(int Ok, const char *What, const char *File, int Line) {
  Host &H = State();
  if (Ok) {
    ++H.Passed;
  } else {
    ++H.Failed;
    (void)std::printf("FAIL %s (%s:%d)\n", What, File, Line);
  }
  return Ok;
}

int zelsys_host_report(void) {
  const Host &H = State();
  (void)std::printf("%d passed, %d failed\n", H.Passed, H.Failed);
  // Serves as a process exit status. A run without a single passed check fails too, so a test that
  // checks nothing cannot look successful.
  return H.Failed == 0 && H.Passed > 0 ? 0 : 1;
}

}  // extern "C"
