// Reading a compiled database back: the dump as a description, and single
// values looked up through the driver's lookup code.
#include <algorithm>
#include <map>
#include <sstream>

#include "config/lookup.h"
#include "tools/zelcfg/database.h"
#include "tools/zelcfg/text.h"

namespace zelcfg {
namespace {

// Small numbers and round decimal ones read best in decimal, addresses,
// offsets and masks in hexadecimal.
std::string Number(uint64_t Value) {
  if (Value < 4096 || (Value % 100 == 0 && Value < 1000000000)) {
    return std::to_string(Value);
  }
  return Hex(Value);
}

// A structure, type or field name: plain unless YAML would read it as null.
std::string Ident(const std::string &Name) {
  if (Name == "null" || Name == "Null" || Name == "NULL" || !IsIdentifier(Name)) {
    return YamlQuote(Name);
  }
  return Name;
}

std::string FieldTypeText(const std::string &Spelling) {
  return IsIdentifier(Spelling) ? Spelling : YamlQuote(Spelling);
}

std::string Spaces(size_t Count) { return std::string(Count, ' '); }

std::string RecordText(const RecordValue &Record, const RecordType &Type, size_t Indent) {
  std::string Text = "[";
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const FieldType &FieldType = Type.Fields[Index].Type;
    const FieldValue &Value = Record.Fields[Index];
    if (Index != 0) {
      Text += ", ";
    }
    switch (FieldType.What) {
      case FieldType::Kind::Scalar:
        Text += Number(Value.Integer);
        break;
      case FieldType::Kind::String:
        Text += Value.IsNull ? "null" : YamlQuote(Value.Text);
        break;
      case FieldType::Kind::Pointer:
        Text += Value.IsNull ? "null" : Ident(Value.Text);
        break;
      case FieldType::Kind::FixedArray:
        Text += "[";
        for (size_t Element = 0; Element < Value.Integers.size(); ++Element) {
          Text += (Element != 0 ? ", " : "") + Number(Value.Integers[Element]);
        }
        Text += "]";
        break;
      case FieldType::Kind::Array:
        if (Value.IsNull) {
          Text += "null";
        } else if (Value.Elements.empty()) {
          Text += "[]";
        } else {
          Text += "[";
          for (size_t Element = 0; Element < Value.Elements.size(); ++Element) {
            Text += (Element != 0 ? ",\n" : "\n") + Spaces(Indent + 2) +
                    RecordText(Value.Elements[Element], *FieldType.Record, Indent + 2);
          }
          Text += "]";
        }
        break;
    }
  }
  return Text + "]";
}

struct ListInfo {
  uint32_t Offset;
  bool IsNamed;
  uint32_t Id;
  const StringDeviceEntry *Entry;
};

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
  std::map<const void *, int> References;
  std::map<const void *, std::string> Anchors;
  int NextAnchor = 0;
};

std::vector<ListInfo> Dumper::Lists() const {
  std::vector<ListInfo> Lists;
  const uint8_t *Blob = Db.Root.Blob;
  const uint32_t Count = PropertyReadWord(Blob + PROP_HDR_DEVICE_COUNT);
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const uint8_t *Record = Blob + PROP_HDR_DEVICE_TABLE + size_t{Index} * PROP_DEVICE_RECORD_SIZE;
    Lists.push_back({PropertyReadWord(Record + 4), false, PropertyReadWord(Record), nullptr});
  }
  for (uint32_t Index = 0; Index < Db.Root.Count; ++Index) {
    Lists.push_back({Db.Root.Entries[Index].PropListOffset, true, 0, &Db.Root.Entries[Index]});
  }
  // Lists lie in the blob in declaration order.
  std::stable_sort(Lists.begin(), Lists.end(),
                   [](const ListInfo &A, const ListInfo &B) { return A.Offset < B.Offset; });
  return Lists;
}

