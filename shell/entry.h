// Start-up of the driver image.
#ifndef ZELSYS_SHELL_ENTRY_H_
#define ZELSYS_SHELL_ENTRY_H_

#include "platform/uefi.h"

// Status returned when the service table is installed but the shared
// context area could not be set up: a warning, so the image stays loaded.
constexpr EFI_STATUS ZELSYS_STATUS_NO_SHARED_AREA = 0x0000000080000000ull;

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ZelSysDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif  // ZELSYS_SHELL_ENTRY_H_
