// The public UEFI and platform declarations compiled as C++, as a client or
// a driver includes them; the layout they give is compared in
// uefi_boot_test.cpp, which sees them through the driver's platform layer.
#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_block_io.h"
#include "zelsys/uefi_file.h"
#include "zelsys/uefi_rng.h"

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
