/*
 * The UEFI and PI types and table layouts that ZelSys and its QEMU client
 * touch, written from the published table layouts. Usable from C11 and C++.
 */
#ifndef ZELSYS_PLATFORM_UEFI_H_
#define ZELSYS_PLATFORM_UEFI_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UEFI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define UEFI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifndef EFIAPI
#define EFIAPI
#endif

typedef uint64_t EFI_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef uint16_t CHAR16;
typedef uint64_t EFI_PHYSICAL_ADDRESS;

typedef struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} EFI_GUID;

#define EFI_ERROR_BIT 0x8000000000000000ull
#define EFI_ERROR(s) (((uint64_t)(s)&EFI_ERROR_BIT) != 0)
#define EFI_ENCODE_ERROR(n) (EFI_ERROR_BIT | (uint64_t)(n))

#define EFI_SUCCESS 0ull
#define EFI_LOAD_ERROR EFI_ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE EFI_ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL EFI_ENCODE_ERROR(5)
#define EFI_NOT_READY EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR EFI_ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED EFI_ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES EFI_ENCODE_ERROR(9)
#define EFI_NOT_FOUND EFI_ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED EFI_ENCODE_ERROR(15)
#define EFI_ALREADY_STARTED EFI_ENCODE_ERROR(20)

typedef enum EFI_MEMORY_TYPE {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory
} EFI_MEMORY_TYPE;

typedef enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

typedef enum EFI_RESET_TYPE {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

typedef struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
} EFI_TABLE_HEADER;

/* Simple text output: only the entries used here are typed. */
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  void *Reset;
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  void *TestString;
  void *QueryMode;
  void *SetMode;
  void *SetAttribute;
  void *ClearScreen;
  void *SetCursorPosition;
  void *EnableCursor;
  void *Mode;
};

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, uint64_t Size,
                                              void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                void **Interface);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, void *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(uint8_t BootPolicy, EFI_HANDLE ParentImageHandle,
                                           void *DevicePath, void *SourceBuffer,
                                           uint64_t SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, uint64_t *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(uint64_t Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(uint64_t Timeout, uint64_t WatchdogCode,
                                                   uint64_t DataSize, CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
                                                void **Interface);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);

typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL;
  void *RestoreTPL;
  void *AllocatePages;
  void *FreePages;
  void *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  void *CreateEvent;
  void *SetTimer;
  void *WaitForEvent;
  void *SignalEvent;
  void *CloseEvent;
  void *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  void *ReinstallProtocolInterface;
  void *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  void *Reserved;
  void *RegisterProtocolNotify;
  void *LocateHandle;
  void *LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  void *Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  void *ExitBootServices;
  void *GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  void *ConnectController;
  void *DisconnectController;
  void *OpenProtocol;
  void *CloseProtocol;
  void *OpenProtocolInformation;
  void *ProtocolsPerHandle;
  void *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  void *UninstallMultipleProtocolInterfaces;
  void *CalculateCrc32;
  void *CopyMem;
  void *SetMem;
  void *CreateEventEx;
} EFI_BOOT_SERVICES;

typedef void(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       uint64_t DataSize, void *ResetData);

typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *GetTime;
  void *SetTime;
  void *GetWakeupTime;
  void *SetWakeupTime;
  void *SetVirtualAddressMap;
  void *ConvertPointer;
  void *GetVariable;
  void *GetNextVariableName;
  void *SetVariable;
  void *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  /* Byte 0x70: status-code reporting in tables older than revision 2.0. */
  void *UpdateCapsule;
  void *QueryCapsuleCapabilities;
  void *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

typedef struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void *VendorTable;
} EFI_CONFIGURATION_TABLE;

typedef struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  uint64_t NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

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

/* PI status-code runtime protocol. */
/* {D2B2B828-0826-48A7-B3DF-983C006024F0} */
#define STATUS_CODE_PROTOCOL_GUID_INIT                                                \
  {                                                                                   \
    0xD2B2B828u, 0x0826u, 0x48A7u, { 0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0 } \
  }

typedef EFI_STATUS(EFIAPI *REPORT_STATUS_CODE)(uint32_t Type, uint32_t Value, uint32_t Instance,
                                               const EFI_GUID *CallerId, const void *Data);

typedef struct StatusCodeProtocol {
  REPORT_STATUS_CODE ReportStatusCode;
} StatusCodeProtocol;

UEFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID");
UEFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "AllocatePool");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128,
                   "InstallProtocolInterface");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152, "HandleProtocol");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192,
                   "InstallConfigurationTable");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "Stall");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol");
UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328,
                   "InstallMultipleProtocolInterfaces");
UEFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem");
UEFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 0x70, "word at 0x70");
UEFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE");
UEFI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID hand-off block header");
UEFI_STATIC_ASSERT(offsetof(LibraryLoader, LookupLibrary) == 16, "LookupLibrary");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialWrite) == 16, "SerialWrite");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialFlush) == 40, "SerialFlush");
UEFI_STATIC_ASSERT(offsetof(SerialPortInterface, SerialControl) == 48, "SerialControl");
UEFI_STATIC_ASSERT(offsetof(SharedMemoryProtocol, AllocItem) == 8, "AllocItem");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_PLATFORM_UEFI_H_ */
