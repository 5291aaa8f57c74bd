// The simulated firmware's handle database, driver model, timers, time and
// memory services, and the entries it does not simulate: the rest of the
// boot-services and runtime tables beside sim_platform.cpp. Every state
// lives in the one Platform record.
#include <stdarg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/sim_cpu.h"
#include "sim/sim_platform.h"

namespace sim {
namespace {

constexpr uint64_t kTplApplication = 4;
constexpr uint64_t kUnitsPerSecond = 10000000;  // of 100 ns
// A device path longer than this is taken as malformed.
constexpr size_t kMaxPathBytes = 4096;
// WaitForEvent gives up after this much simulated time without an event
// (the firmware would wait for ever; a test must not).
constexpr uint64_t kWaitLimit = 3600 * kUnitsPerSecond;

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
const EFI_GUID kLoadedImageGuid = {
    0x5B1B31A1u, 0x9562u, 0x11D2u, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The loaded-image record: 96 bytes, its revision first, the system table
// at byte 16.
constexpr size_t kLoadedImageWords = 12;
constexpr uint64_t kLoadedImageRevision = 0x1000;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

Platform &P() { return *Platform::Current(); }

// ---- Trampolines: the C entries of the tables ----

EFI_STATUS EFIAPI SimInstallInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid,
                                      EFI_INTERFACE_TYPE Type, void *Interface) {
  if (Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return P().DoInstall(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI SimUninstallInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  return P().DoUninstall(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI SimReinstallInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old,
                                        void *New) {
  return P().DoReinstall(Handle, Guid, Old, New);
}
EFI_STATUS EFIAPI SimHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface) {
  return P().DoHandleProtocol(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI SimLocateHandle(int SearchType, const EFI_GUID *Guid, void *Key,
                                  uint64_t *BufferSize, EFI_HANDLE *Buffer) {
  return P().DoLocateHandle(SearchType, Guid, Key, BufferSize, Buffer);
}
EFI_STATUS EFIAPI SimLocateHandleBuffer(int SearchType, const EFI_GUID *Guid, void *Key,
                                        uint64_t *Count, EFI_HANDLE **Buffer) {
  return P().DoLocateHandleBuffer(SearchType, Guid, Key, Count, Buffer);
}
EFI_STATUS EFIAPI SimLocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                      EFI_HANDLE *Device) {
  return P().DoLocateDevicePath(Guid, Path, Device);
}
EFI_STATUS EFIAPI SimOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface,
                                  EFI_HANDLE Agent, EFI_HANDLE Controller, uint32_t Attributes) {
  return P().DoOpenProtocol(Handle, Guid, Interface, Agent, Controller, Attributes);
}
EFI_STATUS EFIAPI SimCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller) {
  return P().DoCloseProtocol(Handle, Guid, Agent, Controller);
}
EFI_STATUS EFIAPI SimOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                             uint64_t *Count) {
  return P().DoOpenProtocolInformation(Handle, Guid, Entries, Count);
}
EFI_STATUS EFIAPI SimProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Guids, uint64_t *Count) {
  return P().DoProtocolsPerHandle(Handle, Guids, Count);
}
EFI_STATUS EFIAPI SimConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                       EFI_DEVICE_PATH_PROTOCOL *Remaining, uint8_t Recursive) {
  return P().DoConnectController(Controller, Drivers, Remaining, Recursive != 0);
}
EFI_STATUS EFIAPI SimDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                          EFI_HANDLE Child) {
  return P().DoDisconnectController(Controller, Driver, Child);
}

// Installs the (GUID, interface) pairs of Args on *Handle, all or none.
EFI_STATUS InstallPairs(EFI_HANDLE *Handle, va_list Args) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_HANDLE Given = *Handle;
  std::vector<std::pair<const EFI_GUID *, void *>> Done;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started by the caller
    const EFI_GUID *Guid = va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    void *Interface = va_arg(Args, void *);
    // A device path already on another handle is a device already present.
    if (SameGuid(*Guid, kDevicePathGuid) && Interface != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
      EFI_HANDLE Found = nullptr;
      if (P().DoLocateDevicePath(&kDevicePathGuid, &Path, &Found) == EFI_SUCCESS &&
          Path->Type == EFI_END_DEVICE_PATH_TYPE) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = P().DoInstall(Handle, Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Done.push_back({Guid, Interface});
  }
  if (EFI_ERROR(Status)) {
    for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
      (void)P().DoUninstall(*Handle, It->first, It->second);
    }
    *Handle = Given;
  }
  return Status;
}

