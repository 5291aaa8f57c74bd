/* A driver that checks zelsys_fw_take_virtio_mmio() on the real firmware
 * of QEMU's virt machine: it lists the hardware vendor nodes of the
 * firmware's device paths, finds the virtio entropy transport (device ID
 * 4) among the 32 virtio-mmio transports, takes it and shows the
 * transport's status before and after. Boot it with zelsys-run and a QEMU
 * that has the device (kit/firmware/check/README.md). */
#include <stdint.h>

#include "zelsys/uefi_boot.h"
#include "zelsys_fw/take_device.h"

/* Prints the vendor nodes found in the firmware's device paths, then scans the transport slots for
   the first entropy device and takes it twice. All output goes through Say, which needs gSt set
   first. Hex and Append build each line in a caller's buffer through a moving pointer, and the
   caller adds the NUL. The entry's status reflects only the first take. */
#define TRANSPORTS 0x0A000000u
#define TRANSPORT_STRIDE 0x200u
#define TRANSPORT_COUNT 32u
#define VIRTIO_MAGIC 0x74726976u
#define VIRTIO_ID_ENTROPY 4u

static EFI_SYSTEM_TABLE *gSt;

static void Say(const char *Text) {
  CHAR16 Line[160];
  uint32_t Length = 0;
  /* Stops at 157 characters, leaving room for CR, LF and the NUL in 160. */
  for (const char *At = Text; *At != '\0' && Length < 157; ++At) {
    Line[Length++] = (CHAR16)(uint8_t)*At;
  }
  Line[Length++] = '\r';
  Line[Length++] = '\n';
  Line[Length] = 0;
  (void)gSt->ConOut->OutputString(gSt->ConOut, Line);
}

/* Appends Value as Digits hex digits at *At. */
static void Hex(char **At, uint64_t Value, int Digits) {
  /* Starts at the highest digit: 0x2A with two digits shifts by 4 for '2', then by 0 for 'A'. */
  for (int Digit = Digits - 1; Digit >= 0; --Digit) {
    *(*At)++ = "0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  }
}

/* Checks no capacity, so the caller's buffer must hold the whole line. */
static void Append(char **At, const char *Text) {
  while (*Text != '\0') {
    *(*At)++ = *Text++;
  }
}

/* Volatile makes each call a real register read, which the status before and after the take
   depends on. */
static uint32_t Read32(uint64_t Address) { return *(volatile uint32_t *)(uintptr_t)Address; }

static void ListVendorNodes(EFI_BOOT_SERVICES *Boot) {
  static const EFI_GUID kPath = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  EFI_HANDLE *Handles = 0;
  uint64_t Count = 0;
  if (EFI_ERROR(Boot->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kPath, 0, &Count, &Handles))) {
    Say("no device paths");
    return;
  }
  for (uint64_t Index = 0; Index < Count; ++Index) {
    void *Path = 0;
    if (EFI_ERROR(Boot->HandleProtocol(Handles[Index], &kPath, &Path))) {
      continue;
    }
    const uint8_t *Node = (const uint8_t *)Path;
    /* The cap of 16 nodes bounds the walk if no end node turns up. */
    for (int Nodes = 0; Nodes < 16 && Node[0] != EFI_END_DEVICE_PATH_TYPE; ++Nodes) {
      /* The length is little-endian: bytes 0x1C, 0x00 give 28. */
      const uint32_t Length = Node[2] | ((uint32_t)Node[3] << 8);
      /* A node includes its 4-byte header; a length of 0 would keep the walk on the same node. */
      if (Length < 4) {
        break;
      }
      /* 20 is the 4-byte header plus the 16-byte GUID, so the GUID loop stays inside the node. */
      if (Node[0] == EFI_HARDWARE_DEVICE_PATH && Node[1] == EFI_HW_VENDOR_DP && Length >= 20) {
        char Line[160];
        char *At = Line;
        Append(&At, "vendor node, length ");
        Hex(&At, Length, 2);
        Append(&At, ": GUID bytes ");
        for (uint32_t Byte = 4; Byte < 20; ++Byte) {
          Hex(&At, Node[Byte], 2);
        }
        Append(&At, ", data");
        /* At most 20 data bytes are shown, three characters each, so the longest line is 133
           characters and fits the buffer. */
        for (uint32_t Byte = 20; Byte < Length && Byte < 40; ++Byte) {
          *At++ = ' ';
          Hex(&At, Node[Byte], 2);
        }
        *At = '\0';
        Say(Line);
      }
      Node += Length;
    }
  }
  (void)Boot->FreePool(Handles);
}

EFI_STATUS EFIAPI TakeRngEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI TakeRngEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  gSt = SystemTable;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  ListVendorNodes(Boot);
  for (uint32_t Slot = 0; Slot < TRANSPORT_COUNT; ++Slot) {
    /* Slot 31, the last, gives 0x0A003E00. */
    const uint64_t Base = TRANSPORTS + Slot * TRANSPORT_STRIDE;
    /* The device ID at offset 8 is read only when the magic matches. */
    if (Read32(Base) != VIRTIO_MAGIC || Read32(Base + 8) != VIRTIO_ID_ENTROPY) {
      continue;
    }
    char Line[160];
    char *At = Line;
    Append(&At, "entropy transport at 0x");
    Hex(&At, Base, 8);
    Append(&At, ", status 0x");
    Hex(&At, Read32(Base + 0x70), 2);
    /* excerpt: begin take */
    EFI_HANDLE Handle = 0;
    /* The status at offset 0x70 was read just before, so the line shows what the take changed. */
    const ZelSysFwTakeResult First = zelsys_fw_take_virtio_mmio(Boot, Base, &Handle);
    /* excerpt: end take */
    Append(&At, "; take: ");
    Append(&At, zelsys_fw_take_result_name(First));
    Append(&At, ", status then 0x");
    Hex(&At, Read32(Base + 0x70), 2);
    Append(&At, "; again: ");
    /* The second result is only printed; it shows what the call answers once the first has run. */
    Append(&At, zelsys_fw_take_result_name(zelsys_fw_take_virtio_mmio(Boot, Base, 0)));
    *At = '\0';
    Say(Line);
    /* Finding the device unowned also ends in EFI_DEVICE_ERROR, because then no take was
       exercised. */
    return First == ZELSYS_FW_TAKEN ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  Say("no entropy transport");
  return EFI_NOT_FOUND;
}
