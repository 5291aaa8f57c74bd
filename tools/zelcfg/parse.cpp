// Reading a description: YAML (through libyaml, into a YamlNode tree) into
// a Description, with every check that needs only the description itself.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelcfg/database.h"
#include "zelcfg/text.h"
#include "zelcfg/yaml_tree.h"

namespace zelcfg {
namespace {

Location Loc(const YamlNode &Node) { return Node.Where; }

[[noreturn]] void Fail(const YamlNode &Node, const std::string &Message) {
  throw CompileError(Loc(Node), Message);
}

std::string LineOf(Location Where) { return "line " + std::to_string(Where.Line); }

// The names of a map's entries, for suggestions.
template <typename Map>
std::vector<std::string> KeysOf(const Map &Names) {
  std::vector<std::string> Keys;
  Keys.reserve(Names.size());
  for (const auto &Each : Names) {
    Keys.push_back(Each.first);
  }
  return Keys;
}

// The keys of a mapping, each checked against Allowed and seen once.
class MappingFields {
 public:
  MappingFields(const YamlNode &Node, const char *What,
                std::initializer_list<std::string_view> Allowed)
      : Count(std::min(Allowed.size(), MAX_KEYS)) {
    std::copy_n(Allowed.begin(), Count, Names);
    if (!Node.IsMap()) {
      Fail(Node, std::string(What) + " must be a mapping");
    }
    for (size_t Index = 0; Index < Node.size(); ++Index) {
      const YamlNode &Key = Node.Key(Index);
      if (!Key.IsScalar()) {
        Fail(Key, std::string("unexpected key in ") + What);
      }
      const size_t Slot = SlotOf(Key.Text());
      if (Slot == Count) {
        std::vector<std::string> Sorted(Names, Names + Count);
        std::sort(Sorted.begin(), Sorted.end());
        std::string List;
        for (const std::string &Name : Sorted) {
          List += List.empty() ? "" : ", ";
          List += Name;
        }
        std::string Message = "unknown key '" + std::string(Key.Text()) + "' in " + What;
        Message += " (expected " + List + ")";
        Message += Suggestion(std::string(Key.Text()), Sorted);
        Fail(Key, Message);
      }
      if (Values[Slot] != nullptr) {
        Fail(Key, "duplicate key '" + std::string(Key.Text()) + "' in " + What);
      }
      Values[Slot] = &Node.Value(Index);
    }
  }

  const YamlNode *Find(std::string_view Key) const {
    const size_t Slot = SlotOf(Key);
    return Slot == Count ? nullptr : Values[Slot];
  }

 private:
  static constexpr size_t MAX_KEYS = 8;

  size_t SlotOf(std::string_view Key) const {
    size_t Slot = 0;
    while (Slot < Count && Names[Slot] != Key) {
      ++Slot;
    }
    return Slot;
  }