EFI_STATUS EFIAPI SimInstallMultiple(EFI_HANDLE *Handle, ...) {
  va_list Args;
  va_start(Args, Handle);
  const EFI_STATUS Status = InstallPairs(Handle, Args);
  va_end(Args);
  return Status;
}

// Removes the pairs from Handle, all or none: a pair that is not there (or
// cannot go) puts back the ones removed and fails the call.
EFI_STATUS EFIAPI SimUninstallMultiple(EFI_HANDLE Handle, ...) {
  va_list Args;
  va_start(Args, Handle);
  std::vector<std::pair<const EFI_GUID *, void *>> Done;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started by va_start above
    const EFI_GUID *Guid = va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    void *Interface = va_arg(Args, void *);
    Status = P().DoUninstall(Handle, Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Done.push_back({Guid, Interface});
  }
  va_end(Args);
  if (EFI_ERROR(Status)) {
    for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
      EFI_HANDLE Same = Handle;
      (void)P().DoInstall(&Same, It->first, It->second);
    }
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t Trigger) {
  return P().DoSetTimer(Event, Type, Trigger);
}
EFI_STATUS EFIAPI SimCheckEvent(EFI_EVENT Event) { return P().DoCheckEvent(Event); }
EFI_STATUS EFIAPI SimWaitForEvent(uint64_t Count, EFI_EVENT *Events, uint64_t *Index) {
  return P().DoWaitForEvent(Count, Events, Index);
}
EFI_STATUS EFIAPI SimCreateEventEx(uint32_t Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                   const void *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Group != nullptr) {
    P().NotSimulated("CreateEventEx with an event group");
    return EFI_UNSUPPORTED;
  }
  return P().DoCreateEvent(Type, Tpl, Notify, const_cast<void *>(Context), Event);
}
EFI_STATUS EFIAPI SimStall(uint64_t Microseconds) { return P().DoStall(Microseconds); }
// NOLINTNEXTLINE(readability-non-const-parameter): the table's type
EFI_STATUS EFIAPI SimSetWatchdogTimer(uint64_t, uint64_t, uint64_t DataSize, CHAR16 *Data) {
  return DataSize != 0 && Data == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimGetNextMonotonicCount(uint64_t *Count) {
  return P().DoNextMonotonicCount(Count);
}
EFI_STATUS EFIAPI SimAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                   uint64_t Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  return P().DoAllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI SimFreePages(EFI_PHYSICAL_ADDRESS Memory, uint64_t Pages) {
  return P().DoFreePages(Memory, Pages);
}

uint32_t Crc32(const uint8_t *Data, uint64_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (uint64_t Index = 0; Index < Size; ++Index) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; ++Bit) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}
EFI_STATUS EFIAPI SimCalculateCrc32(void *Data, uint64_t Size, uint32_t *Crc) {
  if (Data == nullptr || Crc == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(static_cast<const uint8_t *>(Data), Size);
  return EFI_SUCCESS;
}
void EFIAPI SimCopyMem(void *Destination, const void *Source, uint64_t Length) {
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}
void EFIAPI SimSetMem(void *Buffer, uint64_t Size, uint8_t Value) {
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

EFI_STATUS EFIAPI SimGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return P().DoGetTime(Time, Capabilities);
}
EFI_STATUS EFIAPI SimSetTime(EFI_TIME *Time) { return P().DoSetTime(Time); }
EFI_STATUS EFIAPI SimGetNextHighMonotonicCount(uint32_t *High) {
  if (High == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Count = 0;
  (void)P().DoNextMonotonicCount(&Count);
  *High = static_cast<uint32_t>(Count >> 32) + 1;
  return EFI_SUCCESS;
}

// ---- Entries not simulated: EFI_UNSUPPORTED, and they say so ----

EFI_STATUS EFIAPI SimGetMemoryMap(uint64_t *, EFI_MEMORY_DESCRIPTOR *, uint64_t *, uint64_t *,
                                  uint32_t *) {
  P().NotSimulated("GetMemoryMap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimReserved() {
  P().NotSimulated("the reserved boot-services entry");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimLoadImage(uint8_t, EFI_HANDLE, void *, void *, uint64_t, EFI_HANDLE *) {
  P().NotSimulated("LoadImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimStartImage(EFI_HANDLE, uint64_t *, CHAR16 **) {
  P().NotSimulated("StartImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimExit(EFI_HANDLE, EFI_STATUS, uint64_t, CHAR16 *) {
  P().NotSimulated("Exit");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimUnloadImage(EFI_HANDLE) {
  P().NotSimulated("UnloadImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimExitBootServices(EFI_HANDLE, uint64_t) {
  P().NotSimulated("ExitBootServices (zelsys_host_exit_boot_services signals its events)");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimGetWakeupTime(uint8_t *, uint8_t *, EFI_TIME *) {
  P().NotSimulated("GetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimSetWakeupTime(uint8_t, EFI_TIME *) {
  P().NotSimulated("SetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimSetVirtualAddressMap(uint64_t, uint64_t, uint32_t, EFI_MEMORY_DESCRIPTOR *) {
  P().NotSimulated("SetVirtualAddressMap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimConvertPointer(uint64_t, void **) {
  P().NotSimulated("ConvertPointer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimGetVariable(const CHAR16 *, const EFI_GUID *, uint32_t *, uint64_t *, void *) {
  P().NotSimulated("GetVariable");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimGetNextVariableName(uint64_t *, CHAR16 *, EFI_GUID *) {
  P().NotSimulated("GetNextVariableName");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimSetVariable(const CHAR16 *, const EFI_GUID *, uint32_t, uint64_t,
                                 const void *) {
  P().NotSimulated("SetVariable");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimQueryVariableInfo(uint32_t, uint64_t *, uint64_t *, uint64_t *) {
  P().NotSimulated("QueryVariableInfo");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SimQueryCapsuleCapabilities(void *, uint64_t, uint64_t *, uint32_t *) {
  P().NotSimulated("QueryCapsuleCapabilities");
  return EFI_UNSUPPORTED;
}
void EFIAPI SimResetSystem(EFI_RESET_TYPE, EFI_STATUS, uint64_t, void *) {
  // The firmware never returns from here; the simulation must, and says so.
  P().NotSimulated("ResetSystem");
}

// ---- Calendar arithmetic for GetTime ----

int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  Year -= Month <= 2 ? 1 : 0;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const auto YearOfEra = static_cast<unsigned>(Year - Era * 400);
  const unsigned DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

void CivilFromDays(int64_t Days, EFI_TIME &Out) {
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const auto DayOfEra = static_cast<unsigned>(Days - Era * 146097);
  const unsigned YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const unsigned MonthIndex = (5 * DayOfYear + 2) / 153;
  const unsigned Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  const unsigned Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  const int64_t Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2 ? 1 : 0);
  Out.Year = static_cast<uint16_t>(Year);
  Out.Month = static_cast<uint8_t>(Month);
  Out.Day = static_cast<uint8_t>(Day);
}

bool ValidTime(const EFI_TIME &Time) {
  static const uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 &&
         Time.Day >= 1 && Time.Day <= kDays[Time.Month - 1] && Time.Hour < 24 && Time.Minute < 60 &&
         Time.Second < 60 && Time.Nanosecond < 1000000000u &&
         (Time.TimeZone == 0x07FF || (Time.TimeZone >= -1440 && Time.TimeZone <= 1440));
}

// Reads a node's length; 0 for a node too short to be one.
size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const size_t Length = Node->Length[0] | (static_cast<size_t>(Node->Length[1]) << 8);
  return Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ? 0 : Length;
}

// The bytes of Path before its end node, or SIZE_MAX when it is malformed.
size_t PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  for (;;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    if (Node->Type == EFI_END_DEVICE_PATH_TYPE) {
      return Offset;
    }
    const size_t Length = NodeLength(Node);
    if (Length == 0 || Offset + Length > kMaxPathBytes) {
      return SIZE_MAX;
    }
    Offset += Length;
  }
}

}  // namespace

void Platform::WireServices() {
  EFI_BOOT_SERVICES &B = BootServices_;
  B.AllocatePages = SimAllocatePages;
  B.FreePages = SimFreePages;
  B.GetMemoryMap = SimGetMemoryMap;
  B.SetTimer = SimSetTimer;
  B.WaitForEvent = SimWaitForEvent;
  B.CheckEvent = SimCheckEvent;
  B.InstallProtocolInterface = SimInstallInterface;
  B.ReinstallProtocolInterface = SimReinstallInterface;
  B.UninstallProtocolInterface = SimUninstallInterface;
  B.HandleProtocol = SimHandleProtocol;
  B.Reserved = SimReserved;
  B.LocateHandle = SimLocateHandle;
  B.LocateDevicePath = SimLocateDevicePath;
  B.LoadImage = SimLoadImage;
  B.StartImage = SimStartImage;
  B.Exit = SimExit;
  B.UnloadImage = SimUnloadImage;
  B.ExitBootServices = SimExitBootServices;
  B.GetNextMonotonicCount = SimGetNextMonotonicCount;
  B.Stall = SimStall;
  B.SetWatchdogTimer = SimSetWatchdogTimer;
  B.ConnectController = SimConnectController;
  B.DisconnectController = SimDisconnectController;
  B.OpenProtocol = SimOpenProtocol;
  B.CloseProtocol = SimCloseProtocol;
  B.OpenProtocolInformation = SimOpenProtocolInformation;
  B.ProtocolsPerHandle = SimProtocolsPerHandle;
  B.LocateHandleBuffer = SimLocateHandleBuffer;
  B.InstallMultipleProtocolInterfaces = SimInstallMultiple;
  B.UninstallMultipleProtocolInterfaces = SimUninstallMultiple;
  B.CalculateCrc32 = SimCalculateCrc32;
  B.CopyMem = SimCopyMem;
  B.SetMem = SimSetMem;
  B.CreateEventEx = SimCreateEventEx;

  EFI_RUNTIME_SERVICES &R = RuntimeServices_;
  R.GetTime = SimGetTime;
  R.SetTime = SimSetTime;
  R.GetWakeupTime = SimGetWakeupTime;
  R.SetWakeupTime = SimSetWakeupTime;
  R.SetVirtualAddressMap = SimSetVirtualAddressMap;
  R.ConvertPointer = SimConvertPointer;
  R.GetVariable = SimGetVariable;
  R.GetNextVariableName = SimGetNextVariableName;
  R.SetVariable = SimSetVariable;
  R.GetNextHighMonotonicCount = SimGetNextHighMonotonicCount;
  R.ResetSystem = SimResetSystem;
  R.QueryCapsuleCapabilities = reinterpret_cast<void *>(&SimQueryCapsuleCapabilities);
  R.QueryVariableInfo = SimQueryVariableInfo;

  // The clock reads 2024-01-01 00:00:00 UTC when the platform is made.
  TimeBase_.Year = 2024;
  TimeBase_.Month = 1;
  TimeBase_.Day = 1;
  TimeBase_.TimeZone = 0;
}

void Platform::NotSimulated(const char *Name) {
  ++NotSimulatedCalls_;
  const std::string Line = std::string("zelsys_host: ") + Name + " is not simulated\r\n";
  Console_ += Line;
  Events_.push_back("not-simulated " + std::string(Name));
}

// ---- Handles and protocols ----

Platform::Installation *Platform::FindInstallation(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle && SameGuid(Entry->Guid, Guid)) {
      return Entry.get();
    }
  }
  return nullptr;
}

bool Platform::KnownHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) {
    return false;
  }
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle) {
      return true;
    }
  }
  return false;
}

// Live handles in the order they were made.
std::vector<EFI_HANDLE> Platform::LiveHandles() const {
  std::vector<EFI_HANDLE> Live;
  for (const auto &Handle : Handles_) {
    if (KnownHandle(Handle.get())) {
      Live.push_back(Handle.get());
    }
  }
  return Live;
}

EFI_HANDLE Platform::NewImageHandle() {
  ImageRecords_.push_back(std::make_unique<uint64_t[]>(kLoadedImageWords));
  uint64_t *Record = ImageRecords_.back().get();
  Record[0] = kLoadedImageRevision;
  Record[2] = reinterpret_cast<uintptr_t>(&SystemTable_);
  Handles_.push_back(std::make_unique<int>(0));
  EFI_HANDLE Handle = Handles_.back().get();
  InsertInterface(Handle, kLoadedImageGuid, Record);
  return Handle;
}

size_t Platform::HandleCount() const { return LiveHandles().size(); }

void *Platform::InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  const Installation *Entry = FindInstallation(Handle, Guid);
  return Entry != nullptr ? Entry->Interface : nullptr;
}

EFI_STATUS Platform::DoUninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  if (Guid == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr || Entry->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  // The drivers that hold it are asked to let go first.
  for (const OpenRecord &Open : std::vector<OpenRecord>(Entry->Opens)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      (void)DoDisconnectController(Handle, Open.Agent, nullptr);
    }
  }
  Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const OpenRecord &Open : Entry->Opens) {
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  Events_.push_back("uninstall " + GuidKey(*Guid));
  EraseInstallation(Entry);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoReinstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old, void *New) {
  const EFI_STATUS Status = DoUninstall(Handle, Guid, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InsertInterface(Handle, *Guid, New);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface) {
  return DoOpenProtocol(Handle, Guid, Interface, nullptr, nullptr,
                        EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS Platform::DoLocateHandle(int SearchType, const EFI_GUID *Guid, void *Key,
                                    uint64_t *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  switch (SearchType) {
    case EFI_LOCATE_ALL_HANDLES:
      Found = LiveHandles();
      break;
    case EFI_LOCATE_BY_PROTOCOL:
      if (Guid == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (EFI_HANDLE Handle : LiveHandles()) {
        if (FindInstallation(Handle, *Guid) != nullptr) {
          Found.push_back(Handle);
        }
      }
      break;
    case EFI_LOCATE_BY_REGISTER_NOTIFY: {
      // One handle per call: the next installation the key has not shown.
      NotifyRegistration *Record = nullptr;
      for (const auto &Candidate : Registrations_) {
        if (Candidate.get() == Key) {
          Record = Candidate.get();
        }
      }
      if (Record == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (!Record->Queue.empty()) {
        if (*BufferSize < sizeof(EFI_HANDLE)) {
          *BufferSize = sizeof(EFI_HANDLE);
          return EFI_BUFFER_TOO_SMALL;
        }
        Found.push_back(Record->Queue.front().Handle);
        Record->Queue.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  const uint64_t Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  std::copy(Found.begin(), Found.end(), Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLocateHandleBuffer(int SearchType, const EFI_GUID *Guid, void *Key,
                                          uint64_t *Count, EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Buffer = nullptr;
  uint64_t Size = 0;
  EFI_STATUS Status = DoLocateHandle(SearchType, Guid, Key, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  void *Block = nullptr;
  Status = DoAllocatePool(EfiBootServicesData, Size, &Block);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = DoLocateHandle(SearchType, Guid, Key, &Size, static_cast<EFI_HANDLE *>(Block));
  if (EFI_ERROR(Status)) {
    (void)DoFreePool(Block);
    return Status;
  }
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                        EFI_HANDLE *Device) {
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Size = PathBytes(*Path);
  if (Size == SIZE_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Wanted = reinterpret_cast<const uint8_t *>(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Handle : LiveHandles()) {
    const auto *Own =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(InterfaceOn(Handle, kDevicePathGuid));
    if (Own == nullptr || FindInstallation(Handle, *Guid) == nullptr) {
      continue;
    }
    const size_t OwnSize = PathBytes(Own);
    if (OwnSize == SIZE_MAX || OwnSize > Size || std::memcmp(Own, Wanted, OwnSize) != 0) {
      continue;
    }
    // The match must end on a node boundary of the path asked for.
    size_t Offset = 0;
    while (Offset < OwnSize) {
      Offset += NodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Wanted + Offset));
    }
    if (Offset == OwnSize && (Best == nullptr || OwnSize > BestSize)) {
      Best = Handle;
      BestSize = OwnSize;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Wanted) + BestSize);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, uint32_t Attributes) {
  if (Guid == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = nullptr;
  }
  if (!KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t ByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (Agent == nullptr || !KnownHandle(Controller) || Controller == Handle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Agent == nullptr || !KnownHandle(Controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Agent == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  const bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (WantsDriver || WantsExclusive) {
    std::vector<EFI_HANDLE> ToDisconnect;
    for (const OpenRecord &Open : Entry->Opens) {
      const bool HeldByDriver = (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
      const bool HeldExclusive = (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
      if (Open.Agent == Agent && (Open.Attributes & Attributes) == Attributes &&
          (HeldByDriver || HeldExclusive)) {
        *Interface = Entry->Interface;
        return EFI_ALREADY_STARTED;
      }
      if (HeldExclusive) {
        return EFI_ACCESS_DENIED;
      }
      if (HeldByDriver) {
        if (!WantsExclusive) {
          return EFI_ACCESS_DENIED;
        }
        ToDisconnect.push_back(Open.Agent);  // an exclusive opening takes it from them
      }
    }
    for (EFI_HANDLE Holder : ToDisconnect) {
      (void)DoDisconnectController(Handle, Holder, nullptr);
    }
    Entry = FindInstallation(Handle, *Guid);
    if (Entry == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // A driver that would not let go keeps it.
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & ByDriverExclusive) != 0) {
        return EFI_ACCESS_DENIED;
      }
    }
  }
  if (Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL || Agent != nullptr) {
    bool Counted = false;
    for (OpenRecord &Open : Entry->Opens) {
      if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
        ++Open.Count;
        Counted = true;
      }
    }
    if (!Counted) {
      Entry->Opens.push_back({Agent, Controller, Attributes, 1});
    }
  }
  *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                                     EFI_HANDLE Controller) {
  if (Guid == nullptr || Agent == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  const size_t Before = Entry->Opens.size();
  Entry->Opens.erase(std::remove_if(Entry->Opens.begin(), Entry->Opens.end(),
                                    [&](const OpenRecord &Open) {
                                      return Open.Agent == Agent && Open.Controller == Controller;
                                    }),
                     Entry->Opens.end());
  return Entry->Opens.size() < Before ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Platform::DoOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                               uint64_t *Count) {
  if (Guid == nullptr || Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Entries = nullptr;
  *Count = 0;
  const Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  void *Block = nullptr;
  const size_t Size = Entry->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  if (EFI_ERROR(DoAllocatePool(EfiBootServicesData, Size, &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Block);
  for (size_t Index = 0; Index < Entry->Opens.size(); ++Index) {
    const OpenRecord &Open = Entry->Opens[Index];
    Out[Index] = {Open.Agent, Open.Controller, Open.Attributes, Open.Count};
  }
  *Entries = Out;
  *Count = Entry->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Guids, uint64_t *Count) {
  if (Guids == nullptr || Count == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID *> Found;
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle) {
      Found.push_back(&Entry->Guid);
    }
  }
  void *Block = nullptr;
  if (EFI_ERROR(DoAllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_GUID *), &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Found.begin(), Found.end(), static_cast<EFI_GUID **>(Block));
  *Guids = static_cast<EFI_GUID **>(Block);
  *Count = Found.size();
  return EFI_SUCCESS;
}

// ---- The driver model ----

std::vector<EFI_HANDLE> Platform::DriversOf(EFI_HANDLE Controller) const {
  std::vector<EFI_HANDLE> Drivers;
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle != Controller) {
      continue;
    }
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
        Drivers.push_back(Open.Agent);
      }
    }
  }
  return Drivers;
}

EFI_DRIVER_BINDING_PROTOCOL *Platform::BindingOf(EFI_HANDLE DriverHandle) {
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(InterfaceOn(DriverHandle, kDriverBindingGuid));
}

EFI_STATUS Platform::DoConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive) {
  if (!KnownHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  Events_.push_back("connect-controller");
  // The drivers named first, then every binding by falling version.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Order;
  for (size_t Index = 0; Drivers != nullptr && Drivers[Index] != nullptr; ++Index) {
    if (EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOf(Drivers[Index])) {
      Order.push_back(Binding);
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Others;
  for (const auto &Entry : Protocols_) {
    if (SameGuid(Entry->Guid, kDriverBindingGuid)) {
      Others.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface));
    }
  }
  std::stable_sort(Others.begin(), Others.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL *A, const EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Others) {
    if (std::find(Order.begin(), Order.end(), Binding) == Order.end()) {
      Order.push_back(Binding);
    }
  }
  bool Started = false;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Order) {
    if (Binding->Supported(Binding, Controller, Remaining) == EFI_SUCCESS &&
        Binding->Start(Binding, Controller, Remaining) == EFI_SUCCESS) {
      Started = true;
    }
  }
  if (Recursive) {
    // The children the drivers made, each connected in turn.
    std::vector<EFI_HANDLE> Children;
    for (const auto &Entry : Protocols_) {
      for (const OpenRecord &Open :
           Entry->Handle == Controller ? Entry->Opens : std::vector<OpenRecord>()) {
        if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          Children.push_back(Open.Controller);
        }
      }
    }
    for (EFI_HANDLE Child : Children) {
      (void)DoConnectController(Child, nullptr, nullptr, true);
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Platform::DoDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                            EFI_HANDLE Child) {
  if (!KnownHandle(Controller) || (Driver != nullptr && !KnownHandle(Driver)) ||
      (Child != nullptr && !KnownHandle(Child))) {
    return EFI_INVALID_PARAMETER;
  }
  Events_.push_back("disconnect-controller");
  std::vector<EFI_HANDLE> Holders = DriversOf(Controller);
  if (Driver != nullptr) {
    Holders.erase(std::remove_if(Holders.begin(), Holders.end(),
                                 [&](EFI_HANDLE Holder) { return Holder != Driver; }),
                  Holders.end());
  }
  EFI_STATUS Result = EFI_SUCCESS;  // no driver holds it: nothing to do
  for (EFI_HANDLE Holder : Holders) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOf(Holder);
    if (Binding == nullptr) {
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    std::vector<EFI_HANDLE> Children;
    for (const auto &Entry : Protocols_) {
      if (Entry->Handle != Controller) {
        continue;
      }
      for (const OpenRecord &Open : Entry->Opens) {
        if (Open.Agent == Holder &&
            (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            (Child == nullptr || Open.Controller == Child) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!Children.empty()) {
      Status = Binding->Stop(Binding, Controller, Children.size(), Children.data());
    }
    if (!EFI_ERROR(Status) && Child == nullptr) {
      Status = Binding->Stop(Binding, Controller, 0, nullptr);
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

// ---- Timers and events ----

void Platform::AdvanceTime(uint64_t Units100ns) {
  const uint64_t Target = Now_ + Units100ns;
  // Timers expire in deadline order, each as time reaches it.
  for (;;) {
    SimEvent *Next = nullptr;
    for (const auto &Record : SimEvents_) {
      if (Record->Timer != EfiTimerCancel && Record->Deadline <= Target &&
          (Next == nullptr || Record->Deadline < Next->Deadline)) {
        Next = Record.get();
      }
    }
    if (Next == nullptr) {
      break;
    }
    Now_ = std::max(Now_, Next->Deadline);
    if (Next->Timer == EfiTimerPeriodic && Next->Period != 0) {
      Next->Deadline += Next->Period;
    } else {
      Next->Timer = EfiTimerCancel;
    }
    Signal(Next);  // its notify may close it: Next is not used after this
  }
  Now_ = Target;
}

EFI_STATUS Platform::DoSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t Trigger) {
  SimEvent *Record = FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > EfiTimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Timer = Type;
  Record->Period = Type == EfiTimerPeriodic ? Trigger : 0;
  // A trigger time of 0 expires at the next tick: here, at the next
  // passage of time.
  Record->Deadline = Now_ + (Trigger == 0 ? 1 : Trigger);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoCheckEvent(EFI_EVENT Event) {
  SimEvent *Record = FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Signalled && (Record->Type & EVT_NOTIFY_WAIT) != 0 && !Record->Pending) {
    // A wait event's notify function runs to find out (it may signal it).
    Record->Pending = true;
    DispatchEvents();
    Record = FindEvent(Event);
    if (Record == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (Record->Signalled) {
    Record->Signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Platform::DoWaitForEvent(uint64_t Count, EFI_EVENT *Events, uint64_t *Index) {
  if (Count == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tpl_ != kTplApplication) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t Limit = Now_ + kWaitLimit;
  for (;;) {
    for (uint64_t Which = 0; Which < Count; ++Which) {
      const EFI_STATUS Status = DoCheckEvent(Events[Which]);
      if (Status != EFI_NOT_READY) {
        *Index = Which;
        return Status;
      }
    }
    // Time moves on to the next timer, or by a millisecond for wait
    // events whose notify function polls.
    uint64_t Next = Now_ + kUnitsPerSecond / 1000;
    for (const auto &Record : SimEvents_) {
      if (Record->Timer != EfiTimerCancel && Record->Deadline > Now_) {
        Next = std::min(Next, Record->Deadline);
      }
    }
    if (Next > Limit) {
      NotSimulated("WaitForEvent with no event ever signalled (the firmware would hang)");
      return EFI_UNSUPPORTED;
    }
    AdvanceTime(Next - Now_);
  }
}

EFI_STATUS Platform::DoStall(uint64_t Microseconds) {
  Events_.push_back("stall " + std::to_string(Microseconds));
  // Exact at any frequency: the fraction of a tick a stall leaves (32 kHz
  // moves 0.032 ticks a microsecond) is carried into the next one.
  const unsigned __int128 Millionths =
      static_cast<unsigned __int128>(Microseconds) * simcpu::CounterFrequency() + StallRemainder_;
  simcpu::AdvanceCounter(static_cast<uint64_t>(Millionths / 1000000));
  StallRemainder_ = static_cast<uint64_t>(Millionths % 1000000);
  AdvanceTime(Microseconds * 10);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoNextMonotonicCount(uint64_t *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = MonotonicCount_++;
  return EFI_SUCCESS;
}

// ---- Pages ----

EFI_STATUS Platform::DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     uint64_t Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  Events_.push_back("allocate-pages " + std::to_string(Pages));
  if (Memory == nullptr || MemoryType > EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type != EfiAllocateAnyPages) {
    NotSimulated("AllocatePages at or below an address");
    return EFI_UNSUPPORTED;
  }
  if (Pages == 0 || Pages > (uint64_t{1} << 20)) {
    return Pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  std::vector<uint8_t> Block((Pages + 1) * EFI_PAGE_SIZE, 0xCD);
  const auto Start = (reinterpret_cast<uintptr_t>(Block.data()) + EFI_PAGE_SIZE - 1) &
                     ~static_cast<uintptr_t>(EFI_PAGE_SIZE - 1);
  PageBlocks_[Start] = {std::move(Block), Pages};
  *Memory = Start;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, uint64_t Pages) {
  Events_.push_back("free-pages " + std::to_string(Pages));
  const auto It = PageBlocks_.find(static_cast<uintptr_t>(Memory));
  if (It == PageBlocks_.end() || It->second.second != Pages) {
    return EFI_NOT_FOUND;
  }
  PageBlocks_.erase(It);
  return EFI_SUCCESS;
}

// ---- Time of day ----

EFI_STATUS Platform::DoGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const int64_t Days = DaysFromCivil(TimeBase_.Year, TimeBase_.Month, TimeBase_.Day);
  const uint64_t Elapsed = (Now_ - TimeBaseAt_) / kUnitsPerSecond;
  const uint64_t Seconds = static_cast<uint64_t>(TimeBase_.Hour) * 3600 +
                           static_cast<uint64_t>(TimeBase_.Minute) * 60 + TimeBase_.Second +
                           Elapsed;
  *Time = TimeBase_;
  CivilFromDays(Days + static_cast<int64_t>(Seconds / 86400), *Time);
  Time->Hour = static_cast<uint8_t>(Seconds % 86400 / 3600);
  Time->Minute = static_cast<uint8_t>(Seconds % 3600 / 60);
  Time->Second = static_cast<uint8_t>(Seconds % 60);
  Time->Nanosecond = 0;
  if (Capabilities != nullptr) {
    *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, 0};  // a one-second clock
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoSetTime(const EFI_TIME *Time) {
  if (Time == nullptr || !ValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  TimeBase_ = *Time;
  TimeBaseAt_ = Now_;
  return EFI_SUCCESS;
}

}  // namespace sim