void Dumper::CountShared(const ListInfo &List) {
  const uint8_t *Blob = Db.Root.Blob;
  const uint8_t *Entry = Blob + List.Offset;
  PropertyEntry Current;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    PropertyValue Value = {};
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
  if (References[Pointer] < 2) {
    return Value;
  }
  auto It = Anchors.find(Pointer);
  if (It != Anchors.end()) {
    return "*" + It->second;
  }
  const std::string Name = Prefix + std::to_string(++NextAnchor);
  Anchors.emplace(Pointer, Name);
  return "&" + Name + " " + Value;
}

void Dumper::DumpList(const ListInfo &List) {
  const uint8_t *Blob = Db.Root.Blob;
  if (List.IsNamed) {
    Out << "  - name: " << YamlQuote(List.Entry->Name) << "  # list " << Hex(List.Offset)
        << ", djb2 " << Hex(List.Entry->Hash) << "\n";
  } else {
    Out << "  - id: " << Hex(List.Id) << "  # list " << Hex(List.Offset) << "\n";
  }
  const uint8_t *Entry = Blob + List.Offset;
  PropertyEntry Current;
  bool Empty = true;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    if (Empty) {
      Out << "    properties:\n";
      Empty = false;
    }
    std::string Key;
    if ((Current.NameWord & PROP_NAME_IS_OFFSET) != 0) {
      const char *Name = PropertyNameAt(Blob, Current.NameWord & PROP_NAME_MASK);
      Key = YamlQuote(Name != nullptr ? Name : "");
    } else {
      Key = std::to_string(Current.NameWord);
    }
    PropertyValue Value = {};
    PropertyDecodeEntry(&Db.Root, Blob, Entry, &Value);
    const void *Pointer = reinterpret_cast<const void *>(Value.Value.Raw);
    std::string Type;
    std::string Text;
    switch (Current.Type) {
      case ENTRY_UINT32:
        Type = "u32";
        Text = Number(Value.Value.UInt32);
        break;
      case ENTRY_STRING:
        Type = "string";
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
          const uint8_t *Word = reinterpret_cast<const uint8_t *>(Value.Value.Words + Index);
          List2 += (Index != 0 ? ", " : "") + Number(PropertyReadWord(Word));
        }
        Text = Shared(Pointer, "words", List2 + "]");
        break;
      }
      case ENTRY_BYTES:
      case ENTRY_BYTES_INLINE: {
        Type = Current.Type == ENTRY_BYTES ? "bytes" : "bytes_inline";
        std::string List2 = "[";
        for (uint32_t Index = 0; Index < Value.Length; ++Index) {
          List2 += (Index != 0 ? ", " : "") + Number(Value.Value.Bytes[Index]);
        }
        List2 += "]";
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

void Dumper::DumpStructures() {
  const Description &Source = Db.Source;
  if (!Source.Types.empty()) {
    Out << "types:\n";
    for (const auto &Type : Source.Types) {
      Out << "  - name: " << Ident(Type->Name) << "\n    fields: [";
      for (size_t Index = 0; Index < Type->Fields.size(); ++Index) {
        const Field &Each = Type->Fields[Index];
        Out << (Index != 0 ? ", " : "") << "[" << Ident(Each.Name) << ", "
            << FieldTypeText(Each.Type.Spelling) << "]";
      }
      Out << "]\n";
    }
    Out << "\n";
  }
  if (!Source.Structures.empty()) {
    Out << "structures:\n";
    for (const auto &Each : Source.Structures) {
      Out << "  - name: " << Ident(Each->Name)
          << "\n    type: " << FieldTypeText(Each->TypeSpelling) << "\n    value:";
      if (!Each->IsArray) {
        Out << " " << RecordText(Each->Records.front(), *Each->Type, 6) << "\n";
      } else if (Each->Records.empty()) {
        Out << " []\n";
      } else {
        Out << "\n";
        for (const RecordValue &Record : Each->Records) {
          Out << "      - " << RecordText(Record, *Each->Type, 8) << "\n";
        }
      }
    }
    Out << "\n";
  }
}

std::string Dumper::Dump() {
  const BlobLayout &Layout = Db.Layout;
  Out << "# zelcfg dump: compiles to the same bytes.\n"
      << "# blob " << Hex(Layout.TotalSize) << " bytes; names at " << Hex(Layout.Names) << " ("
      << Layout.NameCount << "), strings at " << Hex(Layout.Strings) << " (" << Layout.StringCount
      << "), byte sequences at " << Hex(Layout.Bytes) << " (" << Layout.ByteSequenceCount
      << "),\n# word arrays at " << Hex(Layout.Words) << " (" << Layout.WordArrayCount
      << "), lists from " << Hex(Layout.Lists) << "; structure table of "
      << (Db.Table.empty() ? 0 : Db.Table.size() + 1) << " slots.\n\n";
  DumpStructures();
  const std::vector<ListInfo> All = Lists();
  for (const ListInfo &List : All) {
    CountShared(List);
  }
  Out << "devices:\n";
  for (const ListInfo &List : All) {
    DumpList(List);
  }
  return Out.str();
}

bool ParseDeviceId(const std::string &Text, uint32_t *Id) {
  uint64_t Value = 0;
  bool Negative = false;
  if (Text.empty() || Text[0] < '0' || Text[0] > '9' ||
      ParseIntegerText(Text, &Value, &Negative) != IntegerParse::Ok || Value > 0xFFFFFFFFu) {
    return false;
  }
  *Id = static_cast<uint32_t>(Value);
  return true;
}

}  // namespace