  size_t Count;
  std::string_view Names[MAX_KEYS];
  const YamlNode *Values[MAX_KEYS] = {};
};

const YamlNode *Find(const MappingFields &Fields, const char *Key) { return Fields.Find(Key); }

std::string_view RequireScalar(const YamlNode &Node, std::string_view What) {
  if (!Node.IsScalar()) {
    Fail(Node, std::string(What) + " must be a single value");
  }
  return Node.Text();
}

uint64_t ParseInteger(const YamlNode &Node, uint64_t Max, std::string_view TypeName) {
  if (!Node.IsScalar()) {
    Fail(Node, "expected an integer for " + std::string(TypeName));
  }
  uint64_t Value = 0;
  bool Negative = false;
  switch (ParseIntegerText(Node.Text(), &Value, &Negative)) {
    case IntegerParse::Ok:
      if (!Negative && Value <= Max) {
        return Value;
      }
      break;
    case IntegerParse::Overflow:
      break;
    case IntegerParse::NotANumber:
      Fail(Node, "expected an integer for " + std::string(TypeName) + ", got '" +
                     std::string(Node.Text()) + "'");
  }
  Fail(Node, "value " + std::string(Node.Text()) + " is out of range for " + std::string(TypeName) +
                 " (0 to " + Hex(Max) + ")");
}

// A property key is a numeric property ID when it is a plain (unquoted,
// untagged) scalar that starts like a number, or when it carries the tag
// !!int, which says so whatever it looks like ([!!int 6, ...] is ID 6,
// [!!int x, ...] an error). Quoted text, or a key tagged !!str, is a name.
bool IsNumericKey(const YamlNode &Node) {
  if (!Node.IsScalar() || Node.Text().empty()) {
    return false;
  }
  if (Node.Tag() == "tag:yaml.org,2002:int") {
    return true;
  }
  if (!Node.IsUntaggedPlain()) {
    return false;
  }
  const std::string_view Text = Node.Text();
  size_t First = (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  return First < Text.size() && Text[First] >= '0' && Text[First] <= '9';
}

// A value that reads as an integer of 0 to Max; else ParseInteger says
// why not.
bool ReadsAsInteger(const YamlNode &Node, uint64_t Max, uint64_t *Value) {
  bool Negative = false;
  return Node.IsScalar() && ParseIntegerText(Node.Text(), Value, &Negative) == IntegerParse::Ok &&
         !Negative && *Value <= Max;
}

bool IsAscii(std::string_view Text) {
  for (unsigned char C : Text) {
    if (C == 0 || C > 0x7F) {
      return false;
    }
  }
  return true;
}

// Stored text is ASCII without NUL.
void CheckAscii(const YamlNode &Node, std::string_view Text, std::string_view What) {
  for (unsigned char C : Text) {
    if (C == 0 || C > 0x7F) {
      Fail(Node, std::string(What) + " may hold only ASCII characters other than NUL");
    }
  }
}

uint64_t ScalarMax(ScalarKind Kind) {
  switch (Kind) {
    case ScalarKind::U8:
      return 0xFF;
    case ScalarKind::U16:
      return 0xFFFF;
    case ScalarKind::U32:
      return 0xFFFFFFFFu;
    case ScalarKind::U64:
      break;
  }
  return UINT64_MAX;
}

// What most often breaks a description's YAML, told from the text up to
// the end of the line where the YAML reader stopped: a bracket left open
// or closed by the wrong kind, a tab in the indentation, else the
// indentation. The reader often stops at the first bracket after one left
// open; the rest of that line closes it, so the one left open is blamed.
std::string LikelyCause(const std::string &Text, Location Stop) {
  struct Open {
    char Bracket;
    int Line;
    int Column;
  };
  std::vector<Open> Stack;
  int Line = 1;
  int Column = 0;
  char Quote = 0;
  bool Comment = false;
  bool LineStart = true;
  char Previous = '\n';
  int TabLine = 0;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char C = Text[Index];
    ++Column;
    if (C == '\n') {
      ++Line;
      Column = 0;
      Comment = false;
      LineStart = true;
      Previous = C;
      if (Stop.Line > 0 && Line > Stop.Line) {
        break;
      }
      continue;
    }
    if (LineStart && C == '\t' && TabLine == 0) {
      TabLine = Line;
    }
    LineStart = LineStart && (C == ' ' || C == '\t');
    if (Comment) {
      continue;
    }
    if (Quote != 0) {
      // Inside double quotes a backslash escapes the next character, inside
      // single quotes '' is one quote.
      const bool Escape =
          (Quote == '"' && C == '\\') ||
          (Quote == '\'' && C == '\'' && Index + 1 < Text.size() && Text[Index + 1] == '\'');
      if (Escape) {
        ++Index;
        ++Column;
      } else if (C == Quote) {
        Quote = 0;
      }
      Previous = C;
      continue;
    }
    const bool TokenStart = Previous == ' ' || Previous == '\t' || Previous == '\n' ||
                            Previous == '[' || Previous == '{' || Previous == ',' ||
                            Previous == ':' || Previous == '-';
    if ((C == '"' || C == '\'') && TokenStart) {
      Quote = C;
    } else if (C == '#' && TokenStart) {
      Comment = true;
    } else if (C == '[' || C == '{') {
      Stack.push_back({C, Line, Column});
    } else if (C == ']' || C == '}') {
      const char Opening = C == ']' ? '[' : '{';
      if (Stack.empty()) {
        return std::string("; likely cause: a '") + C + "' at line " + std::to_string(Line) +
               ", column " + std::to_string(Column) + " closes no bracket";
      }
      if (Stack.back().Bracket != Opening) {
        const char Missing = Stack.back().Bracket == '[' ? ']' : '}';
        return std::string("; likely cause: a missing '") + Missing + "': the '" +
               Stack.back().Bracket + "' opened at line " + std::to_string(Stack.back().Line) +
               ", column " + std::to_string(Stack.back().Column) + " is closed by a '" + C +
               "' at line " + std::to_string(Line) + ", column " + std::to_string(Column);
      }
      Stack.pop_back();
    }
    Previous = C;
  }
  if (!Stack.empty()) {
    const char Missing = Stack.back().Bracket == '[' ? ']' : '}';
    return std::string("; likely cause: a missing '") + Missing + "': the '" +
           Stack.back().Bracket + "' opened at line " + std::to_string(Stack.back().Line) +
           ", column " + std::to_string(Stack.back().Column) + " is not closed";
  }
  if (TabLine != 0) {
    return "; likely cause: a tab in the indentation of line " + std::to_string(TabLine) +
           " (YAML indents with spaces only)";
  }
  return "; likely cause: the indentation (a line indented differently from the other "
         "entries of its list or map, or a value under a key that has one already)";
}

// How deep records may nest in records: far more than any real target
// needs. An alias inside the record it refers to nests without end.
constexpr int MAX_RECORD_DEPTH = 64;

class Parser {
 public:
  explicit Parser(const CompileOptions &Options) : Options(Options) {}
  Description Parse(const std::string &Text);
  Property ParseEntry(const std::string &Text);

