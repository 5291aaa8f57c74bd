/*
 * ZelSys public binary interface: the service table, result codes and the
 * records shared with separately built client modules and device drivers.
 *
 * Usable from C11 and C++. All records are little-endian with 64-bit
 * pointers; every offset is pinned by a static assertion below.
 *
 * How to read this header
 * -----------------------
 * Every service of the table is documented in one block before its function
 * type (ZelSys...Fn), in this form:
 *   Slot N: name and purpose
 *   @param[in], [out] or [in,out] for every parameter, in order
 *   @retval for every result it can return, and when
 *   On failure: what the service has written by then
 *   Processors: who may call it
 *
 * Ground rules that hold for every service unless its block says otherwise:
 *   - Calls come from the boot processor, in the firmware's one thread
 *     (DXE phase, boot services still running). Only slots 37 and 38 are
 *     meant to be used by other processors and boot stages as well; the
 *     services take no lock of their own and are not reentrant across
 *     processors.
 *   - Callbacks of device drivers (create, Init, DeInit, Detach, Info) and of
 *     events run synchronously inside the service call that triggers them,
 *     on the caller's stack, and may call services again.
 *   - Records that a caller passes in stay the caller's: the driver uses them
 *     in place and keeps only pointers, never copies. Out-pointers are written
 *     without a null test unless a block says "may be null".
 *   - Failures listed "with a message" print one line on the serial debug
 *     console (the text quoted) before the service returns; the property
 *     services never print.
 *   - Nothing a service hands out is freed by the driver: pool blocks of
 *     memory objects, shared contexts and the database's values live until
 *     boot services end.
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

/* Every service but slots 23 and 36 returns a 32-bit signed result: 0 is
 * success. A device driver's own non-zero result may pass through attach
 * (slots 29 and 30), so callers compare with RES_OK rather than with a list
 * of codes. */
typedef int32_t ZelSysResult;

#define RES_OK 0
#define RES_FAIL (-1)
#define RES_BAD_PROP_HANDLE (-21)
#define RES_BAD_PROP_TYPE (-25)
#define RES_NOT_FOUND (-41)
#define RES_NO_DRIVER (-82)
#define RES_VERSION_MISMATCH (-83)

/* Pointer-sized handle values (events, memory objects): the record's address.
 * Bit 0 is ignored by the services that take one, and 0 and 1 are invalid. */
typedef uintptr_t ZelSysHandle;

/* ------------------------------------------------------------------ */
/* Protocol identity                                                   */
/* ------------------------------------------------------------------ */

/* The protocol is installed once, on a new handle, when ZelSys.efi starts,
 * and stays installed until boot services end (no unload). Locate it with
 * LocateProtocol, or wait for it with a protocol-install notification. The
 * interface is the ZelSysProtocol record below; it is never written.
 * {AE37B942-457F-4C91-A196-D9669FD347A3} */
#define ZELSYS_PROTOCOL_GUID_INIT                                                     \
  {                                                                                   \
    0xAE37B942u, 0x457Fu, 0x4C91u, { 0xA1, 0x96, 0xD9, 0x66, 0x9F, 0xD3, 0x47, 0xA3 } \
  }
#define ZELSYS_PROTOCOL_REVISION 0x0000000000010002ull
#define ZELSYS_PROTOCOL_SLOTS 38

/* ------------------------------------------------------------------ */
/* Module registration records                                         */
/* ------------------------------------------------------------------ */

/* A module makes its device drivers known with slot 1, handing over two
 * lists: drivers addressed by 32-bit device ID (DriverInfoList) and devices
 * addressed by name (StringDeviceList). The framework keeps only the list
 * pointers, in two registries of REGISTRY_SLOTS (32) slots each, and reads
 * the lists in place at every attach: a list, every record it points to and
 * every ID array and name must stay alive and unchanged until the module
 * deregisters it (slot 2). A new list takes the lowest free slot; attach
 * searches from slot 0 up, so when two lists serve one ID or name, the list
 * in the lower slot wins (then the earlier driver, then the earlier ID). */

typedef struct DeviceHandle DeviceHandle;

/* Create function of a device driver, called by attach (slots 29-32) with
 * *HandleOut already null: Name is the requested name for an attach by name
 * (DeviceId 0), or null for an attach by ID (DeviceId the requested ID).
 * On success it returns RES_OK and stores a handle value in *HandleOut (the
 * address of a DeviceHandle; bit 0 may carry DEVICE_HANDLE_TAG). For an
 * untagged handle it has already counted the new client into the device's
 * DeviceContext.RefCount, so the count reads 1 for the device's first
 * client: the framework never changes the count itself. On failure it
 * returns a non-zero result; attach by ID passes that result on, attach by
 * name turns it into RES_NO_DRIVER. */
typedef ZelSysResult(ZELSYS_API *DeviceCreateFn)(const char *Name, uint32_t DeviceId,
                                                 DeviceHandle **HandleOut);

/* One driver of IDs. Kept by pointer through its list. */
typedef struct DriverInfo {
  DeviceCreateFn Create; /* called for every attach of one of its IDs */
  uint32_t IdCount;      /* entries of Ids; 0: the driver serves no ID */
  uint32_t Reserved;     /* not read */
  const uint32_t *Ids;   /* the device IDs it serves, compared in order */
} DriverInfo;

