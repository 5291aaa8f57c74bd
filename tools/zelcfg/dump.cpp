// Reading a compiled database back as a description.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

// A type, field or structure name, a field type or a symbol: plain unless
// YAML would read it as something else (null, Null, a YAML 1.1 boolean
// such as yes, No, ON or y) or it is no identifier ("Node*", "u8[4]").
std::string Ident(const std::string &Name) {
  // These words have the form of an identifier, so the identifier test alone would let them
  // through unquoted. The comparison is exact, so each spelling has to be listed on its own.
  static const std::set<std::string> YamlWords = {
      "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "yes",  "Yes",  "YES",  "no",   "No",   "NO",   "on",    "On",    "ON",
      "off",  "Off",  "OFF",  "y",    "Y",    "n",    "N"};
  if (YamlWords.count(Name) != 0 || !IsIdentifier(Name)) {
    return YamlQuote(Name);
  }
  return Name;
}

std::string Spaces(size_t Count) { return std::string(Count, ' '); }

}  // namespace

// 65535 is written in decimal and 65536 as hexadecimal. The header writer appends "u" to this
// text, so the result must stay valid as a C integer as well as in YAML.
std::string NumberText(uint64_t Value) {
  return Value >= 0x10000 ? Hex(Value) : std::to_string(Value);
}

std::string DeviceIdText(uint32_t Id) {
  // The prefix is cut off so that the digits alone can be padded to eight: 0x30 becomes
  // 0x00000030. A 32-bit value needs no more than eight digits, which keeps the subtraction from
  // wrapping.
  std::string Digits = Hex(Id).substr(2);
  return "0x" + std::string(8 - Digits.size(), '0') + Digits;
}

// {Field: value, ...}; the records of an inline array each on a line of
// their own, Indent + 2 deep.
std::string RecordText(const RecordValue &Record, const RecordType &Type, size_t Indent) {
  std::string Text = "{";
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const FieldType &FieldType = Type.Fields[Index].Type;
    // Values are matched to fields by position, so the record must hold at least as many values as
    // its type has fields.
    const FieldValue &Value = Record.Fields[Index];
    Text += (Index != 0 ? ", " : "") + Ident(Type.Fields[Index].Name) + ": ";
    switch (FieldType.What) {
      case FieldType::Kind::Scalar:
        Text += NumberText(Value.Integer);
        break;
      case FieldType::Kind::String:
        // A null string and an empty one are different values, so null is written as the bare word
        // and empty text is quoted.
        Text += Value.IsNull ? "null" : YamlQuote(Value.Text);
        break;
      case FieldType::Kind::Pointer:
        // A pointer is written as the name of the structure it refers to, not as an address or
        // index.
        Text += Value.IsNull ? "null" : Ident(Value.Text);
        break;
      case FieldType::Kind::FixedArray:
        Text += "[";
        for (size_t Element = 0; Element < Value.Integers.size(); ++Element) {
          Text += (Element != 0 ? ", " : "") + NumberText(Value.Integers[Element]);
        }
        Text += "]";
        break;
      case FieldType::Kind::Array:
        // A null array and an array without records are kept apart here: the first is written as
        // null, the second as [].
        if (Value.IsNull) {
          Text += "null";
        } else if (Value.Elements.empty()) {
          Text += "[]";
        } else {
          Text += "[";
          for (size_t Element = 0; Element < Value.Elements.size(); ++Element) {
            // The separator carries the line break, so the first record gets a newline alone and
            // later ones a comma before it. Called with Indent 6, the records sit at column offset
            // 8, and arrays nested within them at 10.
            Text += (Element != 0 ? ",\n" : "\n") + Spaces(Indent + 2) +
                    RecordText(Value.Elements[Element], *FieldType.Record, Indent + 2);
          }
          Text += "]";
        }
        break;
    }
  }
  return Text + "}";
}