 private:
  // What the description holds, counted as it is read, aliases each time
  // they are used: a few lines of aliases nested in each other, or one
  // property list reused by every device, can stand for billions of
  // values. Counted before anything is copied.
  void CountValues(const YamlNode &Node, uint64_t Count);
  void CountText(const YamlNode &Node, uint64_t Count);
  std::string_view ReadText(const YamlNode &Node, std::string_view What);
  std::string ReadIdentifier(const YamlNode &Node, std::string_view What);
  std::string ReadHeaderIdentifier(const YamlNode &Node, std::string_view What);
  std::string ReadName(const YamlNode &Node, std::string_view What);
  void ParseTypes(const YamlNode &Node);
  FieldType ParseFieldType(const YamlNode &Node);
  void ParseStructures(const YamlNode &Node);
  RecordValue ParseRecord(const RecordType &Type, const YamlNode &Node);
  FieldValue ParseField(const Field &Field, const YamlNode &Node);
  void ResolvePointers(RecordValue &Record, const RecordType &Type);
  void ParseDevices(const YamlNode &Node);
  Property ParseProperty(const YamlNode &Node);
  int ShareGroup(const YamlNode &Node);
  bool IsZeroRecord(const RecordValue &Record, const RecordType &Type) const;

  const CompileOptions &Options;
  Description Result;
  uint64_t Values = 0;
  uint64_t Characters = 0;
  int RecordDepth = 0;
  std::map<std::string, RecordType *> TypesByName;
  std::map<std::string, Structure *> StructuresByName;
  // The share group of each value node met so far.
  std::unordered_map<const YamlNode *, int> SharedGroups;
};

void Parser::CountValues(const YamlNode &Node, uint64_t Count) {
  Values += Count;
  if (Values > Options.MaxValues) {
    Fail(Node, "the description holds more than " + std::to_string(Options.MaxValues) +
                   " values (devices, properties, words, bytes and fields) once its aliases "
                   "are expanded: an alias repeats all that its anchor holds each time it is "
                   "used");
  }
}

void Parser::CountText(const YamlNode &Node, uint64_t Count) {
  Characters += Count;
  if (Characters > Options.MaxText) {
    Fail(Node, "the description holds more than " + std::to_string(Options.MaxText) +
                   " characters of names and strings once its aliases are expanded: an alias "
                   "repeats all that its anchor holds each time it is used");
  }
}

// A single value's text, counted.
std::string_view Parser::ReadText(const YamlNode &Node, std::string_view What) {
  const std::string_view Scalar = RequireScalar(Node, What);
  CountText(Node, Scalar.size());
  return Scalar;
}

std::string Parser::ReadIdentifier(const YamlNode &Node, std::string_view What) {
  std::string Name(ReadText(Node, What));
  if (!IsIdentifier(Name)) {
    Fail(Node, std::string(What) + " '" + Name +
                   "' must be a letter followed by letters, digits and '_' (and no C++ "
                   "keyword)");
  }
  return Name;
}

// An identifier that the generated C header declares as it is (a record
// type or field name).
std::string Parser::ReadHeaderIdentifier(const YamlNode &Node, std::string_view What) {
  std::string Name = ReadIdentifier(Node, What);
  const std::string Clash = HeaderNameClash(Name);
  if (!Clash.empty()) {
    Fail(Node, std::string(What) + " '" + Name +
                   "' cannot be declared in the generated C header: " + Clash);
  }
  return Name;
}

// Printable ASCII, as device and property names are.
std::string Parser::ReadName(const YamlNode &Node, std::string_view What) {
  const std::string_view Name = ReadText(Node, What);
  if (Name.empty()) {
    Fail(Node, std::string(What) + " is empty");
  }
  for (unsigned char C : Name) {
    if (C < 0x20 || C > 0x7E) {
      std::string Message(What);
      Message += " '" + std::string(Name) + "' must be printable ASCII";
      Fail(Node, Message);
    }
  }
  return std::string(Name);
}

Description Parser::Parse(const std::string &Text) {
  std::unique_ptr<YamlDocument> Document;
  try {
    Document = std::make_unique<YamlDocument>(Text);
  } catch (const YamlSyntaxError &Error) {
    throw CompileError(
        Error.Where, "YAML syntax: " + std::string(Error.what()) + LikelyCause(Text, Error.Where));
  }
  const YamlNode &Root = Document->Root();
  if (Root.IsNull()) {
    throw CompileError({1, 1}, "the description is empty; it needs a 'devices' list");
  }
  const MappingFields Top(Root, "the description",
                          {"counter_frequency_hz", "types", "structures", "devices"});
  if (const YamlNode *Frequency = Find(Top, "counter_frequency_hz")) {
    Result.HasCounterFrequency = true;
    Result.CounterFrequencyHz = static_cast<uint32_t>(
        ParseInteger(*Frequency, 0xFFFFFFFFu, "counter_frequency_hz (Hz, 0: the counter's own)"));
  }
  if (const YamlNode *Types = Find(Top, "types")) {
    ParseTypes(*Types);
  }
  if (const YamlNode *Structures = Find(Top, "structures")) {
    ParseStructures(*Structures);
  }
  const YamlNode *Devices = Find(Top, "devices");
  if (Devices == nullptr) {
    throw CompileError(Loc(Root), "the description has no 'devices' list");
  }
  ParseDevices(*Devices);
  return std::move(Result);
}

// One property entry on its own, in flow YAML ([key, u32, 1]): read and
// checked as an entry of a device's list is. It names no structure (there
// are none to name).
Property Parser::ParseEntry(const std::string &Text) {
  std::unique_ptr<YamlDocument> Document;
  try {
    Document = std::make_unique<YamlDocument>(Text);
  } catch (const YamlSyntaxError &Error) {
    throw CompileError(Error.Where, "YAML syntax: " + std::string(Error.what()));
  }
  return ParseProperty(Document->Root());
}

// types:
//   - name: Region
//     fields: [[Name, string], [Base, u64], [Modules, "Module[]"]]
void Parser::ParseTypes(const YamlNode &Node) {
  if (!Node.IsSequence()) {
    Fail(Node, "'types' must be a list");
  }
  for (const YamlNode &Item : Node) {
    const MappingFields Fields(Item, "a type", {"name", "fields"});
    const YamlNode *Name = Find(Fields, "name");
    const YamlNode *List = Find(Fields, "fields");
    if (Name == nullptr || List == nullptr) {
      Fail(Item, "a type needs 'name' and 'fields'");
    }
    auto Type = std::make_unique<RecordType>();
    Type->Name = ReadHeaderIdentifier(*Name, "type name");
    Type->Where = Loc(Item);
    if (ParseScalarKind(Type->Name, nullptr) || Type->Name == "string") {
      Fail(*Name, "type name '" + Type->Name + "' is a built-in type");
    }
    if (TypesByName.count(Type->Name) != 0) {
      Fail(*Name, "duplicate type '" + Type->Name + "' (first at " +
                      LineOf(TypesByName[Type->Name]->Where) + ")");
    }
    if (!List->IsSequence() || List->size() == 0) {
      Fail(*List, "type '" + Type->Name + "' needs a list of [name, type] fields");
    }
    std::set<std::string> FieldNames;
    for (const YamlNode &FieldNode : *List) {
      if (!FieldNode.IsSequence() || FieldNode.size() != 2) {
        Fail(FieldNode, "a field is written [name, type]");
      }
      CountValues(FieldNode, 1);
      Field Each;
      Each.Name = ReadHeaderIdentifier(FieldNode[0], "field name");
      if (Each.Name == Type->Name) {
        Fail(FieldNode[0], "field '" + Each.Name + "' has the name of its type");
      }
      if (!FieldNames.insert(Each.Name).second) {
        Fail(FieldNode[0], "duplicate field '" + Each.Name + "' in type '" + Type->Name + "'");
      }
      Each.Type = ParseFieldType(FieldNode[1]);
      Type->Fields.push_back(std::move(Each));
    }
    TypesByName[Type->Name] = Type.get();
    Result.Types.push_back(std::move(Type));
  }
  // Pointers and arrays may name types declared later.
  for (size_t TypeIndex = 0; TypeIndex < Result.Types.size(); ++TypeIndex) {
    const YamlNode &TypeNode = Node[TypeIndex];
    RecordType &Type = *Result.Types[TypeIndex];
    for (size_t FieldIndex = 0; FieldIndex < Type.Fields.size(); ++FieldIndex) {
      FieldType &FieldType = Type.Fields[FieldIndex].Type;
      if (FieldType.What != FieldType::Kind::Pointer && FieldType.What != FieldType::Kind::Array) {
        continue;
      }
      auto It = TypesByName.find(FieldType.RecordName);
      if (It == TypesByName.end()) {
        Fail((*TypeNode.Find("fields"))[FieldIndex][1],
             "unknown type '" + FieldType.RecordName + "'" +
                 Suggestion(FieldType.RecordName, KeysOf(TypesByName)));
      }
      FieldType.Record = It->second;
    }
  }
}

// u8 u16 u32 u64 string T* T[] uN[count]
FieldType Parser::ParseFieldType(const YamlNode &Node) {
  FieldType Type;
  Type.Spelling = ReadText(Node, "a field type");
  const std::string &Text = Type.Spelling;
  if (ParseScalarKind(Text, &Type.Scalar)) {
    Type.What = FieldType::Kind::Scalar;
    return Type;
  }
  if (Text == "string") {
    Type.What = FieldType::Kind::String;
    return Type;
  }
  if (Text.size() > 1 && Text.back() == '*' && IsIdentifier(Text.substr(0, Text.size() - 1))) {
    Type.What = FieldType::Kind::Pointer;
    Type.RecordName = Text.substr(0, Text.size() - 1);
    return Type;
  }
  const size_t Open = Text.find('[');
  if (Open != std::string::npos && Open > 0 && Text.back() == ']') {
    const std::string Element = Text.substr(0, Open);
    const std::string Count = Text.substr(Open + 1, Text.size() - Open - 2);
    if (Count.empty() && IsIdentifier(Element) && !ParseScalarKind(Element, nullptr)) {
      Type.What = FieldType::Kind::Array;
      Type.RecordName = Element;
      return Type;
    }
    uint64_t Elements = 0;
    bool Negative = false;
    if (ParseScalarKind(Element, &Type.Scalar) &&
        ParseIntegerText(Count, &Elements, &Negative) == IntegerParse::Ok && !Negative &&
        Elements >= 1 && Elements <= 65536) {
      Type.What = FieldType::Kind::FixedArray;
      Type.Count = static_cast<uint32_t>(Elements);
      return Type;
    }
  }
  Fail(Node, "unknown type '" + Text +
                 "' (expected u8, u16, u32, u64, string, T*, T[] or uN[count])" +
                 Suggestion(Text, {"u8", "u16", "u32", "u64", "string"}));
}

// structures:
//   - name: BaseMap
//     type: "Region[]"
//     value: [...]
void Parser::ParseStructures(const YamlNode &Node) {
  if (!Node.IsSequence()) {
    Fail(Node, "'structures' must be a list");
  }
  for (const YamlNode &Item : Node) {
    const MappingFields Fields(Item, "a structure", {"name", "type", "value"});
    const YamlNode *Name = Find(Fields, "name");
    const YamlNode *Type = Find(Fields, "type");
    const YamlNode *Value = Find(Fields, "value");
    if (Name == nullptr || Type == nullptr || Value == nullptr) {
      Fail(Item, "a structure needs 'name', 'type' and 'value'");
    }
    auto Each = std::make_unique<Structure>();
    Each->Name = ReadIdentifier(*Name, "structure name");
    Each->Where = Loc(Item);
    if (StructuresByName.count(Each->Name) != 0) {
      Fail(*Name, "duplicate structure '" + Each->Name + "' (first at " +
                      LineOf(StructuresByName[Each->Name]->Where) + ")");
    }
    Each->TypeSpelling = ReadText(*Type, "a structure type");
    std::string TypeName = Each->TypeSpelling;
    if (TypeName.size() > 2 && TypeName.compare(TypeName.size() - 2, 2, "[]") == 0) {
      Each->IsArray = true;
      TypeName.resize(TypeName.size() - 2);
    }
    auto It = TypesByName.find(TypeName);
    if (It == TypesByName.end()) {
      Fail(*Type, "unknown type '" + Each->TypeSpelling +
                      "' (a structure is a record type T or an array T[])" +
                      Suggestion(TypeName, KeysOf(TypesByName)));
    }
    Each->Type = It->second;
    if (Each->IsArray) {
      if (!Value->IsSequence()) {
        Fail(*Value, "an array structure's value is a list of records");
      }
      for (const YamlNode &Record : *Value) {
        Each->Records.push_back(ParseRecord(*Each->Type, Record));
        if (IsZeroRecord(Each->Records.back(), *Each->Type)) {
          Fail(Record, "an all-zero record would end the array early");
        }
      }
    } else {
      Each->Records.push_back(ParseRecord(*Each->Type, *Value));
    }
    StructuresByName[Each->Name] = Each.get();
    Result.Structures.push_back(std::move(Each));
  }
  // Pointers may name structures declared later.
  for (const auto &Each : Result.Structures) {
    for (RecordValue &Record : Each->Records) {
      ResolvePointers(Record, *Each->Type);
    }
  }
}

// A record is a list of its field values in order, or a map of field
// names to values.
RecordValue Parser::ParseRecord(const RecordType &Type, const YamlNode &Node) {
  // The value of each field, in the type's order.
  std::vector<const YamlNode *> Values(Type.Fields.size(), nullptr);
  if (Node.IsMap()) {
    for (size_t Index = 0; Index < Node.size(); ++Index) {
      // Not counted, so that a record counts the same written as a list or
      // as a map (as the dump writes it); it must name a field of the type.
      const YamlNode &Key = Node.Key(Index);
      const std::string_view Name = RequireScalar(Key, "a field name");
      size_t Known = 0;
      while (Known < Type.Fields.size() && Type.Fields[Known].Name != Name) {
        ++Known;
      }
      if (Known == Type.Fields.size()) {
        std::vector<std::string> Names;
        for (const Field &Each : Type.Fields) {
          Names.push_back(Each.Name);
        }
        Fail(Key, "type '" + Type.Name + "' has no field '" + std::string(Name) + "'" +
                      Suggestion(std::string(Name), Names));
      }
      if (Values[Known] != nullptr) {
        Fail(Key, "field '" + std::string(Name) + "' is given twice");
      }
      Values[Known] = &Node.Value(Index);
    }
    for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
      if (Values[Index] == nullptr) {
        Fail(Node, "the record of type '" + Type.Name + "' lacks field '" +
                       Type.Fields[Index].Name + "'");
      }
    }
  } else if (Node.IsSequence()) {
    if (Node.size() != Type.Fields.size()) {
      Fail(Node, "type '" + Type.Name + "' has " + std::to_string(Type.Fields.size()) +
                     " fields, this record gives " + std::to_string(Node.size()));
    }
    for (size_t Index = 0; Index < Node.size(); ++Index) {
      Values[Index] = &Node[Index];
    }
  } else {
    Fail(Node, "a record of type '" + Type.Name + "' is written as a list of its " +
                   std::to_string(Type.Fields.size()) +
                   " field values or as a map of field names to values");
  }
  uint64_t Fields = 0;
  for (const Field &Each : Type.Fields) {
    Fields += Each.Type.What == FieldType::Kind::FixedArray ? Each.Type.Count : 1;
  }
  CountValues(Node, Fields);
  if (RecordDepth == MAX_RECORD_DEPTH) {
    Fail(Node, "records nest more than " + std::to_string(MAX_RECORD_DEPTH) +
                   " deep (is an alias inside the record it refers to?)");
  }
  ++RecordDepth;
  RecordValue Record;
  Record.Where = Loc(Node);
  Record.Fields.reserve(Type.Fields.size());
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    Record.Fields.push_back(ParseField(Type.Fields[Index], *Values[Index]));
  }
  --RecordDepth;
  return Record;
}

