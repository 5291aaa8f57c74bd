// The host library's own controls, seen through ZelSys's services: what a
// driver test relies on to reach its failure paths.
#include <cstring>
#include <string>
#include <vector>

#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

// Each test sets a condition through the host library's controls, then checks what a driver would
// observe through ZelSys's function table or the boot services. The platform behind them is shared
// state that outlives single calls, and zelsys_host_reset replaces it, so pointers into it must be
// fetched again afterwards. Tests that call Funcs() start ZelSys first, while events and module
// loading work on the bare platform.
const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

using ZelSysHostLibraryTest = ZelSysHostTest;

TEST_F(ZelSysHostLibraryTest, StartsOnceAndResetStartsOver) {
  EXPECT_EQ(zelsys_host_protocol(), nullptr);
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  EXPECT_EQ(zelsys_host_protocol()->Revision, ZELSYS_PROTOCOL_REVISION);
  // Code 20 with the error bit set is UEFI's EFI_ALREADY_STARTED.
  EXPECT_EQ(zelsys_host_start(), EFI_ERROR_BIT | 20) << "a second start is refused";

  void *Context = nullptr;
  ASSERT_EQ(Funcs().AllocSharedContext("kit.test", 48, 0, &Context), RES_OK);
  Funcs().Log(0x42, ZELSYS_LOG_ERROR, "before the reset");
  EXPECT_EQ(ConsoleCount("before the reset"), 1);

  zelsys_host_reset();
  EXPECT_EQ(zelsys_host_protocol(), nullptr);
  EXPECT_STREQ(zelsys_host_console(), "");
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  // Context still holds the pointer from before the reset, so the result code alone tells whether
  // the name is gone.
  EXPECT_NE(Funcs().FindSharedContext("kit.test", &Context), RES_OK)
      << "a fresh platform has a fresh shared item";
}

TEST_F(ZelSysHostLibraryTest, FailsOnlyTheNthAllocation) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  // A baseline instead of zero keeps the check independent of the blocks ZelSys itself holds once
  // started.
  const size_t Before = zelsys_host_live_allocations();
  // Counting begins at this call: with 2 the first Alloc passes, the second fails, and the setting
  // is then spent, so the third passes. Two blocks stay live, hence Before + 2.
  zelsys_host_fail_allocation(2);
  void *Blocks[3] = {};
  EXPECT_EQ(Funcs().Alloc(16, &Blocks[0]), RES_OK);
  EXPECT_EQ(Funcs().Alloc(16, &Blocks[1]), RES_FAIL);
  EXPECT_EQ(Funcs().Alloc(16, &Blocks[2]), RES_OK);
  EXPECT_EQ(zelsys_host_live_allocations(), Before + 2);
  EXPECT_EQ(Funcs().Free(Blocks[0]), RES_OK);
  EXPECT_EQ(Funcs().Free(Blocks[2]), RES_OK);
  EXPECT_EQ(zelsys_host_live_allocations(), Before);

  // Armed with 1, the very next Alloc would fail; the 0 that follows disarms it before that
  // happens.
  zelsys_host_fail_allocation(1);
  zelsys_host_fail_allocation(0);  // cancelled
  EXPECT_EQ(Funcs().Alloc(16, &Blocks[0]), RES_OK);
  EXPECT_EQ(Funcs().Free(Blocks[0]), RES_OK);
}

TEST_F(ZelSysHostLibraryTest, HeldLockRefusesTheSharedContextServices) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  void *Context = nullptr;
  ASSERT_EQ(Funcs().AllocSharedContext("kit.test", 48, 0, &Context), RES_OK);
  // While the lock is held both services answer -1, whether the name is new (kit.other) or already
  // present (kit.test).
  zelsys_host_hold_shared_lock(1);
  EXPECT_EQ(Funcs().AllocSharedContext("kit.other", 48, 0, &Context), -1);
  EXPECT_EQ(Funcs().FindSharedContext("kit.test", &Context), -1);
  zelsys_host_hold_shared_lock(0);
  // The item allocated before the hold is found again, so a refusal costs a driver nothing but a
  // retry.
  EXPECT_EQ(Funcs().FindSharedContext("kit.test", &Context), RES_OK);
}

