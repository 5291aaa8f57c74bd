/*
 * ZelSys public binary interface: the service table, result codes and the
 * records shared with separately built client modules and device drivers.
 *
 * Usable from C11 and C++. All records are little-endian with 64-bit
 * pointers; every offset is pinned by a static assertion below.
 */
#ifndef ZELSYS_ZELSYS_H_
#define ZELSYS_ZELSYS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define ZELSYS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZELSYS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Services follow the UEFI calling convention, which on AArch64 is the
 * standard procedure-call standard. */
#ifndef ZELSYS_API
#define ZELSYS_API
#endif

/* ------------------------------------------------------------------ */
/* Results                                                             */
/* ------------------------------------------------------------------ */

typedef int32_t ZelSysResult;

#define RES_OK 0
#define RES_FAIL (-1)
#define RES_BAD_PROP_HANDLE (-21)
#define RES_BAD_PROP_TYPE (-25)
#define RES_NOT_FOUND (-41)
#define RES_NO_DRIVER (-82)
#define RES_VERSION_MISMATCH (-83)

/* Pointer-sized handle values (events, memory objects). */
typedef uintptr_t ZelSysHandle;

/* ------------------------------------------------------------------ */
/* Protocol identity                                                   */
/* ------------------------------------------------------------------ */

/* {AE37B942-457F-4C91-A196-D9669FD347A3} */
#define ZELSYS_PROTOCOL_GUID_INIT                                                     \
  {                                                                                   \
    0xAE37B942u, 0x457Fu, 0x4C91u, { 0xA1, 0x96, 0xD9, 0x66, 0x9F, 0xD3, 0x47, 0xA3 } \
  }
#define ZELSYS_PROTOCOL_REVISION 0x0000000000010002ull
#define ZELSYS_PROTOCOL_SLOTS 38

/* ------------------------------------------------------------------ */
/* Module registration records                                         */
/* ------------------------------------------------------------------ */

typedef struct DeviceHandle DeviceHandle;

/* Create function of a device driver: fills *HandleOut with a handle value
 * (bit 0 may carry DEVICE_HANDLE_TAG). */
typedef ZelSysResult(ZELSYS_API *DeviceCreateFn)(const char *Name, uint32_t DeviceId,
                                                 DeviceHandle **HandleOut);

typedef struct DriverInfo {
  DeviceCreateFn Create;
  uint32_t IdCount;
  uint32_t Reserved;
  const uint32_t *Ids;
} DriverInfo;

typedef struct DriverInfoList {
  uint32_t Count;
  uint32_t Reserved;
  const DriverInfo *const *Drivers;
} DriverInfoList;

typedef struct StringDeviceEntry {
  const char *Name;
  uint32_t Hash;           /* djb2 of Name */
  uint32_t PropListOffset; /* read only for the configuration database's own entries */
  const void *Driver;      /* record whose first field is a DeviceCreateFn, or null */
  uint64_t Reserved0;
  uint64_t Reserved1;
} StringDeviceEntry;

typedef struct StringDeviceList {
  uint64_t Reserved0;
  uint64_t Reserved1;
  uint32_t Count;
  uint32_t Reserved2;
  const StringDeviceEntry *Entries;
} StringDeviceList;

#define REGISTRY_SLOTS 32

/* ------------------------------------------------------------------ */
/* Device records                                                      */
/* ------------------------------------------------------------------ */

#define DEVICE_HANDLE_TAG ((uintptr_t)1)
#define DEVICE_INFO_SIZE 40

typedef struct DeviceContext {
  uint32_t RefCount; /* the framework reads only this field */
} DeviceContext;

typedef struct ClientContext {
  uint64_t Reserved0;
  uint64_t Reserved1;
  DeviceContext *DeviceCtx;
} ClientContext;

typedef ZelSysResult(ZELSYS_API *DeviceOpFn)(DeviceHandle *Handle);
typedef ZelSysResult(ZELSYS_API *DeviceInfoFn)(DeviceHandle *Handle, void *InfoRecord,
                                               uint32_t InfoSize);

typedef struct DeviceOps {
  void *Entry0; /* device driver's own */
  DeviceOpFn Detach;
  DeviceOpFn Init;
  DeviceOpFn DeInit;
  void *Entry4; /* device driver's own */
  void *Entry5; /* device driver's own */
  DeviceInfoFn Info;
} DeviceOps;

struct DeviceHandle {
  uint64_t Reserved;
  const DeviceOps *Ops;
  ClientContext *ClientCtx;
};

typedef struct DeviceInfoRecord {
  uint32_t Word0;
  uint32_t Version; /* device interface version; the only word the framework reads */
  uint8_t Rest[32];
} DeviceInfoRecord;