FieldValue Parser::ParseField(const Field &Field, const YamlNode &Node) {
  FieldValue Value;
  Value.Where = Loc(Node);
  const FieldType &Type = Field.Type;
  // Named only in a message: most values are read without it.
  const auto What = [&] { return "field '" + Field.Name + "' (" + Type.Spelling + ")"; };
  const auto Integer = [&](const YamlNode &Each) {
    uint64_t Read = 0;
    return ReadsAsInteger(Each, ScalarMax(Type.Scalar), &Read)
               ? Read
               : ParseInteger(Each, ScalarMax(Type.Scalar), What());
  };
  switch (Type.What) {
    case FieldType::Kind::Scalar:
      Value.Integer = Integer(Node);
      break;
    case FieldType::Kind::String:
      if (Node.IsNull()) {
        Value.IsNull = true;
      } else {
        if (!Node.IsScalar()) {
          RequireScalar(Node, What());
        }
        Value.Text = ReadText(Node, {});
        if (!IsAscii(Value.Text)) {
          CheckAscii(Node, Value.Text, What());
        }
      }
      break;
    case FieldType::Kind::Pointer:
      if (Node.IsNull()) {
        Value.IsNull = true;
      } else {
        if (!Node.IsScalar()) {
          RequireScalar(Node, What() + ", a structure name");
        }
        Value.Text = ReadText(Node, {});
      }
      break;
    case FieldType::Kind::Array:
      if (Node.IsNull()) {
        Value.IsNull = true;
        break;
      }
      if (!Node.IsSequence()) {
        Fail(Node, What() + " is a list of records or null");
      }
      Value.Elements.reserve(Node.size());
      for (const YamlNode &Element : Node) {
        Value.Elements.push_back(ParseRecord(*Type.Record, Element));
        if (IsZeroRecord(Value.Elements.back(), *Type.Record)) {
          Fail(Element, "an all-zero record would end the array early");
        }
      }
      break;
    case FieldType::Kind::FixedArray:
      if (!Node.IsSequence() || Node.size() != Type.Count) {
        Fail(Node, What() + " is a list of exactly " + std::to_string(Type.Count) + " integers");
      }
      Value.Integers.reserve(Node.size());
      for (const YamlNode &Element : Node) {
        Value.Integers.push_back(Integer(Element));
      }
      break;
  }
  return Value;
}

