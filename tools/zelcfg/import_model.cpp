// zelcfg import: the description held in memory as the parser would read
// the text import writes, so that it compiles without parsing it again.
#include "import_importer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

namespace {

// A field's value from its text in a record (NumberText, [a, b] of them,
// or a YamlQuote'd string): false for any other text.
bool ReadNumber(const std::string &Text, uint64_t *Value) {
  bool Negative = false;
  return ParseIntegerText(Text, Value, &Negative) == IntegerParse::Ok && !Negative;
}

bool ReadField(const std::string &Text, const FieldType &Type, FieldValue *Out) {
  switch (Type.What) {
    case FieldType::Kind::Scalar:
      return ReadNumber(Text, &Out->Integer);
    case FieldType::Kind::FixedArray: {
      if (Text.size() < 2 || Text.front() != '[' || Text.back() != ']') {
        return false;
      }
      size_t At = 1;
      while (At < Text.size() - 1) {
        size_t End = Text.find(',', At);
        End = End == std::string::npos ? Text.size() - 1 : End;
        uint64_t Each = 0;
        if (!ReadNumber(Text.substr(At, End - At), &Each)) {
          return false;
        }
        Out->Integers.push_back(Each);
        At = End + 1;
        while (At < Text.size() && Text[At] == ' ') {
          ++At;
        }
      }
      return Out->Integers.size() == Type.Count;
    }
    case FieldType::Kind::String: {
      if (Text.size() < 2 || Text.front() != '"' || Text.back() != '"') {
        return false;
      }
      for (size_t At = 1; At + 1 < Text.size(); ++At) {
        if (Text[At] != '\\') {
          Out->Text += Text[At];
        } else if (At + 2 < Text.size() && (Text[At + 1] == '"' || Text[At + 1] == '\\')) {
          Out->Text += Text[++At];
        } else {
          return false;  // \xNN: bytes the parser refuses in a string anyway
        }
      }
      return true;
    }
    default:
      return false;
  }
}

bool ReadFieldType(const std::string &Spelling, FieldType *Out) {
  Out->Spelling = Spelling;
  uint64_t Count = 0;
  if (Spelling == "string") {
    Out->What = FieldType::Kind::String;
  } else if (Spelling == "u32" || Spelling == "u64") {
    Out->What = FieldType::Kind::Scalar;
    Out->Scalar = Spelling == "u32" ? ScalarKind::U32 : ScalarKind::U64;
  } else if ((Spelling.compare(0, 4, "u32[") == 0 || Spelling.compare(0, 3, "u8[") == 0) &&
             Spelling.back() == ']' &&
             ReadNumber(
                 Spelling.substr(Spelling.find('[') + 1, Spelling.size() - Spelling.find('[') - 2),
                 &Count) &&
             Count >= 1 && Count <= 65536) {
    Out->What = FieldType::Kind::FixedArray;
    Out->Scalar = Spelling[1] == '8' ? ScalarKind::U8 : ScalarKind::U32;
    Out->Count = static_cast<uint32_t>(Count);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The description Emit writes, as the parser would read it back: its
// types, structures and devices in the same order, with the same values.
// False when import cannot hold it so: a map's system list (written as its
// author wrote it, which the parser reads), or a description longer than
// the parser's limits on values and text (every value and character it
// counts takes a character of the text, so a shorter one is within them).
bool Importer::Model(size_t TextSize, Description *Out) const {
  const CompileOptions Limits;
  if (TextSize > std::min(Limits.MaxValues, Limits.MaxText) || !SystemProperties.empty()) {
    return false;
  }
  Out->HasCounterFrequency = HasFrequency;
  Out->CounterFrequencyHz = Frequency;
  std::set<std::string> Used;
  for (const DeviceOut &Device : Devices) {
    for (const Kept &Prop : Device.Properties) {
      if (!Prop.Name.empty() && Prop.Stored == FORM_STRUCT) {
        Used.insert(Prop.Val.TypeName);
      }
    }
  }
  std::map<std::string, const RecordType *> TypesByName;
  for (const TypeDecl &Type : Types) {
    if (Used.count(Type.Name) == 0) {
      continue;
    }
    auto Each = std::make_unique<RecordType>();
    Each->Name = Type.Name;
    for (const auto &Field : Type.Fields) {
      zelcfg::Field Declared;
      Declared.Name = Field.first;
      if (!ReadFieldType(Field.second, &Declared.Type)) {
        return false;
      }
      Each->Fields.push_back(std::move(Declared));
    }
    TypesByName[Each->Name] = Each.get();
    Out->Types.push_back(std::move(Each));
  }
  for (const DeviceOut &Device : Devices) {
    for (const Kept &Prop : Device.Properties) {
      if (Prop.Name.empty() || Prop.Stored != FORM_STRUCT) {
        continue;
      }
      auto Type = TypesByName.find(Prop.Val.TypeName);
      if (Type == TypesByName.end()) {
        return false;
      }
      auto Each = std::make_unique<Structure>();
      Each->Name = Prop.StructureName;
      Each->Type = Type->second;
      Each->IsArray = Prop.Val.Records.size() > 1 || Prop.Val.AlwaysArray;
      Each->TypeSpelling = Type->first + (Each->IsArray ? "[]" : "");
      for (const Record &Fields : Prop.Val.Records) {
        if (Fields.size() != Type->second->Fields.size()) {
          return false;
        }
        RecordValue Value;
        for (size_t Index = 0; Index < Fields.size(); ++Index) {
          FieldValue Field;
          if (!ReadField(Fields[Index], Type->second->Fields[Index].Type, &Field)) {
            return false;
          }
          Value.Fields.push_back(std::move(Field));
        }
        Each->Records.push_back(std::move(Value));
      }
      Out->Structures.push_back(std::move(Each));
    }
  }
  zelcfg::Device System;
  System.Symbol = SystemSymbol;
  Out->Devices.push_back(std::move(System));
  int Group = 0;  // each value stored apart, as values written once are
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (const DeviceOut &Device : Devices) {
      if (Device.HasId != (Pass == 0)) {
        continue;
      }
      zelcfg::Device Each;
      Each.IsNamed = !Device.HasId;
      Each.Id = Device.Id;
      Each.Name = Device.HasId ? std::string() : Nodes[static_cast<size_t>(Device.Node)].Path;
      Each.Symbol = Device.Symbol;
      for (const Kept &Prop : Device.Properties) {
        if (Prop.Name.empty()) {
          continue;
        }
        if (!Prop.Overlay.empty()) {
          // The overlay's entry is written as the overlay gives it: read
          // as the text's reader reads it, with its checks. One it refuses
          // leaves no model, and compiling the text names its line.
          Property Entry;
          try {
            Entry = ParsePropertyEntry(Prop.Overlay);
          } catch (const CompileError &) {
            return false;
          }
          if (!Entry.IsNamed || Entry.Name != Prop.Name) {
            return false;
          }
          Entry.Where = Entry.KeyWhere = Entry.ValueWhere = Location{};
          Entry.ShareGroup =
              Entry.Type == ENTRY_STRING || Entry.Type == ENTRY_WORDS || Entry.Type == ENTRY_BYTES
                  ? Group++
                  : -1;
          Each.Properties.push_back(std::move(Entry));
          continue;
        }
        Property Entry;
        Entry.Name = Prop.Name;
        const Value &Val = Prop.Val;
        switch (Prop.Stored) {
          case FORM_STRUCT:
            Entry.Type = ENTRY_STRUCT;
            Entry.Text = Prop.StructureName;
            break;
          case FORM_U32:
            Entry.Type = ENTRY_UINT32;
            Entry.Integer = Val.Integer;
            break;
          case FORM_STRING:
            Entry.Type = ENTRY_STRING;
            Entry.Text = Val.Text;
            Entry.ShareGroup = Group++;
            break;
          case FORM_WORDS:
            Entry.Type = ENTRY_WORDS;
            Entry.Words = Val.Words;
            Entry.ShareGroup = Group++;
            break;
          default:
            Entry.Type = ENTRY_BYTES;
            Entry.Bytes = Val.Bytes;
            Entry.ShareGroup = Group++;
            break;
        }
        Each.Properties.push_back(std::move(Entry));
      }
      Out->Devices.push_back(std::move(Each));
    }
  }
  return true;
}

}  // namespace dtimport
}  // namespace zelcfg
