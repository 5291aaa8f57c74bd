// Layout of the compiled property database: the root record, the blob
// header and the stored entry types. Shared by the driver's reader and the
// zelcfg compiler, which writes this layout.
#ifndef ZELSYS_CONFIG_PROPERTY_DB_H_
#define ZELSYS_CONFIG_PROPERTY_DB_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

// The root every lookup starts from. Count and Entries sit at the offsets
// of the same fields of a StringDeviceList, so the name search over
// registered lists serves the database as well.
struct PropertyDatabase {
  const uint8_t *Blob;                // the packed property lists
  const void *const *StructureTable;  // indexed by ENTRY_STRUCT values; may be null
  uint32_t Count;                     // number of name-addressed devices
  uint32_t Reserved;
  const StringDeviceEntry *Entries;  // the name-addressed devices
};

static_assert(offsetof(PropertyDatabase, Blob) == 0, "PropertyDatabase.Blob");
static_assert(offsetof(PropertyDatabase, StructureTable) == 8, "PropertyDatabase.StructureTable");
static_assert(offsetof(PropertyDatabase, Count) == offsetof(StringDeviceList, Count),
              "PropertyDatabase.Count matches StringDeviceList");
static_assert(offsetof(PropertyDatabase, Entries) == offsetof(StringDeviceList, Entries),
              "PropertyDatabase.Entries matches StringDeviceList");
static_assert(sizeof(PropertyDatabase) == 32, "PropertyDatabase size");

// Blob header: byte offsets of its 32-bit words.
constexpr uint32_t PROP_HDR_TOTAL_SIZE = 0;  // not read by the lookup
constexpr uint32_t PROP_HDR_NAMES = 4;
constexpr uint32_t PROP_HDR_STRINGS = 8;
constexpr uint32_t PROP_HDR_BYTES = 12;
constexpr uint32_t PROP_HDR_WORDS = 16;
constexpr uint32_t PROP_HDR_DEVICE_COUNT = 20;
constexpr uint32_t PROP_HDR_DEVICE_TABLE = 24;
// Device table record: 32-bit device ID, then 32-bit list offset.
constexpr uint32_t PROP_DEVICE_RECORD_SIZE = 8;

// List entries: type word, name word, value.
constexpr uint32_t PROP_LIST_END = 0xFF00FF00u;
constexpr uint32_t PROP_TYPE_MASK = 0x3FFFFFu;
constexpr uint32_t PROP_NAME_IS_OFFSET = 0x80000000u;
constexpr uint32_t PROP_NAME_MASK = 0x7FFFFFFFu;
constexpr uint32_t PROP_ENTRY_SIZE = 12;         // every type but ENTRY_BYTES_INLINE
constexpr uint32_t PROP_ENTRY_VALUE = 8;         // byte offset of the value in an entry
constexpr uint32_t PROP_BYTES_MAX = 256;         // longest byte sequence
constexpr uint32_t PROP_INLINE_BYTES_FIRST = 9;  // first value byte of an inline sequence

// Stored entry types (the only valid codes).
constexpr uint32_t ENTRY_UINT32 = 2;
constexpr uint32_t ENTRY_BYTES_INLINE = 8;
constexpr uint32_t ENTRY_STRING = 17;
constexpr uint32_t ENTRY_STRUCT = 18;
constexpr uint32_t ENTRY_WORDS = 20;
constexpr uint32_t ENTRY_BYTES = 24;

// Size of an ENTRY_BYTES_INLINE entry whose sequence has last index
// LastIndex: 8 + (LastIndex + 2) rounded up to a multiple of 4.
constexpr uint32_t PropInlineEntrySize(uint32_t LastIndex) {
  return PROP_ENTRY_VALUE + ((LastIndex + 2 + 3) & ~3u);
}

// The database compiled into the driver (generated source).
extern const PropertyDatabase gPropertyDatabase;

#endif  // ZELSYS_CONFIG_PROPERTY_DB_H_
