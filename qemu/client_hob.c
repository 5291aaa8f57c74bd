/*
 * The QEMU client's platform side: the library loader and the hand-off-block list that names it.
 */
#include "client.h"
#include "hob_list.h"

/* ------------------------------------------------------------------ */
/* Library loader and the hand-off-block list                          */
/* ------------------------------------------------------------------ */

static int gLookups;

static EFI_STATUS EFIAPI LoaderLookupLibrary(const char *Name, uint32_t Flags, void **Interface) {
  (void)Flags;
  ++gLookups;
  if (Name != NULL && TextEqual(Name, "SerialPort Lib")) {
    *Interface = &gSerialPort;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

static LibraryLoader gLoader = {0, 0, LoaderLookupLibrary};

int LibraryLookups(void) { return gLookups; }

/* Installs a copy of the firmware's hand-off-block list with the
 * library-loader block added before its end. */
EFI_STATUS InstallHobListWithLoader(QemuClient *Client) {
  static const EFI_GUID LoaderGuid = LIBRARY_LOADER_HOB_GUID_INIT;
  return InstallHobListWithBlock(Client->SystemTable, &LoaderGuid, (uint64_t)(uintptr_t)&gLoader);
}
