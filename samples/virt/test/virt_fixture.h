// A driver test: ZelSys started on the simulated platform (DriverTest), the
// device models reset, and the driver image's entry point called as the
// firmware would call it; then the test attaches the device as a client.
// (Glue until the host test library of the driver kit takes its place.)
#ifndef ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
#define ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "sim/driver_fixture.h"
#include "target_config.h"
#include "virt_hw_model.h"

using DriverEntryFn = EFI_STATUS (*)(EFI_HANDLE, EFI_SYSTEM_TABLE *);

class VirtDriverTest : public DriverTest {
 protected:
  // Starts ZelSys, then the driver (after the test mapped its models).
  void StartDriver(DriverEntryFn Entry) {
    ASSERT_EQ(StartStatus, EFI_SUCCESS);
    ASSERT_EQ(Entry(Sim->ImageHandle(), Sim->SystemTable()), EFI_SUCCESS);
    Console();  // the registration line
  }
  void SetUp() override {
    DriverTest::SetUp();
    virthw::Reset();
  }
  void TearDown() override {
    virthw::Reset();
    DriverTest::TearDown();
  }
};

#endif  // ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