void Parser::ResolvePointers(RecordValue &Record, const RecordType &Type) {
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const FieldType &FieldType = Type.Fields[Index].Type;
    FieldValue &Value = Record.Fields[Index];
    if (FieldType.What == FieldType::Kind::Array) {
      for (RecordValue &Element : Value.Elements) {
        ResolvePointers(Element, *FieldType.Record);
      }
    }
    if (FieldType.What != FieldType::Kind::Pointer || Value.IsNull) {
      continue;
    }
    auto It = StructuresByName.find(Value.Text);
    if (It == StructuresByName.end()) {
      throw CompileError(Value.Where, "unknown structure '" + Value.Text + "'" +
                                          Suggestion(Value.Text, KeysOf(StructuresByName)));
    }
    if (It->second->Type != FieldType.Record) {
      throw CompileError(Value.Where, "structure '" + Value.Text + "' is of type '" +
                                          It->second->TypeSpelling + "', field '" +
                                          Type.Fields[Index].Name + "' points at '" +
                                          FieldType.RecordName + "'");
    }
    Value.Target = It->second;
  }
}

bool Parser::IsZeroRecord(const RecordValue &Record, const RecordType &Type) const {
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const FieldValue &Value = Record.Fields[Index];
    switch (Type.Fields[Index].Type.What) {
      case FieldType::Kind::Scalar:
        if (Value.Integer != 0) {
          return false;
        }
        break;
      case FieldType::Kind::String:
      case FieldType::Kind::Pointer:
      case FieldType::Kind::Array:
        if (!Value.IsNull) {
          return false;
        }
        break;
      case FieldType::Kind::FixedArray:
        for (uint64_t Element : Value.Integers) {
          if (Element != 0) {
            return false;
          }
        }
        break;
    }
  }
  return true;
}

