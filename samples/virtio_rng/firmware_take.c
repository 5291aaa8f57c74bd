/* Taking a virtio-mmio transport from the firmware (firmware_take.h). */
#include "firmware_take.h"

/* The device path protocol and its nodes: a type, a subtype and the
 * node's whole length, little-endian; the path ends with type 0x7F. */
static const EFI_GUID kDevicePathGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
#define NODE_HARDWARE 0x01u
#define NODE_VENDOR 0x04u
#define NODE_END 0x7Fu
/* A vendor node for a transport: header, GUID, the 64-bit base. */
#define NODE_TRANSPORT_LENGTH (4u + 16u + 8u)
/* Nodes looked at in one path before it is taken as malformed. */
#define NODE_LIMIT 64u

/* The boot services' DisconnectController. */
typedef EFI_STATUS(EFIAPI *TakeDisconnectFn)(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                             EFI_HANDLE Child);

static int PathNamesBase(const uint8_t *Node, uint64_t Base) {
  for (uint32_t Count = 0; Node != NULL && Count < NODE_LIMIT; ++Count) {
    const uint16_t Length = (uint16_t)(Node[2] | (Node[3] << 8));
    if (Node[0] == NODE_END || Length < 4u) {
      return 0;
    }
    if (Node[0] == NODE_HARDWARE && Node[1] == NODE_VENDOR && Length == NODE_TRANSPORT_LENGTH) {
      uint64_t Value = 0;
      for (uint32_t Byte = 0; Byte < 8u; ++Byte) {
        Value |= (uint64_t)Node[20u + Byte] << (8u * Byte);
      }
      if (Value == Base) {
        return 1;
      }
    }
    Node += Length;
  }
  return 0;
}

/* excerpt: begin firmware-take */
FirmwareTakeResult FirmwareTakeVirtioMmio(EFI_BOOT_SERVICES *Boot, uint64_t Base) {
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  if (Boot == NULL || Boot->LocateHandleBuffer == NULL || Boot->HandleProtocol == NULL ||
      EFI_ERROR(Boot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kDevicePathGuid, NULL, &Count,
                                         &Handles))) {
    return FIRMWARE_TAKE_NOT_OWNED; /* no handle carries a device path */
  }
  FirmwareTakeResult Result = FIRMWARE_TAKE_NOT_OWNED;
  for (uint64_t Index = 0; Index < Count && Result == FIRMWARE_TAKE_NOT_OWNED; ++Index) {
    void *Path = NULL;
    if (EFI_ERROR(Boot->HandleProtocol(Handles[Index], &kDevicePathGuid, &Path)) ||
        !PathNamesBase((const uint8_t *)Path, Base)) {
      continue;
    }
    const TakeDisconnectFn Disconnect = (TakeDisconnectFn)Boot->DisconnectController;
    Result = Disconnect != NULL && !EFI_ERROR(Disconnect(Handles[Index], NULL, NULL))
                 ? FIRMWARE_TAKE_TAKEN
                 : FIRMWARE_TAKE_REFUSED;
  }
  Boot->FreePool(Handles);
  return Result;
}
/* excerpt: end firmware-take */