TEST_F(ZelSysHostLibraryTest, FillsEitherRegistryAndReleasesIt) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  // The second argument is the number of slots to leave free. With 0 the return value equals
  // REGISTRY_SLOTS, which also shows that no ID list was registered before.
  EXPECT_EQ(zelsys_host_fill_registries(ZELSYS_HOST_ID_REGISTRY, 0), int{REGISTRY_SLOTS})
      << "an empty registry of ID lists";
  const int Names = zelsys_host_fill_registries(ZELSYS_HOST_NAME_REGISTRY, 1);
  EXPECT_GT(Names, 0);
  EXPECT_STREQ(zelsys_host_console(), "") << "the fillers' own messages are not kept";

  static const DriverInfoList Ids = {1, 0, nullptr};
  static const StringDeviceEntry Entry = {"kit-device", 0, 0, nullptr, 0, 0};
  static const StringDeviceList NameList = {0, 0, 1, 0, &Entry};
  ZelSysFuncTable *Table = nullptr;
  const ZelSysProtocol *Protocol = zelsys_host_protocol();
  // The two registries fill separately: the ID list finds no slot, while the name list below still
  // gets the single one left over.
  EXPECT_EQ(Protocol->RegisterModule(&Ids, nullptr, &Table), RES_FAIL);
  EXPECT_EQ(Protocol->RegisterModule(nullptr, &NameList, &Table), RES_OK) << "one left free";
  EXPECT_EQ(Protocol->RegisterModule(nullptr, &NameList, &Table), RES_FAIL);
  // Two refusals were logged: the ID list, and the name list's second registration after the free
  // slot was used.
  EXPECT_EQ(ConsoleCount("Insufficient space for a new module driver list"), 2);

  zelsys_host_release_registries();
  EXPECT_EQ(Protocol->RegisterModule(&Ids, nullptr, &Table), RES_OK);
  EXPECT_EQ(Protocol->RegisterModule(nullptr, &NameList, &Table), RES_OK);
}

TEST_F(ZelSysHostLibraryTest, InterceptedSlotsReachDriversThatRegisterAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  ZelSysFuncTable *Table = zelsys_host_intercept();
  ASSERT_NE(Table, nullptr);
  // Asking again must not make a new copy, or changes made through the first pointer would be lost
  // to drivers.
  EXPECT_EQ(zelsys_host_intercept(), Table) << "one copy";
  // Clearing a slot in the copy is how a test plays a ZelSys that lacks the service.
  Table->BusyWait = nullptr;

  // A driver finds the copy and gets its table from slot 1.
  void *Interface = nullptr;
  auto *Boot = reinterpret_cast<EFI_BOOT_SERVICES *>(zelsys_host_system_table()->BootServices);
  ASSERT_EQ(Boot->LocateProtocol(&kZelSysGuid, nullptr, &Interface), EFI_SUCCESS);
  ZelSysFuncTable *Handed = nullptr;
  static const DriverInfoList Ids = {1, 0, nullptr};
  EXPECT_EQ(static_cast<const ZelSysProtocol *>(Interface)->RegisterModule(&Ids, nullptr, &Handed),
            RES_OK);
  EXPECT_EQ(Handed, Table);
  // The protocol ZelSys published keeps its function; the cleared slot exists in the intercepted
  // copy alone.
  EXPECT_EQ(zelsys_host_protocol()->Funcs.BusyWait, Funcs().BusyWait);
  EXPECT_NE(Funcs().BusyWait, nullptr) << "ZelSys's own table is unchanged";
}

// Context points at the test's own int, so each run of the notification adds one there.
void EFIAPI CountNotify(EFI_EVENT, void *Context) { ++*static_cast<int *>(Context); }

