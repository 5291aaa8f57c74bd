/* The public UEFI and platform declarations compiled as C11: their static
 * assertions hold in C, and the layout C sees is handed to the C++ test
 * that compares it with what the driver's platform layer sees. */
#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_block_io.h"
#include "zelsys/uefi_file.h"
#include "zelsys/uefi_rng.h"

size_t UefiBootLayoutC(size_t Index);

size_t UefiBootLayoutC(size_t Index) {
#define UEFI_BOOT_LAYOUT(expr) (expr),
  static const size_t kLayout[] = {
#include "uefi_boot_layout.inc"
  };
#undef UEFI_BOOT_LAYOUT
  return Index < sizeof kLayout / sizeof kLayout[0] ? kLayout[Index] : 0;
}
