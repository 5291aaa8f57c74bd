// The compiled database as device-tree source: one node per device, one
// property per entry, read from the compiled bytes with the driver's own
// entry reader and decoder, so that dtc and fdtget see the values a lookup
// reports. What import made of a device tree goes back as the tree had it:
// references as phandle references to their nodes (&{/path}, which dtc
// numbers), and import's records (reg, interrupts, references with cells,
// maps, long string lists) as the cells or strings they came from.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/import.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

// Small numbers and round decimal ones in decimal, the rest (addresses,
// offsets, masks) in hexadecimal, as the dump writes them.
std::string Cell(uint32_t Value) {
  if (Value < 4096 || (Value % 100 == 0 && Value < 1000000000)) {
    return std::to_string(Value);
  }
  return Hex(Value);
}

std::string ByteText(uint8_t Value) {
  char Text[3];
  (void)snprintf(Text, sizeof Text, "%02x", Value);
  return Text;
}

// A device-tree string literal: quotes and backslashes escaped, bytes
// outside printable ASCII as \xNN.
std::string DtsQuote(const char *Text, uint32_t Length) {
  std::string Out = "\"";
  for (uint32_t Index = 0; Index < Length; ++Index) {
    const auto Each = static_cast<uint8_t>(Text[Index]);
    if (Each == '"' || Each == '\\') {
      Out += '\\';
      Out += static_cast<char>(Each);
    } else if (Each >= 0x20 && Each < 0x7F) {
      Out += static_cast<char>(Each);
    } else {
      Out += "\\x" + ByteText(Each);
    }
  }
  return Out + "\"";
}

struct Node {
  std::string Name;
  std::vector<std::string> Lines;  // property lines
  std::vector<std::unique_ptr<Node>> Children;
  std::map<std::string, Node *> ByName;
  const Device *Owner = nullptr;  // the device whose list the node carries
};

class DtsWriter {
 public:
  DtsWriter(const CompiledDatabase &Db, Diagnostic *Error) : Db(Db), Error(Error) {}
  bool Write(const std::string &SourceLabel, std::string *Out);

 private:
  bool Fail(Location Where, const std::string &Message) {
    Error->Where = Where;
    Error->Message = Message;
    return false;
  }
  Node *Child(Node *Parent, const std::string &Name);
  bool IsNode(const std::string &Path) const;
  std::string Reference(const std::string &Path) const;
  bool ReferenceList(const char *Text, uint32_t Length, std::string *Out) const;
  bool RecordText(const Structure &Source, std::string *Out) const;
  bool AddList(const Device &Each, uint32_t ListOffset, Node *Target);
  void Print(const Node &Each, size_t Depth, std::string *Out) const;

  const CompiledDatabase &Db;
  Diagnostic *Error;
  Node Root;
};

Node *DtsWriter::Child(Node *Parent, const std::string &Name) {
  auto Found = Parent->ByName.find(Name);
  if (Found != Parent->ByName.end()) {
    return Found->second;
  }
  Parent->Children.push_back(std::make_unique<Node>());
  Node *Created = Parent->Children.back().get();
  Created->Name = Name;
  Parent->ByName.emplace(Name, Created);
  return Created;
}

// Whether the tree written has a node of this path (a device's, or a
// plain node on the way to one).
bool DtsWriter::IsNode(const std::string &Path) const {
  std::vector<std::string> Components;
  if (!SplitNodePath(Path, &Components)) {
    return false;
  }
  const Node *At = &Root;
  for (const std::string &Each : Components) {
    auto Found = At->ByName.find(Each);
    if (Found == At->ByName.end()) {
      return false;
    }
    At = Found->second;
  }
  return true;
}

// A phandle reference to the node of Path, which dtc gives a phandle.
std::string DtsWriter::Reference(const std::string &Path) const { return "&{" + Path + "}"; }

// The paths of a reference property as import writes them (one path, or
// NUL-terminated paths), each naming a node of the tree: "<&{/a} &{/b}>".
// False for anything else, which is written as the string it is.
bool DtsWriter::ReferenceList(const char *Text, uint32_t Length, std::string *Out) const {
  std::string Cells;
  uint32_t Start = 0;
  for (uint32_t Index = 0; Index <= Length; ++Index) {
    if (Index < Length && Text[Index] != '\0') {
      continue;
    }
    if (Index == Length && Start == Length && Start != 0) {
      break;  // the NUL that ends the last path of a list
    }
    const std::string Path(Text + Start, Index - Start);
    if (Path.empty() || Path[0] != '/' || !IsNode(Path)) {
      return false;
    }
    Cells += (Cells.empty() ? "" : " ") + Reference(Path);
    Start = Index + 1;
  }
  *Out = "<" + Cells + ">";
  return !Cells.empty();
}

