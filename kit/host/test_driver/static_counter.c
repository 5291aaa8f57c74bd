/* A driver module for the host library's own tests: its entry point
 * counts its runs in a static of the module, so that a test sees whether
 * two loads share their statics. */
#include <stdint.h>

#include "zelsys/uefi_boot.h"

static uint64_t gRuns;

EFI_STATUS EFIAPI CounterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Returns how often this instance's entry point has run, this run
 * included. */
EFI_STATUS EFIAPI CounterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return ++gRuns;
}
