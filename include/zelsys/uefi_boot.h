/*
 * The UEFI declarations of ZelSys, its clients and its device drivers: one
 * set, shared by every image of this project (ZelSys's own platform layer
 * builds on it). Status values, the system table, the boot-services and
 * runtime-services tables with every entry a boot-service driver may call
 * typed, the records those entries take (time, device-path node, open-
 * protocol information, driver binding), the configuration table and the
 * text console. Only the capsule entries of the runtime table stay untyped
 * pointers: no boot-service driver calls them, and the word at 0x70 had
 * another meaning in old tables.
 *
 * Written from the published table layouts; every offset is pinned by a
 * static assertion below. Usable from C11 and C++.
 */
#ifndef ZELSYS_UEFI_BOOT_H_
#define ZELSYS_UEFI_BOOT_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UEFI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define UEFI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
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
#define EFI_TIMEOUT EFI_ENCODE_ERROR(18)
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

/* AllocatePages: anywhere, below *Memory, or at *Memory. */
typedef enum EFI_ALLOCATE_TYPE {
  EfiAllocateAnyPages,
  EfiAllocateMaxAddress,
  EfiAllocateAddress
} EFI_ALLOCATE_TYPE;

#define EFI_PAGE_SIZE 4096u

/* SetTimer: stop the timer, signal every TriggerTime, signal once after
 * TriggerTime (in units of 100 ns). */
typedef enum EFI_TIMER_DELAY { EfiTimerCancel, EfiTimerPeriodic, EfiTimerRelative } EFI_TIMER_DELAY;

typedef enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

typedef enum EFI_RESET_TYPE {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

/* Event types and task priority levels used with CreateEvent. */
#define EVT_TIMER 0x80000000u
#define EVT_NOTIFY_WAIT 0x00000100u   /* notify runs when CheckEvent/WaitForEvent asks */
#define EVT_NOTIFY_SIGNAL 0x00000200u /* notify runs when the event is signalled */
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u /* signalled once, as boot services end */
#define TPL_APPLICATION 4u
#define TPL_CALLBACK 8u
#define TPL_NOTIFY 16u
#define TPL_HIGH_LEVEL 31u

/* LocateHandle's and LocateHandleBuffer's search types: every handle, the
 * handles of the installations a RegisterProtocolNotify key saw, the
 * handles that carry a protocol. */
#define EFI_LOCATE_ALL_HANDLES 0
#define EFI_LOCATE_BY_REGISTER_NOTIFY 1
#define EFI_LOCATE_BY_PROTOCOL 2

/* OpenProtocol's attributes. */
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x01u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x02u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x04u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x08u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x10u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x20u

/* A calendar time as GetTime and SetTime pass it. */
typedef struct EFI_TIME {
  uint16_t Year; /* 1900 to 9999 */
  uint8_t Month; /* 1 to 12 */
  uint8_t Day;   /* 1 to 31 */
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone; /* minutes from UTC, or 0x07FF: local time */
  uint8_t Daylight;
  uint8_t Pad2;
} EFI_TIME;

typedef struct EFI_TIME_CAPABILITIES {
  uint32_t Resolution; /* counts per second */
  uint32_t Accuracy;   /* error rate in parts per million, times 10^6 */
  uint8_t SetsToZero;
} EFI_TIME_CAPABILITIES;

typedef struct EFI_MEMORY_DESCRIPTOR {
  uint32_t Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  uint64_t VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
} EFI_MEMORY_DESCRIPTOR;

/* One node of a device path: Length (little-endian, two bytes so that
 * nodes need no alignment) counts the whole node with this header. A path
 * is a run of nodes closed by the end node (type 0x7F, subtype 0xFF). */
typedef struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#define EFI_HARDWARE_DEVICE_PATH 0x01u
#define EFI_HW_VENDOR_DP 0x04u /* header, vendor GUID, vendor data */
#define EFI_END_DEVICE_PATH_TYPE 0x7Fu
#define EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFFu

/* {09576E91-6D3F-11D2-8E39-00A0C969723B}: a handle's device path. */
#define EFI_DEVICE_PATH_PROTOCOL_GUID_INIT                                            \
  {                                                                                   \
    0x09576E91u, 0x6D3Fu, 0x11D2u, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

/* One opening of a protocol, as OpenProtocolInformation lists them. */
typedef struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  uint32_t Attributes;
  uint32_t OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

/* A driver of the driver model: ConnectController asks Supported, then
 * calls Start; DisconnectController calls Stop for each driver that holds
 * the controller (an opening BY_DRIVER), which must close what it opened. */
typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI *Supported)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  EFI_STATUS(EFIAPI *Start)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  EFI_STATUS(EFIAPI *Stop)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t NumberOfChildren,
   EFI_HANDLE *ChildHandleBuffer);
  uint32_t Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};