// Import's records (record types named Dt...) as the cells they came from:
// u32 fields one cell, u64 two (high word first), u32[N] N cells; a
// Provider is a reference to its node (0 when empty), followed by Count of
// the Cells after it (Room, the cells a record has space for, is not
// written). DtString records are the strings of a list, DtBytes<N>
// records the bytes of a long byte string. False for any
// other structure, which is written as its structure-table index.
bool DtsWriter::RecordText(const Structure &Source, std::string *Out) const {
  const RecordType *Type = Source.Type;
  if (Type == nullptr || Type->Name.compare(0, 2, "Dt") != 0 || Source.Records.empty()) {
    return false;
  }
  const std::vector<Field> &Fields = Type->Fields;
  std::string Text;
  if (Type->Name == "DtString") {
    if (Fields.size() != 1 || Fields[0].Type.What != FieldType::Kind::String) {
      return false;
    }
    for (const RecordValue &Each : Source.Records) {
      const FieldValue &Value = Each.Fields[0];
      const std::string Item = Value.IsNull ? std::string() : Value.Text;
      Text +=
          (Text.empty() ? "" : ", ") + DtsQuote(Item.data(), static_cast<uint32_t>(Item.size()));
    }
    *Out = Text;
    return true;
  }
  if (Type->Name.compare(0, 7, "DtBytes") == 0) {
    // Bytes longer than a byte sequence: each record's first Length bytes.
    if (Fields.size() != 2 || Fields[1].Type.What != FieldType::Kind::FixedArray ||
        Fields[1].Type.Scalar != ScalarKind::U8) {
      return false;
    }
    for (const RecordValue &Each : Source.Records) {
      const std::vector<uint64_t> &Bytes = Each.Fields[1].Integers;
      const size_t Length = std::min<uint64_t>(Each.Fields[0].Integer, Bytes.size());
      for (size_t At = 0; At < Length; ++At) {
        Text += (Text.empty() ? "" : " ") + ByteText(static_cast<uint8_t>(Bytes[At]));
      }
    }
    *Out = "[" + Text + "]";
    return true;
  }
  // A map's records (DtMap<K>N<N>) hold the K child cells first in Cells,
  // which come before the provider in the tree.
  size_t MapChild = 0;
  const bool IsMap = Type->Name.compare(0, 5, "DtMap") == 0;
  if (IsMap) {
    const size_t Letter = Type->Name.find('N', 5);
    if (Letter == std::string::npos || Letter == 5) {
      return false;
    }
    MapChild = std::stoul(Type->Name.substr(5, Letter - 5));
  }
  for (const RecordValue &Each : Source.Records) {
    if (IsMap) {
      std::string Provider;
      uint64_t Count = 0;
      const std::vector<uint64_t> *Cells = nullptr;
      for (size_t Index = 0; Index < Fields.size() && Index < Each.Fields.size(); ++Index) {
        const FieldValue &Value = Each.Fields[Index];
        if (Fields[Index].Name == "Provider") {
          if (Value.IsNull || Value.Text.empty() || !IsNode(Value.Text)) {
            return false;
          }
          Provider = Reference(Value.Text);
        } else if (Fields[Index].Name == "Count") {
          Count = Value.Integer;
        } else if (Fields[Index].Name == "Cells") {
          Cells = &Value.Integers;
        }
      }
      if (Cells == nullptr || Provider.empty() || MapChild + Count > Cells->size()) {
        return false;
      }
      std::string Entry;
      for (size_t Part = 0; Part < MapChild; ++Part) {
        Entry += Cell(static_cast<uint32_t>((*Cells)[Part])) + " ";
      }
      Entry += Provider;
      for (size_t Part = MapChild; Part < MapChild + Count; ++Part) {
        Entry += " " + Cell(static_cast<uint32_t>((*Cells)[Part]));
      }
      Text += (Text.empty() ? "" : " ") + Entry;
      continue;
    }
    uint64_t Count = UINT64_MAX;  // the Cells of this record that are written
    for (size_t Index = 0; Index < Fields.size() && Index < Each.Fields.size(); ++Index) {
      const FieldType &Kind = Fields[Index].Type;
      const std::string &Name = Fields[Index].Name;
      const FieldValue &Value = Each.Fields[Index];
      std::string Cells;
      if (Kind.What == FieldType::Kind::String && Name == "Provider") {
        if (Value.IsNull || Value.Text.empty()) {
          Cells = "0";
        } else if (IsNode(Value.Text)) {
          Cells = Reference(Value.Text);
        } else {
          return false;
        }
      } else if (Kind.What == FieldType::Kind::Scalar && Kind.Scalar == ScalarKind::U32) {
        if (Name == "Count") {
          Count = Value.Integer;
          continue;
        }
        if (Name == "Room") {
          continue;
        }
        Cells = Cell(static_cast<uint32_t>(Value.Integer));
      } else if (Kind.What == FieldType::Kind::Scalar && Kind.Scalar == ScalarKind::U64) {
        Cells = Cell(static_cast<uint32_t>(Value.Integer >> 32)) + " " +
                Cell(static_cast<uint32_t>(Value.Integer));
      } else if (Kind.What == FieldType::Kind::FixedArray && Kind.Scalar == ScalarKind::U32) {
        const size_t Written = Name == "Cells" ? std::min<uint64_t>(Count, Value.Integers.size())
                                               : Value.Integers.size();
        for (size_t Part = 0; Part < Written; ++Part) {
          Cells += (Part != 0 ? " " : "") + Cell(static_cast<uint32_t>(Value.Integers[Part]));
        }
      } else {
        return false;
      }
      if (!Cells.empty()) {
        Text += (Text.empty() ? "" : " ") + Cells;
      }
    }
  }
  *Out = "<" + Text + ">";
  return true;
}

