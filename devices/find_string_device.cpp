/*
 * Finds the first entry of one list whose name equals the given one, handing back a pointer into
 * the list itself.
 */
#include "devices/find_string_device.h"

#include "platform/base.h"

ZelSysResult FindStringDevice(const char *Name, const StringDeviceEntry **EntryOut,
                              const StringDeviceList *List) {
  if (List == nullptr || List->Entries == nullptr || Name == nullptr || List->Count == 0 ||
      EntryOut == nullptr) {
    return RES_NOT_FOUND;
  }
  const size_t NameLength = AsciiStrLen(Name);
  for (uint32_t Index = 0; Index < List->Count; ++Index) {
    const StringDeviceEntry *Entry = &List->Entries[Index];
    if (Entry->Name == nullptr) {
      continue;
    }
    if (Entry->Name[0] != Name[0]) {
      continue;
    }
    // Without the length test, a search for "cam" would also accept "camera", whose first three
    // characters agree.
    if (AsciiStrLen(Entry->Name) == NameLength &&
        AsciiStrnCmp(Entry->Name, Name, NameLength) == 0) {
      *EntryOut = Entry;
      return RES_OK;
    }
  }
  return RES_NOT_FOUND;
}