namespace {

// A list, found by an ID (HasId), a name (Entry) or both.
struct ListInfo {
  uint32_t Offset;
  bool HasId;
  // Means something only when HasId is set; a list found by name alone carries 0 here, which is
  // also a valid ID.
  uint32_t Id;
  // Points into the database's own entry table and is not owned; null for a list that has only an
  // ID.
  const StringDeviceEntry *Entry;
};

// Builds the text of one dump. The output, use counts and anchors pile up in its members, so an
// object serves a single call of Dump, and the database must outlive it.
class Dumper {
 public:
  explicit Dumper(const CompiledDatabase &Db) : Db(Db) {}
  std::string Dump();

 private:
  void DumpStructures();
  std::vector<ListInfo> Lists() const;
  void CountShared(const ListInfo &List);
  void DumpList(const ListInfo &List);
  std::string Shared(const void *Pointer, const char *Prefix, const std::string &Value);

  const CompiledDatabase &Db;
  std::ostringstream Out;
  // How many properties use each stored value, by its address. It has to be complete for all lists
  // before the first one is written.
  std::map<const void *, int> References;
  std::map<const void *, std::string> Anchors;
  // One counter serves all the prefixes, so names run str1, words2, bytes3 and stay unique across
  // kinds.
  int NextAnchor = 0;
};

std::vector<ListInfo> Dumper::Lists() const {
  std::vector<ListInfo> Lists;
  const uint8_t *Blob = Db.Root.Blob;
  const uint32_t Count = PropertyReadWord(Blob + PROP_HDR_DEVICE_COUNT);
  for (uint32_t Index = 0; Index < Count; ++Index) {
    // Each record holds the ID in its first word and the offset of its list in the second.
    // Widening Index first makes the multiplication run in size_t.
    const uint8_t *Record = Blob + PROP_HDR_DEVICE_TABLE + size_t{Index} * PROP_DEVICE_RECORD_SIZE;
    Lists.push_back({PropertyReadWord(Record + 4), true, PropertyReadWord(Record), nullptr});
  }
  for (uint32_t Index = 0; Index < Db.Root.Count; ++Index) {
    Lists.push_back({Db.Root.Entries[Index].PropListOffset, false, 0, &Db.Root.Entries[Index]});
  }
  // Lists lie in the blob in declaration order; a device with an ID and a
  // name is one list that both entries give.
  std::stable_sort(Lists.begin(), Lists.end(),
                   [](const ListInfo &A, const ListInfo &B) { return A.Offset < B.Offset; });
  std::vector<ListInfo> Merged;
  for (const ListInfo &Each : Lists) {
    // This relies on the stable sort: ID records were added first, so at equal offsets the ID
    // comes ahead of the name. With ID 0x10 and /a both at offset 0x200, the name joins the ID's
    // item. An item takes one name only; a further name at the same offset stays a separate item.
    if (!Merged.empty() && Merged.back().Offset == Each.Offset && Merged.back().HasId &&
        Merged.back().Entry == nullptr && !Each.HasId) {
      Merged.back().Entry = Each.Entry;
    } else {
      Merged.push_back(Each);
    }
  }
  return Merged;
}

void Dumper::CountShared(const ListInfo &List) {
  const uint8_t *Blob = Db.Root.Blob;
  const uint8_t *Entry = Blob + List.Offset;
  PropertyEntry Current;
  // Any result other than RES_OK ends the walk. DumpList steps through the entries in the same
  // way, so both see the same properties.
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    PropertyValue Value = {};
    // Numbers and inline bytes have no separately stored value to share, and structures are
    // written by name, so only strings, words and plain bytes are counted.
    if (Current.Type != ENTRY_UINT32 && Current.Type != ENTRY_STRUCT &&
        Current.Type != ENTRY_BYTES_INLINE &&
        PropertyDecodeEntry(&Db.Root, Blob, Entry, &Value) == RES_OK) {
      ++References[reinterpret_cast<const void *>(Value.Value.Raw)];
    }
    Entry += Current.Size;
  }
}

// A value stored once and used more than once is written with an anchor
// the first time and as an alias afterwards.
std::string Dumper::Shared(const void *Pointer, const char *Prefix, const std::string &Value) {
  // A value used once needs no anchor. This is why the counting pass runs first: at the first use,
  // nothing else would tell that a second one follows.
  if (References[Pointer] < 2) {
    return Value;
  }
  auto It = Anchors.find(Pointer);
  if (It != Anchors.end()) {
    return "*" + It->second;
  }
  const std::string Name = Prefix + std::to_string(++NextAnchor);
  Anchors.emplace(Pointer, Name);
  // Two properties with the same stored string abc give &str1 "abc" at the first and *str1 at the
  // second. YAML needs the anchor ahead of its aliases, which holds because lists are written in
  // the order they are visited.
  return "&" + Name + " " + Value;
}