/* The module's drivers of IDs. Kept by pointer in a registry slot. */
typedef struct DriverInfoList {
  uint32_t Count;                   /* entries of Drivers; 0: not registered */
  uint32_t Reserved;                /* not read */
  const DriverInfo *const *Drivers; /* pointers to the drivers, searched in order */
} DriverInfoList;

/* One device addressed by name. Names match exactly and case-sensitively,
 * the whole name. */
typedef struct StringDeviceEntry {
  const char *Name;        /* NUL-terminated ASCII, kept by pointer */
  uint32_t Hash;           /* djb2 of Name; not read by the framework */
  uint32_t PropListOffset; /* read only for the configuration database's own entries */
  const void *Driver;      /* record whose first field is a DeviceCreateFn (a DriverInfo
                              serves); null: the name carries no driver, and attach by
                              name fails with RES_NO_DRIVER */
  uint64_t Reserved0;      /* not read */
  uint64_t Reserved1;      /* not read */
} StringDeviceEntry;

/* The module's devices addressed by name. Kept by pointer in a registry
 * slot. Only Count and Entries are read. */
typedef struct StringDeviceList {
  uint64_t Reserved0;
  uint64_t Reserved1;
  uint32_t Count; /* entries of Entries; 0: not registered */
  uint32_t Reserved2;
  const StringDeviceEntry *Entries; /* Count entries, 40 bytes apart, searched in order */
} StringDeviceList;

#define REGISTRY_SLOTS 32

/* ------------------------------------------------------------------ */
/* Device records                                                      */
/* ------------------------------------------------------------------ */

/* Device life cycle. The framework keeps no table of attached devices: the
 * reference count in the device driver's DeviceContext tells a device's
 * first and last client apart, and the device driver alone keeps it. Its
 * create function counts a client in (the count then includes the new
 * client), its Detach operation counts one out. The framework only reads
 * the count, for untagged handles:
 *   attach:  create; count now 1 -> Init (a failed Init is undone at once
 *            with DeInit, then Detach, and attach returns Init's result);
 *            any other count -> no Init;
 *   detach:  count 1 (read before Detach) -> DeInit, then Detach;
 *            any other count -> Detach only.
 * So Init and DeInit run only when the count reads 1. A handle tagged with
 * DEVICE_HANDLE_TAG in bit 0 opts out: the framework never reads its client
 * context, never calls Init or DeInit for it, and calls only Detach (with
 * the tag cleared) at detach. Every operation receives the handle address
 * with bit 0 cleared; clients pass the handle value back unchanged. */
#define DEVICE_HANDLE_TAG ((uintptr_t)1)
#define DEVICE_INFO_SIZE 40

typedef struct DeviceContext {
  uint32_t RefCount; /* clients attached, kept by the device driver; the framework
                        reads only this field, and never writes it */
} DeviceContext;

typedef struct ClientContext {
  uint64_t Reserved0;       /* the device driver's own */
  uint64_t Reserved1;       /* the device driver's own */
  DeviceContext *DeviceCtx; /* read for untagged handles: leads to the count */
} ClientContext;

typedef ZelSysResult(ZELSYS_API *DeviceOpFn)(DeviceHandle *Handle);
typedef ZelSysResult(ZELSYS_API *DeviceInfoFn)(DeviceHandle *Handle, void *InfoRecord,
                                               uint32_t InfoSize);

/* The device driver's operation table. The framework calls the four named
 * entries and no others; entries 0, 4, 5 and any after Info belong to the
 * device driver and its clients. */
typedef struct DeviceOps {
  void *Entry0;      /* device driver's own */
  DeviceOpFn Detach; /* every detach, and undoing a failed Init: count the client out;
                        its result is ignored */
  DeviceOpFn Init;   /* after create when the count reads 1; non-zero fails the attach */
  DeviceOpFn DeInit; /* at detach when the count reads 1, before Detach; result ignored */
  void *Entry4;      /* device driver's own */
  void *Entry5;      /* device driver's own */
  DeviceInfoFn Info; /* versioned attach only: fill the DeviceInfoRecord, return RES_OK */
} DeviceOps;

/* Created and freed by the device driver; the framework only reads it. */
struct DeviceHandle {
  uint64_t Reserved;        /* the device driver's own */
  const DeviceOps *Ops;     /* read at every attach and detach */
  ClientContext *ClientCtx; /* read for untagged handles only */
};

/* Filled by Info. The framework hands Info a zeroed 40-byte record and reads
 * only Version: upper 16 bits a major, lower 16 bits a minor version (see
 * slots 30 and 32 for the two rules). */
typedef struct DeviceInfoRecord {
  uint32_t Word0;   /* the device driver's own */
  uint32_t Version; /* device interface version; the only word the framework reads */
  uint8_t Rest[32]; /* the device driver's own */
} DeviceInfoRecord;

/* ------------------------------------------------------------------ */
/* Properties                                                          */
/* ------------------------------------------------------------------ */

