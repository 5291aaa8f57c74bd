// The public UEFI declarations for separately built drivers keep the
// layouts of the driver's private ones, in C and in C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/uefi.h"

extern "C" size_t UefiBootLayoutC(size_t Index);
size_t UefiBootLayoutCxx(size_t Index);

namespace {

#define UEFI_BOOT_LAYOUT(expr) {#expr, (expr)},
struct LayoutItem {
  const char *What;
  size_t Private;
};
const LayoutItem kPrivateLayout[] = {
#include "uefi_boot_layout.inc"
};
#undef UEFI_BOOT_LAYOUT

TEST(UefiBootHeader, SameLayoutAsThePrivateDeclarationsInCAndCxx) {
  for (size_t Index = 0; Index < sizeof kPrivateLayout / sizeof kPrivateLayout[0]; ++Index) {
    SCOPED_TRACE(kPrivateLayout[Index].What);
    EXPECT_EQ(UefiBootLayoutC(Index), kPrivateLayout[Index].Private);
    EXPECT_EQ(UefiBootLayoutCxx(Index), kPrivateLayout[Index].Private);
  }
}

}  // namespace
