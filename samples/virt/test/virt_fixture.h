// The qemu-virt drivers' tests through the kit's fixture
// (zelsys_hw/driver_test.hpp): ZelSys started on the simulated platform,
// the device models reset; StartDriver() loads the driver's module and
// calls its entry point as the firmware would, then the test attaches the
// device as a client.
#ifndef ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
#define ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_

#include "target_config.h"
#include "zelsys_hw/driver_test.hpp"

class VirtDriverTest : public zelsys_hw::DriverTest {
 protected:
  void StartDriver() { LoadDriver(); }
};

using zelsys_hw::LineFate;
using zelsys_hw::LinesDone;

#endif  // ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