/* ------------------------------------------------------------------ */
/* Properties                                                          */
/* ------------------------------------------------------------------ */

#define VALUE_UINT32 2
#define VALUE_STRING_PTR 16
#define VALUE_BYTES_PTR 17
#define VALUE_WORDS_PTR 18

typedef struct PropertyHandle {
  const uint8_t *Blob;
  uint64_t ListOffset;
} PropertyHandle;

typedef struct PropertyValue {
  uint32_t Type;
  uint32_t Length;
  union {
    uint64_t Raw;
    uint32_t UInt32;
    const char *String;
    const uint8_t *Bytes;
    const uint32_t *Words;
    const void *Struct;
  } Value;
} PropertyValue;

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

#define EVENT_ATTR_CALLBACK 0x20u
#define EVENT_CTRL_TRIGGER 0x100u

typedef ZelSysResult(ZELSYS_API *EventCallback)(uint64_t Context, uint32_t Value1, uint64_t Value2,
                                                uint32_t Value3);

typedef struct EventObject {
  uint32_t Attributes;
  uint32_t Reserved0;
  uint64_t Reserved1;
  EventCallback Callback;
  uint64_t Context;
} EventObject;

/* ------------------------------------------------------------------ */
/* Memory objects                                                      */
/* ------------------------------------------------------------------ */

#define MEM_ATTR_GIVEN_ADDR 0x400000u
#define MEM_ADDR_UNSPECIFIED 0xFFFFFFFFFFFFFFFFull
#define MEM_OBJECT_TAG 0xB000000Du
#define MEM_OBJECT_SIZE 60 /* bytes of storage a memory object needs */

/* The first 56 bytes of a memory object; bytes 56-59 are reserved. */
typedef struct MemoryObject {
  uint32_t Attributes;
  uint32_t Tag;
  uint64_t Self;
  uint32_t Length;
  uint32_t Reserved0;
  uint64_t VirtualAddress;
  uint64_t InfoVirtualAddress;
  uint64_t PhysicalAddress;
  uint64_t VirtualAddress2;
} MemoryObject;

typedef struct MemoryObjectInfo {
  uint64_t VirtualAddress;
  uint64_t PhysicalAddress;
  uint32_t Length;
  uint32_t Length2;
  uint32_t Attributes; /* bits 4-19 of the stored attribute word */
} MemoryObjectInfo;

/* ------------------------------------------------------------------ */
/* Cache maintenance                                                   */
/* ------------------------------------------------------------------ */

#define CACHE_CMD_INVALIDATE 1u
#define CACHE_CMD_CLEAN 2u
#define CACHE_CMD_CLEAN_INVALIDATE 3u

/* ------------------------------------------------------------------ */
/* Log levels of ZelSysLog                                             */
/* ------------------------------------------------------------------ */

#define ZELSYS_LOG_ERROR 1u
#define ZELSYS_LOG_WARNING 3u
#define ZELSYS_LOG_INFO 4u

/* ------------------------------------------------------------------ */
/* Shared context area (shared-memory format)                          */
/* ------------------------------------------------------------------ */

#define SHARED_AREA_ITEM_ID 404u
#define SHARED_AREA_ITEM_SIZE 8192u
#define SHARED_AREA_ALIGNMENT 4096u
#define SHARED_AREA_SIZE 4096u
#define CONTEXT_HEADER_SIZE 32u
#define CONTEXT_NAME_MAX 11u
#define CONTEXT_LOCK_HELD 0xEF10DA1u
#define SHARED_AREA_MARKER "zelspinlock"

typedef struct ContextHeader {
  uint32_t Size;
  char Name[12];
  uint32_t Lock;
  uint8_t Reserved0[8];
  uint32_t Reserved1;
} ContextHeader;

/* ------------------------------------------------------------------ */
/* The service table                                                   */
/* ------------------------------------------------------------------ */

typedef struct ZelSysFuncTable ZelSysFuncTable;

typedef ZelSysResult(ZELSYS_API *ZelSysRegisterModuleFn)(const DriverInfoList *DriverList,
                                                         const StringDeviceList *DeviceList,
                                                         ZelSysFuncTable **TableOut);
typedef ZelSysResult(ZELSYS_API *ZelSysDeregisterModuleFn)(const DriverInfoList *DriverList,
                                                           const StringDeviceList *DeviceList);
typedef ZelSysResult(ZELSYS_API *ZelSysCreateEventFn)(uint32_t Attributes, ZelSysHandle *HandleOut,
                                                      EventObject *Object);