TEST_F(ZelSysHostLibraryTest, HeldNotificationsRunOnceForInstallationsTogether) {
  auto *Boot = reinterpret_cast<EFI_BOOT_SERVICES *>(zelsys_host_system_table()->BootServices);
  int Runs = 0;
  EFI_EVENT Event = nullptr;
  void *Key = nullptr;
  ASSERT_EQ(Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Runs, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->RegisterProtocolNotify(&kZelSysGuid, Event, &Key), EFI_SUCCESS);
  // The addresses of these ints serve as interface pointers; the test compares them and stores
  // nothing through them.
  int First = 0;
  int Second = 0;
  zelsys_host_install_protocol(&kZelSysGuid, &First);
  EXPECT_EQ(Runs, 1);

  // Two installations happen during the hold, Second and the protocol ZelSys publishes at its
  // start. Runs stays at 1 and rises to 2 on release, not 3, so a notify function has to keep
  // locating until nothing is left.
  zelsys_host_hold_notifications(1);
  zelsys_host_install_protocol(&kZelSysGuid, &Second);
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  EXPECT_EQ(Runs, 1);
  zelsys_host_hold_notifications(0);
  EXPECT_EQ(Runs, 2);

  // The key hands out each installation once, in order.
  void *Interface = nullptr;
  const void *Expected[] = {&First, &Second, zelsys_host_protocol()};
  for (const void *Next : Expected) {
    ASSERT_EQ(Boot->LocateProtocol(&kZelSysGuid, Key, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, Next);
  }
  // After the three installations the key is used up, which is the result that ends a driver's
  // locate loop.
  EXPECT_EQ(Boot->LocateProtocol(&kZelSysGuid, Key, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(zelsys_host_open_events(), 1u);
  EXPECT_EQ(Boot->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(zelsys_host_open_events(), 0u);
}

// A DMA driver's test checks which lines ZelSys cleaned or invalidated, and
// that its buffers lie inside the blocks it allocated.
TEST_F(ZelSysHostLibraryTest, RecordsCacheMaintenanceByLineAndFindsPoolBlocks) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  zelsys_host_set_cache_line(128);
  void *Block = nullptr;
  ASSERT_EQ(Funcs().Alloc(512, &Block), RES_OK);
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Block) + 100;
  // Cleared after the Alloc, so that maintenance recorded up to here does not count towards the
  // command under test.
  zelsys_host_clear_cache_ops();
  ASSERT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN, Start, 200), RES_OK);

  std::vector<uintptr_t> Cleaned;
  ZelSysHostCacheOp Op{};
  // zelsys_host_cache_op returns 0 for an index past the last record, which ends the loop.
  for (size_t Index = 0; zelsys_host_cache_op(Index, &Op); ++Index) {
    if (Op.Kind == ZELSYS_HOST_CACHE_CLEAN) {
      Cleaned.push_back(Op.Address);
    }
  }
  std::vector<uintptr_t> Lines;
  for (uintptr_t Line = Start & ~uintptr_t{127}; Line < Start + 200; Line += 128) {
    Lines.push_back(Line);
  }
  // Comparing vectors demands each line once and in ascending order, not merely that all were
  // touched.
  EXPECT_EQ(Cleaned, Lines);
  EXPECT_EQ(zelsys_host_cache_op(zelsys_host_cache_ops(), &Op), 0);
  zelsys_host_clear_cache_ops();
  EXPECT_EQ(zelsys_host_cache_ops(), 0u);

  EXPECT_EQ(zelsys_host_in_pool_block(Block, 512), 1);
  // Bytes 500 to 511 end exactly with the 512-byte block; one byte more leaves it and must be
  // refused.
  EXPECT_EQ(zelsys_host_in_pool_block(static_cast<char *>(Block) + 500, 12), 1);
  EXPECT_EQ(zelsys_host_in_pool_block(static_cast<char *>(Block) + 500, 13), 0);
  EXPECT_EQ(Funcs().Free(Block), RES_OK);
  EXPECT_EQ(zelsys_host_in_pool_block(Block, 1), 0) << "a freed block";
}

TEST_F(ZelSysHostLibraryTest, CounterMovesByItsStepAndBusyWaitsReadIt) {
  EXPECT_EQ(zelsys_host_counter_frequency(), 62500000u);
  zelsys_host_set_counter_frequency(24000000);
  EXPECT_EQ(zelsys_host_counter_frequency(), 24000000u);
  // Start at 1000, step 50: a read returns the current value and then adds the step, giving 1000
  // and 1050 and leaving 1100. zelsys_host_counter_value looks without moving it.
  zelsys_host_set_counter(1000, 50);
  EXPECT_EQ(zelsys_host_counter_value(), 1000u);
  EXPECT_EQ(zelsys_host_read_counter(), 1000u);
  EXPECT_EQ(zelsys_host_read_counter(), 1050u);
  EXPECT_EQ(zelsys_host_counter_value(), 1100u);

  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  const uint64_t Before = zelsys_host_counter_value();
  EXPECT_EQ(Funcs().BusyWait(100), 100u);
  // 100 us are 1920 ticks at 19.2 MHz and 2400 at 24 MHz, so the lower figure is a bound that
  // holds for either rate.
  EXPECT_GE(zelsys_host_counter_value(), Before + 1920)
      << "a 100 us wait counts 100 us at 19.2 MHz (a fixed board rate) or 24 MHz (CNTFRQ)";

  zelsys_host_reset();
  EXPECT_EQ(zelsys_host_counter_frequency(), 62500000u) << "a reset drops the settings";
  EXPECT_EQ(zelsys_host_counter_value(), 0u);
}