/* Types a successful lookup reports in PropertyValue.Type, with Length:
 *   VALUE_UINT32      Value.UInt32 (high half of Value.Raw 0); Length 4
 *   VALUE_STRING_PTR  Value.String, NUL-terminated; Length = characters
 *                     before the NUL
 *   VALUE_BYTES_PTR   Value.Bytes; Length = number of bytes
 *   VALUE_WORDS_PTR   either Value.Words, a 32-bit array, with Length = number
 *                     of elements, or a configuration structure: Value.Struct
 *                     with Length 8 (the pointer's size). Both share the
 *                     type; the caller knows which one a property is from the
 *                     property it asked for (an 8-element array also reads 8).
 * Pointers lead into the driver's constant data: never write through them or
 * free them; they stay valid until boot services end. */
#define VALUE_UINT32 2
#define VALUE_STRING_PTR 16
#define VALUE_BYTES_PTR 17
#define VALUE_WORDS_PTR 18

/* Filled by slots 27 and 28; needs no release. A failed handle service
 * clears both fields, and a value lookup through a cleared handle returns
 * RES_BAD_PROP_HANDLE. */
typedef struct PropertyHandle {
  const uint8_t *Blob;
  uint64_t ListOffset;
} PropertyHandle;

/* Filled by slot 35. Not to be used after a failed lookup. */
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

/* Called by slot 10 with EVENT_CTRL_TRIGGER, synchronously, with the context
 * stored by slot 13 and the three values given to slot 10, unchanged. Its
 * result is ignored. */
typedef ZelSysResult(ZELSYS_API *EventCallback)(uint64_t Context, uint32_t Value1, uint64_t Value2,
                                                uint32_t Value3);

/* Caller storage of at least 32 bytes that slot 9 turns into an event; it
 * stays the caller's and must live as long as the handle is used. There is
 * no service that destroys an event. */
typedef struct EventObject {
  uint32_t Attributes;    /* 0x21 once created; the services test bit 5 only */
  uint32_t Reserved0;     /* not touched */
  uint64_t Reserved1;     /* not touched */
  EventCallback Callback; /* set by slot 13; 0: none */
  uint64_t Context;       /* set by slot 13; first argument of the callback */
} EventObject;

/* ------------------------------------------------------------------ */
/* Memory objects                                                      */
/* ------------------------------------------------------------------ */

/* Memory objects describe a region by virtual and physical address, length
 * and attribute word. No address translation is made and no mapping is
 * changed. Stored attribute word, from the caller's word A: A with bits 4-19
 * reading 0x80C4 stored as 0x80C3 (the only rewrite), bits 0 and 1 set, bit
 * 31 set for an object that the service took from pool, bit 30 cleared. */
#define MEM_ATTR_GIVEN_ADDR 0x400000u
#define MEM_ADDR_UNSPECIFIED 0xFFFFFFFFFFFFFFFFull
#define MEM_OBJECT_TAG 0xB000000Du
#define MEM_OBJECT_SIZE 60 /* bytes of storage a memory object needs */

/* The first 56 bytes of a memory object; bytes 56-59 are reserved. Caller
 * storage must hold MEM_OBJECT_SIZE bytes and live as long as the handle is
 * used. The three virtual-address words always hold the same value. */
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

/* The console shows error and warning lines. Information lines are dropped
 * by the build's print-level mask, so ZELSYS_LOG_INFO prints nothing on a
 * standard build. Any other level value is printed as an error. */
#define ZELSYS_LOG_ERROR 1u
#define ZELSYS_LOG_WARNING 3u
#define ZELSYS_LOG_INFO 4u

/* ------------------------------------------------------------------ */
/* Shared context area (shared-memory format)                          */
/* ------------------------------------------------------------------ */

/* Named contexts in shared-memory item 404, which other processors of the
 * chip and later boot stages see as well. The item (SHARED_AREA_ITEM_SIZE
 * bytes, from the platform's shared-memory protocol) holds the area
 * (SHARED_AREA_SIZE bytes) at the first multiple of SHARED_AREA_ALIGNMENT at
 * or above the item's address; when the item is not aligned, its first
 * 32-bit word holds the distance from the item to the area. The area is a
 * chain of contexts laid back to back, each starting with a ContextHeader
 * whose Size leads to the next; the chain ends at a Size of 0 or at the
 * area's end. The first context is the area's own header (Size 32, name
 * SHARED_AREA_MARKER); its Lock word is the area lock. An item whose address
 * lies 1 to 3 bytes below a multiple of 4096 cannot hold the distance word
 * without overlapping the area and is refused as unobtainable.
 *
 * What the area assumes of memory: the item lies in normal memory,
 * write-back cacheable, inner-shareable and coherent among every party that
 * uses it. The lock is taken with an exclusive load/store pair (or one
 * compare-and-swap) and the chain is written with plain stores, which both
 * need that. No cache maintenance is made on the area.
 *
 * The lock protocol every party follows: one attempt to change the area
 * lock (bytes 16-19 of the area) from 0 to CONTEXT_LOCK_HELD with acquire
 * ordering; if it fails, for any reason, the lock counts as held and the
 * party gives up (ZelSys returns RES_FAIL without a message and does not
 * wait). Release is a store of 0 with release ordering. The lock guards the
 * chain (walking it and writing a header), not the payload of a context,
 * which its users share among themselves. A party that reads the chain
 * without the lock may see a header half written. Contexts are never freed,
 * moved or resized. */
