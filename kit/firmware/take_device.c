/* Taking a device from the firmware's drivers (zelsys_fw/take_device.h). */
#include "zelsys_fw/take_device.h"

/* A device path longer than this is not walked further. */
#define MAX_PATH_BYTES 4096u
/* The vendor node: header, GUID, then the base address. */
#define VENDOR_NODE_BASE_OFFSET 20u
#define VENDOR_NODE_MIN_LENGTH 28u

static const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;

static int SameBytes(const void *A, const void *B, uint32_t Length) {
  const uint8_t *X = (const uint8_t *)A;
  const uint8_t *Y = (const uint8_t *)B;
  for (uint32_t Index = 0; Index < Length; ++Index) {
    if (X[Index] != Y[Index]) {
      return 0;
    }
  }
  return 1;
}

/* 1 when Path holds the vendor node of Guid carrying Base. */
static int PathNames(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Guid, uint64_t Base) {
  const uint8_t *Bytes = (const uint8_t *)Path;
  uint32_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= MAX_PATH_BYTES) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Offset);
    const uint32_t Length = (uint32_t)Node->Length[0] | ((uint32_t)Node->Length[1] << 8);
    if (Node->Type == EFI_END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        Offset + Length > MAX_PATH_BYTES) {
      return 0;
    }
    if (Node->Type == EFI_HARDWARE_DEVICE_PATH && Node->SubType == EFI_HW_VENDOR_DP &&
        Length >= VENDOR_NODE_MIN_LENGTH && SameBytes(Bytes + Offset + 4, Guid, sizeof *Guid)) {
      uint64_t Value = 0;
      for (uint32_t Index = 0; Index < 8; ++Index) {
        Value |= (uint64_t)Bytes[Offset + VENDOR_NODE_BASE_OFFSET + Index] << (8 * Index);
      }
      if (Value == Base) {
        return 1;
      }
    }
    Offset += Length;
  }
  return 0;
}

/* Openings BY_DRIVER of any protocol on Handle; -1 when the firmware
 * cannot say (out of pool). */
static int64_t DriverOpenings(EFI_BOOT_SERVICES *Boot, EFI_HANDLE Handle) {
  EFI_GUID **Guids = NULL;
  uint64_t GuidCount = 0;
  if (EFI_ERROR(Boot->ProtocolsPerHandle(Handle, &Guids, &GuidCount))) {
    return -1;
  }
  int64_t Held = 0;
  for (uint64_t Index = 0; Index < GuidCount && Held >= 0; ++Index) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    uint64_t EntryCount = 0;
    const EFI_STATUS Status =
        Boot->OpenProtocolInformation(Handle, Guids[Index], &Entries, &EntryCount);
    if (Status == EFI_NOT_FOUND) {
      continue;  // gone meanwhile
    }
    if (EFI_ERROR(Status)) {
      Held = -1;
      break;
    }
    for (uint64_t Entry = 0; Entry < EntryCount; ++Entry) {
      if ((Entries[Entry].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        ++Held;
      }
    }
    (void)Boot->FreePool(Entries);
  }
  (void)Boot->FreePool(Guids);
  return Held;
}

ZelSysFwTakeResult zelsys_fw_take_device(EFI_BOOT_SERVICES *Boot, const EFI_GUID *VendorGuid,
                                         uint64_t RegisterBase, EFI_HANDLE *HandleOut) {
  if (HandleOut != NULL) {
    *HandleOut = NULL;
  }
  if (Boot == NULL || VendorGuid == NULL) {
    return ZELSYS_FW_ERROR;
  }
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  const EFI_STATUS Status =
      Boot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kDevicePathGuid, NULL, &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    return ZELSYS_FW_NOT_OWNED;
  }
  if (EFI_ERROR(Status)) {
    return ZELSYS_FW_ERROR;
  }
  EFI_HANDLE Device = NULL;
  for (uint64_t Index = 0; Index < Count && Device == NULL; ++Index) {
    void *Path = NULL;
    if (!EFI_ERROR(Boot->HandleProtocol(Handles[Index], &kDevicePathGuid, &Path)) && Path != NULL &&
        PathNames((const EFI_DEVICE_PATH_PROTOCOL *)Path, VendorGuid, RegisterBase)) {
      Device = Handles[Index];
    }
  }
  (void)Boot->FreePool(Handles);
  if (Device == NULL) {
    return ZELSYS_FW_NOT_OWNED;
  }
  if (HandleOut != NULL) {
    *HandleOut = Device;
  }
  const int64_t Before = DriverOpenings(Boot, Device);
  if (Before < 0) {
    return ZELSYS_FW_ERROR;
  }
  if (Before == 0) {
    return ZELSYS_FW_NOT_OWNED;
  }
  /* Whatever DisconnectController answers, the openings left say whether
   * every driver let go. From here on the drivers may have stopped: an
   * error would hide that, so when the openings cannot be counted (the
   * firmware out of pool) the firmware's own answer decides. */
  const EFI_STATUS Disconnected = Boot->DisconnectController(Device, NULL, NULL);
  const int64_t After = DriverOpenings(Boot, Device);
  if (After < 0) {
    return EFI_ERROR(Disconnected) ? ZELSYS_FW_REFUSED : ZELSYS_FW_TAKEN;
  }
  return After == 0 ? ZELSYS_FW_TAKEN : ZELSYS_FW_REFUSED;
}

ZelSysFwTakeResult zelsys_fw_take_virtio_mmio(EFI_BOOT_SERVICES *Boot, uint64_t RegisterBase,
                                              EFI_HANDLE *HandleOut) {
  static const EFI_GUID kVirtioMmio = ZELSYS_FW_VIRTIO_MMIO_GUID_INIT;
  return zelsys_fw_take_device(Boot, &kVirtioMmio, RegisterBase, HandleOut);
}

const char *zelsys_fw_take_result_name(ZelSysFwTakeResult Result) {
  switch (Result) {
    case ZELSYS_FW_NOT_OWNED:
      return "not owned";
    case ZELSYS_FW_TAKEN:
      return "taken";
    case ZELSYS_FW_REFUSED:
      return "refused";
    case ZELSYS_FW_ERROR:
      return "error";
  }
  return "error";
}
