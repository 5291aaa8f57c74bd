// zelsys_host_gtest.h as a driver's test starts: included first and alone,
// it brings what its own types and a driver's test need.
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

class GtestHeaderAlone : public ZelSysHostTest {};

TEST_F(GtestHeaderAlone, StatusValuesAndTheSystemTableAreDeclared) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  EFI_SYSTEM_TABLE *System = zelsys_host_system_table();
  ASSERT_NE(System, nullptr);
  EXPECT_NE(System->BootServices, nullptr);
  EXPECT_EQ(zelsys_host_start(), EFI_ALREADY_STARTED);
  EXPECT_FALSE(EFI_ERROR(EFI_SUCCESS));
}

}  // namespace