bool DtsWriter::AddList(const Device &Each, uint32_t ListOffset, Node *Target) {
  const uint8_t *Blob = Db.Root.Blob;
  const uint8_t *Entry = Blob + ListOffset;
  std::set<std::string> Seen;
  // Every value of these nodes is a path, whatever its name (the label
  // gpio in /__symbols__ is no reference).
  const bool PathsByName = Each.IsNamed && (Each.Name == "/__symbols__" || Each.Name == "/aliases");
  PropertyEntry Current;
  for (size_t Index = 0; PropertyReadEntry(Entry, &Current) == RES_OK; ++Index) {
    const Location Where =
        Index < Each.Properties.size() ? Each.Properties[Index].Where : Each.Where;
    std::string Key;
    if ((Current.NameWord & PROP_NAME_IS_OFFSET) != 0) {
      const char *Name = PropertyNameAt(Blob, Current.NameWord & PROP_NAME_MASK);
      // compile has refused every name a device tree cannot hold
      // (validate.cpp), so the name is written as it is.
      Key = Name != nullptr ? Name : "";
    } else {
      Key = "#" + std::to_string(Current.NameWord);
    }
    if (!Seen.insert(Key).second) {
      return Fail(Where, "property '" + Key + "' appears twice in the device-tree node");
    }
    PropertyValue Value = {};
    PropertyDecodeEntry(&Db.Root, Blob, Entry, &Value);
    std::string Text;
    std::string Note;
    switch (Current.Type) {
      case ENTRY_UINT32:
        Text = "<" + Cell(Value.Value.UInt32) + ">";
        break;
      case ENTRY_STRING:
        if (PathsByName || !ImportReadsAsReferences(Key) ||
            !ReferenceList(Value.Value.String, Value.Length, &Text)) {
          Text = DtsQuote(Value.Value.String, Value.Length);
        }
        break;
      case ENTRY_STRUCT: {
        const Structure *Target = Db.StructureAt(Value.Value.Struct);
        if (Target != nullptr && RecordText(*Target, &Text)) {
          Note = "  // structure " + Target->Name;
          break;
        }
        // The structure's index in the structure table, as stored.
        Text = "<" + std::to_string(PropertyReadWord(Entry + PROP_ENTRY_VALUE)) + ">";
        Note = Target != nullptr ? "  // structure " + Target->Name : "";
        break;
      }
      case ENTRY_WORDS:
        Text = "<";
        for (uint32_t Word = 0; Word < Value.Length; ++Word) {
          const auto *Address = reinterpret_cast<const uint8_t *>(Value.Value.Words + Word);
          Text += (Word != 0 ? " " : "") + Cell(PropertyReadWord(Address));
        }
        Text += ">";
        break;
      default:  // ENTRY_BYTES, ENTRY_BYTES_INLINE
        if (!PathsByName && ImportReadsAsReferences(Key) &&
            ReferenceList(reinterpret_cast<const char *>(Value.Value.Bytes), Value.Length, &Text)) {
          break;
        }
        Text = "[";
        for (uint32_t Byte = 0; Byte < Value.Length; ++Byte) {
          Text += (Byte != 0 ? " " : "") + ByteText(Value.Value.Bytes[Byte]);
        }
        Text += "]";
        break;
    }
    std::string Line = Key;
    // An empty string is an empty property, as long (0) as the lookup
    // reports it; "" would add a byte.
    const bool Empty = Current.Type == ENTRY_STRING && Value.Length == 0;
    Line += Empty ? ";" : " = " + Text + ";";
    Line += Note;
    Target->Lines.push_back(Line);
    Entry += Current.Size;
  }
  return true;
}

