// The UEFI and platform declarations that ZelSys, its QEMU client and the
// drivers share (zelsys/uefi_boot.h, zelsys/platform_interfaces.h) lay out
// the same in C, in C++, and seen through the driver's platform layer.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/uefi.h"

extern "C" size_t UefiBootLayoutC(size_t Index);
size_t UefiBootLayoutCxx(size_t Index);

namespace {

#define UEFI_BOOT_LAYOUT(expr) {#expr, (expr)},
struct LayoutItem {
  const char *What;
  size_t Platform;
};
const LayoutItem kPlatformLayout[] = {
#include "uefi_boot_layout.inc"
};
#undef UEFI_BOOT_LAYOUT

TEST(UefiBootHeader, SameLayoutInCInCxxAndInThePlatformLayer) {
  for (size_t Index = 0; Index < sizeof kPlatformLayout / sizeof kPlatformLayout[0]; ++Index) {
    SCOPED_TRACE(kPlatformLayout[Index].What);
    EXPECT_EQ(UefiBootLayoutC(Index), kPlatformLayout[Index].Platform);
    EXPECT_EQ(UefiBootLayoutCxx(Index), kPlatformLayout[Index].Platform);
  }
}

}  // namespace