#define SHARED_AREA_ITEM_ID 404u
#define SHARED_AREA_ITEM_SIZE 8192u
#define SHARED_AREA_ALIGNMENT 4096u
#define SHARED_AREA_SIZE 4096u
#define CONTEXT_HEADER_SIZE 32u
#define CONTEXT_NAME_MAX 11u
#define CONTEXT_LOCK_HELD 0xEF10DA1u
#define SHARED_AREA_MARKER "zelspinlock"

/* Slots 37 and 38 hand out the address of a context's header; its payload
 * (Size - CONTEXT_HEADER_SIZE bytes) starts CONTEXT_HEADER_SIZE bytes later
 * and is not cleared when the context is created. */
typedef struct ContextHeader {
  uint32_t Size;        /* whole context, header included; a multiple of 16 */
  char Name[12];        /* at most CONTEXT_NAME_MAX characters, the rest 0 */
  uint32_t Lock;        /* the area lock in the first header; 0 in the others */
  uint8_t Reserved0[8]; /* written by ZelSys only when it clears the whole area */
  uint32_t Reserved1;   /* 0 when the header is written */
} ContextHeader;

/* ------------------------------------------------------------------ */
/* The service table                                                   */
/* ------------------------------------------------------------------ */

typedef struct ZelSysFuncTable ZelSysFuncTable;

