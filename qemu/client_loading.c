/*
 * The QEMU client's platform side: reading and starting the driver image.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Loading the driver                                                  */
/* ------------------------------------------------------------------ */

static void *gDriverFile;
/* Byte count of the image in gDriverFile. ReadDriverFile sets both, and StartDriverInstance passes
   both to LoadImage. */
static uint64_t gDriverFileSize;

/* Goes from the client's own image handle to the device it was loaded from, then to that device's
   file system, so files come from the volume the client booted from. On success the caller has to
   close Root. */
static EFI_STATUS OpenVolume(QemuClient *Client, EFI_FILE_PROTOCOL **Root) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_STATUS Status =
      Client->BootServices->HandleProtocol(Client->ImageHandle, &LoadedImageGuid, (void **)&Self);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  Status =
      Client->BootServices->HandleProtocol(Self->DeviceHandle, &FileSystemGuid, (void **)&Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volume->OpenVolume(Volume, Root);
}

/* Reads a whole file of the boot volume into pool. */
static EFI_STATUS ReadFile(QemuClient *Client, EFI_FILE_PROTOCOL *Root, const CHAR16 *Path,
                           void **Buffer, uint64_t *BufferSize) {
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  uint64_t Size = 0;
  /* UEFI defines the all-ones position as end of file, so the GetPosition that follows yields the
     file size. */
  Status = File->SetPosition(File, UINT64_MAX);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &Size);
  }
  if (!EFI_ERROR(Status)) {
    /* Back to the start; a read from the end would return no bytes. */
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = Client->BootServices->AllocatePool(EfiBootServicesData, Size, Buffer);
  }
  if (!EFI_ERROR(Status)) {
    *BufferSize = Size;
    /* Read takes the buffer size in and hands the number of bytes read back through the same
       variable. Size keeps the expected count, so a short read shows up as a mismatch. */
    Status = File->Read(File, BufferSize, *Buffer);
    if (!EFI_ERROR(Status) && *BufferSize != Size) {
      Status = EFI_LOAD_ERROR;
    }
  }
  File->Close(File);
  return Status;
}

/* Opens and closes the volume on each call. The buffer comes from boot-services pool and is left
   to the caller on success. */
EFI_STATUS ReadBootFile(QemuClient *Client, const CHAR16 *Path, void **Buffer,
                        uint64_t *BufferSize) {
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenVolume(Client, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadFile(Client, Root, Path, Buffer, BufferSize);
  Root->Close(Root);
  return Status;
}

/* Reads \EFI\BOOT\ZelSys.efi once; notes whether \EFI\BOOT\DEMO.TXT is
 * there (the host script puts it there for --demo). */
EFI_STATUS ReadDriverFile(QemuClient *Client) {
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenVolume(Client, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Marker = NULL;
  /* The open serves only as an existence test: any failure leaves Demo as it was and is not
     reported. */
  if (!EFI_ERROR(Root->Open(Root, &Marker, (const CHAR16 *)u"\\EFI\\BOOT\\DEMO.TXT",
                            EFI_FILE_MODE_READ, 0))) {
    Client->Demo = 1;
    Marker->Close(Marker);
  }
  /* The image stays in the file statics, so several instances can be started from this one read. */
  Status = ReadFile(Client, Root, (const CHAR16 *)u"\\EFI\\BOOT\\ZelSys.efi", &gDriverFile,
                    &gDriverFileSize);
  Root->Close(Root);
  return Status;
}

/* Half-open range test. Subtracting the base avoids computing an end address that could wrap. With
   base 0x1000 and size 0x200, 0x11FF is inside and 0x1200 is not; a size of 0 matches nothing. */
int InsideImage(const DriverInstance *Instance, const void *Address) {
  const uintptr_t Value = (uintptr_t)Address;
  return Value >= Instance->ImageBase && Value - Instance->ImageBase < Instance->ImageSize;
}

/* Needs a successful ReadDriverFile first. The return value covers loading and the image lookup
   only; what the driver's entry point returned goes to Instance->Status. */
EFI_STATUS StartDriverInstance(QemuClient *Client, DriverInstance *Instance) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  EFI_BOOT_SERVICES *Boot = Client->BootServices;
  Instance->Image = NULL;
  Instance->Status = DRIVER_NOT_STARTED;
  Instance->Protocol = NULL;
  Instance->ImageBase = 0;
  Instance->ImageSize = 0;

  EFI_STATUS Status =
      Boot->LoadImage(0, Client->ImageHandle, NULL, gDriverFile, gDriverFileSize, &Instance->Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = Boot->HandleProtocol(Instance->Image, &LoadedImageGuid, (void **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* Taken before the start because the firmware unloads a driver image whose entry point returns
     an error, after which Loaded may no longer be read. */
  Instance->ImageBase = (uintptr_t)Loaded->ImageBase;
  Instance->ImageSize = Loaded->ImageSize;

  Instance->Status = Boot->StartImage(Instance->Image, NULL, NULL);

  /* Every instance installs its own table on a new handle: the new one is
   * the table whose address lies inside this image. */
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer = (EFI_LOCATE_HANDLE_BUFFER)Boot->LocateHandleBuffer;
  uint64_t Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &ZelSysGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS; /* no table at all; the caller checks Protocol */
  }
  /* Earlier instances may still have their tables installed, so each handle is tested against this
     image's address range. */
  for (uint64_t Index = 0; Index < Count; ++Index) {
    void *Interface = NULL;
    if (!EFI_ERROR(Boot->HandleProtocol(Handles[Index], &ZelSysGuid, &Interface)) &&
        InsideImage(Instance, Interface)) {
      Instance->Protocol = (const ZelSysProtocol *)Interface;
    }
  }
  /* LocateHandleBuffer allocates the handle array from pool and leaves freeing it to the caller. */
  Boot->FreePool(Handles);
  return EFI_SUCCESS;
}
