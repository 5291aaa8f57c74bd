/*
 * Wraps the boot-services pool, turning every status except EFI_SUCCESS, warnings included, into
 * RES_FAIL without printing.
 */
#include "services/pool.h"

#include "platform/uefi_lib.h"

ZelSysResult ZelSysAlloc(uint32_t Size, void **BlockOut) {
  const EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, BlockOut);
  return Status == EFI_SUCCESS ? RES_OK : RES_FAIL;
}

ZelSysResult ZelSysFree(void *Block) {
  const EFI_STATUS Status = gBS->FreePool(Block);
  return Status == EFI_SUCCESS ? RES_OK : RES_FAIL;
}
