// GoogleTest fixture: a fresh simulated platform with the driver started on
// it, as firmware would start it.
#ifndef ZELSYS_TEST_SIM_DRIVER_FIXTURE_H_
#define ZELSYS_TEST_SIM_DRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/sim_cpu.h"
#include "sim/sim_platform.h"

class DriverTest : public ::testing::Test {
 protected:
  // Override to change the platform before the driver starts.
  virtual sim::Options PlatformOptions() { return sim::Options(); }

  void SetUp() override {
    simcpu::Reset();
    Sim = std::make_unique<sim::Platform>(PlatformOptions());
    StartStatus = Sim->StartDriver();
    Protocol = Sim->Protocol();
    StartupConsole = Sim->TakeConsole();
    StartupEvents = Sim->TakeEvents();
    (void)Sim->TakeWriteLevels();
  }
  void TearDown() override { Sim.reset(); }

  // What the driver printed since the last call.
  std::string Console() { return Sim->TakeConsole(); }
  // The level of each serial write since the last call (0: not DebugPrint's).
  std::vector<uint64_t> TakeWriteLevels() { return Sim->TakeWriteLevels(); }
  // Everything done to the platform since the last call, in order.
  std::vector<std::string> TakeEvents() { return Sim->TakeEvents(); }
  const ZelSysFuncTable &Funcs() const { return Protocol->Funcs; }

  std::unique_ptr<sim::Platform> Sim;
  EFI_STATUS StartStatus = 0;
  const ZelSysProtocol *Protocol = nullptr;
  std::string StartupConsole;
  std::vector<std::string> StartupEvents;
};

// A DriverTest on a platform that differs from the default in what Change
// sets, e.g. `using NoLoader = DriverTestWith<WithoutLoader>;`.
template <void (*Change)(sim::Options &)>
class DriverTestWith : public DriverTest {
 protected:
  sim::Options PlatformOptions() override {
    sim::Options Opts;
    Change(Opts);
    return Opts;
  }
};

#endif  // ZELSYS_TEST_SIM_DRIVER_FIXTURE_H_