/**
 * Slot 1: ZelSysRegisterModule - register a module's driver lists and get the
 * function table.
 *
 * @param[in]  DriverList  the module's drivers of IDs, or null. Kept by pointer
 *                         in the lowest free of 32 slots (not registered when
 *                         null or Count is 0); see "Module registration records".
 * @param[in]  DeviceList  the module's devices by name, or null; the same rules.
 * @param[out] TableOut    required: receives the address of ZelSysFuncTable
 *                         (slot 3 of the protocol record), first and in every
 *                         case, also when nothing is registered.
 *
 * @retval RES_OK    both given lists registered, or nothing to register; also
 *                   when DriverList found its registry full but DeviceList was
 *                   registered (the message is then the only sign).
 * @retval RES_FAIL  a registry is full, with the message "Insufficient space for
 *                   a new module driver list": the DeviceList registry, or the
 *                   DriverList registry when no DeviceList was registered.
 *
 * On failure: *TableOut is written; the full registry is unchanged; a list
 * registered in the same call stays registered. Registering a list twice takes
 * two slots.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysRegisterModuleFn)(const DriverInfoList *DriverList,
                                                         const StringDeviceList *DeviceList,
                                                         ZelSysFuncTable **TableOut);

/**
 * Slot 2: ZelSysDeregisterModule - withdraw a module's driver lists.
 *
 * @param[in]  DriverList  the pointer given at registration. Compared as a
 *                         pointer, without a null test: the lowest slot holding
 *                         it is cleared. A null pointer matches a free slot.
 * @param[in]  DeviceList  the same for the list of devices by name.
 *
 * @retval RES_OK    DeviceList was found and its slot cleared (a null DeviceList
 *                   counts as found while any slot is free).
 * @retval RES_FAIL  DeviceList is not registered, with the message "Cannot find
 *                   the specified module driver list 0x%x" (low 32 bits of the
 *                   pointer). A DriverList that is not registered prints the
 *                   same message but does not change the result.
 *
 * On failure: the DeviceList registry is unchanged; DriverList, when it was
 * registered, has been withdrawn all the same. Devices attached through the
 * lists stay attached; their handles remain valid until detached.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysDeregisterModuleFn)(const DriverInfoList *DriverList,
                                                           const StringDeviceList *DeviceList);

/**
 * Slot 9: ZelSysCreateEvent - turn caller storage into a callback event.
 *
 * @param[in]  Attributes  must have EVENT_ATTR_CALLBACK; the word stored in the
 *                         event is always 0x21, whatever else is set.
 * @param[out] HandleOut   receives the event handle (the object's address).
 * @param[out] Object      caller storage of at least 32 bytes; Callback and
 *                         Context are cleared, so the new event has no callback.
 *
 * @retval RES_OK    the event is ready; set its callback with slot 13.
 * @retval RES_FAIL  HandleOut or Object is null, with the message "Event object
 *                   0x%x or Event handle 0x%x is NULL"; or Attributes lacks
 *                   EVENT_ATTR_CALLBACK, with the message "Attempt to create a
 *                   non-callback event; dwEvtAttrib 0x%x".
 *
 * On failure: nothing is written.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysCreateEventFn)(uint32_t Attributes, ZelSysHandle *HandleOut,
                                                      EventObject *Object);

/**
 * Slot 10: ZelSysControlEvent - apply a control code to an event.
 *
 * @param[in]  Event   event handle from slot 9 (bit 0 ignored; 0 and 1 invalid).
 * @param[in]  Code    EVENT_CTRL_TRIGGER calls the callback now, synchronously,
 *                     as Callback(Context, Value1, Value2, Value3); any other
 *                     code is accepted and does nothing (the event is not read).
 * @param[in]  Value1  passed to the callback unchanged.
 * @param[in]  Value2  passed to the callback unchanged.
 * @param[in]  Value3  passed to the callback unchanged.
 *
 * @retval RES_OK    the callback ran (its result is ignored), or Code is not
 *                   EVENT_CTRL_TRIGGER.
 * @retval RES_FAIL  the handle is 0 or 1; or, for EVENT_CTRL_TRIGGER, the event
 *                   lacks EVENT_ATTR_CALLBACK or has no callback. No message.
 *
 * On failure: nothing is written and no callback runs. The callback may call
 * any service again, this one included.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysControlEventFn)(ZelSysHandle Event, uint32_t Code,
                                                       uint32_t Value1, uint64_t Value2,
                                                       uint32_t Value3);

/**
 * Slot 13: ZelSysSetEventCallback - store an event's callback and context.
 *
 * @param[in]  Event     event handle from slot 9 (bit 0 ignored).
 * @param[in]  Callback  the function slot 10 calls; replaces any earlier one. A
 *                       null callback leaves the event without one.
 * @param[in]  Context   first argument of the callback; replaces the earlier one.
 *
 * @retval RES_OK    stored.
 * @retval RES_FAIL  the handle is 0 or 1, or the event lacks EVENT_ATTR_CALLBACK,
 *                   with the message "Attempt to setup a callback func in a
 *                   non-callback event".
 *
 * On failure: the event is unchanged.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysSetEventCallbackFn)(ZelSysHandle Event,
                                                           EventCallback Callback,
                                                           uint64_t Context);

/**
 * Slot 14: ZelSysCreateObjectHandle - a handle on caller storage, or on one
 * shared static object.
 *
 * @param[in]  Unused     not read.
 * @param[out] HandleOut  receives Object, or, when Object is null, the address of
 *                        one 32-byte static object shared by every such caller.
 * @param[in]  Object     caller storage, or null; neither read nor written.
 *
 * @retval RES_OK  always.
 *
 * On failure: there is none.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysCreateObjectHandleFn)(uint64_t Unused,
                                                             ZelSysHandle *HandleOut, void *Object);

/**
 * Slot 17: ZelSysCreateMemObject - describe a memory region as a memory object.
 *
 * @param[in]  Attributes       attribute word; with MEM_ATTR_GIVEN_ADDR the
 *                              caller names the region, without it the service
 *                              takes the region from pool.
 * @param[in]  VirtualAddress   with MEM_ATTR_GIVEN_ADDR: recorded unchanged, must
 *                              not be 0; without: must be MEM_ADDR_UNSPECIFIED.
 * @param[in]  PhysicalAddress  with MEM_ATTR_GIVEN_ADDR: recorded unchanged, must
 *                              not be 0; without: must be MEM_ADDR_UNSPECIFIED.
 * @param[in]  Length           region length in bytes. Without
 *                              MEM_ATTR_GIVEN_ADDR the service takes Length + 31
 *                              bytes of pool (never freed, not cleared) and uses
 *                              the first 32-byte aligned address in it as both
 *                              addresses.
 * @param[out] HandleOut        set to 0 first; receives the object's address.
 * @param[out] Object           caller storage of MEM_OBJECT_SIZE bytes, or null
 *                              for a 60-byte pool object (never freed).
 *
 * @retval RES_OK    the object is complete; it never changes afterwards.
 * @retval RES_FAIL  without MEM_ATTR_GIVEN_ADDR, an address other than
 *                   MEM_ADDR_UNSPECIFIED, with the message "Cannot use specified
 *                   virtual or physical addresses to create mem sections"; the
 *                   region's pool request failed (no message); VirtualAddress is
 *                   0 (no message); PhysicalAddress is 0, with the message "MMU
 *                   SW Config Error; VirtualAddr:0x%x PhysicalAddr:0x%x"; the
 *                   object's pool request failed, with the message "Insufficient
 *                   memory for memory object".
 *
 * On failure: *HandleOut is 0 and no object is written; a region already taken
 * from pool for this call is not given back.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysCreateMemObjectFn)(uint32_t Attributes,
                                                          uint64_t VirtualAddress,
                                                          uint64_t PhysicalAddress, uint32_t Length,
                                                          ZelSysHandle *HandleOut,
                                                          MemoryObject *Object);

/**
 * Slot 19: ZelSysGetMemObjectInfo - read a memory object's description back.
 *
 * @param[in]  Object  memory-object handle from slot 17 (bit 0 ignored). Its tag
 *                     is not checked: it must be a memory object.
 * @param[out] Info    receives 28 bytes: virtual and physical address, the
 *                     length twice, and the stored attribute word AND 0xFFFF0.
 *
 * @retval RES_OK    Info is filled.
 * @retval RES_FAIL  the handle is 0 or 1. No message.
 *
 * On failure: Info is untouched.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysGetMemObjectInfoFn)(ZelSysHandle Object,
                                                           MemoryObjectInfo *Info);

/**
 * Slot 20: ZelSysCacheCommand - data-cache maintenance over an address range,
 * to the point of coherency.
 *
 * @param[in]  Command  CACHE_CMD_INVALIDATE (DC IVAC), CACHE_CMD_CLEAN (DC CVAC)
 *                      or CACHE_CMD_CLEAN_INVALIDATE (DC CIVAC).
 * @param[in]  Start    first byte of the range; the caller must be allowed to
 *                      access the whole range (it is not checked).
 * @param[in]  Length   bytes. Every line that [Start, Start + Length) touches is
 *                      operated on whole, each followed by DSB SY and ISB: an
 *                      invalidate also discards other data that shares a line
 *                      with either end. Length 0 on a line boundary touches
 *                      nothing; a range that passes the top of the address space
 *                      touches nothing.
 *
 * @retval RES_OK    done: the whole range is complete when the call returns.
 * @retval RES_FAIL  any other command, with the message "Invalid cache command
 *                   0x%x".
 *
 * On failure: no cache line is touched.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysCacheCommandFn)(uint32_t Command, uintptr_t Start,
                                                       uint32_t Length);

/**
 * Slot 21: ZelSysAlloc - allocate pool memory (boot-services data).
 *
 * @param[in]  Size      bytes.
 * @param[out] BlockOut  receives the block; its content is not cleared.
 *
 * @retval RES_OK    *BlockOut holds the block; give it back with slot 22.
 * @retval RES_FAIL  the firmware refused (any error status). No message.
 *
 * On failure: do not rely on *BlockOut.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAllocFn)(uint32_t Size, void **BlockOut);

/**
 * Slot 22: ZelSysFree - free pool memory.
 *
 * @param[in]  Block  a block from slot 21.
 *
 * @retval RES_OK    freed.
 * @retval RES_FAIL  the firmware refused (any error status, for example a pointer
 *                   the pool did not give). No message.
 *
 * On failure: nothing is freed.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysFreeFn)(void *Block);

/**
 * Slot 23: ZelSysBusyWait - spin for a number of microseconds on the generic
 * timer.
 *
 * @param[in]  Microseconds  the delay: Microseconds * F / 1,000,000 ticks of
 *                           the counter (CNTPCT_EL0), truncated, from one read
 *                           of it. F is the board's counter_frequency_hz, a
 *                           build setting: when the board sets 0 (qemu-virt),
 *                           the rate the counter's register CNTFRQ_EL0 reports
 *                           (62.5 MHz under QEMU), read at each call; when it
 *                           sets a rate, or none (19.2 MHz then, as the
 *                           default target), that fixed rate, whatever the
 *                           register says, so that where the counter runs at
 *                           another rate the real wait scales with it (at a
 *                           fixed 19.2 MHz, 10 microseconds are 192 ticks).
 *
 * @return the Microseconds argument, widened to 64 bits; there is no result code.
 *
 * On failure: there is none. Nothing else runs on the thread meanwhile.
 * Processors: boot processor only.
 */
