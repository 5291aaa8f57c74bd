// Property lookup over a property database given by its root. Used by the
// property services with the compiled-in database and by host tools with
// databases they build themselves; nothing here refers to a global.
#ifndef ZELSYS_CONFIG_LOOKUP_H_
#define ZELSYS_CONFIG_LOOKUP_H_

#include <stdint.h>

#include "config/property_db.h"
#include "zelsys/zelsys.h"

// Fills Handle with the list of the device whose ID is DeviceId. Returns
// RES_FAIL with the handle cleared when the database has no blob, an
// empty device table or no such device.
ZelSysResult PropertyGetHandle(const PropertyDatabase *Db, uint32_t DeviceId,
                               PropertyHandle *Handle);

// Fills Handle with the list of the name-addressed device called Name
// (exact, case-sensitive). Returns RES_NOT_FOUND with the handle cleared
// for a null or unknown name.
ZelSysResult PropertyGetHandleByName(const PropertyDatabase *Db, const char *Name,
                                     PropertyHandle *Handle);

// Looks a property up in the handle's list, then once in the system list
// (device 0). Name selects name mode; with a null Name the numeric ID Id
// is used. Entries keyed the other way are passed over, so a name never
// matches a numeric ID. Returns RES_OK, RES_BAD_PROP_HANDLE (value left
// untouched), RES_NOT_FOUND or RES_BAD_PROP_TYPE.
ZelSysResult PropertyGetValue(const PropertyDatabase *Db, const PropertyHandle *Handle,
                              const char *Name, uint32_t Id, PropertyValue *Value);

// One entry of a property list as stored.
struct PropertyEntry {
  uint32_t TypeWord;  // whole type word; Type is its low 22 bits
  uint32_t Type;
  uint32_t NameWord;  // PROP_NAME_IS_OFFSET set: name offset, else numeric ID
  uint32_t Size;      // bytes to the next entry
};

// Reads the entry at Entry. Returns RES_OK, RES_NOT_FOUND at the list's end
// marker (TypeWord set, the rest 0) or RES_BAD_PROP_TYPE for a type that
// is none of the six (TypeWord and Type set).
ZelSysResult PropertyReadEntry(const uint8_t *Entry, PropertyEntry *Out);

// Decodes the entry at Entry of Blob into Value as a successful lookup
// reports it. Value must be cleared by the caller.
ZelSysResult PropertyDecodeEntry(const PropertyDatabase *Db, const uint8_t *Blob,
                                 const uint8_t *Entry, PropertyValue *Value);

// Reads a 32-bit little-endian word at any alignment.
uint32_t PropertyReadWord(const uint8_t *Address);

// Returns a pointer to the NUL-terminated name at Offset of Blob's name
// section, or null when the offset or the name's end lies outside it.
const char *PropertyNameAt(const uint8_t *Blob, uint32_t Offset);

#endif  // ZELSYS_CONFIG_LOOKUP_H_
