/*
 * Fills the globals through which the platform layer reaches the firmware's tables, and searches
 * the configuration tables by GUID. UefiBootServicesTableLibConstructor has to run before
 * HobLibConstructor, because the search walks gST. The runtime services constructor reads only its
 * SystemTable argument and does not depend on that order.
 */
#include "platform/uefi_lib.h"

#include "platform/assert.h"
#include "platform/base.h"
#include "platform/cpu.h"
#include "platform/serial_port.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
const void *mHobList = nullptr;

const EFI_GUID gEfiHobListGuid = HOB_LIST_GUID_INIT;

EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE /*ImageHandle*/,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable->RuntimeServices;
  ZELSYS_ASSERT_TEXT(gRT != nullptr, "gRT != ((void *) 0)");
  return EFI_SUCCESS;
}

EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ZELSYS_ASSERT_TEXT(gImageHandle != nullptr, "gImageHandle != ((void *) 0)");
  gST = SystemTable;
  ZELSYS_ASSERT_TEXT(gST != nullptr, "gST != ((void *) 0)");
  gBS = SystemTable->BootServices;
  ZELSYS_ASSERT_TEXT(gBS != nullptr, "gBS != ((void *) 0)");
  return EFI_SUCCESS;
}

EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *Guid, void **Table) {
  ZELSYS_ASSERT_TEXT(Guid != nullptr, "TableGuid != ((void *) 0)");
  ZELSYS_ASSERT_TEXT(Table != nullptr, "Table != ((void *) 0)");
  *Table = nullptr;
  // The first matching GUID wins. When none matches, the caller is left with the null stored
  // above.
  for (uint64_t Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    if (CompareGuid(Guid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HobLibConstructor(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  void *Table = nullptr;
  const EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &Table);
  ZELSYS_ASSERT_TEXT(!EFI_ERROR(Status), "!EFI_ERROR (Status)");
  // Until this is set, GetLibraryLoader returns null, so a serial write with no cached port
  // returns 0.
  mHobList = Table;
  ZELSYS_ASSERT_TEXT(mHobList != nullptr, "mHobList != ((void *) 0)");
  return EFI_SUCCESS;
}

// Test-only (test/sim/include/sim/layer_reset.h).
void PlatformResetForTest() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  mHobList = nullptr;
  // The cached serial interface came from the loader in the old list, so it is dropped with the
  // list and the next write looks it up again.
  SerialPortReset();
}