std::string DumpDescription(const CompiledDatabase &Db) { return Dumper(Db).Dump(); }

std::string FormatValue(const CompiledDatabase &Db, const PropertyValue &Value) {
  std::string Text =
      "type " + std::to_string(Value.Type) + ", length " + std::to_string(Value.Length) + ": ";
  switch (Value.Type) {
    case VALUE_UINT32:
      return Text + std::to_string(Value.Value.UInt32) + " (" + Hex(Value.Value.UInt32) + ")";
    case VALUE_STRING_PTR:
      return Text + YamlQuote(std::string(Value.Value.String, Value.Length));
    case VALUE_BYTES_PTR:
      Text += "bytes";
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        Text += " " + Hex(Value.Value.Bytes[Index]);
      }
      return Text;
    case VALUE_WORDS_PTR: {
      const Structure *Target = Db.StructureAt(Value.Value.Struct);
      if (Target != nullptr) {
        const size_t Index = std::find(Db.Table.begin(), Db.Table.end(), Target) - Db.Table.begin();
        return Text + "structure " + Target->Name + " (index " + std::to_string(Index) + ")";
      }
      Text += "words";
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        Text += " " +
                Hex(PropertyReadWord(reinterpret_cast<const uint8_t *>(Value.Value.Words + Index)));
      }
      return Text;
    }
    default:
      return Text + "no value";
  }
}

ZelSysResult GetValue(const CompiledDatabase &Db, const std::string &Device, const std::string &Key,
                      std::string *Text) {
  PropertyHandle Handle = {};
  uint32_t DeviceId = 0;
  ZelSysResult Result;
  if (ParseDeviceId(Device, &DeviceId)) {
    Result = PropertyGetHandle(&Db.Root, DeviceId, &Handle);
  } else {
    Result = PropertyGetHandleByName(&Db.Root, Device.c_str(), &Handle);
  }
  if (Result != RES_OK) {
    *Text = "no device '" + Device + "' (result " + std::to_string(Result) + ")";
    return Result;
  }
  PropertyValue Value = {};
  if (!Key.empty() && Key[0] == '#') {
    uint64_t Id = 0;
    bool Negative = false;
    if (ParseIntegerText(Key.substr(1), &Id, &Negative) != IntegerParse::Ok || Negative ||
        Id > 0xFFFFFFFFu) {
      *Text = "'" + Key + "' is not a numeric property ID";
      return RES_NOT_FOUND;
    }
    Result = PropertyGetValue(&Db.Root, &Handle, nullptr, static_cast<uint32_t>(Id), &Value);
  } else {
    Result = PropertyGetValue(&Db.Root, &Handle, Key.c_str(), 0, &Value);
  }
  if (Result != RES_OK) {
    *Text = "no property '" + Key + "' on device '" + Device + "' (result " +
            std::to_string(Result) + ")";
    return Result;
  }
  *Text = FormatValue(Db, Value);
  return RES_OK;
}

}  // namespace zelcfg
