#include "config/lookup.h"

#include "common/find_string_device.h"
#include "platform/base.h"

namespace {

// A little-endian 32-bit word at any alignment. Built from its bytes, so the
// read never depends on the address's alignment; compilers turn it into one
// load, which keeps the walks below free of calls.
inline uint32_t LoadWord(const uint8_t *Address) {
  return static_cast<uint32_t>(Address[0]) | (static_cast<uint32_t>(Address[1]) << 8) |
         (static_cast<uint32_t>(Address[2]) << 16) | (static_cast<uint32_t>(Address[3]) << 24);
}

// The name section spans [names, strings) of the header.
bool NameSectionBounds(const uint8_t *Blob, uint32_t *Start, uint32_t *End) {
  *Start = LoadWord(Blob + PROP_HDR_NAMES);
  *End = LoadWord(Blob + PROP_HDR_STRINGS);
  return *Start < *End;
}

void ClearHandle(PropertyHandle *Handle) {
  Handle->Blob = nullptr;
  Handle->ListOffset = 0;
}

// Stored types of the 12-byte entries, as a bit set over the type code.
constexpr uint32_t FIXED_SIZE_TYPES = (1u << ENTRY_UINT32) | (1u << ENTRY_STRING) |
                                      (1u << ENTRY_STRUCT) | (1u << ENTRY_WORDS) |
                                      (1u << ENTRY_BYTES);

// Bytes from the entry at Entry to the next one, or 0 when its stored type
// is none of the six.
inline uint32_t EntrySize(const uint8_t *Entry, uint32_t Type) {
  if (Type <= ENTRY_BYTES && ((FIXED_SIZE_TYPES >> Type) & 1u) != 0) {
    return PROP_ENTRY_SIZE;
  }
  if (Type == ENTRY_BYTES_INLINE) {
    return PropInlineEntrySize(Entry[PROP_ENTRY_VALUE]);
  }
  return 0;
}

// 64 bits at any alignment, for comparisons only.
inline uint64_t LoadDouble(const uint8_t *Address) {
  return static_cast<uint64_t>(LoadWord(Address)) |
         (static_cast<uint64_t>(LoadWord(Address + 4)) << 32);
}

// Bytes [0, Count) of First and Second are equal. Both ranges must be
// readable. Compared in words, the last one overlapping the one before.
inline bool BytesEqual(const uint8_t *First, const uint8_t *Second, uint32_t Count) {
  if (Count >= 8) {
    for (uint32_t Done = 0; Done + 8 < Count; Done += 8) {
      if (LoadDouble(First + Done) != LoadDouble(Second + Done)) {
        return false;
      }
    }
    return LoadDouble(First + Count - 8) == LoadDouble(Second + Count - 8);
  }
  if (Count >= 4) {
    return LoadWord(First) == LoadWord(Second) &&
           LoadWord(First + Count - 4) == LoadWord(Second + Count - 4);
  }
  for (uint32_t Index = 0; Index < Count; ++Index) {
    if (First[Index] != Second[Index]) {
      return false;
    }
  }
  return true;
}

// Characters before the NUL of Text, looked for in its first Limit bytes
// only (Limit when none is there). Bytes are tested one by one, eight to a
// bounds check; no byte past the NUL is read.
inline uint32_t BoundedLength(const uint8_t *Text, uint32_t Limit) {
  uint32_t Length = 0;
  for (; Limit - Length >= 8; Length += 8) {
    const uint8_t *Chunk = Text + Length;
    if (Chunk[0] == 0) {
      return Length;
    }
    if (Chunk[1] == 0) {
      return Length + 1;
    }
    if (Chunk[2] == 0) {
      return Length + 2;
    }
    if (Chunk[3] == 0) {
      return Length + 3;
    }
    if (Chunk[4] == 0) {
      return Length + 4;
    }
    if (Chunk[5] == 0) {
      return Length + 5;
    }
    if (Chunk[6] == 0) {
      return Length + 6;
    }
    if (Chunk[7] == 0) {
      return Length + 7;
    }
  }
  while (Length < Limit && Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

// Name mode: an entry matches when it is named and the name stored at its
// offset equals the wanted one, NUL included. A stored name that runs to
// the name section's end without a NUL matches nothing, and nothing outside
// the section is read. The wanted name is measured once per lookup, never
// further than the section is long (a longer one matches nothing); a
// candidate must have the wanted first byte and its NUL at the wanted
// length before the whole name is compared.
class NameKey {
 public:
  NameKey(const uint8_t *Blob, const char *Name)
      : Wanted(reinterpret_cast<const uint8_t *>(Name)), First(Wanted[0]) {
    uint32_t Start;
    uint32_t End;
    if (!NameSectionBounds(Blob, &Start, &End)) {
      return;
    }
    const uint32_t Size = End - Start;
    Length = BoundedLength(Wanted, Size);
    if (Length < Size) {
      Names = Blob + Start;
      Limit = Size - Length;
    }
  }

  bool Matches(uint32_t NameWord) const {
    if ((NameWord & PROP_NAME_IS_OFFSET) == 0) {
      return false;
    }
    const uint32_t Offset = NameWord & PROP_NAME_MASK;
    if (Offset >= Limit) {
      return false;
    }
    const uint8_t *Stored = Names + Offset;
    return Stored[0] == First && Stored[Length] == 0 && BytesEqual(Stored, Wanted, Length);
  }

 private:
  const uint8_t *Wanted;
  uint8_t First;
  uint32_t Length = 0;             // characters before the wanted name's NUL
  const uint8_t *Names = nullptr;  // the name section
  uint32_t Limit = 0;              // offsets below it leave room for the name and its NUL; 0: none
};

// ID mode: an entry matches when it carries a numeric ID equal to the
// wanted one; an ID with bit 31 set therefore matches nothing.
class IdKey {
 public:
  explicit IdKey(uint32_t Id) : Wanted(Id) {}
  bool Matches(uint32_t NameWord) const {
    return (NameWord & PROP_NAME_IS_OFFSET) == 0 && NameWord == Wanted;
  }

 private:
  uint32_t Wanted;
};

// Decodes the entry at Entry into Value (cleared by the caller) as a
// successful lookup reports it.
inline ZelSysResult DecodeEntry(const PropertyDatabase *Db, const uint8_t *Blob,
                                const uint8_t *Entry, PropertyValue *Value) {
  const uint32_t TypeWord = LoadWord(Entry);
  const uint32_t Stored = LoadWord(Entry + PROP_ENTRY_VALUE);
  Value->Type = TypeWord;
  switch (TypeWord & PROP_TYPE_MASK) {
    case ENTRY_UINT32:
      Value->Value.Raw = Stored;
      Value->Type = VALUE_UINT32;
      Value->Length = sizeof(uint32_t);
      return RES_OK;
    case ENTRY_BYTES_INLINE:
      Value->Value.Bytes = Entry + PROP_INLINE_BYTES_FIRST;
      Value->Type = VALUE_BYTES_PTR;
      Value->Length = Entry[PROP_ENTRY_VALUE] + 1u;
      return RES_OK;
    case ENTRY_STRING: {
      const char *String =
          reinterpret_cast<const char *>(Blob + LoadWord(Blob + PROP_HDR_STRINGS) + Stored);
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
      const uint8_t *Record = Blob + LoadWord(Blob + PROP_HDR_WORDS) + Stored;
      Value->Value.Words = reinterpret_cast<const uint32_t *>(Record + sizeof(uint32_t));
      Value->Type = VALUE_WORDS_PTR;
      Value->Length = LoadWord(Record) + 1u;
      return RES_OK;
    }
    case ENTRY_BYTES: {
      const uint8_t *Record = Blob + LoadWord(Blob + PROP_HDR_BYTES) + Stored;
      Value->Value.Bytes = Record + 1;
      Value->Type = VALUE_BYTES_PTR;
      Value->Length = Record[0] + 1u;
      return RES_OK;
    }
    default:
      return RES_BAD_PROP_TYPE;
  }
}

// Walks the list at Entry, then once the system list, for the first entry
// that Key accepts. Entries keyed the other way are passed over. Whether
// the database has a system list (device 0 in the root's device table) is
// asked only when the first list ends without a match.
template <typename Key>
ZelSysResult WalkLists(const PropertyDatabase *Db, const uint8_t *Blob, const uint8_t *Entry,
                       const Key &Wanted, PropertyValue *Value) {
  bool FallbackTaken = false;
  for (;;) {
    const uint32_t TypeWord = LoadWord(Entry);
    if (TypeWord == PROP_LIST_END) {
      PropertyHandle SystemList;
      if (FallbackTaken || PropertyGetHandle(Db, 0, &SystemList) != RES_OK) {
        Value->Type = TypeWord;
        return RES_NOT_FOUND;
      }
      // The system list is the first device-table entry's list.
      Entry = Blob + LoadWord(Blob + PROP_HDR_DEVICE_TABLE + 4);
      FallbackTaken = true;
      continue;
    }
    const uint32_t Size = EntrySize(Entry, TypeWord & PROP_TYPE_MASK);
    if (Size == 0) {
      // Matching or not, an entry of an unknown type ends the lookup.
      Value->Type = TypeWord;
      return RES_BAD_PROP_TYPE;
    }
    if (Wanted.Matches(LoadWord(Entry + 4))) {
      return DecodeEntry(Db, Blob, Entry, Value);
    }
    Entry += Size;
  }
}

}  // namespace

uint32_t PropertyReadWord(const uint8_t *Address) { return LoadWord(Address); }

const char *PropertyNameAt(const uint8_t *Blob, uint32_t Offset) {
  uint32_t Start;
  uint32_t End;
  if (Blob == nullptr || !NameSectionBounds(Blob, &Start, &End) || Offset >= End - Start) {
    return nullptr;
  }
  const uint8_t *Name = Blob + Start + Offset;
  const uint32_t Room = End - Start - Offset;
  return BoundedLength(Name, Room) < Room ? reinterpret_cast<const char *>(Name) : nullptr;
}

ZelSysResult PropertyGetHandle(const PropertyDatabase *Db, uint32_t DeviceId,
                               PropertyHandle *Handle) {
  const uint8_t *Blob = Db != nullptr ? Db->Blob : nullptr;
  if (Blob == nullptr) {
    ClearHandle(Handle);
    return RES_FAIL;
  }
  const uint32_t Count = LoadWord(Blob + PROP_HDR_DEVICE_COUNT);
  const uint8_t *Record = Blob + PROP_HDR_DEVICE_TABLE;
  for (uint32_t Index = 0; Index < Count; ++Index, Record += PROP_DEVICE_RECORD_SIZE) {
    if (LoadWord(Record) == DeviceId) {
      Handle->Blob = Blob;
      Handle->ListOffset = LoadWord(Record + 4);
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
  Out->TypeWord = LoadWord(Entry);
  Out->Type = 0;
  Out->NameWord = 0;
  Out->Size = 0;
  if (Out->TypeWord == PROP_LIST_END) {
    return RES_NOT_FOUND;
  }
  Out->Type = Out->TypeWord & PROP_TYPE_MASK;
  Out->Size = EntrySize(Entry, Out->Type);
  if (Out->Size == 0) {
    return RES_BAD_PROP_TYPE;
  }
  Out->NameWord = LoadWord(Entry + 4);
  return RES_OK;
}

ZelSysResult PropertyDecodeEntry(const PropertyDatabase *Db, const uint8_t *Blob,
                                 const uint8_t *Entry, PropertyValue *Value) {
  return DecodeEntry(Db, Blob, Entry, Value);
}

ZelSysResult PropertyGetValue(const PropertyDatabase *Db, const PropertyHandle *Handle,
                              const char *Name, uint32_t Id, PropertyValue *Value) {
  const uint8_t *Blob = Handle->Blob;
  if (Blob == nullptr || reinterpret_cast<uintptr_t>(Blob) + Handle->ListOffset == 0) {
    return RES_BAD_PROP_HANDLE;
  }
  Value->Type = 0;
  Value->Length = 0;
  Value->Value.Raw = 0;
  const uint8_t *List = Blob + Handle->ListOffset;
  if (Name != nullptr) {
    return WalkLists(Db, Blob, List, NameKey(Blob, Name), Value);
  }
  return WalkLists(Db, Blob, List, IdKey(Id), Value);
}