/* {18A031AB-B443-4D1A-A5C0-0C09261E9F71} */
#define EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT                                         \
  {                                                                                   \
    0x18A031ABu, 0xB443u, 0x4D1Au, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } \
  }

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
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                void **Interface);
/* Signals Event whenever an interface of Protocol is installed; *Registration
 * is the key that LocateProtocol takes to hand out those interfaces in
 * turn. */
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         void **Registration);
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
/* Handles that match SearchType (EFI_LOCATE_BY_PROTOCOL: those carrying
 * Protocol), in a pool buffer the caller frees. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(int SearchType, const EFI_GUID *Protocol,
                                                     void *SearchKey, uint64_t *NoHandles,
                                                     EFI_HANDLE **Buffer);
/* With Registration null: the first installed interface of Protocol. With a
 * key from RegisterProtocolNotify: the next interface installed since the
 * last call with that key, or EFI_NOT_FOUND. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
                                                void **Interface);
/* Pairs of (const EFI_GUID *, void *interface), closed by a null GUID. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef void(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               uint64_t Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, uint64_t Pages);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(uint64_t *MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR *MemoryMap, uint64_t *MapKey,
                                               uint64_t *DescriptorSize,
                                               uint32_t *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                          uint64_t TriggerTime);
/* Waits at TPL_APPLICATION until one of the events is signalled; *Index:
 * which. */
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(uint64_t NumberOfEvents, EFI_EVENT *Event,
                                               uint64_t *Index);
/* EFI_SUCCESS (and the event no longer signalled) or EFI_NOT_READY. */
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             void *OldInterface,
                                                             void *NewInterface);
/* *BufferSize in bytes: EFI_BUFFER_TOO_SMALL sets it to the size needed. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(int SearchType, const EFI_GUID *Protocol,
                                              void *SearchKey, uint64_t *BufferSize,
                                              EFI_HANDLE *Buffer);
/* The handle carrying Protocol whose device path is the longest leading
 * part of *DevicePath; *DevicePath then points past that part. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(const EFI_GUID *Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                     uint64_t ExitDataSize, CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, uint64_t MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(uint64_t *Count);
/* DriverImageHandle: null, or a null-terminated list of drivers to try
 * first. */
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                   EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                   uint8_t Recursive);
/* DriverImageHandle null: every driver that holds the controller; Child
 * null: every child. */
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              void **Interface, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, uint32_t Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
/* The openings of Protocol on Handle, in a pool buffer the caller frees. */
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(
    EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
    uint64_t *EntryCount);
/* The protocols on Handle, a pool buffer of GUID pointers the caller
 * frees (the GUIDs themselves are the firmware's). */
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     uint64_t *ProtocolBufferCount);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(void *Data, uint64_t DataSize, uint32_t *Crc32);
typedef void(EFIAPI *EFI_COPY_MEM)(void *Destination, const void *Source, uint64_t Length);
typedef void(EFIAPI *EFI_SET_MEM)(void *Buffer, uint64_t Size, uint8_t Value);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(uint32_t Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const void *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);
/* The reserved slot between HandleProtocol and RegisterProtocolNotify. */
typedef EFI_STATUS(EFIAPI *EFI_RESERVED_SERVICE)(void);

typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  EFI_RESERVED_SERVICE Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;

