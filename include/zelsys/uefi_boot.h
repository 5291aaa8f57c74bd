/*
 * The UEFI boot-time declarations that a separately built driver needs to
 * find ZelSys and wait for it: status values, the system table, and the
 * boot-services table with the entries such a driver calls typed (pool,
 * events, protocol installation, protocol-install notification, protocol
 * lookup). Entries a driver of this kind does not call stay untyped
 * pointers; they only hold their place in the table.
 *
 * Written from the published table layouts; every offset is pinned by a
 * static assertion below. Usable from C11 and C++. ZelSys's own sources
 * use a private set of declarations with the same layouts: a translation
 * unit includes one of the two, never both.
 */
#ifndef ZELSYS_UEFI_BOOT_H_
#define ZELSYS_UEFI_BOOT_H_

#ifdef ZELSYS_PLATFORM_UEFI_H_
#error "zelsys/uefi_boot.h and the driver's private platform/uefi.h declare the same names"
#endif

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UEFI_BOOT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define UEFI_BOOT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* UEFI calls follow the platform's standard calling convention, which on
 * AArch64 is the procedure-call standard. */
#ifndef EFIAPI
#define EFIAPI
#endif

/* ------------------------------------------------------------------ */
/* Basic types and status values                                       */
/* ------------------------------------------------------------------ */

typedef uint64_t EFI_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef uint64_t EFI_TPL;
typedef uint16_t CHAR16;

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
#define EFI_NOT_READY EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR EFI_ENCODE_ERROR(7)
#define EFI_OUT_OF_RESOURCES EFI_ENCODE_ERROR(9)
#define EFI_NOT_FOUND EFI_ENCODE_ERROR(14)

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

/* Event types and task priority levels used with CreateEvent. */
#define EVT_NOTIFY_SIGNAL 0x00000200u
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u /* signalled once, as boot services end */
#define TPL_APPLICATION 4u
#define TPL_CALLBACK 8u
#define TPL_NOTIFY 16u

typedef struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
} EFI_TABLE_HEADER;

/* ------------------------------------------------------------------ */
/* Boot services                                                       */
/* ------------------------------------------------------------------ */

typedef void(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, void *Context);

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, uint64_t Size,
                                              void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
/* NotifyFunction runs at NotifyTpl each time the event is signalled. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(uint32_t Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                             EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                void **Interface);
/* Signals Event whenever an interface of Protocol is installed; *Registration
 * is the key that LocateProtocol takes to hand out those interfaces in
 * turn. */
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         void **Registration);
/* With Registration null: the first installed interface of Protocol. With a
 * key from RegisterProtocolNotify: the next interface installed since the
 * last call with that key, or EFI_NOT_FOUND. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
                                                void **Interface);

typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL;
  void *RestoreTPL;
  void *AllocatePages;
  void *FreePages;
  void *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  void *SetTimer;
  void *WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  void *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  void *ReinstallProtocolInterface;
  void *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  void *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  void *LocateHandle;
  void *LocateDevicePath;
  void *InstallConfigurationTable;
  void *LoadImage;
  void *StartImage;
  void *Exit;
  void *UnloadImage;
  void *ExitBootServices;
  void *GetNextMonotonicCount;
  void *Stall;
  void *SetWatchdogTimer;
  void *ConnectController;
  void *DisconnectController;
  void *OpenProtocol;
  void *CloseProtocol;
  void *OpenProtocolInformation;
  void *ProtocolsPerHandle;
  void *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void *InstallMultipleProtocolInterfaces;
  void *UninstallMultipleProtocolInterfaces;
  void *CalculateCrc32;
  void *CopyMem;
  void *SetMem;
  void *CreateEventEx;
} EFI_BOOT_SERVICES;

/* ------------------------------------------------------------------ */
/* System table                                                        */
/* ------------------------------------------------------------------ */

typedef struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  void *ConOut;
  EFI_HANDLE StandardErrorHandle;
  void *StdErr;
  void *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  uint64_t NumberOfTableEntries;
  void *ConfigurationTable;
} EFI_SYSTEM_TABLE;

/* Entry point of a driver or application image. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

/* ------------------------------------------------------------------ */
/* Layout pins                                                         */
/* ------------------------------------------------------------------ */

UEFI_BOOT_STATIC_ASSERT(sizeof(void *) == 8, "64-bit pointers");
UEFI_BOOT_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID");
UEFI_BOOT_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
UEFI_BOOT_STATIC_ASSERT(sizeof(EFI_MEMORY_TYPE) == 4, "enum arguments are 32-bit");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "FirmwareRevision");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
                        "ConfigurationTable");
UEFI_BOOT_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "AllocatePool");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, FreePool) == 72, "FreePool");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80, "CreateEvent");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104, "SignalEvent");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112, "CloseEvent");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128,
                        "InstallProtocolInterface");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152, "HandleProtocol");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168,
                        "RegisterProtocolNotify");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "Stall");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312,
                        "LocateHandleBuffer");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol");
UEFI_BOOT_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368, "CreateEventEx");
UEFI_BOOT_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES size");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_UEFI_BOOT_H_ */
