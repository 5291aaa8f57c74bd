#include "shell/entry.h"

#include "diag/debug.h"
#include "platform/uefi_lib.h"
#include "shared/context_area.h"
#include "shell/service_table.h"

namespace {

EFI_STATUS EmptyConstructor(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  return EFI_SUCCESS;
}

EFI_STATUS TimerLibConstructor(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  return TimerConstructor();
}

void CheckConstructorStatus(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    ZELSYS_ERROR("\nASSERT_EFI_ERROR (Status = %r)\n", Status);
    if (DebugAssertEnabled()) {
      ReportAssertion("ProcessLibraryConstructorList", __LINE__, "!EFI_ERROR (Status)");
    }
  }
}

void ProcessLibraryDestructorList(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  // The driver has no library destructors.
}

}  // namespace

void RunLibraryConstructors(const LibraryConstructor *List, size_t Count, EFI_HANDLE ImageHandle,
                            EFI_SYSTEM_TABLE *SystemTable) {
  for (size_t Index = 0; Index < Count; ++Index) {
    CheckConstructorStatus(List[Index](ImageHandle, SystemTable));
  }
}

void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Fixed order: each constructor may rely on the ones before it.
  static const LibraryConstructor kConstructors[] = {
      UefiRuntimeServicesTableLibConstructor,
      UefiBootServicesTableLibConstructor,
      EmptyConstructor,
      HobLibConstructor,
      TimerLibConstructor,
  };
  RunLibraryConstructors(kConstructors, sizeof(kConstructors) / sizeof(kConstructors[0]),
                         ImageHandle, SystemTable);
}

EFI_STATUS ZelSysDriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gZelSysProtocolGuid, const_cast<ZelSysProtocol *>(&gZelSysProtocol), nullptr);
  if (Status != EFI_SUCCESS) {
    // Nothing is installed; the shared context area is left alone.
    return Status;
  }
  // A warning, not an error: the table stays installed and every service
  // but the two shared-context ones keeps working.
  return SharedAreaInit() == 0 ? EFI_SUCCESS : ZELSYS_STATUS_NO_SHARED_AREA;
}

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The minimum firmware revision is 0: any system table is accepted.
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  const EFI_STATUS Status = ZelSysDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}