void DtsWriter::Print(const Node &Each, size_t Depth, std::string *Out) const {
  const std::string Indent(Depth, '\t');
  if (Each.Owner != nullptr && Each.Owner->IsNamed) {
    *Out += Indent + "// " + Each.Owner->Name + "\n";
  } else if (Each.Owner != nullptr) {
    *Out += Indent + "// device " + Hex(Each.Owner->Id) +
            (Each.Owner->Id == 0     ? ": the system list\n"
             : Each.Owner->HasName() ? ": " + Each.Owner->Name + "\n"
                                     : "\n");
  }
  *Out += Indent + (Depth == 0 ? "/" : Each.Name) + " {\n";
  for (const std::string &Line : Each.Lines) {
    *Out += Indent;
    *Out += '\t';
    *Out += Line;
    *Out += '\n';
  }
  for (size_t Index = 0; Index < Each.Children.size(); ++Index) {
    if (Index != 0 || !Each.Lines.empty()) {
      *Out += "\n";
    }
    Print(*Each.Children[Index], Depth + 1, Out);
  }
  *Out += Indent + "};\n";
}

bool DtsWriter::Write(const std::string &SourceLabel, std::string *Out) {
  const std::vector<Device> &Devices = Db.Source.Devices;
  std::vector<std::string> Path;
  std::vector<Node *> Owners;
  for (size_t Index = 0; Index < Devices.size(); ++Index) {
    const Device &Each = Devices[Index];
    // A device with an ID and a name is written at its path.
    if (Each.HasName()) {
      if (!SplitNodePath(Each.Name, &Path)) {
        return Fail(Each.Where, "device name '" + Each.Name +
                                    "' cannot be a device-tree node path ('/' and node "
                                    "names of 1 to 127 of a-z A-Z 0-9 , . _ + -)");
      }
    } else {
      Path = {DeviceNodeName(Each.Id)};
    }
    Node *Target = &Root;
    for (const std::string &Component : Path) {
      Target = Child(Target, Component);
    }
    if (Target->Owner != nullptr) {
      return Fail(Each.Where,
                  "device '" + (Each.IsNamed ? Each.Name : Hex(Each.Id)) +
                      "' has the same device-tree node as '" +
                      (Target->Owner->IsNamed ? Target->Owner->Name : Hex(Target->Owner->Id)) +
                      "'");
    }
    Target->Owner = &Each;
    Owners.push_back(Target);
  }
  // Every node is there before any value is written: a reference may name
  // a node that comes later.
  for (size_t Index = 0; Index < Devices.size(); ++Index) {
    if (!AddList(Devices[Index], Db.ListOffsets[Index], Owners[Index])) {
      return false;
    }
  }
  *Out = "/dts-v1/;\n\n// Generated by zelcfg dts from " + SourceLabel +
         ": one node per device, by ID\n"
         "// (device-0xNNNNNNNN) or by name (its path). Values are cells, strings and\n"
         "// byte strings; references that import kept are phandle references to\n"
         "// their nodes, and its records (Dt... types) the cells they came from; any\n"
         "// other structure entry gives its structure-table index, and a numeric\n"
         "// property ID N is the property #N. A lookup that misses a device's list\n"
         "// goes on in the system list, /device-0x00000000.\n\n";
  Print(Root, 0, Out);
  return true;
}

}  // namespace

bool EmitDts(const CompiledDatabase &Db, const std::string &SourceLabel, std::string *Out,
             Diagnostic *Error) {
  return DtsWriter(Db, Error).Write(SourceLabel, Out);
}

}  // namespace zelcfg