typedef uint64_t(ZELSYS_API *ZelSysBusyWaitFn)(uint32_t Microseconds);

/**
 * Slot 27: ZelSysGetPropertyHandle - property handle of a device by ID.
 *
 * @param[in]  DeviceId  device ID in the compiled database; 0 is the system list.
 * @param[out] Handle    receives the device's list.
 *
 * @retval RES_OK    Handle is set; it needs no release.
 * @retval RES_FAIL  the ID is not in the database (RES_FAIL, not
 *                   RES_NOT_FOUND). No message.
 *
 * On failure: both fields of Handle are 0, so a value lookup through it
 * returns RES_BAD_PROP_HANDLE.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyHandleFn)(uint32_t DeviceId,
                                                            PropertyHandle *Handle);

/**
 * Slot 28: ZelSysGetPropertyHandleByName - property handle of a device by name.
 *
 * @param[in]  Name    device name in the compiled database, matched exactly and
 *                     case-sensitively. Only the database's own names are
 *                     searched, never the lists registered with slot 1.
 * @param[out] Handle  receives the device's list.
 *
 * @retval RES_OK         Handle is set.
 * @retval RES_NOT_FOUND  Name is null or not a device of the database. No
 *                        message.
 *
 * On failure: both fields of Handle are 0.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyHandleByNameFn)(const char *Name,
                                                                  PropertyHandle *Handle);

/**
 * Slot 29: ZelSysAttachDevice - attach a device by ID.
 *
 * @param[in]  DeviceId   the device ID. The registered lists are searched from
 *                        slot 0: lowest slot, then earliest driver, then earliest
 *                        ID.
 * @param[out] HandleOut  set to null first; receives the handle value that the
 *                        driver's create function stored. Pass it to slot 34.
 *
 * The driver's create function runs with (null, DeviceId, HandleOut); then, for
 * an untagged handle whose reference count reads 1, Init runs (see "Device life
 * cycle").
 *
 * @retval RES_OK         attached.
 * @retval RES_NO_DRIVER  no registered driver serves DeviceId, with the message
 *                        "ZEL device (0x%x) not found".
 * @retval RES_FAIL       the create function reported success but left no
 *                        handle (address 0): nothing is called through it and
 *                        *HandleOut is null. No message.
 * @retval other          the create function's own non-zero result (*HandleOut
 *                        as the create function left it), or Init's non-zero
 *                        result (*HandleOut null, after DeInit and Detach).
 *
 * On failure: see each result. No message except for RES_NO_DRIVER.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAttachDeviceFn)(uint32_t DeviceId, DeviceHandle **HandleOut);

/**
 * Slot 30: ZelSysAttachDeviceVersioned - attach a device by ID and check its
 * interface version.
 *
 * @param[in]  Unused         not read.
 * @param[in]  DeviceId       as slot 29.
 * @param[in]  ClientVersion  the client's interface version: major in the upper
 *                            16 bits, minor in the lower 16. It suits when the
 *                            device's major equals it and the device's version
 *                            is at least ClientVersion (device minor >= client
 *                            minor). Slot 32 uses a looser rule.
 * @param[out] HandleOut      as slot 29.
 *
 * After the attach of slot 29, Info fills a zeroed DeviceInfoRecord and its
 * Version word is compared.
 *
 * @retval RES_OK                attached, version suits.
 * @retval RES_NO_DRIVER         as slot 29 (*HandleOut null).
 * @retval RES_FAIL              Info failed, with the message "Cannot retrieve
 *                               info for device 0x%x". The device STAYS attached
 *                               and *HandleOut holds its handle: the client must
 *                               detach it. Also as slot 29 for a create that left
 *                               no handle (*HandleOut null).
 * @retval RES_VERSION_MISMATCH  the version does not suit, with the message
 *                               "Client version 0x%x and device version 0x%x
 *                               differ; device Id 0x%x"; the device was detached
 *                               again and *HandleOut is null.
 * @retval other                 as slot 29: the create function's or Init's
 *                               result (*HandleOut null).
 *
 * On failure: *HandleOut is null except after a failed Info.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAttachDeviceVersionedFn)(uint64_t Unused, uint32_t DeviceId,
                                                                uint32_t ClientVersion,
                                                                DeviceHandle **HandleOut);

/**
 * Slot 31: ZelSysAttachNamedDevice - attach a device by name.
 *
 * @param[in]  Name       device name, matched exactly and case-sensitively in the
 *                        lists registered with slot 1 (not the database's
 *                        names), from slot 0 up; the first list that holds the
 *                        name decides. Its entry's Driver record supplies the
 *                        create function, called with (Name, 0, HandleOut).
 * @param[out] HandleOut  set to null first; receives the handle value.
 *
 * @retval RES_OK         attached.
 * @retval RES_NO_DRIVER  no registered list holds the name, its entry has no
 *                        Driver record, or Name is null, with the message "ZEL
 *                        device (0x<name>) not found"; or the create function
 *                        failed (no message; its own result is not passed on);
 *                        or it reported success but left no handle (address
 *                        0; nothing is called through it, *HandleOut null).
 * @retval other          Init's non-zero result (*HandleOut null, after DeInit
 *                        and Detach).
 *
 * On failure: *HandleOut is null, or as a failing create function left it.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAttachNamedDeviceFn)(const char *Name,
                                                            DeviceHandle **HandleOut);

/**
 * Slot 32: ZelSysAttachNamedDeviceVersioned - attach a device by name and check
 * its interface version.
 *
 * @param[in]  Unused         not read.
 * @param[in]  Name           as slot 31.
 * @param[in]  ClientVersion  the client's interface version. It suits when the
 *                            upper 16 bits (major) equal the device's; the minor
 *                            halves may differ either way (unlike slot 30).
 * @param[out] HandleOut      as slot 31.
 *
 * @retval RES_OK         attached, version suits.
 * @retval RES_NO_DRIVER  as slot 31 (*HandleOut null).
 * @retval RES_FAIL       Info failed: the device STAYS attached and *HandleOut
 *                        holds its handle (detach it); or the majors differ: the
 *                        device was detached again and *HandleOut is null. No
 *                        message in either case: tell them apart by *HandleOut.
 * @retval other          Init's result, as slot 31 (*HandleOut null).
 *
 * On failure: *HandleOut is null except after a failed Info.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAttachNamedDeviceVersionedFn)(uint64_t Unused,
                                                                     const char *Name,
                                                                     uint32_t ClientVersion,
                                                                     DeviceHandle **HandleOut);

/**
 * Slot 34: ZelSysDetachDevice - detach a device.
 *
 * @param[in]  Handle  the handle value that attach gave, unchanged (tag bit
 *                     included). For an untagged handle whose reference count
 *                     reads 1, DeInit runs, then Detach; otherwise only Detach
 *                     (see "Device life cycle"). Their results are ignored. The
 *                     framework does not check that the handle is attached.
 *
 * @retval RES_OK    the operations ran.
 * @retval RES_FAIL  the handle's address (bit 0 cleared) is 0; nothing is called.
 *
 * On failure: nothing is written or called.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysDetachDeviceFn)(DeviceHandle *Handle);

/**
 * Slot 35: ZelSysGetPropertyValue - read one property.
 *
 * @param[in]  Handle  from slot 27 or 28.
 * @param[in]  Name    property name, matched exactly and case-sensitively; Id is
 *                     then ignored. A null Name means lookup by numeric property
 *                     ID. Entries keyed the other way never match.
 * @param[in]  Id      numeric property ID, used only when Name is null (31-bit:
 *                     an Id with bit 31 set matches nothing).
 * @param[out] Value   receives the type, length and value (see "Properties").
 *
 * The device's own list is searched first; a property it lacks is looked for
 * once more in the system list (device 0), so the device's own entry wins.
 *
 * @retval RES_OK               Value is filled.
 * @retval RES_BAD_PROP_HANDLE  the handle's Blob is null (for example a handle
 *                              cleared by a failed slot 27 or 28).
 * @retval RES_NOT_FOUND        in neither list.
 * @retval RES_BAD_PROP_TYPE    the search met an entry of a type it does not know
 *                              (a damaged database).
 *
 * On failure: no message. Value is untouched for RES_BAD_PROP_HANDLE;
 * otherwise it was cleared and Type holds the type word where the search
 * stopped (0xFF00FF00 for RES_NOT_FOUND). Do not use it.
 * Processors: boot processor only.
 */
