/*
 * The QEMU client's platform side: the shared-memory protocol and its item.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Shared-memory protocol                                              */
/* ------------------------------------------------------------------ */

static const EFI_GUID gSharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
static uint8_t *gItem404;
static int gAllocItemCalls;
static uint32_t gLastItem;
static uint32_t gLastSize;
static EFI_HANDLE gSharedMemoryHandle;

static EFI_STATUS EFIAPI SharedMemoryAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  ++gAllocItemCalls;
  gLastItem = Item;
  gLastSize = Size;
  if (Item != SHARED_AREA_ITEM_ID || Size > SHARED_AREA_ITEM_SIZE || gItem404 == NULL) {
    return EFI_NOT_FOUND;
  }
  *Address = gItem404;
  return EFI_SUCCESS;
}

static SharedMemoryProtocol gSharedMemory = {0, SharedMemoryAllocItem};

/* The item lives for the whole run, so every instance of the driver sees the
 * same memory with its content, as later boot stages would. */
EFI_STATUS SharedMemoryCreateItem(QemuClient *Client) {
  uint8_t *Block = NULL;
  const EFI_STATUS Status = Client->BootServices->AllocatePool(
      EfiBootServicesData, SHARED_AREA_ITEM_SIZE + 2 * SHARED_AREA_ALIGNMENT, (void **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  uintptr_t Address =
      ((uintptr_t)Block + SHARED_AREA_ALIGNMENT - 1) & ~(uintptr_t)(SHARED_AREA_ALIGNMENT - 1);
  gItem404 = (uint8_t *)(Address + 8);
  /* Memory as a fresh item might hold it: garbage, lock word free. */
  for (uint32_t Index = 0; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    gItem404[Index] = 0xA5;
  }
  for (uint32_t Index = 0; Index < 4; ++Index) {
    gItem404[SHARED_AREA_ALIGNMENT - 8 + 16 + Index] = 0;
  }
  Client->SharedItem = gItem404;
  return EFI_SUCCESS;
}

EFI_STATUS SharedMemoryInstall(QemuClient *Client) {
  gSharedMemoryHandle = NULL;
  return Client->BootServices->InstallProtocolInterface(&gSharedMemoryHandle, &gSharedMemoryGuid,
                                                        EFI_NATIVE_INTERFACE, &gSharedMemory);
}

EFI_STATUS SharedMemoryUninstall(QemuClient *Client) {
  EFI_UNINSTALL_PROTOCOL_INTERFACE Uninstall =
      (EFI_UNINSTALL_PROTOCOL_INTERFACE)Client->BootServices->UninstallProtocolInterface;
  return Uninstall(gSharedMemoryHandle, &gSharedMemoryGuid, &gSharedMemory);
}

int SharedMemoryAllocItemCalls(void) { return gAllocItemCalls; }
uint32_t SharedMemoryLastItem(void) { return gLastItem; }
uint32_t SharedMemoryLastSize(void) { return gLastSize; }
