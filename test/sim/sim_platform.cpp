/*
 * Fills firmware tables with plain functions that forward to the Platform object in gCurrent, so
 * that a driver can run against it inside a test. The constructor wires the tables, builds the
 * hand-off-block list and installs the optional protocols; StartDriver then enters the driver with
 * the system table. Many service calls add to one event log and to counters that tests read
 * afterwards. Installing a protocol queues it on matching registrations and signals their events,
 * and DispatchEvents runs pending events by task priority. Pool and page memory stays owned by
 * maps in the object until freed.
 */
#include "sim/sim_platform.h"

#include <cstdio>
#include <cstring>

#include "diag/debug.h"
#include "platform/base.h"
#include "platform/host/sim_cpu.h"
#include "platform/uefi_lib.h"
#include "sim/layer_reset.h"

namespace sim {
namespace {

// The table functions receive no object pointer, so this global decides which platform serves
// them. It must be set whenever one of them can be called.
Platform *gCurrent = nullptr;

const EFI_GUID kLoaderHobGuid = LIBRARY_LOADER_HOB_GUID_INIT;
const EFI_GUID kStatusCodeGuid = STATUS_CODE_PROTOCOL_GUID_INIT;
const EFI_GUID kSharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
// Some other GUID extension block, placed before the loader's.
const EFI_GUID kOtherHobGuid = {
    0x11111111u, 0x2222u, 0x3333u, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Event types and task priority levels, as drivers pass them.
constexpr uint32_t kEvtSignalExitBootServices = 0x00000201u;
constexpr uint64_t kTplApplication = 4;
constexpr uint64_t kTplHighLevel = 31;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return CompareGuid(&A, &B); }

EFI_STATUS EFIAPI SimAllocatePool(EFI_MEMORY_TYPE Type, uint64_t Size, void **Buffer) {
  return gCurrent->DoAllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI SimFreePool(void *Buffer) { return gCurrent->DoFreePool(Buffer); }
EFI_STATUS EFIAPI SimLocateProtocol(const EFI_GUID *Guid, void *Registration, void **Interface) {
  // With a registration key the call takes the next queued installation instead of the first one
  // installed.
  return Registration != nullptr ? gCurrent->DoLocateNext(Guid, Registration, Interface)
                                 : gCurrent->DoLocate(Guid, Interface);
}
EFI_STATUS EFIAPI SimCreateEvent(uint32_t Type, uint64_t Tpl,
                                 void(EFIAPI *Notify)(EFI_EVENT, void *), void *Context,
                                 EFI_EVENT *Event) {
  return gCurrent->DoCreateEvent(Type, Tpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI SimSignalEvent(EFI_EVENT Event) { return gCurrent->DoSignalEvent(Event); }
EFI_STATUS EFIAPI SimCloseEvent(EFI_EVENT Event) { return gCurrent->DoCloseEvent(Event); }
EFI_STATUS EFIAPI SimRegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event,
                                            void **Registration) {
  return gCurrent->DoRegisterProtocolNotify(Guid, Event, Registration);
}
uint64_t EFIAPI SimRaiseTpl(uint64_t NewTpl) { return gCurrent->RaiseTpl(NewTpl); }
void EFIAPI SimRestoreTpl(uint64_t OldTpl) { gCurrent->RestoreTpl(OldTpl); }
EFI_STATUS EFIAPI SimInstallConfigurationTable(const EFI_GUID *Guid, void *Table) {
  return gCurrent->DoInstallConfigurationTable(Guid, Table);
}
EFI_STATUS EFIAPI SimLookupLibrary(const char *Name, uint32_t /*Flags*/, void **Interface) {
  return gCurrent->DoLookupLibrary(Name, Interface);
}
uint64_t EFIAPI SimSerialWrite(const uint8_t *Buffer, uint64_t Length) {
  return gCurrent->DoSerialWrite(Buffer, Length);
}
uint64_t EFIAPI SimSerialFlush() { return gCurrent->DoSerialFlush(); }
uint64_t EFIAPI SimSerialControl(uint32_t A, uint32_t B) { return gCurrent->DoSerialControl(A, B); }
EFI_STATUS EFIAPI SimReportStatus(uint32_t Type, uint32_t Value, uint32_t Instance,
                                  const EFI_GUID *Caller, const void * /*Data*/) {
  return gCurrent->DoReportStatus(Type, Value, Instance, Caller);
}
EFI_STATUS EFIAPI SimAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  return gCurrent->DoAllocItem(Item, Size, Address);
}

template <typename T>
void Append(std::vector<uint8_t> &Bytes, const T &Value) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + sizeof(T));
}

// A GUID extension block that declares Length bytes and holds Data as its
// first data word, cut off at Length (and padded with zeros beyond 8 bytes
// of data).
void AppendGuidHob(std::vector<uint8_t> &Bytes, const EFI_GUID &Guid, uint64_t Data,
                   uint16_t Length = sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t)) {
  EFI_HOB_GUID_TYPE Hob{};
  Hob.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Hob.Header.HobLength = Length;
  Hob.Name = Guid;
  const size_t Start = Bytes.size();
  Append(Bytes, Hob);
  Append(Bytes, Data);
  // A Length of 0 stays in the header while the whole block stays in the list. Otherwise the block
  // is cut or padded to Length: 28 leaves four bytes of Data, 40 adds eight zeros. Counting from
  // Start leaves earlier blocks alone.
  Bytes.resize(Start + (Length == 0 ? Bytes.size() - Start : Length), 0);
}