void Dumper::DumpList(const ListInfo &List) {
  const uint8_t *Blob = Db.Root.Blob;
  if (!List.HasId) {
    Out << "  - name: " << YamlQuote(List.Entry->Name) << "  # list " << Hex(List.Offset)
        << ", djb2 " << Hex(List.Entry->Hash) << "\n";
  } else if (List.Entry != nullptr) {
    Out << "  - id: " << DeviceIdText(List.Id) << "  # list " << Hex(List.Offset) << "\n"
        << "    name: " << YamlQuote(List.Entry->Name) << "  # djb2 " << Hex(List.Entry->Hash)
        << "\n";
  } else {
    Out << "  - id: " << DeviceIdText(List.Id) << "  # list " << Hex(List.Offset) << "\n";
  }
  // The symbol names the device's constant in the C header only.
  for (size_t Index = 0; Index < Db.Source.Devices.size(); ++Index) {
    // ListOffsets runs in step with the source devices, so the offset leads from a list in the
    // blob back to the device that declared it.
    if (Db.ListOffsets[Index] == List.Offset && !Db.Source.Devices[Index].Symbol.empty()) {
      Out << "    symbol: " << Ident(Db.Source.Devices[Index].Symbol) << "\n";
    }
  }
  const uint8_t *Entry = Blob + List.Offset;
  PropertyEntry Current;
  // The properties heading waits for the first entry, so that a list without entries can be
  // written as an explicit empty sequence instead.
  bool Empty = true;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    if (Empty) {
      Out << "    properties:\n";
      Empty = false;
    }
    std::string Key;
    // The flag tells whether the other bits are the offset of a name or the word is a numeric ID.
    // Names are quoted because a plain YAML scalar cannot start with #, as in "#clock-cells"; IDs
    // stay plain numbers.
    if ((Current.NameWord & PROP_NAME_IS_OFFSET) != 0) {
      const char *Name = PropertyNameAt(Blob, Current.NameWord & PROP_NAME_MASK);
      Key = YamlQuote(Name != nullptr ? Name : "");
    } else {
      Key = std::to_string(Current.NameWord);
    }
    PropertyValue Value = {};
    PropertyDecodeEntry(&Db.Root, Blob, Entry, &Value);
    // This must be formed exactly as in CountShared, since the address is the key to the use
    // counts.
    const void *Pointer = reinterpret_cast<const void *>(Value.Value.Raw);
    std::string Type;
    std::string Text;
    switch (Current.Type) {
      case ENTRY_UINT32:
        Type = "u32";
        Text = NumberText(Value.Value.UInt32);
        break;
      case ENTRY_STRING:
        Type = "string";
        // Building the string from its length, not up to the first zero byte, keeps zero bytes
        // inside the value.
        Text = Shared(Pointer, "str", YamlQuote(std::string(Value.Value.String, Value.Length)));
        break;
      case ENTRY_STRUCT: {
        Type = "struct";
        const Structure *Target = Db.StructureAt(Value.Value.Struct);
        Text = Target != nullptr ? Ident(Target->Name) : "null";
        break;
      }
      case ENTRY_WORDS: {
        Type = "words";
        std::string List2 = "[";
        for (uint32_t Index = 0; Index < Value.Length; ++Index) {
          // Words are read through the byte reader, as the rest of the blob is, instead of being
          // dereferenced directly.
          const uint8_t *Word = reinterpret_cast<const uint8_t *>(Value.Value.Words + Index);
          List2 += (Index != 0 ? ", " : "") + NumberText(PropertyReadWord(Word));
        }
        Text = Shared(Pointer, "words", List2 + "]");
        break;
      }
      case ENTRY_BYTES:
      case ENTRY_BYTES_INLINE: {
        Type = Current.Type == ENTRY_BYTES ? "bytes" : "bytes_inline";
        std::string List2 = "[";
        for (uint32_t Index = 0; Index < Value.Length; ++Index) {
          List2 += (Index != 0 ? ", " : "") + NumberText(Value.Value.Bytes[Index]);
        }
        List2 += "]";
        // Inline bytes were left out of the count and so bypass Shared; both kinds use the same
        // number list.
        Text = Current.Type == ENTRY_BYTES ? Shared(Pointer, "bytes", List2) : List2;
        break;
      }
    }
    Out << "      - [" << Key << ", " << Type << ", " << Text << "]\n";
    Entry += Current.Size;
  }
  if (Empty) {
    Out << "    properties: []\n";
  }
}

