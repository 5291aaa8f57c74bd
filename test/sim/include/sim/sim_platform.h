// A simulated UEFI platform for host tests: system table, every slot of the boot and runtime
// services (sim_boot_services.cpp wires the tables; sim_handles.cpp: handles and device paths;
// sim_driver_model.cpp: opening, connecting and disconnecting; sim_timers.cpp: timers on a
// simulated time and the time of day; sim_pages.cpp: pages; the entries not simulated answer
// EFI_UNSUPPORTED and name themselves on the console), a pool that can be told to fail, a
// protocol database, a hand-off-block list with the library-loader block, a serial port that
// records every byte, the status-code protocol and the shared-memory protocol. Tests hand the
// driver the system table exactly as firmware would and call _ModuleEntryPoint. Everything the
// driver does to the platform also goes, in order, into one event log (Events()).
#ifndef ZELSYS_TEST_SIM_SIM_PLATFORM_H_
#define ZELSYS_TEST_SIM_SIM_PLATFORM_H_

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/uefi.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace sim {

struct StatusReport {
  uint32_t Type;
  uint32_t Value;
  uint32_t Instance;
  EFI_GUID Caller;
};

struct Options {
  bool HobList = true;    // configuration table carries a hand-off-block list
  bool LoaderHob = true;  // the list holds the library-loader block(s) below
  // Declared lengths of the library-loader blocks, in list order: 32 holds
  // the loader's address as its data word, 24 to 31 end inside that word.
  std::vector<uint16_t> LoaderHobLengths = {32};
  bool ZeroLengthHob = false;      // a block of length 0 stands before the loader's
  bool SerialLibrary = true;       // LookupLibrary hands out the serial port
  bool StatusCodeProtocol = true;  // status-code protocol installed
  uint32_t RuntimeRevision = 0x20046;
  bool SharedMemoryProtocol = true;  // shared-memory protocol installed
  size_t SharedItemOffset = 8;       // item address mod 4096
  EFI_STATUS AllocItemStatus = EFI_SUCCESS;
  // CNTFRQ_EL0 as this platform reports it. It differs from the driver's
  // fixed 19.2 MHz, which must win (0: the register reads 0).
  uint64_t CounterFrequency = 62500000;
};

class Platform {
 public:
  explicit Platform(const Options &Opts = Options());
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  static Platform *Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&ImageToken_); }

  // Clears every static of the driver (as a fresh image load does), then
  // calls _ModuleEntryPoint with this system table.
  EFI_STATUS StartDriver();
  // The protocol the driver installed, or null.
  const ZelSysProtocol *Protocol() const;

  // Serial console: every byte the driver wrote.
  const std::string &Console() const { return Console_; }
  std::string TakeConsole();
  int SerialFlushes() const { return SerialFlushes_; }
  std::vector<std::pair<uint32_t, uint32_t>> SerialControls() const { return SerialControls_; }
  int LoaderLookups() const { return LoaderLookups_; }
  // Runs Hook after each serial write is recorded, inside the write.
  void OnSerialWrite(std::function<void()> Hook) { SerialWriteHook_ = std::move(Hook); }

  // The ordered log of everything the driver did to the platform, one
  // entry per call, for example:
  //   "write error: ZEL device (0x5A) not found\r\n"  (DebugPrint, with its level:
  //                                                  error, warn, info or 0x...)
  //   "write: ASSERT F(1): x\r\n"                  (a write outside DebugPrint)
  //   "flush", "control 3 1", "status 2 0x3000007", "lookup SerialPort Lib",
  //   "locate status-code", "install zelsys", "alloc-item 404 8192",
  //   "allocate-pool 4 100", "free-pool".
  const std::vector<std::string> &Events() const { return Events_; }
  std::vector<std::string> TakeEvents();
  // The levels of the serial writes, in order (0 for writes outside
  // DebugPrint), since the last TakeWriteLevels().
  std::vector<uint64_t> TakeWriteLevels();

  // Pool: live allocations and fault injection.
  // -1: never fail. A failing call returns Status and hands out no block.
  void FailAllocationsAfter(int SuccessfulCalls, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  void FailNextAllocation() { FailAllocationsAfter(0); }
  // Only the call after SuccessfulCalls more fails; the ones after it
  // succeed again.
  void FailOneAllocation(int SuccessfulCalls, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  // Blocks handed out and not freed (pool blocks and AllocatePages runs).
  size_t LiveAllocations() const { return PoolBlocks_.size() + PageBlocks_.size(); }
  int AllocateCalls() const { return AllocateCalls_; }
  int FreeCalls() const { return FreeCalls_; }
  uint64_t LastAllocationSize() const { return LastAllocationSize_; }
  EFI_MEMORY_TYPE LastAllocationType() const { return LastAllocationType_; }
  void SetFreeStatus(EFI_STATUS Status) { FreeStatus_ = Status; }
  // True when [Start, Start + Length) lies inside one live pool block or
  // run of pages: a DMA buffer's cache lines must not reach past the memory
  // its owner got.
  bool InsidePoolBlock(const void *Start, uint64_t Length) const;

  // Protocol database. Installing an interface signals the events
  // registered for its protocol with RegisterProtocolNotify, as firmware
  // does; removing one withdraws it from the registrations' keys too.
  void InstallProtocol(const EFI_GUID &Guid, void *Interface);
  void RemoveProtocol(const EFI_GUID &Guid);
  void RemoveInterface(const EFI_GUID &Guid, void *Interface);
  void FailInstallWith(EFI_STATUS Status) { InstallStatus_ = Status; }
  // Runs Hook after each successful installation, inside the install call,
  // as a protocol-notification callback of another driver would run.
  void OnInstall(std::function<void(const EFI_GUID &, void *)> Hook) {
    InstallHook_ = std::move(Hook);
  }
  int InstallCalls() const { return InstallCalls_; }
  int LocateCalls(const EFI_GUID &Guid) const;

  // Events as the firmware runs them: CreateEvent and CreateEventEx
  // (without an event group) for plain, timer, wait and signal events and
  // EVT_SIGNAL_EXIT_BOOT_SERVICES; SignalEvent, CheckEvent, WaitForEvent,
  // SetTimer, CloseEvent, RegisterProtocolNotify, LocateProtocol with a
  // registration key, RaiseTPL and RestoreTPL. A signalled event's notify
  // function runs inside the signalling call while the current TPL is below
  // the event's, else when RestoreTPL drops below it; signalling a pending
  // event again adds nothing. Time is simulated: it moves only with Stall,
  // with WaitForEvent (to the next timer that expires) and with
  // AdvanceTime, and timers expire as it passes.
  void SignalExitBootServices();
  uint64_t CurrentTpl() const { return Tpl_; }
  uint64_t RaiseTpl(uint64_t NewTpl);
  void RestoreTpl(uint64_t OldTpl);
  size_t OpenEvents() const { return SimEvents_.size(); }
  // Simulated time since the platform was made, in units of 100 ns.
  uint64_t Now() const { return Now_; }
  void AdvanceTime(uint64_t Units100ns);

  // Handles. Every installation belongs to a handle (a new one when the
  // caller passes none); a handle lives while it carries a protocol.
  // OpenProtocol records its openings per installation; ConnectController
  // and DisconnectController run the driver-binding protocols installed on
  // the platform (Supported and Start, Stop), as the firmware does.
  // A handle for a driver image, as the firmware makes one when it loads
  // an image: it carries the loaded-image protocol (its revision and the
  // system table filled in, the rest zero), so that the driver may install
  // its own protocols on it.
  EFI_HANDLE NewImageHandle();
  // Interface on Handle, or null.
  void *InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Guid);
  size_t HandleCount() const;

  // Boot-service and runtime entries that are not simulated answer
  // EFI_UNSUPPORTED and write "zelsys_host: <name> is not simulated" to
  // the console; this counts those calls.
  int NotSimulatedCalls() const { return NotSimulatedCalls_; }
  void NotSimulated(const char *Name);

  // Status codes reported through the protocol or the old runtime slot.
  const std::vector<StatusReport> &StatusReports() const { return StatusReports_; }

  // Shared memory: the 8192-byte item handed out for item 404.
  uint8_t *SharedItem() { return SharedItem_; }
  int AllocItemCalls() const { return AllocItemCalls_; }

  // Internal entry points of the simulated firmware.
  EFI_STATUS DoAllocatePool(EFI_MEMORY_TYPE Type, uint64_t Size, void **Buffer);
  EFI_STATUS DoFreePool(void *Buffer);
  EFI_STATUS DoInstall(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS DoLocate(const EFI_GUID *Guid, void **Interface);
  EFI_STATUS DoLocateNext(const EFI_GUID *Guid, void *Registration, void **Interface);
  EFI_STATUS DoCreateEvent(uint32_t Type, uint64_t Tpl, void (*Notify)(EFI_EVENT, void *),
                           void *Context, EFI_EVENT *Event);
  EFI_STATUS DoSignalEvent(EFI_EVENT Event);
  EFI_STATUS DoCloseEvent(EFI_EVENT Event);
  EFI_STATUS DoRegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, void **Registration);
  EFI_STATUS DoInstallConfigurationTable(const EFI_GUID *Guid, void *Table);
  EFI_STATUS DoLookupLibrary(const char *Name, void **Interface);
  uint64_t DoSerialWrite(const uint8_t *Buffer, uint64_t Length);
  uint64_t DoSerialFlush();
  uint64_t DoSerialControl(uint32_t A, uint32_t B);
  EFI_STATUS DoReportStatus(uint32_t Type, uint32_t Value, uint32_t Instance,
                            const EFI_GUID *Caller);
  EFI_STATUS DoAllocItem(uint32_t Item, uint32_t Size, void **Address);
  EFI_STATUS DoUninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS DoReinstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old, void *New);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface);
  EFI_STATUS DoLocateHandle(int SearchType, const EFI_GUID *Guid, void *Key, uint64_t *BufferSize,
                            EFI_HANDLE *Buffer);
  EFI_STATUS DoLocateHandleBuffer(int SearchType, const EFI_GUID *Guid, void *Key, uint64_t *Count,
                                  EFI_HANDLE **Buffer);
  EFI_STATUS DoLocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                EFI_HANDLE *Device);
  EFI_STATUS DoOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface,
                            EFI_HANDLE Agent, EFI_HANDLE Controller, uint32_t Attributes);
  EFI_STATUS DoCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                             EFI_HANDLE Controller);
  EFI_STATUS DoOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                       EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                       uint64_t *Count);
  EFI_STATUS DoProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Guids, uint64_t *Count);
  EFI_STATUS DoConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive);
  EFI_STATUS DoDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);
  EFI_STATUS DoSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t Trigger);
  EFI_STATUS DoCheckEvent(EFI_EVENT Event);
  EFI_STATUS DoWaitForEvent(uint64_t Count, EFI_EVENT *Events, uint64_t *Index);
  EFI_STATUS DoStall(uint64_t Microseconds);
  EFI_STATUS DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, uint64_t Pages,
                             EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS DoFreePages(EFI_PHYSICAL_ADDRESS Memory, uint64_t Pages);
  EFI_STATUS DoGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS DoSetTime(const EFI_TIME *Time);
  EFI_STATUS DoNextMonotonicCount(uint64_t *Count);

 private:
  struct OpenRecord {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    uint32_t Attributes;
    uint32_t Count;
  };
  // One installed interface: which protocol, on which handle, opened by
  // whom. Held by pointer, so that the GUID's address stays put for
  // ProtocolsPerHandle.
  struct Installation {
    EFI_GUID Guid;
    void *Interface;
    EFI_HANDLE Handle;
    std::vector<OpenRecord> Opens;
  };
  void WireServices();
  Installation *FindInstallation(EFI_HANDLE Handle, const EFI_GUID &Guid);
  bool KnownHandle(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> LiveHandles() const;
  // Drivers (agents) holding Controller BY_DRIVER, in the order they opened.
  std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE Controller) const;
  EFI_DRIVER_BINDING_PROTOCOL *BindingOf(EFI_HANDLE DriverHandle);
  void InsertInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  void EraseInstallation(const Installation *Entry);
  std::string TimeSinceReset() const;
  struct SimEvent {
    uint32_t Type;
    uint64_t Tpl;
    void (*Notify)(EFI_EVENT, void *);
    void *Context;
    bool Pending;            // its notify function is queued
    bool Signalled = false;  // what CheckEvent and WaitForEvent see
    EFI_TIMER_DELAY Timer = EfiTimerCancel;
    uint64_t Deadline = 0;  // in units of 100 ns, when Timer is set
    uint64_t Period = 0;
  };
  struct Installed {
    void *Interface;
    EFI_HANDLE Handle;
  };
  struct NotifyRegistration {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::deque<Installed> Queue;  // handed out in turn by LocateProtocol / LocateHandle
  };
  void Signal(SimEvent *Record);
  SimEvent *FindEvent(EFI_EVENT Event);
  void DispatchEvents();

  Options Opts_;
  int ImageToken_ = 0;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables_;
  std::vector<uint8_t> HobList_;
  LibraryLoader Loader_{};
  SerialPortInterface Serial_{};
  StatusCodeProtocol StatusCode_{};
  SharedMemoryProtocol SharedMemory_{};
  std::vector<std::unique_ptr<Installation>> Protocols_;  // in installation order
  std::map<std::string, int> LocateCounts_;
  std::vector<std::unique_ptr<int>> Handles_;
  std::string Console_;
  int SerialFlushes_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> SerialControls_;
  int LoaderLookups_ = 0;
  std::function<void()> SerialWriteHook_;
  std::vector<std::string> Events_;
  std::vector<uint64_t> WriteLevels_;
  int FailAfter_ = -1;
  bool FailOnce_ = false;
  EFI_STATUS FailStatus_ = EFI_OUT_OF_RESOURCES;
  int AllocateCalls_ = 0;
  int FreeCalls_ = 0;
  uint64_t LastAllocationSize_ = 0;
  EFI_MEMORY_TYPE LastAllocationType_ = EfiReservedMemoryType;
  EFI_STATUS FreeStatus_ = EFI_SUCCESS;
  std::map<void *, std::vector<uint8_t>> PoolBlocks_;
  EFI_STATUS InstallStatus_ = EFI_SUCCESS;
  int InstallCalls_ = 0;
  std::function<void(const EFI_GUID &, void *)> InstallHook_;
  std::vector<StatusReport> StatusReports_;
  std::vector<uint8_t> SharedBacking_;
  uint8_t *SharedItem_ = nullptr;
  int AllocItemCalls_ = 0;
  std::vector<std::unique_ptr<SimEvent>> SimEvents_;
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations_;
  uint64_t Tpl_ = 4;  // TPL_APPLICATION
  uint64_t Now_ = 0;  // simulated time, 100 ns units
  uint64_t MonotonicCount_ = 0;
  uint64_t StallRemainder_ = 0;  // of Stall's ticks, in millionths of a tick
  EFI_TIME TimeBase_{};          // what GetTime read at TimeBaseAt_
  uint64_t TimeBaseAt_ = 0;
  std::map<uintptr_t, std::pair<std::vector<uint8_t>, uint64_t>> PageBlocks_;  // -> pages
  int NotSimulatedCalls_ = 0;
  std::vector<std::unique_ptr<uint64_t[]>> ImageRecords_;  // the loaded-image records
  Platform *Previous_ = nullptr;
};

// Resets every static of the driver to its load-time value
// (ResetDriverForTest in sim/layer_reset.h).
void ResetDriverState();

std::string GuidKey(const EFI_GUID &Guid);

}  // namespace sim

#endif  // ZELSYS_TEST_SIM_SIM_PLATFORM_H_