// Short names of the GUIDs the driver asks for, for the event log.
std::string GuidName(const EFI_GUID &Guid) {
  const EFI_GUID ZelSys = ZELSYS_PROTOCOL_GUID_INIT;
  if (SameGuid(Guid, kStatusCodeGuid)) {
    return "status-code";
  }
  if (SameGuid(Guid, kSharedMemoryGuid)) {
    return "shared-memory";
  }
  if (SameGuid(Guid, ZelSys)) {
    return "zelsys";
  }
  return GuidKey(Guid);
}

std::string LevelName(uint64_t Level) {
  switch (Level) {
    case 0:
      // Each nonempty name brings its own leading space, because DoSerialWrite joins it straight
      // onto "write": level 0 logs "write: ...", DEBUG_WARN logs "write warn: ...".
      return "";
    case DEBUG_ERROR:
      return " error";
    case DEBUG_WARN:
      return " warn";
    case DEBUG_INFO:
      return " info";
    default: {
      char Text[24];
      (void)std::snprintf(Text, sizeof Text, " 0x%llX", static_cast<unsigned long long>(Level));
      return Text;
    }
  }
}

}  // namespace

// The last eight bytes run together without a dash, so kOtherHobGuid gives
// 11111111-2222-3333-4444555555555555. The text serves both as the key of the locate counts and in
// the event log.
std::string GuidKey(const EFI_GUID &Guid) {
  char Text[40];
  (void)std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X", Guid.Data1, Guid.Data2,
                      Guid.Data3, Guid.Data4[0], Guid.Data4[1]);
  std::string Key(Text);
  for (int Index = 2; Index < 8; ++Index) {
    (void)std::snprintf(Text, sizeof Text, "%02X", Guid.Data4[Index]);
    Key += Text;
  }
  return Key;
}

