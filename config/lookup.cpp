#include "config/lookup.h"

#include "devices/find_string_device.h"
#include "platform/base.h"
#include "services/copy.h"

uint32_t PropertyReadWord(const uint8_t *Address) {
  uint32_t Word = 0;
  CopyBounded(&Word, sizeof Word, Address, sizeof Word);
  return Word;
}

namespace {

// The name section spans [names, strings) of the header.
bool NameSectionBounds(const uint8_t *Blob, uint32_t *Start, uint32_t *End) {
  *Start = PropertyReadWord(Blob + PROP_HDR_NAMES);
  *End = PropertyReadWord(Blob + PROP_HDR_STRINGS);
  return *Start < *End;
}

// True when the name stored at Offset of the name section equals Name.
// Only bytes inside the section are compared; a stored name that runs to
// the section's end without a NUL matches nothing.
bool NameMatches(const uint8_t *Blob, uint32_t Offset, const char *Name) {
  uint32_t Start;
  uint32_t End;
  if (!NameSectionBounds(Blob, &Start, &End) || Offset >= End - Start) {
    return false;
  }
  const uint8_t *Stored = Blob + Start + Offset;
  const uint8_t *Limit = Blob + End;
  for (; Stored < Limit; ++Stored, ++Name) {
    if (*Stored != static_cast<uint8_t>(*Name)) {
      return false;
    }
    if (*Stored == 0) {
      return true;
    }
  }
  return false;
}

void ClearHandle(PropertyHandle *Handle) {
  Handle->Blob = nullptr;
  Handle->ListOffset = 0;
}

}  // namespace

const char *PropertyNameAt(const uint8_t *Blob, uint32_t Offset) {
  uint32_t Start;
  uint32_t End;
  if (Blob == nullptr || !NameSectionBounds(Blob, &Start, &End) || Offset >= End - Start) {
    return nullptr;
  }
  for (uint32_t Position = Start + Offset; Position < End; ++Position) {
    if (Blob[Position] == 0) {
      return reinterpret_cast<const char *>(Blob + Start + Offset);
    }
  }
  return nullptr;
}

ZelSysResult PropertyGetHandle(const PropertyDatabase *Db, uint32_t DeviceId,
                               PropertyHandle *Handle) {
  const uint8_t *Blob = Db != nullptr ? Db->Blob : nullptr;
  if (Blob == nullptr) {
    ClearHandle(Handle);
    return RES_FAIL;
  }
  const uint32_t Count = PropertyReadWord(Blob + PROP_HDR_DEVICE_COUNT);
  const uint8_t *Record = Blob + PROP_HDR_DEVICE_TABLE;
  for (uint32_t Index = 0; Index < Count; ++Index, Record += PROP_DEVICE_RECORD_SIZE) {
    if (PropertyReadWord(Record) == DeviceId) {
      Handle->Blob = Blob;
      Handle->ListOffset = PropertyReadWord(Record + 4);
      return RES_OK;
    }
  }
  ClearHandle(Handle);
  return RES_FAIL;
}

ZelSysResult PropertyGetHandleByName(const PropertyDatabase *Db, const char *Name,
                                     PropertyHandle *Handle) {
  const StringDeviceEntry *Entry = nullptr;
  ZelSysResult Result = RES_NOT_FOUND;
  if (Db != nullptr) {
    // The root carries the count and entries of a StringDeviceList.
    StringDeviceList List = {};
    List.Count = Db->Count;
    List.Entries = Db->Entries;
    Result = FindStringDevice(Name, &Entry, &List);
  }
  if (Result < 0) {
    ClearHandle(Handle);
    return Result;
  }
  Handle->Blob = Db->Blob;
  Handle->ListOffset = Entry->PropListOffset;
  return RES_OK;
}

ZelSysResult PropertyReadEntry(const uint8_t *Entry, PropertyEntry *Out) {
  Out->TypeWord = PropertyReadWord(Entry);
  Out->Type = 0;
  Out->NameWord = 0;
  Out->Size = 0;
  if (Out->TypeWord == PROP_LIST_END) {
    return RES_NOT_FOUND;
  }
  Out->Type = Out->TypeWord & PROP_TYPE_MASK;
  switch (Out->Type) {
    case ENTRY_UINT32:
    case ENTRY_STRING:
    case ENTRY_STRUCT:
    case ENTRY_WORDS:
    case ENTRY_BYTES:
      Out->Size = PROP_ENTRY_SIZE;
      break;
    case ENTRY_BYTES_INLINE: {
      uint8_t LastIndex = 0;
      CopyBounded(&LastIndex, 1, Entry + PROP_ENTRY_VALUE, 1);
      Out->Size = PropInlineEntrySize(LastIndex);
      break;
    }
    default:
      return RES_BAD_PROP_TYPE;
  }
  Out->NameWord = PropertyReadWord(Entry + 4);
  return RES_OK;
}