TEST_F(ZelSysHostLibraryTest, ConsoleKeepsLinesLoggedBeforeARegistryFill) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  Funcs().Log(0x42, ZELSYS_LOG_ERROR, "logged before the fill");
  // A fill removes its own messages from the console; the line logged before it must survive that.
  ASSERT_GT(zelsys_host_fill_registries(ZELSYS_HOST_ID_REGISTRY, 0), 0);
  Funcs().Log(0x42, ZELSYS_LOG_ERROR, "logged after the fill");
  const std::string Console = zelsys_host_console();
  EXPECT_NE(Console.find("logged before the fill"), std::string::npos) << Console;
  EXPECT_LT(Console.find("logged before the fill"), Console.find("logged after the fill"));
  EXPECT_EQ(ConsoleCount("logged before the fill"), 1);
  zelsys_host_clear_console();
  EXPECT_STREQ(zelsys_host_console(), "");
  EXPECT_EQ(ConsoleCount("logged before the fill"), 0);
}

TEST_F(ZelSysHostLibraryTest, EveryLoadOfAModuleHasItsOwnStatics) {
  void *First = nullptr;
  void *Second = nullptr;
  // The entry point returns how often its instance has run.
  ASSERT_EQ(zelsys_host_load_driver(ZELSYS_HOST_COUNTER_MODULE, "CounterEntry", &First), 1u);
  // An instance shared between the loads would have counted on and returned 2 here.
  ASSERT_EQ(zelsys_host_load_driver(ZELSYS_HOST_COUNTER_MODULE, "CounterEntry", &Second), 1u)
      << "the second load ran on the first one's statics";
  EXPECT_NE(First, Second);
  // The module itself loads, but a missing entry point gives the same status as a missing file.
  EXPECT_EQ(zelsys_host_load_driver(ZELSYS_HOST_COUNTER_MODULE, "NoSuchEntry", nullptr),
            EFI_LOAD_ERROR);
  zelsys_host_reset();
  EXPECT_EQ(zelsys_host_load_driver(ZELSYS_HOST_COUNTER_MODULE, "CounterEntry", nullptr), 1u);
}

TEST_F(ZelSysHostLibraryTest, NotificationsCanBeHeldAgainAfterAResetWhileHeld) {
  // The hold is deliberately not released before the reset, so the new platform must start without
  // it.
  zelsys_host_hold_notifications(1);
  zelsys_host_reset();
  // Fetched after the reset, so that the event is created on the fresh platform.
  auto *Boot = zelsys_host_system_table()->BootServices;
  int Runs = 0;
  EFI_EVENT Event = nullptr;
  void *Key = nullptr;
  ASSERT_EQ(Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Runs, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->RegisterProtocolNotify(&kZelSysGuid, Event, &Key), EFI_SUCCESS);
  int Interface = 0;
  zelsys_host_install_protocol(&kZelSysGuid, &Interface);
  EXPECT_EQ(Runs, 1) << "a fresh platform holds nothing back";

  zelsys_host_hold_notifications(1);
  // Installing the same interface pointer again still counts as a new installation and owes a
  // notification.
  zelsys_host_install_protocol(&kZelSysGuid, &Interface);
  EXPECT_EQ(Runs, 1) << "held again";
  zelsys_host_hold_notifications(0);
  EXPECT_EQ(Runs, 2);
}

TEST_F(ZelSysHostLibraryTest, MissingModuleIsALoadError) {
  // Pointing Image at itself makes it non-null, so the check below proves that the failed load
  // cleared it.
  void *Image = &Image;
  EXPECT_EQ(zelsys_host_load_driver("/nonexistent/driver.so", "Entry", &Image), EFI_LOAD_ERROR);
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(zelsys_host_load_driver(nullptr, "Entry", nullptr), EFI_LOAD_ERROR);
}

}  // namespace