typedef ZelSysResult(ZELSYS_API *ZelSysControlEventFn)(ZelSysHandle Event, uint32_t Code,
                                                       uint32_t Value1, uint64_t Value2,
                                                       uint32_t Value3);
typedef ZelSysResult(ZELSYS_API *ZelSysSetEventCallbackFn)(ZelSysHandle Event,
                                                           EventCallback Callback,
                                                           uint64_t Context);
typedef ZelSysResult(ZELSYS_API *ZelSysCreateObjectHandleFn)(uint64_t Unused,
                                                             ZelSysHandle *HandleOut, void *Object);
typedef ZelSysResult(ZELSYS_API *ZelSysCreateMemObjectFn)(uint32_t Attributes,
                                                          uint64_t VirtualAddress,
                                                          uint64_t PhysicalAddress, uint32_t Length,
                                                          ZelSysHandle *HandleOut,
                                                          MemoryObject *Object);
typedef ZelSysResult(ZELSYS_API *ZelSysGetMemObjectInfoFn)(ZelSysHandle Object,
                                                           MemoryObjectInfo *Info);
typedef ZelSysResult(ZELSYS_API *ZelSysCacheCommandFn)(uint32_t Command, uintptr_t Start,
                                                       uint32_t Length);
typedef ZelSysResult(ZELSYS_API *ZelSysAllocFn)(uint32_t Size, void **BlockOut);
typedef ZelSysResult(ZELSYS_API *ZelSysFreeFn)(void *Block);
typedef uint64_t(ZELSYS_API *ZelSysBusyWaitFn)(uint32_t Microseconds);
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyHandleFn)(uint32_t DeviceId,
                                                            PropertyHandle *Handle);
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyHandleByNameFn)(const char *Name,
                                                                  PropertyHandle *Handle);
typedef ZelSysResult(ZELSYS_API *ZelSysAttachDeviceFn)(uint32_t DeviceId, DeviceHandle **HandleOut);
typedef ZelSysResult(ZELSYS_API *ZelSysAttachDeviceVersionedFn)(uint64_t Unused, uint32_t DeviceId,
                                                                uint32_t ClientVersion,
                                                                DeviceHandle **HandleOut);
typedef ZelSysResult(ZELSYS_API *ZelSysAttachNamedDeviceFn)(const char *Name,
                                                            DeviceHandle **HandleOut);
typedef ZelSysResult(ZELSYS_API *ZelSysAttachNamedDeviceVersionedFn)(uint64_t Unused,
                                                                     const char *Name,
                                                                     uint32_t ClientVersion,
                                                                     DeviceHandle **HandleOut);
typedef ZelSysResult(ZELSYS_API *ZelSysDetachDeviceFn)(DeviceHandle *Handle);
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyValueFn)(const PropertyHandle *Handle,
                                                           const char *Name, uint32_t Id,
                                                           PropertyValue *Value);
typedef void(ZELSYS_API *ZelSysLogFn)(uint32_t DeviceId, uint32_t Level, const char *Message, ...);
typedef ZelSysResult(ZELSYS_API *ZelSysAllocSharedContextFn)(const char *Name, uint32_t Size,
                                                             uint64_t Unused, void **ContextOut);
typedef ZelSysResult(ZELSYS_API *ZelSysFindSharedContextFn)(const char *Name, void **ContextOut);

/* The function table: slots 3 to 38 of the protocol record. Entry i is
 * slot i + 3. Empty entries hold 0. */
struct ZelSysFuncTable {
  void *Reserved3;
  void *Reserved4;
  void *Reserved5;
  void *Reserved6;
  void *Reserved7;
  void *Reserved8;
  ZelSysCreateEventFn CreateEvent;   /* slot 9 */
  ZelSysControlEventFn ControlEvent; /* slot 10 */
  void *Reserved11;
  void *Reserved12;
  ZelSysSetEventCallbackFn SetEventCallback;     /* slot 13 */
  ZelSysCreateObjectHandleFn CreateObjectHandle; /* slot 14 */
  void *Reserved15;
  void *Reserved16;
  ZelSysCreateMemObjectFn CreateMemObject; /* slot 17 */
  void *Reserved18;
  ZelSysGetMemObjectInfoFn GetMemObjectInfo; /* slot 19 */
  ZelSysCacheCommandFn CacheCommand;         /* slot 20 */
  ZelSysAllocFn Alloc;                       /* slot 21 */
  ZelSysFreeFn Free;                         /* slot 22 */
  ZelSysBusyWaitFn BusyWait;                 /* slot 23 */
  void *Reserved24;
  void *Reserved25;
  void *Reserved26;
  ZelSysGetPropertyHandleFn GetPropertyHandle;                   /* slot 27 */
  ZelSysGetPropertyHandleByNameFn GetPropertyHandleByName;       /* slot 28 */
  ZelSysAttachDeviceFn AttachDevice;                             /* slot 29 */
  ZelSysAttachDeviceVersionedFn AttachDeviceVersioned;           /* slot 30 */
  ZelSysAttachNamedDeviceFn AttachNamedDevice;                   /* slot 31 */
  ZelSysAttachNamedDeviceVersionedFn AttachNamedDeviceVersioned; /* slot 32 */
  void *Reserved33;
  ZelSysDetachDeviceFn DetachDevice;             /* slot 34 */
  ZelSysGetPropertyValueFn GetPropertyValue;     /* slot 35 */
  ZelSysLogFn Log;                               /* slot 36 */
  ZelSysAllocSharedContextFn AllocSharedContext; /* slot 37 */
  ZelSysFindSharedContextFn FindSharedContext;   /* slot 38 */
};

