/*
 * Checks that the test resets of the layers drop the state kept between calls. The layer tests
 * share one pattern: use the layer so that it has something to remember, reset that layer, then
 * inspect it or use it again to see that nothing is left. Where the state is hidden, counts of
 * simulated firmware calls before and after the reset reveal it. The last test runs one whole
 * driver session twice on new platforms and compares the two traces.
 */
#include "sim/layer_reset.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/registry.h"
#include "diag/debug.h"
#include "platform/serial_port.h"
#include "platform/uefi_lib.h"
#include "shared/context_area.h"
#include "sim/driver_fixture.h"

namespace {

const EFI_GUID kStatusCodeGuid = STATUS_CODE_PROTOCOL_GUID_INIT;

using LayerReset = DriverTest;

TEST_F(LayerReset, PlatformForgetsItsGlobalsAndTheSerialPort) {
  DebugPrint(DEBUG_ERROR, "port found\n");
  ASSERT_EQ(Console(), "port found\r\n");
  // The globals must be set before the reset, or the null checks after it would prove nothing.
  ASSERT_NE(gST, nullptr);
  ASSERT_NE(mHobList, nullptr);
  PlatformResetForTest();
  EXPECT_EQ(gImageHandle, nullptr);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(gRT, nullptr);
  EXPECT_EQ(mHobList, nullptr);
  // Without a hand-off list there is no loader, so a forgotten port stays
  // unknown and output goes nowhere.
  const uint8_t Byte = 'x';
  EXPECT_EQ(SerialWrite(&Byte, 1), 0u) << "the serial port survived the reset";
  EXPECT_EQ(Console(), "");
}

TEST_F(LayerReset, DiagForgetsTheStatusRouteAndTheAssertionInProgress) {
  (void)ReportStatus(STATUS_CODE_ERROR, 1);
  // The halt is caught, so the assertion is still "in progress".
  EXPECT_TRUE(simcpu::RunCatchingHalt([] { ReportAssertion("First", 1, "a"); }));
  (void)Console();
  // Counted after the first report has found its route: a route kept across the reset would leave
  // this number unchanged.
  const int Locates = Sim->LocateCalls(kStatusCodeGuid);
  DiagResetForTest();
  (void)ReportStatus(STATUS_CODE_ERROR, 1);
  EXPECT_EQ(Sim->LocateCalls(kStatusCodeGuid), Locates + 1) << "the status route survived";
  EXPECT_TRUE(simcpu::RunCatchingHalt([] { ReportAssertion("Second", 2, "b"); }));
  EXPECT_NE(Console().find("ASSERT Second(2): b"), std::string::npos)
      << "the assertion in progress survived";
}

TEST_F(LayerReset, DevicesEmptyBothRegistries) {
  static const DriverInfoList Drivers{};
  static const StringDeviceList Devices{};
  ASSERT_EQ(RegisterDriverList(&Drivers), RES_OK);
  ASSERT_EQ(RegisterStringDeviceList(&Devices), RES_OK);
  DevicesResetForTest();
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS; ++Slot) {
    EXPECT_EQ(DriverListRegistry[Slot], nullptr) << Slot;
    EXPECT_EQ(StringDeviceRegistry[Slot], nullptr) << Slot;
  }
}

TEST_F(LayerReset, SharedPlacesTheAreaAgain) {
  void *Context = nullptr;
  ASSERT_EQ(ZelSysAllocSharedContext("reset", 64, 0, &Context), RES_OK);
  // The allocation above has already placed the area, so one further call after the reset can only
  // come from placing it anew; the result of the search does not matter.
  const int Calls = Sim->AllocItemCalls();
  SharedResetForTest();
  void *Found = nullptr;
  (void)ZelSysFindSharedContext("reset", &Found);
  EXPECT_EQ(Sim->AllocItemCalls(), Calls + 1) << "the placed area survived";
}

// The same use of the driver on two fresh platforms leaves the same trace:
// any state of any module that outlives the reset between them shows here.
std::string RunOnce() {
  simcpu::Reset();
  sim::Platform Sim;
  std::string Trace = std::to_string(Sim.StartDriver()) + "|";
  const ZelSysFuncTable &Funcs = Sim.Protocol()->Funcs;
  static const DriverInfoList Drivers{1, 0, nullptr};
  ZelSysFuncTable *Table = nullptr;
  Trace += std::to_string(Sim.Protocol()->RegisterModule(&Drivers, nullptr, &Table)) + "|";
  Funcs.Log(0x10, 1, "line");
  void *Context = nullptr;
  Trace += std::to_string(Funcs.AllocSharedContext("trace", 64, 0, &Context)) + "|";
  (void)ReportStatus(STATUS_CODE_ERROR, 1);
  int Registered = 0;
  for (const DriverInfoList *Entry : DriverListRegistry) {
    Registered += Entry != nullptr ? 1 : 0;
  }
  Trace += std::to_string(Registered) + "|" + std::to_string(Sim.LoaderLookups()) + "|" +
           std::to_string(Sim.LocateCalls(kStatusCodeGuid)) + "|" +
           std::to_string(Sim.AllocItemCalls()) + "|" + Sim.Console();
  return Trace;
}

TEST(DriverReset, ASecondLoadBehavesAsTheFirst) {
  // A statement of its own, so that the platform of the first run is destroyed before the second
  // run starts.
  const std::string First = RunOnce();
  EXPECT_EQ(RunOnce(), First);
}

}  // namespace
