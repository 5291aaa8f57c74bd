/*
 * What a platform provides to ZelSys.efi, besides the UEFI boot services:
 * the hand-off-block list (a configuration table) with the library
 * loader's entry, the serial port the loader hands out for the driver's
 * debug console, and the shared-memory protocol that holds the shared
 * context area (item 404). A platform that hosts ZelSys, such as the QEMU
 * client of this project, implements these; drivers that only use ZelSys
 * never need them.
 *
 * Written from the published layouts where there are some; every offset is
 * pinned by a static assertion below. Usable from C11 and C++.
 */
#ifndef ZELSYS_PLATFORM_INTERFACES_H_
#define ZELSYS_PLATFORM_INTERFACES_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/uefi_boot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Hand-off blocks (PI) ---- */

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct EFI_HOB_GENERIC_HEADER {
  uint16_t HobType;
  uint16_t HobLength;
  uint32_t Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  /* data follows */
} EFI_HOB_GUID_TYPE;

/* {7739F24C-93D7-11D4-9A3A-0090273FC14D} */
#define HOB_LIST_GUID_INIT                                                            \
  {                                                                                   \
    0x7739F24Cu, 0x93D7u, 0x11D4u, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }

/* ---- Platform interfaces the driver relies on ---- */

/* Library loader, found through a GUID extension hand-off block. */
/* {BEDAEABC-5E70-4D66-9733-213D072B9D04} */
#define LIBRARY_LOADER_HOB_GUID_INIT                                                  \
  {                                                                                   \
    0xBEDAEABCu, 0x5E70u, 0x4D66u, { 0x97, 0x33, 0x21, 0x3D, 0x07, 0x2B, 0x9D, 0x04 } \
  }

typedef EFI_STATUS(EFIAPI *LOOKUP_LIBRARY)(const char *Name, uint32_t Flags, void **Interface);

typedef struct LibraryLoader {
  uint64_t Word0;
  uint64_t Word1;
  LOOKUP_LIBRARY LookupLibrary; /* byte 16 */
} LibraryLoader;

typedef uint64_t(EFIAPI *SERIAL_WRITE)(const uint8_t *Buffer, uint64_t Length);
typedef uint64_t(EFIAPI *SERIAL_FLUSH)(void);
typedef uint64_t(EFIAPI *SERIAL_CONTROL)(uint32_t Arg1, uint32_t Arg2);

typedef struct SerialPortInterface {
  uint64_t Word0;
  uint64_t Word1;
  SERIAL_WRITE SerialWrite; /* byte 16 */
  uint64_t Word3;
  uint64_t Word4;
  SERIAL_FLUSH SerialFlush;     /* byte 40 */
  SERIAL_CONTROL SerialControl; /* byte 48 */
} SerialPortInterface;

/* Shared-memory protocol. */
/* {F4E5C7D0-D239-47CB-AACD-7F66EF763238} */
#define SHARED_MEMORY_PROTOCOL_GUID_INIT                                              \
  {                                                                                   \
    0xF4E5C7D0u, 0xD239u, 0x47CBu, { 0xAA, 0xCD, 0x7F, 0x66, 0xEF, 0x76, 0x32, 0x38 } \
  }

typedef EFI_STATUS(EFIAPI *SHARED_MEMORY_ALLOC_ITEM)(uint32_t Item, uint32_t Size, void **Address);

typedef struct SharedMemoryProtocol {
  uint64_t Word0;
  SHARED_MEMORY_ALLOC_ITEM AllocItem; /* byte 8 */
} SharedMemoryProtocol;

UEFI_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "hand-off block header");
UEFI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID hand-off block header");
UEFI_STATIC_ASSERT(offsetof(LibraryLoader, LookupLibrary) == 16, "LookupLibrary");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialWrite) == 16, "SerialWrite");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialFlush) == 40, "SerialFlush");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialControl) == 48, "SerialControl");
UEFI_STATIC_ASSERT(offsetof(SharedMemoryProtocol, AllocItem) == 8, "AllocItem");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_PLATFORM_INTERFACES_H_ */