typedef struct ZelSysProtocol {
  uint64_t Revision;
  ZelSysRegisterModuleFn RegisterModule;     /* slot 1 */
  ZelSysDeregisterModuleFn DeregisterModule; /* slot 2 */
  ZelSysFuncTable Funcs;                     /* slots 3-38 */
} ZelSysProtocol;

/* Byte offset of slot k in the protocol record. */
#define ZELSYS_SLOT_OFFSET(k) (8u * (k))

/* ------------------------------------------------------------------ */
/* Layout pins                                                         */
/* ------------------------------------------------------------------ */

ZELSYS_STATIC_ASSERT(sizeof(void *) == 8, "64-bit pointers");
ZELSYS_STATIC_ASSERT(sizeof(DriverInfoList) == 16, "DriverInfoList size");
ZELSYS_STATIC_ASSERT(offsetof(DriverInfoList, Drivers) == 8, "DriverInfoList.drivers");
ZELSYS_STATIC_ASSERT(sizeof(DriverInfo) == 24, "DriverInfo size");
ZELSYS_STATIC_ASSERT(offsetof(DriverInfo, IdCount) == 8, "DriverInfo.idCount");
ZELSYS_STATIC_ASSERT(offsetof(DriverInfo, Ids) == 16, "DriverInfo.ids");
ZELSYS_STATIC_ASSERT(offsetof(StringDeviceList, Count) == 16, "StringDeviceList.count");
ZELSYS_STATIC_ASSERT(offsetof(StringDeviceList, Entries) == 24, "StringDeviceList.entries");
ZELSYS_STATIC_ASSERT(sizeof(StringDeviceEntry) == 40, "StringDeviceEntry size");
ZELSYS_STATIC_ASSERT(offsetof(StringDeviceEntry, Hash) == 8, "StringDeviceEntry.hash");
ZELSYS_STATIC_ASSERT(offsetof(StringDeviceEntry, PropListOffset) == 12, "StringDeviceEntry.offset");
ZELSYS_STATIC_ASSERT(offsetof(StringDeviceEntry, Driver) == 16, "StringDeviceEntry.driver");
ZELSYS_STATIC_ASSERT(offsetof(DeviceHandle, Ops) == 8, "DeviceHandle.ops");
ZELSYS_STATIC_ASSERT(offsetof(DeviceHandle, ClientCtx) == 16, "DeviceHandle.clientContext");
ZELSYS_STATIC_ASSERT(offsetof(ClientContext, DeviceCtx) == 16, "ClientContext.deviceContext");
ZELSYS_STATIC_ASSERT(offsetof(DeviceOps, Detach) == 8, "DeviceOps.Detach");
ZELSYS_STATIC_ASSERT(offsetof(DeviceOps, Init) == 16, "DeviceOps.Init");
ZELSYS_STATIC_ASSERT(offsetof(DeviceOps, DeInit) == 24, "DeviceOps.DeInit");
ZELSYS_STATIC_ASSERT(offsetof(DeviceOps, Info) == 48, "DeviceOps.Info");
ZELSYS_STATIC_ASSERT(sizeof(DeviceInfoRecord) == DEVICE_INFO_SIZE, "DeviceInfoRecord size");
ZELSYS_STATIC_ASSERT(offsetof(DeviceInfoRecord, Version) == 4, "DeviceInfoRecord.version");
ZELSYS_STATIC_ASSERT(sizeof(PropertyHandle) == 16, "PropertyHandle size");
ZELSYS_STATIC_ASSERT(offsetof(PropertyHandle, ListOffset) == 8, "PropertyHandle.offset");
ZELSYS_STATIC_ASSERT(sizeof(PropertyValue) == 16, "PropertyValue size");
ZELSYS_STATIC_ASSERT(offsetof(PropertyValue, Length) == 4, "PropertyValue.length");
ZELSYS_STATIC_ASSERT(offsetof(PropertyValue, Value) == 8, "PropertyValue.value");
ZELSYS_STATIC_ASSERT(sizeof(EventObject) == 32, "EventObject size");
ZELSYS_STATIC_ASSERT(offsetof(EventObject, Callback) == 16, "EventObject.callback");
ZELSYS_STATIC_ASSERT(offsetof(EventObject, Context) == 24, "EventObject.context");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, Tag) == 4, "MemoryObject.tag");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, Self) == 8, "MemoryObject.self");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, Length) == 16, "MemoryObject.length");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, VirtualAddress) == 24, "MemoryObject.va");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, InfoVirtualAddress) == 32, "MemoryObject.va2");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, PhysicalAddress) == 40, "MemoryObject.pa");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObject, VirtualAddress2) == 48, "MemoryObject.va3");
ZELSYS_STATIC_ASSERT(sizeof(MemoryObject) <= MEM_OBJECT_SIZE, "MemoryObject fits 60 bytes");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObjectInfo, PhysicalAddress) == 8, "Info.pa");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObjectInfo, Length) == 16, "Info.length");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObjectInfo, Length2) == 20, "Info.length2");
ZELSYS_STATIC_ASSERT(offsetof(MemoryObjectInfo, Attributes) == 24, "Info.attributes");
ZELSYS_STATIC_ASSERT(sizeof(ContextHeader) == CONTEXT_HEADER_SIZE, "ContextHeader size");
ZELSYS_STATIC_ASSERT(offsetof(ContextHeader, Name) == 4, "ContextHeader.name");
ZELSYS_STATIC_ASSERT(offsetof(ContextHeader, Lock) == 16, "ContextHeader.lock");
ZELSYS_STATIC_ASSERT(offsetof(ContextHeader, Reserved1) == 28, "ContextHeader word 28");
ZELSYS_STATIC_ASSERT(sizeof(ZelSysProtocol) == 8 + 8 * ZELSYS_PROTOCOL_SLOTS,
                     "ZelSysProtocol is 312 bytes");
