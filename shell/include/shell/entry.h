// Start-up of the driver image.
#ifndef ZELSYS_SHELL_ENTRY_H_
#define ZELSYS_SHELL_ENTRY_H_

#include <stddef.h>

#include "platform/uefi.h"

// Status returned when the service table is installed but the shared
// context area could not be set up: a warning, so the image stays loaded.
constexpr EFI_STATUS ZELSYS_STATUS_NO_SHARED_AREA = 0x0000000080000000ull;

using LibraryConstructor = EFI_STATUS (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The platform libraries' constructors, in their fixed order.
void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Runs Count constructors in order. An error status from one prints
// "ASSERT_EFI_ERROR" and fails the assertion "!EFI_ERROR (Status)", which
// halts.
void RunLibraryConstructors(const LibraryConstructor *List, size_t Count, EFI_HANDLE ImageHandle,
                            EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ZelSysDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif  // ZELSYS_SHELL_ENTRY_H_
