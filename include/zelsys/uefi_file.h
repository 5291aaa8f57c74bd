/*
 * The loaded-image, simple-file-system and file protocols: what an image
 * needs to find the volume it was loaded from and read a file there, or to
 * read its own load options. Written from the published table layouts;
 * usable from C11 and C++.
 */
#ifndef ZELSYS_UEFI_FILE_H_
#define ZELSYS_UEFI_FILE_H_

#include <stdint.h>

#include "zelsys/uefi_boot.h"

/* {5B1B31A1-9562-11D2-8E3F-00A0C969723B} */
#define EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT                                           \
  {                                                                                   \
    0x5B1B31A1u, 0x9562u, 0x11D2u, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

/* {964E5B22-6459-11D2-8E39-00A0C969723B} */
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT                                     \
  {                                                                                   \
    0x964E5B22u, 0x6459u, 0x11D2u, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

/* Lets an image go from its own handle to the bytes of a file through firmware tables.
   DeviceHandle of the loaded image leads to the volume's file-system protocol, whose OpenVolume
   yields a root file object; Open on that yields further ones. Each object obtained this way needs
   its own Close. Member order is the binary contract, so nothing may be moved or dropped. */
typedef struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  void *FilePath;
  void *Reserved;
  uint32_t LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  uint64_t ImageSize;
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  void *Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

typedef struct EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
   uint64_t OpenMode, uint64_t Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  /* Left untyped, but it must stay: it keeps Read at offset 32. */
  void *Delete;
  /* *BufferSize carries the capacity in and the byte count out, so set it again before each call;
     success with 0 means end of file. */
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, uint64_t *BufferSize, void *Buffer);
  void *Write;
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, uint64_t *Position);
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, uint64_t Position);
};

#define EFI_FILE_MODE_READ 0x0000000000000001ull

typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle");
/* The 4-byte LoadOptionsSize at 48 is padded to 56 for LoadOptions, which puts ImageBase at 64. */
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "Unload");
/* Seven 8-byte members precede it, so this also catches a lost placeholder. */
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, "SetPosition");

#endif /* ZELSYS_UEFI_FILE_H_ */
