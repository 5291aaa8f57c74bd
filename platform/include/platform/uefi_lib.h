// Globals kept by the library constructors at start-up, and the
// constructors themselves.
#ifndef ZELSYS_PLATFORM_UEFI_LIB_H_
#define ZELSYS_PLATFORM_UEFI_LIB_H_

#include "platform/uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern const void *mHobList;

extern const EFI_GUID gEfiHobListGuid;

EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS TimerConstructor();

// Looks Guid up in the system table's configuration table.
EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *Guid, void **Table);

#endif  // ZELSYS_PLATFORM_UEFI_LIB_H_
