// Shared context area: named contexts in shared-memory item 404, seen by
// other processors and later boot stages, guarded by a one-try lock word
// in the area's own first header.
//
// The area logic below works on an item or area address alone; only
// SharedAreaInit and the two services reach the platform.
#ifndef ZELSYS_SHARED_CONTEXT_AREA_H_
#define ZELSYS_SHARED_CONTEXT_AREA_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/uefi.h"
#include "zelsys/zelsys.h"

// Services (slots 37 and 38).
ZelSysResult ZelSysAllocSharedContext(const char *Name, uint32_t Size, uint64_t Unused,
                                      void **ContextOut);
ZelSysResult ZelSysFindSharedContext(const char *Name, void **ContextOut);

// One-time set-up: obtains the item, places the area and validates or
// clears it. Returns 0, or -1 when the item could not be obtained or the
// area lock was held. Later calls return 0 at once.
int32_t SharedAreaInit();

// Asks the shared-memory protocol for the item (item 404).
EFI_STATUS GetSharedMemoryItem(void **Item, uint32_t Size);

// ---- Area logic on plain memory ----

// Byte offsets inside a context header.
constexpr uint32_t CONTEXT_SIZE_OFFSET = 0;
constexpr uint32_t CONTEXT_NAME_OFFSET = 4;
constexpr uint32_t CONTEXT_NAME_BYTES = 12;
constexpr uint32_t CONTEXT_LOCK_OFFSET = 16;
constexpr uint32_t CONTEXT_WORD28_OFFSET = 28;

// Bytes of the offset word in front of an area that is not at the item's
// first byte.
constexpr uint32_t SHARED_AREA_OFFSET_BYTES = 4;

// Places the area in an item of SHARED_AREA_ITEM_SIZE bytes: at the next
// multiple of SHARED_AREA_ALIGNMENT, with the distance stored in the item's
// first word when the item itself is not aligned. Returns the area, or
// null when the item lies 1 to 3 bytes below a multiple of
// SHARED_AREA_ALIGNMENT: its offset word would overlap the area's first
// header, so such an item is refused and not one byte of it is written.
uint8_t *SharedAreaPlace(uint8_t *Item);
// Under the area lock: keeps an area that carries the marker, otherwise
// clears it and writes the first header. Returns 0, or -1 when the lock
// was held or the area is null (nothing is then read or written).
int32_t SharedAreaSetUp(uint8_t *Area);
// One try at the area lock: 0 when taken, -1 when held by anyone or when
// the one attempt failed for any other reason (it is never repeated).
int32_t SharedAreaTryLock(uint8_t *Area);
void SharedAreaUnlock(uint8_t *Area);
// Writes a header: size, name (at most CONTEXT_NAME_MAX characters, rest
// 0), lock word 0 and word 28 0. Bytes 20-27 and the payload are kept.
void WriteContextHeader(uint8_t *Header, uint32_t Size, const char *Name);
// With a name: the first context whose stored name begins with the name's
// first CONTEXT_NAME_MAX characters, or null. With a null name: the free
// position when a context of Size bytes fits there, or null.
uint8_t *FindContextSlot(uint8_t *Area, const char *Name, uint32_t Size);
// Compares Length bytes as unsigned values: the difference at the first
// position where they differ, 0 when equal.
int CompareBytes(const void *First, const void *Second, size_t Length);
// The two services on a placed area (no set-up, no platform).
ZelSysResult SharedAreaAllocContext(uint8_t *Area, const char *Name, uint32_t Size,
                                    void **ContextOut);
ZelSysResult SharedAreaFindContext(uint8_t *Area, const char *Name, void **ContextOut);

#endif  // ZELSYS_SHARED_CONTEXT_AREA_H_
