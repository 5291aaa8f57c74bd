#include "shell/entry.h"

#include "diag/debug.h"
#include "platform/uefi_lib.h"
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

void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Fixed order: each constructor may rely on the ones before it.
  using Constructor = EFI_STATUS (*)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
  static const Constructor kConstructors[] = {
      UefiRuntimeServicesTableLibConstructor,
      UefiBootServicesTableLibConstructor,
      EmptyConstructor,
      HobLibConstructor,
      TimerLibConstructor,
  };
  for (Constructor Run : kConstructors) {
    CheckConstructorStatus(Run(ImageHandle, SystemTable));
  }
}

EFI_STATUS ZelSysDriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gZelSysProtocolGuid, const_cast<ZelSysProtocol *>(&gZelSysProtocol), nullptr);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return EFI_SUCCESS;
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
