// Test-only: what a fresh load of the image gives, layer by layer. Each
// layer that keeps state defines its entry point beside that state; no
// production header declares them and the driver never calls them. A layer
// that gains state adds its entry point here and to ResetDriverForTest;
// test/sim/layer_reset_test.cpp fails while any state survives.
#ifndef ZELSYS_TEST_SIM_LAYER_RESET_H_
#define ZELSYS_TEST_SIM_LAYER_RESET_H_

#include <stdint.h>

// platform: gImageHandle, gST, gBS, gRT, mHobList and the serial port.
void PlatformResetForTest();
// diag: the status-code route and the assertion-in-progress flag.
void DiagResetForTest();
// diag: while DebugPrint's serial write of a line is in progress, that
// line's level; 0 for every other write (the assertion path's).
uint64_t DebugWriteLevel();
// devices: the driver-list and string-device registries.
void DevicesResetForTest();
// shared: the placed shared context area.
void SharedResetForTest();

// Every layer, top down.
inline void ResetDriverForTest() {
  SharedResetForTest();
  DevicesResetForTest();
  DiagResetForTest();
  PlatformResetForTest();
}

#endif  // ZELSYS_TEST_SIM_LAYER_RESET_H_