// devices:
//   - id: 0x0            or   - name: /some/device
//     properties:
//       - [Key, type, value]
void Parser::ParseDevices(const YamlNode &Node) {
  Result.DevicesWhere = Loc(Node);
  if (!Node.IsSequence()) {
    Fail(Node, "'devices' must be a list");
  }
  Result.Devices.reserve(Node.size());
  for (const YamlNode &Item : Node) {
    const MappingFields Fields(Item, "a device", {"id", "name", "symbol", "properties"});
    // The device and its entries, counted at the device: its list may be
    // an alias of another device's.
    const YamlNode *Entries = Find(Fields, "properties");
    CountValues(Item, 1 + (Entries != nullptr && Entries->IsSequence() ? Entries->size() : 0));
    const YamlNode *Id = Find(Fields, "id");
    const YamlNode *Name = Find(Fields, "name");
    if (Id == nullptr && Name == nullptr) {
      Fail(Item, "a device has an 'id', a 'name' or both");
    }
    Device Each;
    Each.Where = Loc(Item);
    if (Id != nullptr) {
      Each.KeyWhere = Loc(*Id);
      Each.Id = static_cast<uint32_t>(ParseInteger(*Id, 0xFFFFFFFFu, "a device ID"));
      if (Name != nullptr) {
        // Found by either: the name entry shares the ID's list.
        Each.NameWhere = Loc(*Name);
        Each.Name = ReadName(*Name, "device name");
      }
    } else {
      Each.KeyWhere = Loc(*Name);
      Each.IsNamed = true;
      Each.Name = ReadName(*Name, "device name");
    }
    if (const YamlNode *Symbol = Find(Fields, "symbol")) {
      Each.Symbol = ReadIdentifier(*Symbol, "device symbol");
      Each.SymbolWhere = Loc(*Symbol);
    }
    if (const YamlNode *Properties = Find(Fields, "properties")) {
      if (!Properties->IsSequence()) {
        Fail(*Properties, "'properties' must be a list of [key, type, value]");
      }
      Each.Properties.reserve(Properties->size());
      for (const YamlNode &PropertyNode : *Properties) {
        Each.Properties.push_back(ParseProperty(PropertyNode));
      }
    }
    Result.Devices.push_back(std::move(Each));
  }
}

