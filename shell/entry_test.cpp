/*
 * Starts the driver on a simulated platform and checks what it leaves behind: the returned status,
 * the installed table, the shared area, the console text and the ordered list of platform calls.
 * The fixture tests begin after start-up and read its recorded results, while the plain tests call
 * simcpu::Reset() and build their own platform, so that they can alter it before the driver runs.
 * The last group goes below the entry point to the library constructors, where a failed assertion
 * halts the simulated CPU and RunCatchingHalt turns that halt into a testable result.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/uefi_lib.h"
#include "shell/service_table.h"
#include "sim/driver_fixture.h"

namespace {

const EFI_GUID kSharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;

// Compares the name field of the area's first header. The area lies 4088 bytes into the simulated
// item and the name 4 bytes into the header, so the compare starts at byte 4092; its 12 bytes are
// the 11 characters and their terminating zero, which fill the field.
bool AreaMarked(sim::Platform &Sim) {
  return std::memcmp(Sim.SharedItem() + 4088 + 4, "zelspinlock", 12) == 0;
}

// ---------------------------------------------------------------------------
// The three end states of start-up.
// ---------------------------------------------------------------------------

using StartUpComplete = DriverTest;

TEST_F(StartUpComplete, StatusZeroWithTheAreaReady) {
  EXPECT_EQ(StartStatus, EFI_SUCCESS);
  EXPECT_EQ(Protocol, &gZelSysProtocol);
  EXPECT_TRUE(AreaMarked(*Sim));
  EXPECT_EQ(Sim->AllocItemCalls(), 1);
  EXPECT_EQ(StartupConsole, "");
  // The table is installed before the area is set up; nothing else is
  // asked of the platform.
  const std::vector<std::string> Expected = {"install zelsys", "locate shared-memory",
                                             "alloc-item 404 8192"};
  EXPECT_EQ(StartupEvents, Expected);
}

void StartUpWithoutSharedMemoryPlatform(sim::Options &Opts) { Opts.SharedMemoryProtocol = false; }
using StartUpWithoutSharedMemory = DriverTestWith<StartUpWithoutSharedMemoryPlatform>;

TEST_F(StartUpWithoutSharedMemory, WarningStatusTableStaysUsable) {
  // Bit 31 set, bit 63 clear: a warning, so the firmware keeps the image.
  EXPECT_EQ(StartStatus, 0x0000000080000000ull);
  EXPECT_FALSE(EFI_ERROR(StartStatus));
  EXPECT_EQ(StartupConsole,
            "Unable to locate smem protocol; status=0xE\r\n"
            "Unable to locate shared memory; status=0xE\r\n");
  // The serial port is looked up once, when the first line is printed; the second line is written
  // without another lookup.
  const std::vector<std::string> Expected = {
      "install zelsys",
      "locate shared-memory",
      "lookup SerialPort Lib",
      "write error: Unable to locate smem protocol; status=0xE\r\n",
      "write error: Unable to locate shared memory; status=0xE\r\n",
  };
  EXPECT_EQ(StartupEvents, Expected);
  ASSERT_EQ(Protocol, &gZelSysProtocol);

  // Both lists may be null: the call still succeeds and hands out the table inside the installed
  // protocol, not a copy.
  ZelSysFuncTable *Table = nullptr;
  EXPECT_EQ(Protocol->RegisterModule(nullptr, nullptr, &Table), RES_OK);
  EXPECT_EQ(Table, &Protocol->Funcs);
  void *Out = nullptr;
  EXPECT_EQ(Funcs().AllocSharedContext("a", 32, 0, &Out), RES_FAIL);
  EXPECT_EQ(Funcs().FindSharedContext("a", &Out), RES_FAIL);
  EXPECT_EQ(Out, nullptr);
  // The set-up is not retried and prints nothing more.
  EXPECT_EQ(Console(), "");
  // Still one locate after two service calls: the failed set-up counts as done, so neither service
  // asks the platform again.
  EXPECT_EQ(Sim->LocateCalls(kSharedMemoryGuid), 1);
}

TEST(StartUpInstallationFails, SharedAreaIsNeverTouched) {
  // Any status but success, a warning included, comes back unchanged.
  const EFI_STATUS Statuses[] = {EFI_ACCESS_DENIED, 4, 0x80000000};
  for (EFI_STATUS Status : Statuses) {
    simcpu::Reset();
    sim::Platform Sim;
    Sim.FailInstallWith(Status);
    EXPECT_EQ(Sim.StartDriver(), Status);
    // The status alone proves little for 0x80000000, which equals ZELSYS_STATUS_NO_SHARED_AREA;
    // the event list shows that start-up stopped at the installation. ZelSysDriverEntry compares
    // with EFI_SUCCESS rather than using EFI_ERROR, so warnings stop it too.
    EXPECT_EQ(Sim.Events(), std::vector<std::string>{"install zelsys"}) << Status;
    EXPECT_EQ(Sim.AllocItemCalls(), 0);
    // Placing the area would store the distance 4088 (0xFF8) in the item's first word and turn
    // this byte into 0xF8 on a little-endian CPU.
    EXPECT_EQ(Sim.SharedItem()[0], 0xA5);
    EXPECT_EQ(Sim.Console(), "");
  }
}

TEST(StartUpRevision, AnySystemTableRevisionIsAccepted) {
  for (uint32_t Revision : {0u, 0x10000u, 0xFFFFFFFFu}) {
    simcpu::Reset();
    sim::Platform Sim;
    Sim.SystemTable()->Hdr.Revision = Revision;
    EXPECT_EQ(Sim.StartDriver(), EFI_SUCCESS) << "revision " << Revision;
  }
}

// ---------------------------------------------------------------------------
// A client notified of the installation uses the area before the entry sets
// it up: that call performs the set-up, and the entry's own call returns 0.
// ---------------------------------------------------------------------------

struct EarlyClient {
  bool SharedMemory;
  ZelSysResult EarlyResult;
};

class StartUpEarlyClient : public ::testing::TestWithParam<EarlyClient> {};

TEST_P(StartUpEarlyClient, FirstServiceCallSetsTheAreaUp) {
  simcpu::Reset();
  sim::Options Opts;
  Opts.SharedMemoryProtocol = GetParam().SharedMemory;
  sim::Platform Sim(Opts);
  const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  int EarlyCalls = 0;
  ZelSysResult EarlyResult = 1;
  // The hook runs inside the install call, before ZelSysDriverEntry reaches SharedAreaInit; the
  // GUID check keeps other protocols from counting as early calls.
  Sim.OnInstall([&](const EFI_GUID &Guid, void *Interface) {
    if (std::memcmp(&Guid, &ZelSysGuid, sizeof Guid) != 0) {
      return;
    }
    ++EarlyCalls;
    void *Context = nullptr;
    EarlyResult = static_cast<const ZelSysProtocol *>(Interface)->Funcs.AllocSharedContext(
        "early", 32, 0, &Context);
  });
  // Success is expected even without the shared-memory protocol: the early call has already used
  // up the one-time set-up, so the entry's own SharedAreaInit returns 0 and no warning results.
  // Only EarlyResult shows the failure.
  EXPECT_EQ(Sim.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(EarlyCalls, 1);
  EXPECT_EQ(EarlyResult, GetParam().EarlyResult);
  EXPECT_EQ(Sim.LocateCalls(kSharedMemoryGuid), 1);
  EXPECT_EQ(AreaMarked(Sim), GetParam().SharedMemory);
}

INSTANTIATE_TEST_SUITE_P(Platforms, StartUpEarlyClient,
                         ::testing::Values(EarlyClient{true, RES_OK},
                                           EarlyClient{false, RES_FAIL}));

// ---------------------------------------------------------------------------
// Constructors: their order, their assertions and the status check.
// ---------------------------------------------------------------------------

struct BrokenTable {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char *What;
  bool NullRuntime;
  bool NullBoot;
  bool NullImage;
  // Which globals the constructors had set when the assertion halted.
  bool RuntimeSet;
  bool ImageSet;
  bool BootSet;
};

class StartUpBrokenTable : public ::testing::TestWithParam<BrokenTable> {};

TEST_P(StartUpBrokenTable, HaltsInTheFirstConstructorThatNeedsIt) {
  const BrokenTable &Case = GetParam();
  simcpu::Reset();
  sim::Platform Sim;
  EFI_SYSTEM_TABLE *Table = Sim.SystemTable();
  if (Case.NullRuntime) {
    Table->RuntimeServices = nullptr;
  }
  if (Case.NullBoot) {
    Table->BootServices = nullptr;
  }
  EFI_HANDLE Image = Case.NullImage ? nullptr : Sim.ImageHandle();
  // This test calls the entry point directly instead of through StartDriver, so it resets the
  // driver's state itself; the checks below need globals that start out null.
  sim::ResetDriverState();
  EXPECT_TRUE(simcpu::RunCatchingHalt([&] { (void)_ModuleEntryPoint(Image, Table); }));
  EXPECT_EQ(gRT != nullptr, Case.RuntimeSet);
  EXPECT_EQ(gImageHandle != nullptr, Case.ImageSet);
  EXPECT_EQ(gBS != nullptr, Case.BootSet);
  EXPECT_EQ(mHobList, nullptr) << "the hand-off-block constructor comes later";
  EXPECT_EQ(Sim.Protocol(), nullptr);
  EXPECT_EQ(Sim.InstallCalls(), 0);
}

// The rows follow the constructor order. A null runtime table halts before anything is set; a null
// image handle halts with only gRT set; a null boot table halts after gRT and gImageHandle are
// set, leaving gBS null.
INSTANTIATE_TEST_SUITE_P(
    Tables, StartUpBrokenTable,
    ::testing::Values(BrokenTable{"NoRuntimeServices", true, false, false, false, false, false},
                      BrokenTable{"NoImageHandle", false, false, true, true, false, false},
                      BrokenTable{"NoBootServices", false, true, false, true, true, false}),
    [](const ::testing::TestParamInfo<BrokenTable> &Info) { return Info.param.What; });

// Global because LibraryConstructor is a plain function pointer, which leaves the test
// constructors no captured state to write to.
std::vector<int> gConstructorTrace;
EFI_STATUS gSecondStatus = EFI_SUCCESS;

EFI_STATUS EFIAPI FirstConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gConstructorTrace.push_back(1);
  return EFI_SUCCESS;
}
// Records its number before returning, so the trace shows 2 even when the status it returns causes
// the halt.
EFI_STATUS EFIAPI SecondConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gConstructorTrace.push_back(2);
  return gSecondStatus;
}
EFI_STATUS EFIAPI ThirdConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gConstructorTrace.push_back(3);
  return EFI_SUCCESS;
}

using ConstructorStatus = DriverTest;

TEST_F(ConstructorStatus, ErrorStatusPrintsAndHaltsBeforeTheNextConstructor) {
  const LibraryConstructor List[] = {FirstConstructor, SecondConstructor, ThirdConstructor};
  struct Case {
    EFI_STATUS Status;
    bool Halts;
    std::vector<int> Trace;
  };
  const Case Cases[] = {
      {EFI_SUCCESS, false, {1, 2, 3}},
      {1, false, {1, 2, 3}},           // a warning passes the check
      {0x80000000, false, {1, 2, 3}},  // bit 31 alone is a warning too
      {EFI_DEVICE_ERROR, true, {1, 2}},
  };
  for (const Case &C : Cases) {
    gConstructorTrace.clear();
    gSecondStatus = C.Status;
    const bool Halted = simcpu::RunCatchingHalt(
        [&] { RunLibraryConstructors(List, 3, Sim->ImageHandle(), Sim->SystemTable()); });
    EXPECT_EQ(Halted, C.Halts) << "status " << C.Status;
    EXPECT_EQ(gConstructorTrace, C.Trace) << "status " << C.Status;
    const std::string Text = Console();
    if (C.Halts) {
      // Searching backwards from position 0 makes this a prefix test. The source line number that
      // follows the parenthesis is left unchecked, so edits to the entry code do not break the
      // test; the text after it is searched for separately.
      EXPECT_EQ(Text.rfind("\r\nASSERT_EFI_ERROR (Status = Device Error)\r\nASSERT "
                           "ProcessLibraryConstructorList(",
                           0),
                0u)
          << Text;
      EXPECT_NE(Text.find("): !EFI_ERROR (Status)\r\n"), std::string::npos) << Text;
    } else {
      EXPECT_EQ(Text, "");
    }
  }
}

}  // namespace