// Previous_ keeps the platform that was current and the destructor puts it back, so platforms can
// nest but must be destroyed in reverse order. The tables point at members of this object, so it
// must stay at one address.
Platform::Platform(const Options &Opts) : Opts_(Opts), Previous_(gCurrent) {
  gCurrent = this;

  RuntimeServices_.Hdr.Revision = Opts_.RuntimeRevision;
  // An old-revision table keeps its status-code function at byte 0x70.
  RuntimeServices_.UpdateCapsule = reinterpret_cast<void *>(&SimReportStatus);

  BootServices_.AllocatePool = SimAllocatePool;
  BootServices_.FreePool = SimFreePool;
  BootServices_.LocateProtocol = SimLocateProtocol;
  BootServices_.InstallConfigurationTable = SimInstallConfigurationTable;
  BootServices_.CreateEvent = SimCreateEvent;
  BootServices_.SignalEvent = SimSignalEvent;
  BootServices_.CloseEvent = SimCloseEvent;
  BootServices_.RegisterProtocolNotify = SimRegisterProtocolNotify;
  BootServices_.RaiseTPL = SimRaiseTpl;
  BootServices_.RestoreTPL = SimRestoreTpl;
  // Every other slot of both tables (sim_boot_services.cpp).
  WireServices();

  Loader_.LookupLibrary = SimLookupLibrary;
  Serial_.SerialWrite = SimSerialWrite;
  Serial_.SerialFlush = SimSerialFlush;
  Serial_.SerialControl = SimSerialControl;
  StatusCode_.ReportStatusCode = SimReportStatus;
  SharedMemory_.AllocItem = SimAllocItem;

  // Hand-off-block list: a hand-off information block, another GUID block,
  // the loader's block, the end.
  EFI_HOB_GENERIC_HEADER Handoff{EFI_HOB_TYPE_HANDOFF, 56, 0};
  Append(HobList_, Handoff);
  // The header declares 56 bytes, so zeros fill the rest of the block and a walk by HobLength
  // lands on the next one.
  HobList_.resize(HobList_.size() + 56 - sizeof(Handoff), 0);
  AppendGuidHob(HobList_, kOtherHobGuid, 0x1234);
  const uint64_t LoaderAddress = reinterpret_cast<uintptr_t>(&Loader_);
  if (Opts_.ZeroLengthHob) {
    // A loader block in every byte but its length.
    AppendGuidHob(HobList_, kLoaderHobGuid, LoaderAddress, 0);
  }
  if (Opts_.LoaderHob) {
    // One loader block is added for each length listed, all with the same GUID and address.
    for (uint16_t Length : Opts_.LoaderHobLengths) {
      AppendGuidHob(HobList_, kLoaderHobGuid, LoaderAddress, Length);
    }
  }
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Append(HobList_, End);

  if (Opts_.HobList) {
    // The pointer is taken after the last append, because growing HobList_ could move its bytes.
    ConfigTables_.push_back({gEfiHobListGuid, HobList_.data()});
  }
  SystemTable_.Hdr.Revision = 0x20046;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.NumberOfTableEntries = ConfigTables_.size();
  SystemTable_.ConfigurationTable = ConfigTables_.data();

  simcpu::SetCounterFrequency(Opts_.CounterFrequency);

  if (Opts_.StatusCodeProtocol) {
    InstallProtocol(kStatusCodeGuid, &StatusCode_);
  }
  if (Opts_.SharedMemoryProtocol) {
    InstallProtocol(kSharedMemoryGuid, &SharedMemory_);
  }
  // The item: 8192 bytes at the chosen distance past a multiple of 4096.
  SharedBacking_.assign(8192 + 8192, 0xA5);
  auto Base = reinterpret_cast<uintptr_t>(SharedBacking_.data());
  // The backing is large enough in the worst case: 4095 bytes lost to rounding, 4095 of offset and
  // 8192 for the item make 16382 of 16384.
  Base = (Base + 4095) & ~static_cast<uintptr_t>(4095);
  SharedItem_ = reinterpret_cast<uint8_t *>(Base + (Opts_.SharedItemOffset % 4096));
  // A fresh item holds garbage, but no other party holds the area lock (the
  // word 16 bytes into the area, which begins at the next multiple of 4096).
  // The offsets are restated here on purpose, independent of the driver's.
  const size_t AreaOffset = (4096 - Opts_.SharedItemOffset % 4096) % 4096;
  std::memset(SharedItem_ + AreaOffset + 16, 0, 4);
}

Platform::~Platform() { gCurrent = Previous_; }

Platform *Platform::Current() { return gCurrent; }

EFI_STATUS Platform::StartDriver() {
  ResetDriverState();
  return _ModuleEntryPoint(ImageHandle(), &SystemTable_);
}

// Reads the list directly, so that a test can look up the protocol without adding to the event log
// or the locate counts.
const ZelSysProtocol *Platform::Protocol() const {
  const EFI_GUID Guid = ZELSYS_PROTOCOL_GUID_INIT;
  for (const auto &Entry : Protocols_) {
    if (SameGuid(Entry->Guid, Guid)) {
      return static_cast<const ZelSysProtocol *>(Entry->Interface);
    }
  }
  return nullptr;
}

// The swap empties the member, so each call returns what was written since the one before.
// TakeEvents and TakeWriteLevels work the same way.
std::string Platform::TakeConsole() {
  std::string Text;
  Text.swap(Console_);
  return Text;
}