const std::map<std::string, uint32_t, std::less<>> &StoredTypes() {
  static const std::map<std::string, uint32_t, std::less<>> Types = {
      {"u32", ENTRY_UINT32},    {"bytes_inline", ENTRY_BYTES_INLINE},
      {"string", ENTRY_STRING}, {"struct", ENTRY_STRUCT},
      {"words", ENTRY_WORDS},   {"bytes", ENTRY_BYTES},
  };
  return Types;
}

// [key, type, value]: key a property name, or a plain number for a
// numeric property ID.
Property Parser::ParseProperty(const YamlNode &Node) {
  if (!Node.IsSequence() || Node.size() != 3) {
    Fail(Node, "a property is written [key, type, value]");
  }
  Property Each;
  Each.Where = Loc(Node);
  Each.KeyWhere = Loc(Node[0]);
  Each.ValueWhere = Loc(Node[2]);
  const YamlNode &Key = Node[0];
  if (IsNumericKey(Key)) {
    Each.IsNamed = false;
    Each.Id = static_cast<uint32_t>(ParseInteger(Key, PROP_NAME_MASK, "a numeric property ID"));
  } else {
    Each.Name = ReadName(Key, "property name");
  }

  const std::string_view TypeName = RequireScalar(Node[1], "a stored type");
  auto Type = StoredTypes().find(TypeName);
  if (Type == StoredTypes().end()) {
    Fail(Node[1], "unknown type '" + std::string(TypeName) +
                      "' (expected u32, bytes_inline, string, struct, words or bytes)" +
                      Suggestion(std::string(TypeName), KeysOf(StoredTypes())));
  }
  Each.Type = Type->second;

  const YamlNode &Value = Node[2];
  switch (Each.Type) {
    case ENTRY_UINT32:
      Each.Integer = static_cast<uint32_t>(ParseInteger(Value, 0xFFFFFFFFu, "u32"));
      break;
    case ENTRY_STRING:
      if (Value.IsNull()) {
        Fail(Value, "a string value is missing (write \"\" for an empty string)");
      }
      CountText(Node, RequireScalar(Value, "a string value").size());
      Each.Text = Value.Text();
      CheckAscii(Value, Each.Text, "a string value");
      Each.ShareGroup = ShareGroup(Value);
      break;
    case ENTRY_STRUCT: {
      Each.Text = ReadText(Value, "a structure name");
      auto It = StructuresByName.find(Each.Text);
      if (It == StructuresByName.end()) {
        Fail(Value, "unknown structure '" + Each.Text + "'" +
                        Suggestion(Each.Text, KeysOf(StructuresByName)));
      }
      break;
    }
    case ENTRY_WORDS:
      if (!Value.IsSequence() || Value.size() == 0) {
        Fail(Value, "a word array is a list of at least one u32");
      }
      CountValues(Node, Value.size());
      Each.Words.reserve(Value.size());
      for (const YamlNode &Word : Value) {
        Each.Words.push_back(static_cast<uint32_t>(ParseInteger(Word, 0xFFFFFFFFu, "a word")));
      }
      Each.ShareGroup = ShareGroup(Value);
      break;
    case ENTRY_BYTES:
    case ENTRY_BYTES_INLINE:
      if (!Value.IsSequence() || Value.size() == 0 || Value.size() > PROP_BYTES_MAX) {
        Fail(Value, "a byte sequence is a list of 1 to 256 bytes" +
                        (Value.IsSequence() ? ", this one has " + std::to_string(Value.size())
                                            : std::string()));
      }
      CountValues(Node, Value.size());
      Each.Bytes.reserve(Value.size());
      for (const YamlNode &Byte : Value) {
        Each.Bytes.push_back(static_cast<uint8_t>(ParseInteger(Byte, 0xFF, "a byte")));
      }
      if (Each.Type == ENTRY_BYTES) {
        Each.ShareGroup = ShareGroup(Value);
      }
      break;
  }
  return Each;
}

// Values given once and referred to again by YAML alias are the same node.
int Parser::ShareGroup(const YamlNode &Node) {
  const int Next = static_cast<int>(SharedGroups.size());
  return SharedGroups.emplace(&Node, Next).first->second;
}

}  // namespace

Description ParseDescription(const std::string &Text, const CompileOptions &Options) {
  return Parser(Options).Parse(Text);
}

Property ParsePropertyEntry(const std::string &Text, const CompileOptions &Options) {
  return Parser(Options).ParseEntry(Text);
}

}  // namespace zelcfg