ZelSysResult PropertyDecodeEntry(const PropertyDatabase *Db, const uint8_t *Blob,
                                 const uint8_t *Entry, PropertyValue *Value) {
  const uint32_t TypeWord = PropertyReadWord(Entry);
  const uint32_t Stored = PropertyReadWord(Entry + PROP_ENTRY_VALUE);
  Value->Type = TypeWord;
  switch (TypeWord & PROP_TYPE_MASK) {
    case ENTRY_UINT32:
      Value->Value.Raw = Stored;
      Value->Type = VALUE_UINT32;
      Value->Length = sizeof(uint32_t);
      return RES_OK;
    case ENTRY_BYTES_INLINE: {
      uint8_t LastIndex = 0;
      CopyBounded(&LastIndex, 1, Entry + PROP_ENTRY_VALUE, 1);
      Value->Value.Bytes = Entry + PROP_INLINE_BYTES_FIRST;
      Value->Type = VALUE_BYTES_PTR;
      Value->Length = LastIndex + 1u;
      return RES_OK;
    }
    case ENTRY_STRING: {
      const char *String =
          reinterpret_cast<const char *>(Blob + PropertyReadWord(Blob + PROP_HDR_STRINGS) + Stored);
      Value->Value.String = String;
      Value->Type = VALUE_STRING_PTR;
      Value->Length = static_cast<uint32_t>(AsciiStrLen(String));
      return RES_OK;
    }
    case ENTRY_STRUCT:
      if (Db == nullptr || Db->StructureTable == nullptr) {
        // No structure table: success with only the type word reported.
        return RES_OK;
      }
      Value->Value.Struct = Db->StructureTable[Stored];
      Value->Type = VALUE_WORDS_PTR;
      Value->Length = sizeof(void *);
      return RES_OK;
    case ENTRY_WORDS: {
      const uint8_t *Record = Blob + PropertyReadWord(Blob + PROP_HDR_WORDS) + Stored;
      Value->Value.Words = reinterpret_cast<const uint32_t *>(Record + sizeof(uint32_t));
      Value->Type = VALUE_WORDS_PTR;
      Value->Length = PropertyReadWord(Record) + 1u;
      return RES_OK;
    }
    case ENTRY_BYTES: {
      const uint8_t *Record = Blob + PropertyReadWord(Blob + PROP_HDR_BYTES) + Stored;
      Value->Value.Bytes = Record + 1;
      Value->Type = VALUE_BYTES_PTR;
      Value->Length = Record[0] + 1u;
      return RES_OK;
    }
    default:
      return RES_BAD_PROP_TYPE;
  }
}

ZelSysResult PropertyGetValue(const PropertyDatabase *Db, const PropertyHandle *Handle,
                              const char *Name, uint32_t Id, PropertyValue *Value) {
  const uint8_t *Blob = Handle->Blob;
  if (Blob == nullptr || reinterpret_cast<uintptr_t>(Blob) + Handle->ListOffset == 0) {
    return RES_BAD_PROP_HANDLE;
  }
  FillBytes(Value, 0, sizeof *Value);

  PropertyHandle SystemList;
  const bool FallbackAllowed = PropertyGetHandle(Db, 0, &SystemList) == RES_OK;
  bool FallbackTaken = false;

  const uint8_t *Entry = Blob + Handle->ListOffset;
  for (;;) {
    PropertyEntry Current;
    const ZelSysResult Read = PropertyReadEntry(Entry, &Current);
    Value->Type = Current.TypeWord;
    if (Read == RES_NOT_FOUND) {
      if (!FallbackAllowed || FallbackTaken) {
        return RES_NOT_FOUND;
      }
      // The system list is the first device-table entry's list.
      Entry = Blob + PropertyReadWord(Blob + PROP_HDR_DEVICE_TABLE + 4);
      FallbackTaken = true;
      continue;
    }
    // Entries keyed the other way are passed over: a name never matches a
    // numeric ID, and an ID with bit 31 set matches nothing.
    const uint32_t NameWord = PropertyReadWord(Entry + 4);
    const bool IsNamed = (NameWord & PROP_NAME_IS_OFFSET) != 0;
    bool Match;
    if (Name != nullptr) {
      Match = IsNamed && NameMatches(Blob, NameWord & PROP_NAME_MASK, Name);
    } else {
      Match = !IsNamed && NameWord == Id;
    }
    if (Match) {
      return PropertyDecodeEntry(Db, Blob, Entry, Value);
    }
    if (Read != RES_OK) {
      return Read;
    }
    Entry += Current.Size;
  }
}