std::vector<std::string> Platform::TakeEvents() {
  std::vector<std::string> Taken;
  Taken.swap(Events_);
  return Taken;
}

std::vector<uint64_t> Platform::TakeWriteLevels() {
  std::vector<uint64_t> Taken;
  Taken.swap(WriteLevels_);
  return Taken;
}

// FailAfter_ holds the number of calls still to succeed: 2 lets two through and fails the third
// and those after it, 0 fails at once, and a negative number turns the failing off.
void Platform::FailAllocationsAfter(int SuccessfulCalls, EFI_STATUS Status) {
  FailAfter_ = SuccessfulCalls;
  FailStatus_ = Status;
  FailOnce_ = false;
}

void Platform::FailOneAllocation(int SuccessfulCalls, EFI_STATUS Status) {
  FailAllocationsAfter(SuccessfulCalls, Status);
  // This must follow the call above, which clears the flag. DoAllocatePool turns the failing off
  // again after the one failure.
  FailOnce_ = SuccessfulCalls >= 0;
}

// Gives the protocol a new handle of its own and bypasses the log entry, call count, forced status
// and hook of DoInstall.
void Platform::InstallProtocol(const EFI_GUID &Guid, void *Interface) {
  Handles_.push_back(std::make_unique<int>(0));
  InsertInterface(Handles_.back().get(), Guid, Interface);
}

