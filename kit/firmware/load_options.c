/* A driver's load options, read from its loaded-image protocol. */
#include "zelsys_fw/load_options.h"

#include "zelsys/uefi_file.h"

/* Reads the load options attached to an image, either raw or as text. The first function fetches a
   pointer and byte count from the image's loaded-image protocol; the second calls it and decodes
   the bytes as little-endian UTF-16, accepting printable ASCII only. The raw pointer still refers
   to the protocol's own data, not to a copy. */
EFI_STATUS zelsys_fw_load_option_data(EFI_BOOT_SERVICES *Boot, EFI_HANDLE ImageHandle,
                                      const void **Data, uint32_t *Size) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  if (Boot == NULL || Data == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Data = NULL;
  *Size = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  const EFI_STATUS Status = Boot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Loaded == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Loaded->LoadOptions != NULL) {
    *Data = Loaded->LoadOptions;
    *Size = Loaded->LoadOptionsSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS zelsys_fw_load_options(EFI_BOOT_SERVICES *Boot, EFI_HANDLE ImageHandle, char *Text,
                                  uint64_t Capacity, uint64_t *Length) {
  if (Length != NULL) {
    *Length = 0;
  }
  if (Boot == NULL || Text == NULL || Capacity == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Text[0] = '\0';
  const void *Data = NULL;
  uint32_t Size = 0;
  const EFI_STATUS Status = zelsys_fw_load_option_data(Boot, ImageHandle, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size % 2 != 0) {
    return EFI_UNSUPPORTED;
  }
  /* Byte by byte: the firmware's copy need not be 2-byte aligned. */
  const uint8_t *Bytes = (const uint8_t *)Data;
  uint64_t Count = 0;
  /* The whole text is checked and counted before any of it is copied, so a refusal leaves Text as
     "". Null Data comes with Size 0, so the loop never touches it. */
  for (; Count < Size / 2; ++Count) {
    const uint16_t C = (uint16_t)(Bytes[2 * Count] | (Bytes[2 * Count + 1] << 8));
    if (C == 0) {
      break;
    }
    if (C < 0x20 || C > 0x7E) {
      return EFI_UNSUPPORTED;
    }
  }
  if (Length != NULL) {
    *Length = Count;
  }
  /* Length already holds the full count, so a caller can retry with Length + 1 bytes. Capacity 8
     takes 7 characters and the NUL. */
  if (Count >= Capacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (uint64_t Index = 0; Index < Count; ++Index) {
    Text[Index] = (char)Bytes[2 * Index];
  }
  Text[Count] = '\0';
  return EFI_SUCCESS;
}
