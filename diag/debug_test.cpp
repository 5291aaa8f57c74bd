#include "diag/debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  EXPECT_EQ(Console(), "warn 2\r\nerror 3\r\n");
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
  EXPECT_EQ(Console(), "ASSERT SomeFunction(123): Value != 0\r\nA");
  // Error code before the line, progress code just before the halt.
  ASSERT_EQ(Sim->StatusReports().size(), 2u);
  EXPECT_EQ(Sim->StatusReports()[0].Type, 2u);
  EXPECT_EQ(Sim->StatusReports()[0].Value, 0x03000007u);
  EXPECT_EQ(Sim->StatusReports()[1].Type, 1u);
  EXPECT_EQ(Sim->StatusReports()[1].Value, 0x0310101Bu);
  EXPECT_EQ(std::memcmp(&Sim->StatusReports()[0].Caller, &kCallerGuid, sizeof(EFI_GUID)), 0);
  // Flush before, after the line and after the extra byte; control (3, 1) once.
  EXPECT_EQ(Sim->SerialFlushes(), 3);
  ASSERT_EQ(Sim->SerialControls().size(), 1u);
  EXPECT_EQ(Sim->SerialControls()[0], std::make_pair(3u, 1u));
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

void DebugOldRuntimeTablePlatform(sim::Options &Opts) { Opts.RuntimeRevision = 0x10000; }
using DebugOldRuntimeTable = DriverTestWith<DebugOldRuntimeTablePlatform>;

TEST_F(DebugOldRuntimeTable, StatusCodeComesFromRuntimeTable) {
  EXPECT_EQ(ReportStatus(2, 0x42), EFI_SUCCESS);
  EXPECT_EQ(Sim->LocateCalls(kStatusCodeGuid), 0);
  ASSERT_EQ(Sim->StatusReports().size(), 1u);
  EXPECT_EQ(Sim->StatusReports()[0].Value, 0x42u);
}

}  // namespace
