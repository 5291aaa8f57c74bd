// GoogleTest convenience over zelsys_host/zelsys_host.h: a fixture that
// gives every test a fresh platform and leaves none behind. Included
// alone, it gives a driver's test the UEFI declarations too (status
// values, the system table and boot services: zelsys/uefi_boot.h).
#ifndef ZELSYS_HOST_ZELSYS_HOST_GTEST_H_
#define ZELSYS_HOST_ZELSYS_HOST_GTEST_H_

#include <gtest/gtest.h>

#include <string>

#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host.h"

class ZelSysHostTest : public ::testing::Test {
 protected:
  void SetUp() override { zelsys_host_reset(); }
  void TearDown() override { zelsys_host_reset(); }

  // Starts ZelSys; a failed start fails the test (use ASSERT_NO_FATAL_FAILURE).
  static void StartZelSys() {
    ASSERT_EQ(zelsys_host_start(), 0u) << zelsys_host_console();
    ASSERT_NE(zelsys_host_funcs(), nullptr);
  }
  // The function table; ZelSys must have started.
  static const ZelSysFuncTable &Funcs() { return *zelsys_host_funcs(); }

  // The console since the start or the last take, and then clears it.
  static std::string TakeConsole() {
    std::string Text = zelsys_host_console();
    zelsys_host_clear_console();
    return Text;
  }
  static int ConsoleCount(const std::string &Text) {
    return zelsys_host_console_count(Text.c_str());
  }
};

#endif  // ZELSYS_HOST_ZELSYS_HOST_GTEST_H_