// Works from the parsed description kept with the database, not from the blob, so type and field
// names and spellings come out as declared. A section with nothing in it is left out along with
// its heading.
void Dumper::DumpStructures() {
  const Description &Source = Db.Source;
  if (!Source.Types.empty()) {
    Out << "types:\n";
    for (const auto &Type : Source.Types) {
      Out << "  - name: " << Ident(Type->Name) << "\n    fields: [";
      for (size_t Index = 0; Index < Type->Fields.size(); ++Index) {
        const Field &Each = Type->Fields[Index];
        Out << (Index != 0 ? ", " : "") << "[" << Ident(Each.Name) << ", "
            << Ident(Each.Type.Spelling) << "]";
      }
      Out << "]\n";
    }
    Out << "\n";
  }
  if (!Source.Structures.empty()) {
    Out << "structures:\n";
    for (const auto &Each : Source.Structures) {
      Out << "  - name: " << Ident(Each->Name) << "\n    type: " << Ident(Each->TypeSpelling)
          << "\n    value:";
      // A structure that is no array must hold a record, as the first is taken without a check.
      // Only arrays may be empty.
      if (!Each->IsArray) {
        Out << " " << RecordText(Each->Records.front(), *Each->Type, 6) << "\n";
      } else if (Each->Records.empty()) {
        Out << " []\n";
      } else {
        Out << "\n";
        for (const RecordValue &Record : Each->Records) {
          // The dash and its indentation take eight columns, hence Indent 8: records of a nested
          // array then sit at ten, deeper than the item they belong to.
          Out << "      - " << RecordText(Record, *Each->Type, 8) << "\n";
        }
      }
    }
    Out << "\n";
  }
}

std::string Dumper::Dump() {
  const BlobLayout &Layout = Db.Layout;
  // The layout figures are YAML comments and have no effect when the dump is compiled. A table
  // that is not empty is reported with one slot more than its entries, so seven give 8, while an
  // empty one gives 0.
  Out << "# zelcfg dump: compiles to the same bytes.\n"
      << "# blob " << Hex(Layout.TotalSize) << " bytes; names at " << Hex(Layout.Names) << " ("
      << Layout.NameCount << "), strings at " << Hex(Layout.Strings) << " (" << Layout.StringCount
      << "), byte sequences at " << Hex(Layout.Bytes) << " (" << Layout.ByteSequenceCount
      << "),\n# word arrays at " << Hex(Layout.Words) << " (" << Layout.WordArrayCount
      << "), lists from " << Hex(Layout.Lists) << "; structure table of "
      << (Db.Table.empty() ? 0 : Db.Table.size() + 1) << " slots.\n\n";
  // A separate flag decides, so a frequency that was given is written whatever its value.
  if (Db.Source.HasCounterFrequency) {
    Out << "counter_frequency_hz: " << Db.Source.CounterFrequencyHz << "\n\n";
  }
  DumpStructures();
  const std::vector<ListInfo> All = Lists();
  // All lists are counted in a pass of their own, because a value in the first list may be used
  // again only in the last.
  for (const ListInfo &List : All) {
    CountShared(List);
  }
  Out << "devices:\n";
  for (const ListInfo &List : All) {
    DumpList(List);
  }
  return Out.str();
}

}  // namespace

// A new Dumper for each call starts with empty counts and anchors, so dumping the same database
// twice gives the same text.
std::string DumpDescription(const CompiledDatabase &Db) { return Dumper(Db).Dump(); }

}  // namespace zelcfg