/* ------------------------------------------------------------------ */
/* Runtime services                                                    */
/* ------------------------------------------------------------------ */

typedef void(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       uint64_t DataSize, void *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(uint8_t *Enabled, uint8_t *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(uint8_t Enable, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(uint64_t MemoryMapSize,
                                                        uint64_t DescriptorSize,
                                                        uint32_t DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(uint64_t DebugDisposition, void **Address);
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *Name, const EFI_GUID *Guid,
                                             uint32_t *Attributes, uint64_t *DataSize, void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(uint64_t *VariableNameSize,
                                                       CHAR16 *VariableName, EFI_GUID *VendorGuid);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *Name, const EFI_GUID *Guid,
                                             uint32_t Attributes, uint64_t DataSize,
                                             const void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(uint32_t *HighCount);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(uint32_t Attributes,
                                                    uint64_t *MaximumVariableStorageSize,
                                                    uint64_t *RemainingVariableStorageSize,
                                                    uint64_t *MaximumVariableSize);

typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  /* Byte 0x70: status-code reporting in tables older than revision 2.0.
   * The two capsule entries stay untyped: no boot-service driver calls
   * them. */
  void *UpdateCapsule;
  void *QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

/* ------------------------------------------------------------------ */
/* System table                                                        */
/* ------------------------------------------------------------------ */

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

/* Entry point of a driver or application image. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

/* ------------------------------------------------------------------ */
/* Layout pins                                                         */
/* ------------------------------------------------------------------ */

UEFI_STATIC_ASSERT(sizeof(void *) == 8, "64-bit pointers");
UEFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID");
UEFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
UEFI_STATIC_ASSERT(sizeof(EFI_MEMORY_TYPE) == 4, "enum arguments are 32-bit");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "FirmwareRevision");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable");
UEFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
/* Every slot of the two service tables, at 24 + 8 * its index. */
#define UEFI_SLOT(table, name, index) \
  UEFI_STATIC_ASSERT(offsetof(table, name) == 24 + 8 * (index), #name)
UEFI_SLOT(EFI_BOOT_SERVICES, RaiseTPL, 0);
UEFI_SLOT(EFI_BOOT_SERVICES, RestoreTPL, 1);
UEFI_SLOT(EFI_BOOT_SERVICES, AllocatePages, 2);
UEFI_SLOT(EFI_BOOT_SERVICES, FreePages, 3);
UEFI_SLOT(EFI_BOOT_SERVICES, GetMemoryMap, 4);
UEFI_SLOT(EFI_BOOT_SERVICES, AllocatePool, 5);
UEFI_SLOT(EFI_BOOT_SERVICES, FreePool, 6);
UEFI_SLOT(EFI_BOOT_SERVICES, CreateEvent, 7);
UEFI_SLOT(EFI_BOOT_SERVICES, SetTimer, 8);
UEFI_SLOT(EFI_BOOT_SERVICES, WaitForEvent, 9);
UEFI_SLOT(EFI_BOOT_SERVICES, SignalEvent, 10);
UEFI_SLOT(EFI_BOOT_SERVICES, CloseEvent, 11);
UEFI_SLOT(EFI_BOOT_SERVICES, CheckEvent, 12);
UEFI_SLOT(EFI_BOOT_SERVICES, InstallProtocolInterface, 13);
UEFI_SLOT(EFI_BOOT_SERVICES, ReinstallProtocolInterface, 14);
UEFI_SLOT(EFI_BOOT_SERVICES, UninstallProtocolInterface, 15);
UEFI_SLOT(EFI_BOOT_SERVICES, HandleProtocol, 16);
UEFI_SLOT(EFI_BOOT_SERVICES, Reserved, 17);
UEFI_SLOT(EFI_BOOT_SERVICES, RegisterProtocolNotify, 18);
UEFI_SLOT(EFI_BOOT_SERVICES, LocateHandle, 19);
UEFI_SLOT(EFI_BOOT_SERVICES, LocateDevicePath, 20);
UEFI_SLOT(EFI_BOOT_SERVICES, InstallConfigurationTable, 21);
UEFI_SLOT(EFI_BOOT_SERVICES, LoadImage, 22);
UEFI_SLOT(EFI_BOOT_SERVICES, StartImage, 23);
UEFI_SLOT(EFI_BOOT_SERVICES, Exit, 24);
UEFI_SLOT(EFI_BOOT_SERVICES, UnloadImage, 25);
UEFI_SLOT(EFI_BOOT_SERVICES, ExitBootServices, 26);
UEFI_SLOT(EFI_BOOT_SERVICES, GetNextMonotonicCount, 27);
UEFI_SLOT(EFI_BOOT_SERVICES, Stall, 28);
UEFI_SLOT(EFI_BOOT_SERVICES, SetWatchdogTimer, 29);
UEFI_SLOT(EFI_BOOT_SERVICES, ConnectController, 30);
UEFI_SLOT(EFI_BOOT_SERVICES, DisconnectController, 31);
UEFI_SLOT(EFI_BOOT_SERVICES, OpenProtocol, 32);
UEFI_SLOT(EFI_BOOT_SERVICES, CloseProtocol, 33);
UEFI_SLOT(EFI_BOOT_SERVICES, OpenProtocolInformation, 34);
UEFI_SLOT(EFI_BOOT_SERVICES, ProtocolsPerHandle, 35);
UEFI_SLOT(EFI_BOOT_SERVICES, LocateHandleBuffer, 36);
UEFI_SLOT(EFI_BOOT_SERVICES, LocateProtocol, 37);
UEFI_SLOT(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces, 38);
UEFI_SLOT(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces, 39);
UEFI_SLOT(EFI_BOOT_SERVICES, CalculateCrc32, 40);
UEFI_SLOT(EFI_BOOT_SERVICES, CopyMem, 41);
UEFI_SLOT(EFI_BOOT_SERVICES, SetMem, 42);
UEFI_SLOT(EFI_BOOT_SERVICES, CreateEventEx, 43);
UEFI_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES size");
UEFI_SLOT(EFI_RUNTIME_SERVICES, GetTime, 0);
UEFI_SLOT(EFI_RUNTIME_SERVICES, SetTime, 1);
UEFI_SLOT(EFI_RUNTIME_SERVICES, GetWakeupTime, 2);
UEFI_SLOT(EFI_RUNTIME_SERVICES, SetWakeupTime, 3);
UEFI_SLOT(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 4);
UEFI_SLOT(EFI_RUNTIME_SERVICES, ConvertPointer, 5);
UEFI_SLOT(EFI_RUNTIME_SERVICES, GetVariable, 6);
UEFI_SLOT(EFI_RUNTIME_SERVICES, GetNextVariableName, 7);
UEFI_SLOT(EFI_RUNTIME_SERVICES, SetVariable, 8);
UEFI_SLOT(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount, 9);
UEFI_SLOT(EFI_RUNTIME_SERVICES, ResetSystem, 10);
UEFI_SLOT(EFI_RUNTIME_SERVICES, UpdateCapsule, 11);
UEFI_SLOT(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities, 12);
UEFI_SLOT(EFI_RUNTIME_SERVICES, QueryVariableInfo, 13);
UEFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 0x70, "word at 0x70");
UEFI_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES size");
#undef UEFI_SLOT
UEFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME");
UEFI_STATIC_ASSERT(offsetof(EFI_TIME, Nanosecond) == 8, "EFI_TIME.Nanosecond");
UEFI_STATIC_ASSERT(offsetof(EFI_TIME, TimeZone) == 12, "EFI_TIME.TimeZone");
UEFI_STATIC_ASSERT(sizeof(EFI_TIME_CAPABILITIES) == 12, "EFI_TIME_CAPABILITIES");
UEFI_STATIC_ASSERT(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR");
UEFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device-path node header");
UEFI_STATIC_ASSERT(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "open information");
UEFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24, "Version");
UEFI_STATIC_ASSERT(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "driver binding");
UEFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_UEFI_BOOT_H_ */