ZELSYS_STATIC_ASSERT(offsetof(ZelSysProtocol, RegisterModule) == ZELSYS_SLOT_OFFSET(1), "slot 1");
ZELSYS_STATIC_ASSERT(offsetof(ZelSysProtocol, DeregisterModule) == ZELSYS_SLOT_OFFSET(2), "slot 2");
ZELSYS_STATIC_ASSERT(offsetof(ZelSysProtocol, Funcs) == ZELSYS_SLOT_OFFSET(3),
                     "function table at slot 3");
#define ZELSYS_PIN_SLOT(field, k) \
  ZELSYS_STATIC_ASSERT(offsetof(ZelSysFuncTable, field) == 8u * ((k)-3u), "slot " #k)
ZELSYS_PIN_SLOT(CreateEvent, 9);
ZELSYS_PIN_SLOT(ControlEvent, 10);
ZELSYS_PIN_SLOT(SetEventCallback, 13);
ZELSYS_PIN_SLOT(CreateObjectHandle, 14);
ZELSYS_PIN_SLOT(CreateMemObject, 17);
ZELSYS_PIN_SLOT(GetMemObjectInfo, 19);
ZELSYS_PIN_SLOT(CacheCommand, 20);
ZELSYS_PIN_SLOT(Alloc, 21);
ZELSYS_PIN_SLOT(Free, 22);
ZELSYS_PIN_SLOT(BusyWait, 23);
ZELSYS_PIN_SLOT(GetPropertyHandle, 27);
ZELSYS_PIN_SLOT(GetPropertyHandleByName, 28);
ZELSYS_PIN_SLOT(AttachDevice, 29);
ZELSYS_PIN_SLOT(AttachDeviceVersioned, 30);
ZELSYS_PIN_SLOT(AttachNamedDevice, 31);
ZELSYS_PIN_SLOT(AttachNamedDeviceVersioned, 32);
ZELSYS_PIN_SLOT(DetachDevice, 34);
ZELSYS_PIN_SLOT(GetPropertyValue, 35);
ZELSYS_PIN_SLOT(Log, 36);
ZELSYS_PIN_SLOT(AllocSharedContext, 37);
ZELSYS_PIN_SLOT(FindSharedContext, 38);
#undef ZELSYS_PIN_SLOT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_ZELSYS_H_ */
