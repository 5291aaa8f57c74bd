// zelsys/uefi_boot.h compiled as C++; the layout it gives is compared in
// uefi_boot_test.cpp, which sees the driver's private declarations instead.
#include "zelsys/uefi_boot.h"

#include <cstddef>

size_t UefiBootLayoutCxx(size_t Index);

size_t UefiBootLayoutCxx(size_t Index) {
#define UEFI_BOOT_LAYOUT(expr) (expr),
  static const size_t kLayout[] = {
#include "uefi_boot_layout.inc"
  };
#undef UEFI_BOOT_LAYOUT
  return Index < sizeof kLayout / sizeof kLayout[0] ? kLayout[Index] : 0;
}
