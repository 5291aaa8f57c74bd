#include "common/find_string_device.h"

#include "platform/base.h"

namespace {

// True when Candidate is the NUL-terminated name Name of NameLength
// characters. Compared in one pass that stops at the first difference, so
// no byte past Candidate's NUL is read; equal to comparing the lengths and
// then the characters.
bool SameName(const char *Candidate, const char *Name, size_t NameLength) {
  for (size_t Index = 0; Index < NameLength; ++Index) {
    if (Candidate[Index] != Name[Index]) {
      return false;
    }
  }
  return Candidate[NameLength] == '\0';
}

}  // namespace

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
    if (SameName(Entry->Name, Name, NameLength)) {
      *EntryOut = Entry;
      return RES_OK;
    }
  }
  return RES_NOT_FOUND;
}
