// The simulated firmware's boot-services and runtime tables: the C entries
// that forward to the one Platform record, the entries it does not simulate,
// and the wiring of both tables. What the entries do lives beside this file:
// sim_handles.cpp (handle database), sim_driver_model.cpp (open-protocol
// bookkeeping, connect and disconnect), sim_timers.cpp (events, timers,
// time of day), sim_pages.cpp (pages).
#include <stdarg.h>

#include <cstring>
#include <vector>

#include "sim/sim_platform.h"
#include "sim_services.h"

namespace sim {
namespace {

using services::kDevicePathGuid;
using services::P;
using services::SameGuid;

// ---- Trampolines: the C entries of the tables ----

EFI_STATUS EFIAPI SimInstallInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid,
                                      EFI_INTERFACE_TYPE Type, void *Interface) {
  // The one interface type accepted is the native one; any other is refused before the handle
  // database is touched.
  if (Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // A table entry is a plain C function pointer without an object argument, so the entry must find
  // the Platform record itself and keep the EFIAPI calling convention.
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
  // Arguments are handed on as given, null pointers included; checking them is left to the Do
  // method.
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
  // The firmware boolean is a byte, so any non-zero value, 2 as much as 1, counts as true.
  return P().DoConnectController(Controller, Drivers, Remaining, Recursive != 0);
}
EFI_STATUS EFIAPI SimDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                          EFI_HANDLE Child) {
  return P().DoDisconnectController(Controller, Driver, Child);
}

// Installs the (GUID, interface) pairs of Args on *Handle, all or none.
EFI_STATUS InstallPairs(EFI_HANDLE *Handle, va_list Args) {
  // Refuses a null Handle pointer before any argument is read. A null *Handle is a different case
  // and is let through: it asks for a new handle.
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Kept so that a failed call can give the caller back its own value, for example null again
  // after the first install has made a new handle.
  const EFI_HANDLE Given = *Handle;
  std::vector<std::pair<const EFI_GUID *, void *>> Done;
  // Starts as success, so a list holding only the terminator succeeds and leaves *Handle as it
  // was.
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started by the caller
    const EFI_GUID *Guid = va_arg(Args, const EFI_GUID *);
    // A null GUID ends the list and has no interface after it, so the test must come before the
    // next va_arg. Callers must end the list with a null pointer, not a plain 0, since the
    // argument is read back as a pointer.
    if (Guid == nullptr) {
      break;
    }
    void *Interface = va_arg(Args, void *);
    // A device path already on another handle is a device already present.
    if (SameGuid(*Guid, kDevicePathGuid) && Interface != nullptr) {
      // The search moves the pointer it is given, so it works on this local copy; Interface must
      // still point at the start of the path when it is installed below.
      EFI_DEVICE_PATH_PROTOCOL *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
      EFI_HANDLE Found = nullptr;
      // The search also succeeds when only the front part of the path is known, and leaves Path at
      // the rest. With A/B present, a new A/B/C leaves C and may be installed, while a new A/B
      // leaves the end node and is refused. The check has to run before the install, because
      // afterwards the search would find the new path itself.
      if (P().DoLocateDevicePath(&kDevicePathGuid, &Path, &Found) == EFI_SUCCESS &&
          Path->Type == EFI_END_DEVICE_PATH_TYPE) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    // A pair enters Done only after its install has succeeded, so the rollback never removes an
    // interface that this call did not add.
    Status = P().DoInstall(Handle, Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Done.push_back({Guid, Interface});
  }
  if (EFI_ERROR(Status)) {
    // Undoes the newest install first: if the third pair fails, the second is removed and then the
    // first. *Handle is put back only after the loop, because the removals still need the handle
    // the installs used.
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
  // The loop lives in a helper that takes a va_list, but va_start and va_end must both stay in
  // this variadic function. Args may only be ended once the helper has read from it, not read
  // again.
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
    // The loop stops at the first failure, and the failing pair stays out of Done because this
    // call did not remove it.
    Status = P().DoUninstall(Handle, Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Done.push_back({Guid, Interface});
  }
  // Every way out of the loop is a break, so this one va_end serves both success and failure.
  va_end(Args);
  if (EFI_ERROR(Status)) {
    for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
      // The install takes the address of a handle and may write to it. A new copy for each pair
      // names the original handle every time.
      EFI_HANDLE Same = Handle;
      (void)P().DoInstall(&Same, It->first, It->second);
    }
    // Whatever error stopped the removal, the caller sees this one code, as the UEFI definition of
    // the call has it.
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
  // Without a group the call is the same as a plain event creation. With one it is recorded and
  // refused before an event is made, and *Event is not written.
  if (Group != nullptr) {
    P().NotSimulated("CreateEventEx with an event group");
    return EFI_UNSUPPORTED;
  }
  // The table declares the context const while the shared creation method takes it without const;
  // the cast only bridges the two signatures.
  return P().DoCreateEvent(Type, Tpl, Notify, const_cast<void *>(Context), Event);
}
EFI_STATUS EFIAPI SimStall(uint64_t Microseconds) { return P().DoStall(Microseconds); }
// NOLINTNEXTLINE(readability-non-const-parameter): the table's type
EFI_STATUS EFIAPI SimSetWatchdogTimer(uint64_t, uint64_t, uint64_t DataSize, CHAR16 *Data) {
  // No watchdog is armed, and the timeout and code are ignored. The one thing refused is a data
  // size without data.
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

// The common reflected CRC-32, worked out bit by bit without a table: the register starts as all
// ones and is inverted at the end. The nine ASCII bytes 123456789 give 0xCBF43926.
uint32_t Crc32(const uint8_t *Data, uint64_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (uint64_t Index = 0; Index < Size; ++Index) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; ++Bit) {
      // The subtraction turns the lowest bit into a mask: 1 becomes 0xFFFFFFFF and lets the
      // polynomial through, 0 becomes 0 and leaves a plain shift. A register of 2 becomes 1, and a
      // register of 1 becomes 0xEDB88320.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}
EFI_STATUS EFIAPI SimCalculateCrc32(void *Data, uint64_t Size, uint32_t *Crc) {
  // Nothing is written when the call is refused. Otherwise *Crc is stored after all the data has
  // been read, so it may lie inside the data, as the checksum field of a UEFI table header does.
  if (Data == nullptr || Crc == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(static_cast<const uint8_t *>(Data), Size);
  return EFI_SUCCESS;
}
void EFIAPI SimCopyMem(void *Destination, const void *Source, uint64_t Length) {
  // Passing null to memmove is undefined even for zero bytes, so an empty copy is skipped. It is
  // memmove rather than memcpy because the firmware service allows the two ranges to overlap.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}
void EFIAPI SimSetMem(void *Buffer, uint64_t Size, uint8_t Value) {
  // The parameter order differs from memset: here the size comes before the value.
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
  // Output parameters are left untouched, here and in the entries below, so a caller must look at
  // the status before it reads them.
  P().NotSimulated("GetMemoryMap");
  return EFI_UNSUPPORTED;
}
// The slot gets a real function so that a stray call through it is recorded instead of jumping
// through an empty pointer.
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
// There is no status to return, so the record made here is the only sign that the call was not
// carried out.
void EFIAPI SimResetSystem(EFI_RESET_TYPE, EFI_STATUS, uint64_t, void *) {
  // The firmware never returns from here; the simulation must, and says so.
  P().NotSimulated("ResetSystem");
}

}  // namespace

// Fills both tables in place with the entries above. The assignments are type-checked, so an entry
// whose signature drifts from the table's does not compile, apart from the one that needs a cast.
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
  // The cast to void pointer switches that type check off: the parameters of this entry must be
  // kept in step with the UEFI definition by hand.
  R.QueryCapsuleCapabilities = reinterpret_cast<void *>(&SimQueryCapsuleCapabilities);
  R.QueryVariableInfo = SimQueryVariableInfo;

  // The clock reads 2024-01-01 00:00:00 UTC when the platform is made.
  TimeBase_.Year = 2024;
  // Month and day count from 1, so a zero in either would not be a valid date.
  TimeBase_.Month = 1;
  TimeBase_.Day = 1;
  // The zone is an offset in minutes, and 0 means UTC; UEFI has a separate value for an
  // unspecified zone.
  TimeBase_.TimeZone = 0;
}

// Leaves three traces for a test to find: the counter, a console line and an event. GetVariable,
// for example, adds "zelsys_host: GetVariable is not simulated" to the console and "not-simulated
// GetVariable" to the events. It does not stop the caller, so the entry still has to return its
// own status. Name must not be null, as it is made into a string.
void Platform::NotSimulated(const char *Name) {
  ++NotSimulatedCalls_;
  const std::string Line = std::string("zelsys_host: ") + Name + " is not simulated\r\n";
  Console_ += Line;
  Events_.push_back("not-simulated " + std::string(Name));
}

}  // namespace sim