// Records the installation, then signals the protocol's notifications.
void Platform::InsertInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  Protocols_.push_back(std::make_unique<Installation>(Installation{Guid, Interface, Handle, {}}));
  // Events are gathered first, because a notify function may register or close and so change
  // Registrations_. DoSignalEvent looks each event up again, so one closed in the meantime is
  // merely refused.
  std::vector<EFI_EVENT> ToSignal;
  for (const auto &Registration : Registrations_) {
    if (SameGuid(Registration->Guid, Guid)) {
      // Queued before any signal, so that the notify function can already fetch the new interface
      // with its key.
      Registration->Queue.push_back({Interface, Handle});
      ToSignal.push_back(Registration->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) {
    (void)DoSignalEvent(Event);
  }
}

void Platform::EraseInstallation(const Installation *Entry) {
  for (const auto &Registration : Registrations_) {
    // Queued notices of this installation go as well, or a later locate by key would return a
    // removed interface. This has to come before the erase below, which destroys what Entry points
    // to.
    auto &Queue = Registration->Queue;
    for (auto It = Queue.begin(); It != Queue.end();) {
      It = SameGuid(Registration->Guid, Entry->Guid) && It->Interface == Entry->Interface &&
                   It->Handle == Entry->Handle
               ? Queue.erase(It)
               : It + 1;
    }
  }
  for (auto It = Protocols_.begin(); It != Protocols_.end(); ++It) {
    if (It->get() == Entry) {
      Protocols_.erase(It);
      return;
    }
  }
}

void Platform::RemoveProtocol(const EFI_GUID &Guid) {
  // Walking from the end keeps the indexes still to be visited valid, since an erase shifts only
  // later elements. The test uses the value before the decrement, so an empty list makes no pass.
  for (size_t Index = Protocols_.size(); Index-- > 0;) {
    if (SameGuid(Protocols_[Index]->Guid, Guid)) {
      EraseInstallation(Protocols_[Index].get());
    }
  }
}

void Platform::RemoveInterface(const EFI_GUID &Guid, void *Interface) {
  for (size_t Index = Protocols_.size(); Index-- > 0;) {
    if (SameGuid(Protocols_[Index]->Guid, Guid) && Protocols_[Index]->Interface == Interface) {
      EraseInstallation(Protocols_[Index].get());
    }
  }
}

// Addresses are compared and not followed, so a null or already closed event gives null.
Platform::SimEvent *Platform::FindEvent(EFI_EVENT Event) {
  for (const auto &Record : SimEvents_) {
    if (Record.get() == Event) {
      return Record.get();
    }
  }
  return nullptr;
}

// Runs the notify functions of pending events above the current TPL, the
// highest TPL first, each at its own TPL. A notify function may create,
// signal or close events (its own too), so the search starts over after
// each call.
void Platform::DispatchEvents() {
  for (;;) {
    SimEvent *Next = nullptr;
    for (const auto &Record : SimEvents_) {
      // The comparison is strict: an event at TPL 8 waits while the current TPL is 8. Among equal
      // TPLs the event created first runs first. Events without a notify function are stored with
      // TPL 0, so they are not picked.
      if (Record->Pending && Record->Tpl > Tpl_ && (Next == nullptr || Record->Tpl > Next->Tpl)) {
        Next = Record.get();
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the call, so that the function can signal its own event again. What the call
    // needs is copied out, and Next is not used afterwards because the event may be closed by
    // then.
    Next->Pending = false;
    const auto Notify = Next->Notify;
    void *const Context = Next->Context;
    const uint64_t Saved = Tpl_;
    // At the event's own TPL, a higher event signalled from inside the function runs at once,
    // nested, while equal and lower ones wait for its return.
    Tpl_ = Next->Tpl;
    Events_.push_back("notify");
    Notify(Next, Context);
    Tpl_ = Saved;
  }
}

uint64_t Platform::RaiseTpl(uint64_t NewTpl) {
  const uint64_t Old = Tpl_;
  Tpl_ = NewTpl;
  return Old;
}

void Platform::RestoreTpl(uint64_t OldTpl) {
  // Lowering the TPL is what frees the events held back by RaiseTpl; they run before this call
  // returns.
  Tpl_ = OldTpl;
  DispatchEvents();
}

void Platform::SignalExitBootServices() {
  Events_.push_back("exit-boot-services");
  // The events are all marked before any runs, so they run by TPL and not by creation order, and
  // no notify function can change SimEvents_ during this loop.
  for (const auto &Record : SimEvents_) {
    if (Record->Type == kEvtSignalExitBootServices) {
      Record->Signalled = true;
      Record->Pending = true;
    }
  }
  DispatchEvents();
}

EFI_STATUS Platform::DoCreateEvent(uint32_t Type, uint64_t Tpl, void (*Notify)(EFI_EVENT, void *),
                                   void *Context, EFI_EVENT *Event) {
  char Text[32];
  (void)std::snprintf(Text, sizeof Text, "create-event 0x%X", Type);
  Events_.push_back(Text);
  const uint32_t NotifyKinds = Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  if (Event == nullptr || NotifyKinds == (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    return EFI_INVALID_PARAMETER;
  }
  // An event with a notify function needs a TPL from 5 to 31; for other events neither argument is
  // checked or kept.
  if (NotifyKinds != 0 && (Notify == nullptr || Tpl <= kTplApplication || Tpl > kTplHighLevel)) {
    return EFI_INVALID_PARAMETER;
  }
  // Removing the timer and notify bits leaves the special kind. The exit-boot-services type 0x201
  // leaves 1 and is let through as that exact value only.
  const uint32_t Kind = Type & ~(EVT_TIMER | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  if (Kind != 0 && Type != kEvtSignalExitBootServices) {
    NotSimulated("CreateEvent of this type (runtime or address-change events)");
    return EFI_UNSUPPORTED;
  }
  SimEvents_.push_back(std::make_unique<SimEvent>(SimEvent{
      Type, NotifyKinds != 0 ? Tpl : 0, NotifyKinds != 0 ? Notify : nullptr, Context, false}));
  *Event = SimEvents_.back().get();
  return EFI_SUCCESS;
}

void Platform::Signal(SimEvent *Record) {
  Record->Signalled = true;
  // An event already pending is not queued twice: signalled two times at TPL 31, its function runs
  // once after RestoreTpl. An event without the notify-signal bit is only marked as signalled.
  if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0 && !Record->Pending) {
    Record->Pending = true;
    DispatchEvents();
  }
}

EFI_STATUS Platform::DoSignalEvent(EFI_EVENT Event) {
  SimEvent *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Signal(Record);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoCloseEvent(EFI_EVENT Event) {
  Events_.push_back("close-event");
  // Registrations tied to the event go first, so later installations no longer signal it and their
  // keys stop working.
  for (auto It = Registrations_.begin(); It != Registrations_.end();) {
    It = (*It)->Event == Event ? Registrations_.erase(It) : It + 1;
  }
  for (auto It = SimEvents_.begin(); It != SimEvents_.end(); ++It) {
    if (It->get() == Event) {
      SimEvents_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Platform::DoRegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event,
                                              void **Registration) {
  Events_.push_back("register-notify " + GuidName(*Guid));
  if (Registration == nullptr || FindEvent(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The queue starts empty, so protocols installed earlier are not reported through it. The
  // record's address serves as the key and stays fixed while Registrations_ grows.
  Registrations_.push_back(
      std::make_unique<NotifyRegistration>(NotifyRegistration{*Guid, Event, {}}));
  *Registration = Registrations_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLocateNext(const EFI_GUID *Guid, void *Registration, void **Interface) {
  ++LocateCounts_[GuidKey(*Guid)];
  Events_.push_back("locate-next " + GuidName(*Guid));
  *Interface = nullptr;
  for (const auto &Record : Registrations_) {
    if (Record.get() == Registration) {
      // A GUID other than the registered one leaves the queue untouched. Otherwise entries come
      // out oldest first, each of them once, and DoLocateHandle draws on the same queue.
      if (!SameGuid(Record->Guid, *Guid) || Record->Queue.empty()) {
        return EFI_NOT_FOUND;
      }
      *Interface = Record->Queue.front().Interface;
      Record->Queue.pop_front();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

int Platform::LocateCalls(const EFI_GUID &Guid) const {
  // Plain locates and locates by key share one count per GUID, failed ones included.
  const auto It = LocateCounts_.find(GuidKey(Guid));
  return It == LocateCounts_.end() ? 0 : It->second;
}

EFI_STATUS Platform::DoAllocatePool(EFI_MEMORY_TYPE Type, uint64_t Size, void **Buffer) {
  // Counting and logging come before any refusal, so failed requests show up too.
  ++AllocateCalls_;
  LastAllocationSize_ = Size;
  LastAllocationType_ = Type;
  Events_.push_back("allocate-pool " + std::to_string(Type) + " " + std::to_string(Size));
  if (FailAfter_ == 0) {
    if (FailOnce_) {
      // The single failure is spent: -1 lets later calls through.
      FailAfter_ = -1;
      FailOnce_ = false;
    }
    return FailStatus_;
  }
  if (FailAfter_ > 0) {
    --FailAfter_;
  }
  if (Size > (uint64_t{1} << 32)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A request for zero bytes still gets one, so that it has an address to serve as its map key.
  // The memory starts as 0xCD, so a caller that needs zeros must clear it.
  std::vector<uint8_t> Block(Size == 0 ? 1 : Size, 0xCD);
  void *Address = Block.data();
  // Moving the vector hands over its buffer, so Address stays valid inside the map.
  PoolBlocks_[Address] = std::move(Block);
  *Buffer = Address;
  return EFI_SUCCESS;
}

bool Platform::InsidePoolBlock(const void *Start, uint64_t Length) const {
  const auto Address = reinterpret_cast<uintptr_t>(Start);
  // upper_bound gives the first block that starts after Address, so the one before it is the only
  // block that can contain it. Pages are tried first, then the pool.
  auto Pages = PageBlocks_.upper_bound(Address);
  if (Pages != PageBlocks_.begin()) {
    --Pages;
    const uint64_t Size = Pages->second.second * EFI_PAGE_SIZE;
    // Comparing against the space left avoids a sum that could wrap for a huge Length. In a
    // 4096-byte block a start at 4000 leaves 96 bytes, so 96 passes and 97 fails.
    if (Address - Pages->first <= Size && Length <= Size - (Address - Pages->first)) {
      return true;
    }
  }
  auto It = PoolBlocks_.upper_bound(const_cast<void *>(Start));
  if (It == PoolBlocks_.begin()) {
    return false;
  }
  --It;
  const auto Block = reinterpret_cast<uintptr_t>(It->first);
  return Address - Block <= It->second.size() && Length <= It->second.size() - (Address - Block);
}

EFI_STATUS Platform::DoFreePool(void *Buffer) {
  ++FreeCalls_;
  Events_.push_back("free-pool");
  // A forced status returns before the lookup, so the block stays allocated.
  if (FreeStatus_ != EFI_SUCCESS) {
    return FreeStatus_;
  }
  // Only the exact address that was handed out is accepted; a pointer into a block or a second
  // free gives EFI_INVALID_PARAMETER.
  const auto It = PoolBlocks_.find(Buffer);
  if (It == PoolBlocks_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  PoolBlocks_.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoInstall(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface) {
  if (Handle == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ++InstallCalls_;
  Events_.push_back("install " + GuidName(*Guid));
  // A forced failure is still counted and logged, but leaves *Handle and the database as they
  // were.
  if (InstallStatus_ != EFI_SUCCESS) {
    return InstallStatus_;
  }
  if (*Handle != nullptr &&
      (!KnownHandle(*Handle) || FindInstallation(*Handle, *Guid) != nullptr)) {
    return EFI_INVALID_PARAMETER;  // an unknown handle, or the protocol already on it
  }
  if (*Handle == nullptr) {
    // The caller's handle is set before InsertInterface runs notify functions, so they can already
    // read it.
    Handles_.push_back(std::make_unique<int>(0));
    *Handle = Handles_.back().get();
  }
  InsertInterface(*Handle, *Guid, Interface);
  // The hook runs after the signalling, when the protocol can already be located.
  if (InstallHook_) {
    InstallHook_(*Guid, Interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLocate(const EFI_GUID *Guid, void **Interface) {
  ++LocateCounts_[GuidKey(*Guid)];
  Events_.push_back("locate " + GuidName(*Guid));
  // With several installations of one GUID, the earliest one still installed is returned.
  for (const auto &Entry : Protocols_) {
    if (SameGuid(Entry->Guid, *Guid)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS Platform::DoInstallConfigurationTable(const EFI_GUID *Guid, void *Table) {
  Events_.push_back("install-table " + GuidName(*Guid));
  ConfigTables_.push_back({*Guid, Table});
  // Growing the vector may move its entries, so the system table needs the new address along with
  // the new count.
  SystemTable_.NumberOfTableEntries = ConfigTables_.size();
  SystemTable_.ConfigurationTable = ConfigTables_.data();
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLookupLibrary(const char *Name, void **Interface) {
  ++LoaderLookups_;
  Events_.push_back(std::string("lookup ") + Name);
  if (Opts_.SerialLibrary && std::strcmp(Name, "SerialPort Lib") == 0) {
    *Interface = &Serial_;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

uint64_t Platform::DoSerialWrite(const uint8_t *Buffer, uint64_t Length) {
  {
    // The text is built from Length, so the buffer needs no terminating zero.
    const std::string Text(reinterpret_cast<const char *>(Buffer), Length);
    Console_ += Text;
    const uint64_t Level = DebugWriteLevel();
    WriteLevels_.push_back(Level);
    Events_.push_back("write" + LevelName(Level) + ": " + Text);
  }
  // The hook may end in a halt, a long jump past this frame: nothing above
  // is left to destroy by then.
  if (SerialWriteHook_) {
    SerialWriteHook_();
  }
  return Length;
}

uint64_t Platform::DoSerialFlush() {
  ++SerialFlushes_;
  Events_.push_back("flush");
  return 0;
}

uint64_t Platform::DoSerialControl(uint32_t A, uint32_t B) {
  SerialControls_.push_back({A, B});
  Events_.push_back("control " + std::to_string(A) + " " + std::to_string(B));
  return 0;
}

EFI_STATUS Platform::DoReportStatus(uint32_t Type, uint32_t Value, uint32_t Instance,
                                    const EFI_GUID *Caller) {
  // A null Caller is recorded as an all-zero GUID, which keeps one report per call.
  StatusReports_.push_back({Type, Value, Instance, Caller != nullptr ? *Caller : EFI_GUID{}});
  char Text[40];
  (void)std::snprintf(Text, sizeof Text, "status %u 0x%X", Type, Value);
  Events_.push_back(Text);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  ++AllocItemCalls_;
  Events_.push_back("alloc-item " + std::to_string(Item) + " " + std::to_string(Size));
  if (Opts_.AllocItemStatus != EFI_SUCCESS) {
    return Opts_.AllocItemStatus;
  }
  // The limit is the space reserved for the item by the constructor. Each successful call returns
  // that same item, with whatever earlier users left in it.
  if (Item != SHARED_AREA_ITEM_ID || Size > 8192) {
    return EFI_INVALID_PARAMETER;
  }
  *Address = SharedItem_;
  return EFI_SUCCESS;
}

void ResetDriverState() { ResetDriverForTest(); }

}  // namespace sim