typedef ZelSysResult(ZELSYS_API *ZelSysGetPropertyValueFn)(const PropertyHandle *Handle,
                                                           const char *Name, uint32_t Id,
                                                           PropertyValue *Value);

/**
 * Slot 36: ZelSysLog - one log line for a device on the debug console.
 *
 * @param[in]  DeviceId  printed in hexadecimal.
 * @param[in]  Level     ZELSYS_LOG_ERROR, ZELSYS_LOG_WARNING or ZELSYS_LOG_INFO;
 *                       any other value logs as an error. Information lines are
 *                       dropped by the build's print-level mask.
 * @param[in]  Message   NUL-terminated ASCII, printed as it is: it is not a
 *                       format. '%' sequences come out unchanged. The type
 *                       keeps its "..." so that callers built against it,
 *                       which may pass arguments after Message, keep
 *                       compiling and working; those arguments are never
 *                       read. Format a line yourself before the call.
 *
 * The line reads "ZELLOG Device [0x<DeviceId>]: <Message>" and ends with CR LF;
 * it is cut at 255 characters.
 *
 * @return nothing.
 *
 * On failure: there is none; a line that cannot be written is dropped.
 * Processors: boot processor only.
 */
typedef void(ZELSYS_API *ZelSysLogFn)(uint32_t DeviceId, uint32_t Level, const char *Message, ...);

