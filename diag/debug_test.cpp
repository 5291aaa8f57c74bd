#include "diag/debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "sim/driver_fixture.h"

namespace {

// Restated on purpose: an independent check of the driver's caller GUID.
const EFI_GUID kCallerGuid = {
    0x8E9BD160u, 0xB184u, 0x11DFu, {0x94, 0xE2, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
const EFI_GUID kStatusCodeGuid = STATUS_CODE_PROTOCOL_GUID_INIT;

using DebugOutput = DriverTest;

TEST_F(DebugOutput, LevelsFilterThroughTheMask) {
  DebugPrint(0x40, "info %d\n", 1);
  DebugPrint(0x2, "warn %d\n", 2);
  DebugPrint(0x80000000, "error %d\n", 3);
  DebugPrint(0x100000, "outside the mask\n");
  DebugPrint(0x80000040, "error and info\n");
  EXPECT_EQ(Console(), "warn 2\r\nerror 3\r\nerror and info\r\n");
  // The same bytes at different levels are told apart by the write's level.
  EXPECT_EQ(TakeWriteLevels(), (std::vector<uint64_t>{DEBUG_WARN, DEBUG_ERROR, 0x80000040}));
}

TEST_F(DebugOutput, FailureMessagesOfEveryServiceAreErrorLines) {
  // One failure with a message from each family of services.
  const DriverInfoList Unregistered = {1, 0, nullptr};
  EXPECT_EQ(Protocol->DeregisterModule(&Unregistered, nullptr), RES_OK);
  DeviceHandle *Handle = nullptr;
  EXPECT_EQ(Funcs().AttachDevice(0x5A, &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Funcs().AttachNamedDevice("nothing", &Handle), RES_NO_DRIVER);
  EventObject Event{};
  ZelSysHandle Object = 0;
  EXPECT_EQ(Funcs().CreateEvent(0x1, &Object, &Event), RES_FAIL);
  EXPECT_EQ(Funcs().SetEventCallback(0, nullptr, 0), RES_FAIL);
  EXPECT_EQ(Funcs().CreateMemObject(MEM_ATTR_GIVEN_ADDR, 0x1000, 0, 16, &Object, nullptr),
            RES_FAIL);
  EXPECT_EQ(Funcs().CacheCommand(0, 0x1000, 16), RES_FAIL);
  const std::string Text = Console();
  size_t Lines = 0;
  for (size_t At = Text.find("\r\n"); At != std::string::npos; At = Text.find("\r\n", At + 1)) {
    ++Lines;
  }
  EXPECT_EQ(Lines, 7u) << Text;
  EXPECT_EQ(TakeWriteLevels(), std::vector<uint64_t>(Lines, DEBUG_ERROR)) << Text;
}

TEST_F(DebugOutput, LongMessageIsCutAt255Characters) {
  const std::string Long(300, 'z');
  DebugPrint(DEBUG_ERROR, "%a\n", Long.c_str());
  EXPECT_EQ(Console(), std::string(255, 'z'));
}

TEST_F(DebugOutput, SerialPortIsLookedUpOnceThenKept) {
  DebugPrint(DEBUG_ERROR, "one\n");
  DebugPrint(DEBUG_ERROR, "two\n");
  EXPECT_EQ(Console(), "one\r\ntwo\r\n");
  EXPECT_EQ(Sim->LoaderLookups(), 1);
}

TEST_F(DebugOutput, NullFormatAssertsWithFixedLine) {
  EXPECT_TRUE(simcpu::RunCatchingHalt([] { DebugPrint(DEBUG_ERROR, nullptr); }));
  EXPECT_EQ(Console(), "ASSERT DebugPrint(77): Format != ((void *) 0)\r\nA");
}

TEST_F(DebugOutput, AssertionReportsPrintsOnceAndHalts) {
  bool Returned = false;
  const bool Halted = simcpu::RunCatchingHalt([&] {
    ReportAssertion("SomeFunction", 123, "Value != 0");
    Returned = true;
  });
  EXPECT_TRUE(Halted);
  EXPECT_FALSE(Returned);
  // The error code before anything reaches the port; flush and control
  // (3, 1) before the line; a flush after the line and after its first byte
  // written again; the progress code last, just before the halt.
  const std::vector<std::string> Expected = {
      "locate status-code",
      "status 2 0x3000007",
      "lookup SerialPort Lib",
      "flush",
      "control 3 1",
      "write: ASSERT SomeFunction(123): Value != 0\r\n",
      "flush",
      "write: A",
      "flush",
      "status 1 0x310101B",
  };
  EXPECT_EQ(TakeEvents(), Expected);
  EXPECT_EQ(Console(), "ASSERT SomeFunction(123): Value != 0\r\nA");
  for (const sim::StatusReport &Report : Sim->StatusReports()) {
    EXPECT_EQ(std::memcmp(&Report.Caller, &kCallerGuid, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Report.Instance, 0u);
  }
  EXPECT_EQ(simcpu::HaltCount(), 1);
}

TEST_F(DebugOutput, AssertionWhileOneIsReportedHaltsAtOnce) {
  // The port's write raises a second assertion (once): it is neither
  // reported nor printed; the processor stops where it is.
  bool Raised = false;
  Sim->OnSerialWrite([&Raised] {
    if (!Raised) {
      Raised = true;
      ReportAssertion("Inner", 2, "y");
    }
  });
  EXPECT_TRUE(simcpu::RunCatchingHalt([] { ReportAssertion("Outer", 1, "x"); }));
  const std::vector<std::string> Expected = {
      "locate status-code",    "status 2 0x3000007",
      "lookup SerialPort Lib", "flush",
      "control 3 1",           "write: ASSERT Outer(1): x\r\n",
  };
  EXPECT_EQ(TakeEvents(), Expected);
  EXPECT_EQ(simcpu::HaltCount(), 1);
}

TEST_F(DebugOutput, StatusCodeFunctionFoundOnceThroughProtocol) {
  EXPECT_EQ(ReportStatus(1, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(ReportStatus(2, 0x5678), EFI_SUCCESS);
  EXPECT_EQ(Sim->LocateCalls(kStatusCodeGuid), 1);
  EXPECT_EQ(ReportStatus(4, 0x1), EFI_UNSUPPORTED) << "type 4 is not a reported kind";
  EXPECT_EQ(Sim->StatusReports().size(), 2u);
}

void DebugWithoutLoaderPlatform(sim::Options &Opts) {
  Opts.LoaderHob = false;
  Opts.StatusCodeProtocol = false;
}
using DebugWithoutLoader = DriverTestWith<DebugWithoutLoaderPlatform>;

TEST_F(DebugWithoutLoader, LinesAreDroppedAndStatusIsUnsupported) {
  DebugPrint(DEBUG_ERROR, "lost\n");
  DebugPrint(DEBUG_ERROR, "lost again\n");
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(GetSerialPort(), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReportStatus(2, 1), EFI_UNSUPPORTED);
  // The assertion path still halts.
  EXPECT_TRUE(simcpu::RunCatchingHalt([] { ReportAssertion("F", 1, "x"); }));
}

void DebugWithoutSerialLibraryPlatform(sim::Options &Opts) { Opts.SerialLibrary = false; }
using DebugWithoutSerialLibrary = DriverTestWith<DebugWithoutSerialLibraryPlatform>;

TEST_F(DebugWithoutSerialLibrary, LookupIsRepeatedAtEveryMessage) {
  const int Before = Sim->LoaderLookups();
  DebugPrint(DEBUG_ERROR, "a\n");
  DebugPrint(DEBUG_ERROR, "b\n");
  EXPECT_EQ(Sim->LoaderLookups(), Before + 2);
  EXPECT_EQ(Console(), "");
}

TEST(DebugRuntimeTableRevision, BelowRevision2TheTableReportsStatusCodes) {
  // The status-code protocol is installed on every platform here: only
  // the revision decides where the report function comes from.
  struct Case {
    uint32_t Revision;
    bool FromTable;
  };
  for (const Case C : {Case{0, true}, Case{0x10000, true}, Case{0x1FFFF, true},
                       Case{0x20000, false}, Case{0x20046, false}, Case{0xFFFFFFFF, false}}) {
    simcpu::Reset();
    sim::Options Opts;
    Opts.RuntimeRevision = C.Revision;
    sim::Platform Sim(Opts);
    ASSERT_EQ(Sim.StartDriver(), EFI_SUCCESS);
    (void)Sim.TakeEvents();
    EXPECT_EQ(ReportStatus(2, 0x42), EFI_SUCCESS) << std::hex << C.Revision;
    EXPECT_EQ(ReportStatus(1, 0x43), EFI_SUCCESS) << std::hex << C.Revision;
    std::vector<std::string> Expected = {"status 2 0x42", "status 1 0x43"};
    if (!C.FromTable) {
      Expected.insert(Expected.begin(), "locate status-code");
    }
    EXPECT_EQ(Sim.TakeEvents(), Expected) << std::hex << C.Revision;
  }
}

// A loader block too short for its data word, or one behind a block of
// length 0, is no loader: lines are dropped and no byte past a block is
// taken for the loader's address. A full block after a short one serves.
struct LoaderBlocks {
  const char *What;
  std::vector<uint16_t> Lengths;
  bool ZeroLengthFirst;
  bool Found;
};

class DebugLoaderBlocks : public ::testing::TestWithParam<LoaderBlocks> {};

TEST_P(DebugLoaderBlocks, OnlyABlockThatHoldsTheWordNamesTheLoader) {
  simcpu::Reset();
  sim::Options Opts;
  Opts.LoaderHobLengths = GetParam().Lengths;
  Opts.ZeroLengthHob = GetParam().ZeroLengthFirst;
  sim::Platform Sim(Opts);
  ASSERT_EQ(Sim.StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(GetLibraryLoader() != nullptr, GetParam().Found);
  DebugPrint(DEBUG_ERROR, "line\n");
  DebugPrint(DEBUG_ERROR, "line\n");
  EXPECT_EQ(Sim.Console(), GetParam().Found ? "line\r\nline\r\n" : "");
  EXPECT_EQ(Sim.LoaderLookups(), GetParam().Found ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Lists, DebugLoaderBlocks,
                         ::testing::Values(LoaderBlocks{"Full", {32}, false, true},
                                           LoaderBlocks{"Longer", {40}, false, true},
                                           LoaderBlocks{"Short24", {24}, false, false},
                                           LoaderBlocks{"Short25", {25}, false, false},
                                           LoaderBlocks{"Short31", {31}, false, false},
                                           LoaderBlocks{"ShortThenFull", {24, 32}, false, true},
                                           LoaderBlocks{"BehindZeroLength", {32}, true, false}),
                         [](const ::testing::TestParamInfo<LoaderBlocks> &Info) {
                           return Info.param.What;
                         });

}  // namespace
