// The host platform's boot and runtime services as a driver calls them
// through the system table: every slot present, the ones not simulated
// saying so, and the handle database, driver model, timers, memory and
// time behaving as the firmware's do for the cases drivers meet.
#include <cstring>
#include <string>
#include <vector>

#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
const EFI_GUID kWidgetGuid = {
    0x1234ABCDu, 0x1111u, 0x2222u, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Differs from the widget's GUID in the last byte alone, so a lookup that compared less than the
// whole GUID would mix the two up.
const EFI_GUID kGadgetGuid = {
    0x1234ABCDu, 0x1111u, 0x2222u, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};

// Fetched anew at each use, because zelsys_host_reset replaces the platform in the middle of a
// test.
EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }
EFI_RUNTIME_SERVICES *Runtime() { return zelsys_host_system_table()->RuntimeServices; }

// A device path of hardware vendor nodes, one per tag, and the end node.
struct PathBuilder {
  // End() returns a pointer into this vector, so the builder has to outlive each use of the path,
  // and a node added later could move the bytes.
  std::vector<uint8_t> Bytes;
  PathBuilder &Node(uint8_t Tag) {
    // The length field is 21, low byte first: 4 bytes of header, 16 of GUID and 1 of data. The
    // check of the remaining path below relies on this size.
    const uint8_t Node[] = {EFI_HARDWARE_DEVICE_PATH, EFI_HW_VENDOR_DP, 21, 0};
    Bytes.insert(Bytes.end(), Node, Node + sizeof Node);
    Bytes.insert(Bytes.end(), 16, Tag);  // the vendor GUID
    Bytes.push_back(Tag);                // one byte of vendor data
    return *this;
  }
  // Closes the path with the 4-byte end node and returns its start. It is called once, after the
  // last Node().
  EFI_DEVICE_PATH_PROTOCOL *End() {
    const uint8_t End[] = {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    Bytes.insert(Bytes.end(), End, End + sizeof End);
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  }
};

using HostBootServicesTest = ZelSysHostTest;

TEST_F(HostBootServicesTest, EverySlotIsPresentAndTheOnesNotSimulatedSaySo) {
  // Past the header, both tables are read as plain arrays of 8-byte pointers, so a slot nobody
  // filled shows up by its index even if no test calls it.
  const auto *BootSlots = reinterpret_cast<void *const *>(
      reinterpret_cast<const uint8_t *>(Boot()) + sizeof(EFI_TABLE_HEADER));
  for (size_t Slot = 0; Slot < (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / 8; ++Slot) {
    EXPECT_NE(BootSlots[Slot], nullptr) << "boot-services slot " << Slot;
  }
  const auto *RuntimeSlots = reinterpret_cast<void *const *>(
      reinterpret_cast<const uint8_t *>(Runtime()) + sizeof(EFI_TABLE_HEADER));
  for (size_t Slot = 0; Slot < (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / 8;
       ++Slot) {
    EXPECT_NE(RuntimeSlots[Slot], nullptr) << "runtime slot " << Slot;
  }

  EFI_HANDLE Image = nullptr;
  uint64_t Size = 0;
  EFI_TIME Time{};
  uint8_t Flag = 0;
  CHAR16 Name[] = {'X', 0};
  EFI_GUID Vendor = kWidgetGuid;
  // The calls happen while this array is being initialised. By the time the loop below runs, each
  // one has returned its status and left its message on the console.
  struct Case {
    const char *Name;
    EFI_STATUS Status;
  } Cases[] = {
      {"GetMemoryMap", Boot()->GetMemoryMap(&Size, nullptr, &Size, &Size, nullptr)},
      {"LoadImage", Boot()->LoadImage(0, nullptr, nullptr, nullptr, 0, &Image)},
      {"StartImage", Boot()->StartImage(nullptr, nullptr, nullptr)},
      {"Exit", Boot()->Exit(nullptr, 0, 0, nullptr)},
      {"UnloadImage", Boot()->UnloadImage(nullptr)},
      {"ExitBootServices", Boot()->ExitBootServices(nullptr, 0)},
      {"the reserved boot-services entry", Boot()->Reserved()},
      {"CreateEventEx with an event group",
       Boot()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &kWidgetGuid,
                             &Image)},
      {"GetWakeupTime", Runtime()->GetWakeupTime(&Flag, &Flag, &Time)},
      {"SetWakeupTime", Runtime()->SetWakeupTime(0, nullptr)},
      {"SetVirtualAddressMap", Runtime()->SetVirtualAddressMap(0, 0, 0, nullptr)},
      {"ConvertPointer", Runtime()->ConvertPointer(0, nullptr)},
      {"GetVariable", Runtime()->GetVariable(Name, &Vendor, nullptr, &Size, nullptr)},
      {"GetNextVariableName", Runtime()->GetNextVariableName(&Size, Name, &Vendor)},
      {"SetVariable", Runtime()->SetVariable(Name, &Vendor, 0, 0, nullptr)},
      {"QueryVariableInfo", Runtime()->QueryVariableInfo(0, &Size, &Size, &Size)},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, EFI_UNSUPPORTED) << C.Name;
    // The space after the name ends the match: without it, "Exit" would also count the message of
    // "ExitBootServices".
    EXPECT_EQ(ConsoleCount((std::string("zelsys_host: ") + C.Name + " ").c_str()), 1) << C.Name;
  }
  // ResetSystem has no status to return, so its console message is the only thing to check. Unlike
  // on a real machine, the call comes back.
  Runtime()->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  EXPECT_EQ(ConsoleCount("zelsys_host: ResetSystem is not simulated"), 1);
}

TEST_F(HostBootServicesTest, HandlesCarryProtocolsAndDevicePaths) {
  // The long path begins with the same node as the short one, which makes the device at the short
  // path the nearest match for the long path.
  PathBuilder Short;
  PathBuilder Long;
  EFI_DEVICE_PATH_PROTOCOL *ShortPath = Short.Node(1).End();
  EFI_DEVICE_PATH_PROTOCOL *LongPath = Long.Node(1).Node(2).End();
  int Widget = 0;
  int Gadget = 0;
  EFI_HANDLE Device = nullptr;
  // A null handle asks for a new one that carries both protocols. The final nullptr ends the
  // variable argument list.
  ASSERT_EQ(Boot()->InstallMultipleProtocolInterfaces(&Device, &kDevicePathGuid, ShortPath,
                                                      &kWidgetGuid, &Widget, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(Device, nullptr);

  void *Interface = nullptr;
  EXPECT_EQ(Boot()->HandleProtocol(Device, &kWidgetGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Widget);
  EXPECT_EQ(Boot()->HandleProtocol(Device, &kGadgetGuid, &Interface), EFI_UNSUPPORTED);
  // Interface still held the widget's address, so this shows that a failed lookup clears it.
  EXPECT_EQ(Interface, nullptr);

  // All or nothing: a path already present refuses the whole installation.
  EFI_HANDLE Other = nullptr;
  // The gadget stands before the path so that it is already installed when the path is refused,
  // and has to be taken back.
  EXPECT_EQ(Boot()->InstallMultipleProtocolInterfaces(&Other, &kGadgetGuid, &Gadget,
                                                      &kDevicePathGuid, ShortPath, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Other, nullptr);
  uint64_t Size = 0;
  EXPECT_EQ(Boot()->LocateHandle(EFI_LOCATE_BY_PROTOCOL, &kGadgetGuid, nullptr, &Size, nullptr),
            EFI_NOT_FOUND)
      << "the gadget installed before the refusal went again";

  // The longest leading part of a path, and the path past it.
  EFI_DEVICE_PATH_PROTOCOL *Rest = LongPath;
  // Rest goes in as the whole path and comes out behind the matched part: one node of 21 bytes,
  // leaving the second node and the end.
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Boot()->LocateDevicePath(&kWidgetGuid, &Rest, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Device);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Rest), Long.Bytes.data() + 21);
  // Set back because the successful call moved it. No handle has the gadget together with a device
  // path, so this search fails.
  Rest = LongPath;
  EXPECT_EQ(Boot()->LocateDevicePath(&kGadgetGuid, &Rest, &Found), EFI_NOT_FOUND);

  EFI_HANDLE Second = nullptr;
  // The widget protocol is installed with the gadget's address, so that this handle's interface
  // can be told from the first one's.
  ASSERT_EQ(Boot()->InstallProtocolInterface(&Second, &kWidgetGuid, EFI_NATIVE_INTERFACE, &Gadget),
            EFI_SUCCESS);
  EXPECT_EQ(Boot()->InstallProtocolInterface(&Second, &kWidgetGuid, EFI_NATIVE_INTERFACE, &Gadget),
            EFI_INVALID_PARAMETER)
      << "one interface of a protocol per handle";

  // Sizes first, then the handles, in the order they were made.
  Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Handles[2] = {};
  EXPECT_EQ(Boot()->LocateHandle(EFI_LOCATE_BY_PROTOCOL, &kWidgetGuid, nullptr, &Size, Handles),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  ASSERT_EQ(Boot()->LocateHandle(EFI_LOCATE_BY_PROTOCOL, &kWidgetGuid, nullptr, &Size, Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Handles[0], Device);
  EXPECT_EQ(Handles[1], Second);
  uint64_t Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(
      Boot()->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kWidgetGuid, nullptr, &Count, &Buffer),
      EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[1], Second);
  // LocateHandleBuffer allocates the array and the caller frees it. Buffer keeps the old address
  // afterwards, so the null check below proves that the failing call cleared it.
  EXPECT_EQ(Boot()->FreePool(Buffer), EFI_SUCCESS);
  // Makes the next allocation fail, which is the one for the handle array.
  zelsys_host_fail_allocation(1);
  EXPECT_EQ(Boot()->LocateHandleBuffer(EFI_LOCATE_ALL_HANDLES, nullptr, nullptr, &Count, &Buffer),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);

  EFI_GUID **Guids = nullptr;
  ASSERT_EQ(Boot()->ProtocolsPerHandle(Device, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // The protocols come in the order of installation: the device path at index 0, the widget at
  // index 1.
  EXPECT_EQ(std::memcmp(Guids[1], &kWidgetGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Boot()->FreePool(Guids), EFI_SUCCESS);

  // Swaps the interface on the second handle from the gadget's address to the widget's; the old
  // address has to be named for the match.
  EXPECT_EQ(Boot()->ReinstallProtocolInterface(Second, &kWidgetGuid, &Gadget, &Widget),
            EFI_SUCCESS);
  EXPECT_EQ(Boot()->HandleProtocol(Second, &kWidgetGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Widget);

  // Uninstalling several is all or nothing too.
  EXPECT_EQ(Boot()->UninstallMultipleProtocolInterfaces(Device, &kWidgetGuid, &Widget, &kGadgetGuid,
                                                        &Gadget, nullptr),
            EFI_INVALID_PARAMETER);
  // The widget was named first in the refused call and is still there.
  EXPECT_EQ(Boot()->HandleProtocol(Device, &kWidgetGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Boot()->UninstallMultipleProtocolInterfaces(Device, &kWidgetGuid, &Widget,
                                                        &kDevicePathGuid, ShortPath, nullptr),
            EFI_SUCCESS);
  // EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED: the handle itself is no longer known, not
  // just the protocol.
  EXPECT_EQ(Boot()->HandleProtocol(Device, &kWidgetGuid, &Interface), EFI_INVALID_PARAMETER)
      << "a handle with no protocol left is gone";
}

// A driver of the driver model: Start opens the widget protocol BY_DRIVER,
// Stop closes it unless told to refuse.
struct TestDriver {
  // Has to stay the first member, because Of() turns a pointer to it into a pointer to the whole
  // driver.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_HANDLE Handle;
  bool RefuseStop;
  // Counts successful starts only.
  int Starts;
  int Stops;
};

// The services hand back just the binding's address; it equals the driver's address as Binding
// sits at offset 0.
TestDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  // Only asks whether the protocol is there. A test opening fetches no interface, hence the
  // nullptr.
  return Boot()->OpenProtocol(Controller, &kWidgetGuid, nullptr, Of(This)->Handle, Controller,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  void *Interface = nullptr;
  // The BY_DRIVER opening is what marks the controller as held by this driver;
  // DisconnectController finds the driver to stop through it.
  const EFI_STATUS Status =
      Boot()->OpenProtocol(Controller, &kWidgetGuid, &Interface, Of(This)->Handle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
  Of(This)->Starts += Status == EFI_SUCCESS ? 1 : 0;
  return Status;
}
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t,
                             EFI_HANDLE *) {
  // Refuses before anything is closed, so the opening and the controller stay with the driver.
  if (Of(This)->RefuseStop) {
    return EFI_DEVICE_ERROR;
  }
  ++Of(This)->Stops;
  // Agent and controller have to be the same as in DriverStart, or the opening would not be found.
  return Boot()->CloseProtocol(Controller, &kWidgetGuid, Of(This)->Handle, Controller);
}

// Does nothing; starting it is a way to obtain an image handle for a driver that lives in the
// test.
uint64_t EmptyEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// Fills in the driver and publishes its binding on its own image handle, where ConnectController
// finds it. The database refers to Driver.Binding, so the driver must stay in place while the test
// runs. The assertions only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void InstallDriver(TestDriver &Driver) {
  Driver = TestDriver{
      {DriverSupported, DriverStart, DriverStop, 0x10, nullptr, nullptr}, nullptr, false, 0, 0};
  ASSERT_EQ(zelsys_host_start_driver(EmptyEntry, &Driver.Handle), EFI_SUCCESS);
  Driver.Binding.ImageHandle = Driver.Handle;
  Driver.Binding.DriverBindingHandle = Driver.Handle;
  ASSERT_EQ(Boot()->InstallProtocolInterface(&Driver.Handle, &kBindingGuid, EFI_NATIVE_INTERFACE,
                                             &Driver.Binding),
            EFI_SUCCESS);
}

// Counts the openings of the widget protocol that a driver holds on the controller. 99 means that
// the query failed, a value no test here expects.
uint32_t ByDriverOpenings(EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  uint64_t Count = 0;
  if (Boot()->OpenProtocolInformation(Controller, &kWidgetGuid, &Entries, &Count) != EFI_SUCCESS) {
    return 99;
  }
  uint32_t Held = 0;
  for (uint64_t Index = 0; Index < Count; ++Index) {
    // Tests one bit, so an opening that is BY_DRIVER and EXCLUSIVE counts as well.
    Held += (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 ? 1 : 0;
  }
  (void)Boot()->FreePool(Entries);
  return Held;
}

TEST_F(HostBootServicesTest, ConnectStartsADriverAndDisconnectStopsItUnlessItRefuses) {
  TestDriver Driver{};
  ASSERT_NO_FATAL_FAILURE(InstallDriver(Driver));
  int Widget = 0;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(
      Boot()->InstallProtocolInterface(&Controller, &kWidgetGuid, EFI_NATIVE_INTERFACE, &Widget),
      EFI_SUCCESS);
  EXPECT_EQ(Boot()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS)
      << "no driver holds it";

  // Runs DriverSupported and then DriverStart; the one opening checked below is the one that
  // DriverStart made.
  ASSERT_EQ(Boot()->ConnectController(Controller, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Driver.Starts, 1);
  EXPECT_EQ(ByDriverOpenings(Controller), 1u);
  void *Interface = nullptr;
  // Its address serves as the handle of a second agent.
  int Agent = 0;
  // The same agent asking again gets EFI_ALREADY_STARTED, while a different one gets
  // EFI_ACCESS_DENIED.
  EXPECT_EQ(Boot()->OpenProtocol(Controller, &kWidgetGuid, &Interface, Driver.Handle, Controller,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Boot()->OpenProtocol(Controller, &kWidgetGuid, &Interface, &Agent, Controller,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED)
      << "another driver holds it";
  // A plain GET_PROTOCOL opening is allowed beside the driver's. It is recorded too, so it can be
  // closed once, and a second close finds nothing.
  EXPECT_EQ(Boot()->OpenProtocol(Controller, &kWidgetGuid, &Interface, &Agent, Controller,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(Boot()->CloseProtocol(Controller, &kWidgetGuid, &Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(Boot()->CloseProtocol(Controller, &kWidgetGuid, &Agent, Controller), EFI_NOT_FOUND);

  // The status of the refusing Stop reaches the caller, and the opening survives. That is why the
  // uninstall, which first tries to disconnect the driver, is denied.
  Driver.RefuseStop = true;
  EXPECT_EQ(Boot()->DisconnectController(Controller, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(ByDriverOpenings(Controller), 1u);
  EXPECT_EQ(Boot()->UninstallProtocolInterface(Controller, &kWidgetGuid, &Widget),
            EFI_ACCESS_DENIED)
      << "a protocol a driver holds stays";

  Driver.RefuseStop = false;
  EXPECT_EQ(Boot()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Driver.Stops, 1);
  EXPECT_EQ(ByDriverOpenings(Controller), 0u);

  // An exclusive opening takes the controller from the driver that holds it.
  ASSERT_EQ(Boot()->ConnectController(Controller, nullptr, nullptr, 0), EFI_SUCCESS);
  // The driver's Stop runs within this call, which brings Stops to 2. The second agent then holds
  // the controller alone.
  EXPECT_EQ(Boot()->OpenProtocol(Controller, &kWidgetGuid, &Interface, &Agent, Controller,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Driver.Stops, 2);
  EXPECT_EQ(Boot()->ConnectController(Controller, nullptr, nullptr, 0), EFI_NOT_FOUND)
      << "nothing can start on it now";
}

// Context points to the int that counts the runs.
void EFIAPI CountNotify(EFI_EVENT, void *Context) { ++*static_cast<int *>(Context); }

// A stall moves the counter by exactly its time at the counter's frequency,
// whatever that is: the part of a tick one stall leaves is carried into
// the next.
TEST_F(HostBootServicesTest, StallMovesTheCounterExactlyAtAnyFrequency) {
  struct Case {
    uint64_t Hz, Microseconds;
    int Stalls;
    uint64_t Ticks;
  };
  // At 62.5 MHz a microsecond is 62.5 ticks, so three stalls make 187.5 and show 187; rounding
  // each one down would give 186. At 32768 Hz one such stall is less than a tick, yet a thousand
  // make 32. In the last case, ticks fit in 64 bits but the product of frequency and microseconds
  // does not.
  for (const Case &C :
       {Case{62500000, 1000000, 1, 62500000}, Case{62500000, 1, 3, 187},
        Case{62500000, 1, 1000, 62500}, Case{32768, 1, 1000, 32}, Case{32768, 1000000, 1, 32768},
        Case{19200000, 7, 1, 134}, Case{1000000000, 18000000000000000, 1, 18000000000000000000u}}) {
    SCOPED_TRACE(std::to_string(C.Hz) + " Hz, " + std::to_string(C.Stalls) + " x " +
                 std::to_string(C.Microseconds) + " us");
    // Starts each case without a part of a tick left from the one before. The frequency is set
    // afterwards, since the reset would undo it.
    zelsys_host_reset();
    zelsys_host_set_counter_frequency(C.Hz);
    const uint64_t Before = zelsys_host_counter_value();
    for (int I = 0; I < C.Stalls; ++I) {
      ASSERT_EQ(Boot()->Stall(C.Microseconds), EFI_SUCCESS);
    }
    EXPECT_EQ(zelsys_host_counter_value() - Before, C.Ticks);
  }
}

TEST_F(HostBootServicesTest, TimersExpireAsStallsAndWaitsLetTimePass) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Boot()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  // Timer periods count units of 100 ns, so 10000 are 1000 microseconds. The stalls of 999 and 1
  // below stop just short of the end and then reach it.
  ASSERT_EQ(Boot()->SetTimer(Timer, EfiTimerRelative, 10000), EFI_SUCCESS);  // 1 ms
  EXPECT_EQ(Boot()->CheckEvent(Timer), EFI_NOT_READY);
  const uint64_t Counter = zelsys_host_counter_value();
  EXPECT_EQ(Boot()->Stall(999), EFI_SUCCESS);
  EXPECT_EQ(Boot()->CheckEvent(Timer), EFI_NOT_READY);
  EXPECT_EQ(Boot()->Stall(1), EFI_SUCCESS);
  // A thousandth of the frequency is the number of ticks in the 1 ms that both stalls make
  // together.
  EXPECT_EQ(zelsys_host_counter_value(), Counter + zelsys_host_counter_frequency() / 1000)
      << "a stall moves the counter too";
  EXPECT_EQ(Boot()->CheckEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Boot()->CheckEvent(Timer), EFI_NOT_READY) << "checking it cleared it";

  // A periodic timer with a notify function, held back while the TPL is
  // raised.
  int Ticks = 0;
  EFI_EVENT Periodic = nullptr;
  ASSERT_EQ(Boot()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Ticks,
                                &Periodic),
            EFI_SUCCESS);
  // An event with a notify function on signal cannot be polled; CheckEvent refuses its type.
  EXPECT_EQ(Boot()->CheckEvent(Periodic), EFI_INVALID_PARAMETER);
  // 1000 units are 100 microseconds, so a stall of 350 passes the expiries at 100, 200 and 300.
  ASSERT_EQ(Boot()->SetTimer(Periodic, EfiTimerPeriodic, 1000), EFI_SUCCESS);
  EXPECT_EQ(Boot()->Stall(350), EFI_SUCCESS);
  EXPECT_EQ(Ticks, 3);
  // TPL_NOTIFY lies above the TPL_CALLBACK of the notify function. The timer expires three more
  // times during the stall, but the function waits.
  const EFI_TPL Old = Boot()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Boot()->Stall(300), EFI_SUCCESS);
  EXPECT_EQ(Ticks, 3);
  uint64_t Index = 9;
  EXPECT_EQ(Boot()->WaitForEvent(1, &Timer, &Index), EFI_UNSUPPORTED) << "above TPL_APPLICATION";
  Boot()->RestoreTPL(Old);
  EXPECT_EQ(Ticks, 4) << "pending once, run once";
  // Stopped here so that Ticks and the waits below are not disturbed by further expiries.
  ASSERT_EQ(Boot()->SetTimer(Periodic, EfiTimerCancel, 0), EFI_SUCCESS);

  // WaitForEvent moves time to the first timer that expires.
  EFI_EVENT Late = nullptr;
  ASSERT_EQ(Boot()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Late), EFI_SUCCESS);
  ASSERT_EQ(Boot()->SetTimer(Timer, EfiTimerRelative, 50000000), EFI_SUCCESS);  // 5 s
  ASSERT_EQ(Boot()->SetTimer(Late, EfiTimerRelative, 20000000), EFI_SUCCESS);   // 2 s
  EFI_TIME Before{};
  ASSERT_EQ(Runtime()->GetTime(&Before, nullptr), EFI_SUCCESS);
  EFI_EVENT Both[] = {Timer, Late};
  // The event due after 2 s stands second in the array, so Index becomes 1. No stall is made: the
  // wait itself moves the clock by those two seconds, as the times before and after show.
  EXPECT_EQ(Boot()->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EFI_TIME After{};
  ASSERT_EQ(Runtime()->GetTime(&After, nullptr), EFI_SUCCESS);
  EXPECT_EQ(After.Second, Before.Second + 2);
  // Nothing will ever signal an event without a timer: the firmware would
  // hang, the simulation says so.
  ASSERT_EQ(Boot()->SetTimer(Timer, EfiTimerCancel, 0), EFI_SUCCESS);
  EXPECT_EQ(Boot()->WaitForEvent(1, &Timer, &Index), EFI_UNSUPPORTED);
  EXPECT_EQ(ConsoleCount("WaitForEvent with no event ever signalled"), 1);
  for (EFI_EVENT Event : {Timer, Periodic, Late}) {
    EXPECT_EQ(Boot()->CloseEvent(Event), EFI_SUCCESS);
  }
}

TEST_F(HostBootServicesTest, MemoryTimeAndCounters) {
  uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The source bytes 0 to 3 overlap the target bytes 2 to 5. A plain copy from the front would
  // read bytes it had already overwritten and give 1 2 1 2 1 2 7 8.
  Boot()->CopyMem(Bytes + 2, Bytes, 4);  // overlapping, as memmove
  const uint8_t Moved[8] = {1, 2, 1, 2, 3, 4, 7, 8};
  EXPECT_EQ(std::memcmp(Bytes, Moved, 8), 0);
  // The size comes before the value, unlike in memset. Byte 3 keeps its 2, so exactly three bytes
  // were set.
  Boot()->SetMem(Bytes, 3, 0xEE);
  EXPECT_EQ(Bytes[2], 0xEE);
  EXPECT_EQ(Bytes[3], 2);
  uint32_t Crc = 0;
  ASSERT_EQ(Boot()->CalculateCrc32(const_cast<char *>("123456789"), 9, &Crc), EFI_SUCCESS);
  // The well-known check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(Crc, 0xCBF43926u);

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Boot()->AllocatePages(EfiAllocateAnyPages, EfiBootServicesData, 2, &Pages),
            EFI_SUCCESS);
  EXPECT_EQ(Pages % EFI_PAGE_SIZE, 0u);
  // Both pages have to lie in one block that the platform tracks.
  EXPECT_EQ(zelsys_host_in_pool_block(reinterpret_cast<void *>(Pages), 2 * EFI_PAGE_SIZE), 1);
  EXPECT_EQ(Boot()->FreePages(Pages, 1), EFI_NOT_FOUND) << "the whole run, or nothing";
  EXPECT_EQ(Boot()->FreePages(Pages, 2), EFI_SUCCESS);
  // Asking for pages at a given address is not simulated.
  EXPECT_EQ(Boot()->AllocatePages(EfiAllocateAddress, EfiBootServicesData, 1, &Pages),
            EFI_UNSUPPORTED);

  uint64_t First = 0;
  uint64_t Next = 0;
  ASSERT_EQ(Boot()->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Boot()->GetNextMonotonicCount(&Next), EFI_SUCCESS);
  // Two calls in a row differ by exactly one.
  EXPECT_EQ(Next, First + 1);
  uint32_t High = 0;
  EXPECT_EQ(Runtime()->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_EQ(Boot()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);

  // The clock runs with simulated time, across the end of a year.
  EFI_TIME Time{};
  // One second before the new year. Two seconds later it is 00:00:01 on 1 January 2025, so the
  // carry has to run through all fields up to the year.
  Time.Year = 2024;
  Time.Month = 12;
  Time.Day = 31;
  Time.Hour = 23;
  Time.Minute = 59;
  Time.Second = 59;
  ASSERT_EQ(Runtime()->SetTime(&Time), EFI_SUCCESS);
  ASSERT_EQ(Boot()->Stall(2000000), EFI_SUCCESS);
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(Runtime()->GetTime(&Time, &Caps), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2025);
  EXPECT_EQ(Time.Month, 1);
  EXPECT_EQ(Time.Day, 1);
  EXPECT_EQ(Time.Second, 1);
  EXPECT_EQ(Caps.Resolution, 1u);
  // The rest of Time is still the valid value just read, so the month alone causes the refusal.
  Time.Month = 13;
  EXPECT_EQ(Runtime()->SetTime(&Time), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Runtime()->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
