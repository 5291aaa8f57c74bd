/* Publishing a protocol on a handle of the driver's own
 * (zelsys_fw/publish.h). */
#include "zelsys_fw/publish.h"

/* The register window's memory type in the node (EfiMemoryMappedIO). */
#define MMIO_MEMORY_TYPE 11u

/* Installs a protocol and a device path together on a new handle, offers that handle to drivers,
   and later removes both. The publication structure carries the state between the calls:
   publishing fills it, connecting and withdrawing read it, and a non-null Handle marks it as
   published. It must therefore start with a null Handle, and must stay at the same address while
   published, because the installed device path lies inside it. */
static const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;

void zelsys_fw_mmio_path(ZelSysFwMmioPath *Path, uint64_t Base, uint64_t Size) {
  Path->Window.Header.Type = EFI_HARDWARE_DEVICE_PATH;
  Path->Window.Header.SubType = EFI_HW_MEMMAP_DP;
  Path->Window.Header.Length[0] = (uint8_t)sizeof(EFI_MEMMAP_DEVICE_PATH);
  Path->Window.Header.Length[1] = 0;
  Path->Window.MemoryType = MMIO_MEMORY_TYPE;
  Path->Window.StartingAddress = Base;
  /* The end address is inclusive: base 0x0A003E00 with size 0x200 ends at 0x0A003FFF. Size 0 is
     kept from giving an end below the base. */
  Path->Window.EndingAddress = Base + (Size == 0 ? 0 : Size - 1);
  Path->End.Type = EFI_END_DEVICE_PATH_TYPE;
  Path->End.SubType = EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path->End.Length[0] = (uint8_t)sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Path->End.Length[1] = 0;
}

/* Looks at the first node only, and compares its start address alone; the end address and memory
   type do not count. */
int zelsys_fw_path_names_window(const EFI_DEVICE_PATH_PROTOCOL *Path, uint64_t Base) {
  if (Path == NULL || Path->Type != EFI_HARDWARE_DEVICE_PATH || Path->SubType != EFI_HW_MEMMAP_DP ||
      ((uint32_t)Path->Length[0] | ((uint32_t)Path->Length[1] << 8)) !=
          sizeof(EFI_MEMMAP_DEVICE_PATH)) {
    return 0;
  }
  /* The node need not be aligned: read the address byte by byte. */
  const uint8_t *Bytes = (const uint8_t *)Path + offsetof(EFI_MEMMAP_DEVICE_PATH, StartingAddress);
  uint64_t Start = 0;
  for (uint32_t Index = 0; Index < 8; ++Index) {
    Start |= (uint64_t)Bytes[Index] << (8 * Index);
  }
  return Start == Base;
}

EFI_STATUS zelsys_fw_publish(ZelSysFwPublication *Publication, EFI_BOOT_SERVICES *Boot,
                             const EFI_GUID *Guid, void *Interface, uint64_t Base, uint64_t Size) {
  if (Publication == NULL || Boot == NULL || Guid == NULL || Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Publication->Handle != NULL) {
    return EFI_ALREADY_STARTED;
  }
  zelsys_fw_mmio_path(&Publication->Path, Base, Size);
  /* A null handle asks the firmware to create a new one. */
  EFI_HANDLE Handle = NULL;
  const EFI_STATUS Status = Boot->InstallMultipleProtocolInterfaces(
      &Handle, Guid, Interface, &kDevicePathGuid, &Publication->Path, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* Recorded only after the install succeeds, so a failed attempt leaves Handle null and can be
     repeated. Guid and Interface are kept as pointers and must stay valid until withdrawal. */
  Publication->Boot = Boot;
  Publication->Handle = Handle;
  Publication->Guid = Guid;
  Publication->Interface = Interface;
  return EFI_SUCCESS;
}

EFI_STATUS zelsys_fw_connect(const ZelSysFwPublication *Publication) {
  if (Publication == NULL || Publication->Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* The final 1 asks for a recursive connect, so handles that the drivers create are connected
     too. */
  return Publication->Boot->ConnectController(Publication->Handle, NULL, NULL, 1);
}

/* Openings of Guid on Handle by a driver or exclusive; -1 when the
 * firmware cannot say. */
static int64_t Holders(EFI_BOOT_SERVICES *Boot, EFI_HANDLE Handle, const EFI_GUID *Guid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  uint64_t Count = 0;
  const EFI_STATUS Status = Boot->OpenProtocolInformation(Handle, Guid, &Entries, &Count);
  if (Status == EFI_NOT_FOUND) {
    return 0;
  }
  if (EFI_ERROR(Status)) {
    return -1;
  }
  int64_t Held = 0;
  for (uint64_t Index = 0; Index < Count; ++Index) {
    if ((Entries[Index].Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) !=
        0) {
      ++Held;
    }
  }
  if (Entries != NULL) {
    (void)Boot->FreePool(Entries);
  }
  return Held;
}

EFI_STATUS zelsys_fw_withdraw(ZelSysFwPublication *Publication) {
  if (Publication == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Publication->Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES *Boot = Publication->Boot;
  EFI_HANDLE Handle = Publication->Handle;
  /* The drivers above stop first: a file system flushes and lets go. */
  (void)Boot->DisconnectController(Handle, NULL, NULL);
  /* The result of the disconnect is dropped; the openings that remain decide whether removal may
     go on. */
  const int64_t Held = Holders(Boot, Handle, Publication->Guid);
  const int64_t PathHeld = Holders(Boot, Handle, &kDevicePathGuid);
  if (Held < 0 || PathHeld < 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Held + PathHeld != 0) {
    return EFI_ACCESS_DENIED;
  }
  const EFI_STATUS Status =
      Boot->UninstallMultipleProtocolInterfaces(Handle, Publication->Guid, Publication->Interface,
                                                &kDevicePathGuid, &Publication->Path, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* Cleared only once the uninstall has succeeded, so a refused withdrawal can be tried again and
     a repeated one returns success early. */
  Publication->Handle = NULL;
  return EFI_SUCCESS;
}