/**
 * Slot 37: ZelSysAllocSharedContext - find or create a named shared context.
 *
 * @param[in]  Name        NUL-terminated ASCII. Only its first CONTEXT_NAME_MAX
 *                         (11) characters are stored and compared, and a name
 *                         matches every stored name that BEGINS with them (the
 *                         first in chain order wins): "abc" finds an existing
 *                         "abcdef"; "" and "zel" find the area's own header.
 * @param[in]  Size        bytes of the whole context, the 32-byte header
 *                         included; raised to a multiple of 16. It must be at
 *                         least CONTEXT_HEADER_SIZE after rounding.
 * @param[in]  Unused      not read.
 * @param[out] ContextOut  may be null; receives the address of the context's
 *                         ContextHeader (the payload starts 32 bytes later, not
 *                         cleared on creation).
 *
 * @retval RES_OK    the name exists with the same rounded size (same address as
 *                   before; nothing changes), or a new context was made.
 * @retval RES_FAIL  the area lock is held by another party, or the single
 *                   attempt to take it failed (no message; nothing written;
 *                   try again later); the name exists with another rounded size,
 *                   with the message "Previously allocated context size=%d
 *                   different from expected size=%d"; no room left in the
 *                   4096-byte area, or Size below 32 after rounding, with the
 *                   message "Unable to allocate context"; Name is null, or the
 *                   area is absent because the shared memory could not be
 *                   obtained (or its placement was refused) when the driver
 *                   started: every call then fails (no message).
 *
 * On failure: ContextOut is not written and the area is unchanged. Contexts
 * are never freed.
 * Processors: any processor or boot stage that shares the item, once the
 * driver has started (its first call sets the area up through boot services).
 * A failure message is printed by the calling processor.
 * Memory: the item must lie in normal, write-back cacheable, inner-shareable
 * memory, coherent among every party that uses it: the exclusive monitor of
 * the lock and the plain stores of the chain need it. A party that reads the
 * chain without the lock may see a header half written. The lock is tried
 * once: a failed attempt, for any reason, counts as held and gives RES_FAIL
 * without a message (see "Shared context area").
 */
typedef ZelSysResult(ZELSYS_API *ZelSysAllocSharedContextFn)(const char *Name, uint32_t Size,
                                                             uint64_t Unused, void **ContextOut);

/**
 * Slot 38: ZelSysFindSharedContext - find a named shared context.
 *
 * @param[in]  Name        matched as in slot 37: by its first 11 characters, as
 *                         a prefix of the stored name.
 * @param[out] ContextOut  may be null; receives the context's header address,
 *                         or null when the name is not found.
 *
 * @retval RES_OK    found.
 * @retval RES_FAIL  not found (*ContextOut set to null); the area lock is held,
 *                   or the single attempt to take it failed (*ContextOut not
 *                   written; retry later); the area is absent or Name is null
 *                   (*ContextOut not written). No message in any case.
 *
 * On failure: *ContextOut is null only when the name was looked for and not
 * found, so a caller that presets it to a non-null value tells "not found"
 * from "lock held".
 * Processors: as slot 37.
 * Memory: as slot 37: normal, write-back cacheable, inner-shareable memory
 * coherent among every party; a reader without the lock may see a header half
 * written; one attempt at the lock, a failed one counting as held (RES_FAIL,
 * no message).
 */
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
