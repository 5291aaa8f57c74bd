#include "shell/service_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/entry.h"
#include "sim/driver_fixture.h"

extern "C" size_t ZelSysCOffset(int Which);

namespace {

const uint64_t *Slots(const ZelSysProtocol *Protocol) {
  return reinterpret_cast<const uint64_t *>(Protocol);
}

TEST(ServiceTable, CAndCppAgreeOnLayout) {
  EXPECT_EQ(ZelSysCOffset(0), sizeof(ZelSysProtocol));
  EXPECT_EQ(ZelSysCOffset(0), 312u);
  EXPECT_EQ(ZelSysCOffset(1), 8u * 38);
  EXPECT_EQ(ZelSysCOffset(2), 24u);
  EXPECT_EQ(ZelSysCOffset(3), 40u);
  EXPECT_EQ(ZelSysCOffset(4), 48u);
  EXPECT_EQ(ZelSysCOffset(5), 8u);
  EXPECT_EQ(ZelSysCOffset(6), 48u);
  EXPECT_EQ(ZelSysCOffset(7), 32u);
}

TEST(ServiceTable, RevisionAndEmptySlots) {
  const uint64_t *Words = Slots(&gZelSysProtocol);
  EXPECT_EQ(Words[0], 0x10002u);
  // Slots that never carry a service hold 0 (restated on purpose, an
  // independent check of the table).
  for (int Slot : {3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 18, 24, 25, 26, 33}) {
    EXPECT_EQ(Words[Slot], 0u) << "slot " << Slot;
  }
  // The slots of this build's services are filled.
  for (int Slot : {1, 2, 9, 10, 13, 14, 17, 19, 20, 21, 22, 23, 29, 30, 31, 32, 34, 36}) {
    EXPECT_NE(Words[Slot], 0u) << "slot " << Slot;
  }
}

TEST(ServiceTable, GuidLayout) {
  // The GUID's bytes in memory, restated on purpose as an independent check.
  const uint8_t Expected[16] = {0x42, 0xB9, 0x37, 0xAE, 0x7F, 0x45, 0x91, 0x4C,
                                0xA1, 0x96, 0xD9, 0x66, 0x9F, 0xD3, 0x47, 0xA3};
  EXPECT_EQ(std::memcmp(&gZelSysProtocolGuid, Expected, 16), 0);
}

using StartUp = DriverTest;

TEST_F(StartUp, InstallsTheStaticTableOnANewHandle) {
  EXPECT_EQ(StartStatus, EFI_SUCCESS);
  ASSERT_EQ(Protocol, &gZelSysProtocol);
  EXPECT_EQ(Sim->InstallCalls(), 1);
  // Calling through the function table and through the protocol slot it
  // overlays reaches the same service.
  ZelSysFuncTable *Table = nullptr;
  ASSERT_EQ(Protocol->RegisterModule(nullptr, nullptr, &Table), RES_OK);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Table),
            reinterpret_cast<const uint8_t *>(Protocol) + 24);
  EXPECT_EQ(reinterpret_cast<const uint64_t *>(Table)[21 - 3], Slots(Protocol)[21]);
}

class StartUpInstallFails : public DriverTest {
  void SetUp() override {
    simcpu::Reset();
    Sim = std::make_unique<sim::Platform>(sim::Options());
    Sim->FailInstallWith(EFI_OUT_OF_RESOURCES);
    StartStatus = Sim->StartDriver();
  }
};

TEST_F(StartUpInstallFails, ReturnsTheInstallationStatusUnchanged) {
  EXPECT_EQ(StartStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim->Protocol(), nullptr);
}

TEST(StartUpWithoutHobList, ConstructorAssertionHalts) {
  simcpu::Reset();
  sim::Options Opts;
  Opts.HobList = false;
  sim::Platform Sim(Opts);
  EXPECT_TRUE(simcpu::RunCatchingHalt([&] { (void)Sim.StartDriver(); }));
  EXPECT_EQ(Sim.Protocol(), nullptr);
  // No list, so no serial port: the assertion is reported by status code
  // alone, from the error code to the progress code before the halt; the
  // search for the loader does not assert again on the missing list.
  const std::vector<std::string> Expected = {"locate status-code", "status 2 0x3000007",
                                             "status 1 0x310101B"};
  EXPECT_EQ(Sim.Events(), Expected);
}

TEST(StartUpWithoutCounterFrequency, TimerConstructorAssertionHalts) {
  simcpu::Reset();
  sim::Options Opts;
  Opts.CounterFrequency = 0;
  sim::Platform Sim(Opts);
  EXPECT_TRUE(simcpu::RunCatchingHalt([&] { (void)Sim.StartDriver(); }));
  EXPECT_NE(Sim.Console().find("ASSERT TimerConstructor("), std::string::npos) << Sim.Console();
  EXPECT_NE(Sim.Console().find("TimerFreq != 0"), std::string::npos);
  EXPECT_EQ(Sim.Protocol(), nullptr);
}

}  // namespace
