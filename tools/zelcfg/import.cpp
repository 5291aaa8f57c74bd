// zelcfg import: a device tree as a board description. The blob is checked
// whole with libfdt before any node is read; every property is typed by
// what it holds, one stored type per property name across the description
// (compile's rule), and whatever has no form in a description is named in
// a warning and a comment, never left out silently.
#include "zelcfg/import.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

extern "C" {
#include <libfdt.h>
}

#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

// The stored forms a value may take, in the order import prefers them.
enum Form { FORM_STRUCT, FORM_U32, FORM_STRING, FORM_WORDS, FORM_BYTES, FORM_COUNT };

struct RawProperty {
  std::string Name;
  std::vector<uint8_t> Data;
};

struct RawNode {
  std::string Path;
  int Parent = -1;
  std::vector<RawProperty> Properties;
  bool HasChildren = false;
  std::string Refusal;  // why the node cannot be a device; empty when it can
};

// One record of a structure import writes: each field's value as the
// description writes it (a number, a quoted string, [a, b] for a fixed
// array).
using Record = std::vector<std::string>;

// A property's value in each form it can take.
struct Value {
  bool Accepts[FORM_COUNT] = {};
  uint32_t Integer = 0;
  std::string Text;
  std::vector<uint32_t> Words;
  std::vector<uint8_t> Bytes;
  std::string TypeName;  // FORM_STRUCT: the record type
  std::vector<Record> Records;
  std::vector<std::string> RecordNotes;
  std::string Note;           // a comment for the reader
  bool AlwaysArray = false;   // FORM_STRUCT: an array even of one record
  std::string NotReferences;  // why cells of a reference property stay numbers
  bool NoWords = false;       // cells kept as bytes: as words they would read as records
};

// A record type import declares: the reg layouts it met, the GIC's
// interrupt triple.
struct TypeDecl {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Fields;  // name, field type
};

// The kept property of a device.
struct Kept {
  std::string Name;
  Form Stored = FORM_BYTES;
  Value Val;
  std::string StructureName;
  // From an overlay: the entry as the overlay writes it ([key, type,
  // value], flow YAML), and whether it replaces the tree's value.
  std::string Overlay;
  bool Replaces = false;
};

struct DeviceOut {
  int Node = -1;
  std::vector<Kept> Properties;
  std::vector<std::string> NotKept;  // comments
  uint32_t Id = 0;
  bool HasId = false;
  std::string Symbol;
};

std::string Cells(const std::vector<uint8_t> &Data) {
  std::string Text = "<";
  for (size_t Index = 0; Index + 4 <= Data.size(); Index += 4) {
    const uint32_t Cell = (uint32_t{Data[Index]} << 24) | (uint32_t{Data[Index + 1]} << 16) |
                          (uint32_t{Data[Index + 2]} << 8) | Data[Index + 3];
    Text += (Index != 0 ? " " : "") + Hex(Cell);
  }
  return Text + ">";
}

uint32_t CellAt(const std::vector<uint8_t> &Data, size_t Index) {
  const size_t At = Index * 4;
  return (uint32_t{Data[At]} << 24) | (uint32_t{Data[At + 1]} << 16) |
         (uint32_t{Data[At + 2]} << 8) | Data[At + 3];
}

// The value as a reader sees it in a warning: a string list, cells or
// bytes, cut short when long.
std::string Shown(const std::vector<uint8_t> &Data) {
  if (Data.empty()) {
    return "(empty)";
  }
  std::string Text =
      Data.size() % 4 == 0 ? Cells(Data) : "[" + std::to_string(Data.size()) + " bytes]";
  if (Text.size() > 60) {
    Text.replace(56, std::string::npos, " ...>");
  }
  return Text;
}

bool IsPrintableByte(uint8_t Each) { return Each >= 0x20 && Each < 0x7F; }

// The strings of a value made of printable NUL-terminated strings; false
// for anything else (an empty string inside included).
bool SplitStrings(const std::vector<uint8_t> &Data, std::vector<std::string> *Strings) {
  Strings->clear();
  if (Data.empty() || Data.back() != 0) {
    return false;
  }
  std::string Current;
  for (uint8_t Each : Data) {
    if (Each == 0) {
      if (Current.empty()) {
        return false;
      }
      Strings->push_back(Current);
      Current.clear();
    } else if (!IsPrintableByte(Each)) {
      return false;
    } else {
      Current += static_cast<char>(Each);
    }
  }
  return true;
}

// A -names list (gpio-line-names) whose strings may be empty, as real
// trees leave unnamed lines: printable strings, each NUL-terminated, one
// at least not empty.
bool LooseStrings(const std::string &Name, const std::vector<uint8_t> &Data,
                  std::vector<std::string> *Strings) {
  Strings->clear();
  const std::string Suffix = "-names";
  if (Name.size() < Suffix.size() ||
      Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) != 0 || Data.empty() ||
      Data.back() != 0) {
    return false;
  }
  std::string Current;
  bool Any = false;
  for (uint8_t Each : Data) {
    if (Each == 0) {
      Any = Any || !Current.empty();
      Strings->push_back(Current);
      Current.clear();
    } else if (!IsPrintableByte(Each)) {
      return false;
    } else {
      Current += static_cast<char>(Each);
    }
  }
  return Any;
}

std::string QuotedList(const std::vector<std::string> &Strings) {
  std::string Text;
  for (const std::string &Each : Strings) {
    Text += (Text.empty() ? "" : ", ") + YamlQuote(Each);
  }
  return Text;
}

// A property name or symbol as YAML reads it back: plain when it cannot be
// taken for anything else, else double-quoted.
std::string YamlKey(const std::string &Name) {
  static const std::set<std::string> Special = {"null", "true", "false", "yes", "no",
                                                "on",   "off",  "y",     "n",   "~"};
  std::string Lower;
  bool Plain =
      !Name.empty() && ((Name[0] >= 'a' && Name[0] <= 'z') || (Name[0] >= 'A' && Name[0] <= 'Z'));
  for (char Each : Name) {
    Lower += static_cast<char>(Each >= 'A' && Each <= 'Z' ? Each - 'A' + 'a' : Each);
    const bool Ok = (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
                    (Each >= '0' && Each <= '9') || Each == '_' || Each == '-' || Each == '.';
    Plain = Plain && Ok;
  }
  return Plain && Special.count(Lower) == 0 ? Name : YamlQuote(Name);
}

// Upper-case letters and digits, '_' for anything else: "/intc@8000000"
// gives "INTC_8000000".
std::string UpperPath(const std::string &Path) {
  std::string Out;
  for (size_t Index = 1; Index < Path.size(); ++Index) {
    const char Each = Path[Index];
    if (Each >= 'a' && Each <= 'z') {
      Out += static_cast<char>(Each - 'a' + 'A');
    } else if ((Each >= 'A' && Each <= 'Z') || (Each >= '0' && Each <= '9')) {
      Out += Each;
    } else {
      Out += '_';
    }
  }
  return Out;
}

// "/intc@8000000/v2m@8020000" gives "intc_8000000_v2m_8020000".
std::string LowerPath(const std::string &Path) {
  std::string Out;
  for (size_t Index = 1; Index < Path.size(); ++Index) {
    const char Each = Path[Index];
    const bool Kept = (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
                      (Each >= '0' && Each <= '9');
    Out += Kept ? Each : '_';
  }
  if (Out.empty()) {
    return "root";
  }
  return (Out[0] >= '0' && Out[0] <= '9') || Out[0] == '_' ? "n" + Out : Out;
}

const char *GicTrigger(uint32_t Flags) {
  switch (Flags & 0xF) {
    case 1:
      return "edge rising";
    case 2:
      return "edge falling";
    case 3:
      return "both edges";
    case 4:
      return "level high";
    case 8:
      return "level low";
    default:
      return "trigger unknown";
  }
}

// "SPI 2: IRQ ID 34, level high".
std::string GicText(uint32_t Type, uint32_t Number, uint32_t Flags) {
  std::string Text;
  if (Type == 0 && Number < 988) {
    Text = "SPI " + std::to_string(Number) + ": IRQ ID " + std::to_string(Number + 32);
  } else if (Type == 1 && Number < 16) {
    Text = "PPI " + std::to_string(Number) + ": IRQ ID " + std::to_string(Number + 16);
  } else {
    return "type " + std::to_string(Type) + ", number " + std::to_string(Number) +
           ": no GIC interrupt ID";
  }
  Text += std::string(", ") + GicTrigger(Flags);
  if (Type == 1 && (Flags >> 8) != 0) {
    Text += ", CPU mask " + Hex((Flags >> 8) & 0xFF);
  }
  return Text;
}

std::string FieldValueText(const std::vector<uint64_t> &Field, bool Fixed) {
  if (!Fixed) {
    return NumberText(Field[0]);
  }
  std::string Text = "[";
  for (size_t Index = 0; Index < Field.size(); ++Index) {
    Text += (Index != 0 ? ", " : "") + NumberText(Field[Index]);
  }
  return Text + "]";
}

// How a property refers to other nodes. Each phandle is followed by
// specifier cells: as many as the provider's count property says
// (#clock-cells for clocks), none when it has none and the convention
// allows that, or a fixed number (gpio-ranges). A map (interrupt-map,
// msi-map, iommu-map) puts child cells before each phandle.
struct ReferenceKind {
  enum What { NONE, BARE, COUNTED, FIXED, MAP } Kind = NONE;
  std::string Count;         // COUNTED: the provider's property that counts the cells
  bool CountNeeded = false;  // COUNTED: a provider without it is no provider
  uint32_t Fixed = 0;        // FIXED, and the cells after the phandle of msi-map and iommu-map
  // interrupt-map: parent unit addresses of no cells, whatever the
  // parent's #address-cells (entries that divide only so, as some
  // controllers' maps are written).
  bool NoParentAddress = false;
};

bool EndsWith(const std::string &Name, const std::string &Suffix) {
  return Name.size() >= Suffix.size() &&
         Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

ReferenceKind ReferenceKindOf(const std::string &Name) {
  static const std::set<std::string> Bare = {"interrupt-parent",
                                             "cpu",
                                             "next-level-cache",
                                             "phy-handle",
                                             "memory-region",
                                             "cpu-idle-states",
                                             "operating-points-v2",
                                             "remote-endpoint",
                                             "memory-regions",
                                             "sram",
                                             "cpus",
                                             "nvmem",
                                             "ti,sci",
                                             "i2c-bus",
                                             "ddc-i2c-bus",
                                             "trip",
                                             "phy",
                                             "power-supply",
                                             "interrupt-affinity"};
  static const std::map<std::string, std::pair<std::string, bool>> Counted = {
      {"clocks", {"#clock-cells", true}},
      {"assigned-clocks", {"#clock-cells", true}},
      {"assigned-clock-parents", {"#clock-cells", true}},
      {"resets", {"#reset-cells", true}},
      {"power-domains", {"#power-domain-cells", true}},
      {"phys", {"#phy-cells", true}},
      {"iommus", {"#iommu-cells", true}},
      {"mboxes", {"#mbox-cells", true}},
      {"dmas", {"#dma-cells", true}},
      {"msi-parent", {"#msi-cells", false}},
      {"interconnects", {"#interconnect-cells", true}},
      {"pwms", {"#pwm-cells", true}},
      {"io-channels", {"#io-channel-cells", true}},
      {"thermal-sensors", {"#thermal-sensor-cells", true}},
      {"sound-dai", {"#sound-dai-cells", false}},
      {"nvmem-cells", {"#nvmem-cell-cells", false}},
      {"interrupts-extended", {"#interrupt-cells", true}},
      {"hwlocks", {"#hwlock-cells", true}},
      {"cooling-device", {"#cooling-cells", true}},
      {"access-controllers", {"#access-controller-cells", true}},
      {"gpios", {"#gpio-cells", true}},
      {"gpio", {"#gpio-cells", true}},
  };
  ReferenceKind Kind;
  if (Bare.count(Name) != 0) {
    Kind.Kind = ReferenceKind::BARE;
    return Kind;
  }
  // pinctrl-0, pinctrl-1, ...: the pin configuration nodes of each state.
  if (Name.compare(0, 8, "pinctrl-") == 0 && Name.size() > 8 &&
      Name.find_first_not_of("0123456789", 8) == std::string::npos) {
    Kind.Kind = ReferenceKind::BARE;
    return Kind;
  }
  auto Found = Counted.find(Name);
  if (Found != Counted.end()) {
    Kind.Kind = ReferenceKind::COUNTED;
    Kind.Count = Found->second.first;
    Kind.CountNeeded = Found->second.second;
    return Kind;
  }
  // reset-gpios, cs-gpios, and the older reset-gpio; not the counts
  // ngpios and snps,nr-gpios, which end so but hold numbers.
  // A regulator's consumer: vdd-supply, vin-supply, one phandle.
  if (EndsWith(Name, "-supply")) {
    Kind.Kind = ReferenceKind::BARE;
    return Kind;
  }
  if ((EndsWith(Name, "-gpios") || EndsWith(Name, ",gpios") || EndsWith(Name, "-gpio")) &&
      !EndsWith(Name, "nr-gpios") && !EndsWith(Name, "num-gpios")) {
    Kind.Kind = ReferenceKind::COUNTED;
    Kind.Count = "#gpio-cells";
    Kind.CountNeeded = true;
    return Kind;
  }
  if (Name == "gpio-ranges") {
    Kind.Kind = ReferenceKind::FIXED;
    Kind.Fixed = 3;  // offset, pin base, count
    return Kind;
  }
  if (Name == "interrupt-map" || Name == "msi-map" || Name == "iommu-map") {
    Kind.Kind = ReferenceKind::MAP;
    Kind.Fixed = Name == "interrupt-map" ? 0 : 2;
    return Kind;
  }
  return Kind;
}

// One reference: the node it names (-1 for the empty reference, phandle
// 0) and its specifier cells; for a map, the child cells before it.
struct Reference {
  int Target = -1;
  std::vector<uint32_t> Before;
  std::vector<uint32_t> Cells;
};

class Importer {
 public:
  Importer(const std::string &BlobLabel, const std::string &MapLabel)
      : BlobLabel(BlobLabel), MapLabel(MapLabel) {}
  bool Run(const std::string &Blob, const std::string &MapText, const std::string &OverlayText,
           const std::string &OverlayLabel, ImportResult *Out, std::string *Problem);

 private:
  bool Read(const std::string &Blob, std::string *Problem);
  bool ReadMap(const std::string &MapText, std::string *Problem);
  bool ReadOverlay(const std::string &Text, const std::string &Label, std::string *Problem);
  void ApplyOverlay(const std::string &Path, DeviceOut *Device);
  const RawProperty *Find(int Node, const std::string &Name) const;
  bool CellProperty(int Node, const std::string &Name, uint32_t *Cell) const;
  int ByPhandle(uint32_t Phandle) const;
  int InterruptParent(int Node) const;
  bool IsGic(int Node) const;
  Value Classify(int Node, const RawProperty &Prop);
  void RegForm(int Node, const RawProperty &Prop, Value *Val);
  void InterruptsForm(int Node, const RawProperty &Prop, Value *Val);
  void ZeroRecord(int Node, const RawProperty &Prop, size_t Index, Value *Val);
  bool ParseReferences(int Node, const RawProperty &Prop, const ReferenceKind &Kind,
                       std::vector<Reference> *Out, std::string *Why) const;
  void ReferenceForm(const RawProperty &Prop, const ReferenceKind &Kind,
                     const std::vector<Reference> &References, Value *Val);
  void StringListForm(const std::vector<std::string> &Strings, Value *Val);
  std::string TypeFor(const std::string &Name,
                      const std::vector<std::pair<std::string, std::string>> &Fields);
  std::string NewStructureName(const std::string &Base);
  void Warn(const std::string &Path, const std::string &Text, DeviceOut *Device);
  void Keep(size_t DeviceIndex, size_t Position, const Value &Val);
  std::string Emit() const;
  bool Model(size_t TextSize, Description *Out) const;

  std::string BlobLabel;
  std::string MapLabel;
  std::vector<RawNode> Nodes;
  std::map<uint32_t, int> Phandles;
  std::vector<TypeDecl> Types;
  std::set<std::string> StructureNames;
  std::vector<DeviceOut> Devices;
  std::vector<std::string> Warnings;
  // From the map.
  YAML::Node SystemProperties;
  std::string SystemSymbol;
  bool HasFrequency = false;
  uint32_t Frequency = 0;
  struct MapEntry {
    bool HasId = false;
    uint32_t Id = 0;
    std::string Symbol;
    bool Used = false;
  };
  std::map<std::string, MapEntry> Map;
  // From the overlay: per path, its entries ([key, type, value], flow
  // YAML) by key, in the overlay's order.
  struct OverlayEntry {
    std::vector<std::pair<std::string, std::string>> Properties;
    bool Used = false;
  };
  std::map<std::string, OverlayEntry> Overlay;
  std::string OverlayName;
};

bool Importer::Read(const std::string &Blob, std::string *Problem) {
  if (Blob.size() > IMPORT_MAX_BLOB) {
    *Problem = BlobLabel + ": " + std::to_string(Blob.size()) +
               " bytes is more than a device tree import reads (" +
               std::to_string(IMPORT_MAX_BLOB) + ")";
    return false;
  }
  if (Blob.size() < sizeof(struct fdt_header)) {
    *Problem = BlobLabel + ": " + std::to_string(Blob.size()) +
               " bytes is too short for a device tree blob header";
    return false;
  }
  // libfdt reads the blob in place, with aligned loads.
  std::vector<uint64_t> Aligned((Blob.size() + 7) / 8);
  memcpy(Aligned.data(), Blob.data(), Blob.size());
  const void *Fdt = Aligned.data();
  int Error = fdt_check_header(Fdt);
  if (Error != 0) {
    *Problem = BlobLabel + ": not a valid device tree blob (" + fdt_strerror(Error) + ")";
    return false;
  }
  if (fdt_totalsize(Fdt) > Blob.size()) {
    *Problem = BlobLabel + ": truncated: the header gives " + std::to_string(fdt_totalsize(Fdt)) +
               " bytes, the file has " + std::to_string(Blob.size());
    return false;
  }
  Error = fdt_check_full(Fdt, Blob.size());
  if (Error != 0) {
    *Problem = BlobLabel + ": damaged device tree (" + std::string(fdt_strerror(Error)) + ")";
    return false;
  }
  std::vector<int> Stack;  // node index at each depth
  std::set<std::string> Paths;
  int Depth = 0;
  int Offset = 0;
  for (; Offset >= 0 && Depth >= 0; Offset = fdt_next_node(Fdt, Offset, &Depth)) {
    if (Depth > IMPORT_MAX_DEPTH) {
      *Problem = BlobLabel + ": nodes nested deeper than " + std::to_string(IMPORT_MAX_DEPTH);
      return false;
    }
    int Length = 0;
    const char *Name = fdt_get_name(Fdt, Offset, &Length);
    if (Name == nullptr || Length < 0) {
      *Problem = BlobLabel + ": damaged node name at offset " + std::to_string(Offset);
      return false;
    }
    Stack.resize(static_cast<size_t>(Depth));
    RawNode Node;
    Node.Parent = Depth == 0 ? -1 : Stack.back();
    if (Node.Parent >= 0) {
      RawNode &Parent = Nodes[static_cast<size_t>(Node.Parent)];
      Parent.HasChildren = true;
      Node.Path = (Parent.Path == "/" ? "" : Parent.Path) + "/" + std::string(Name, Length);
      std::vector<std::string> Components;
      if (!Parent.Refusal.empty()) {
        Node.Refusal = "below a node that is not kept";
      } else if (!SplitNodePath(Node.Path, &Components)) {
        Node.Refusal =
            "its name has no form in a description (1 to 127 of a-z A-Z 0-9 , . _ + -, "
            "then '@' and 1 to 127 more)";
      } else if (Components.size() == 1 && Components[0].compare(0, 9, "device-0x") == 0) {
        Node.Refusal = "its name is the node that device IDs are written as";
      } else if (!Paths.insert(Node.Path).second) {
        Node.Refusal = "a node of the same path comes before it";
      }
    } else {
      Node.Path = "/";
      Paths.insert("/");
    }
    for (int At = fdt_first_property_offset(Fdt, Offset); At >= 0;
         At = fdt_next_property_offset(Fdt, At)) {
      const char *PropName = nullptr;
      int PropLength = 0;
      const void *Data = fdt_getprop_by_offset(Fdt, At, &PropName, &PropLength);
      if (Data == nullptr || PropName == nullptr || PropLength < 0) {
        *Problem = BlobLabel + ": damaged property in " + Node.Path;
        return false;
      }
      RawProperty Prop;
      Prop.Name = PropName;
      const auto *Bytes = static_cast<const uint8_t *>(Data);
      Prop.Data.assign(Bytes, Bytes + PropLength);
      Node.Properties.push_back(std::move(Prop));
    }
    Stack.push_back(static_cast<int>(Nodes.size()));
    Nodes.push_back(std::move(Node));
  }
  if (Offset != -FDT_ERR_NOTFOUND && Depth >= 0) {
    *Problem = BlobLabel + ": damaged device tree (" + std::string(fdt_strerror(Offset)) + ")";
    return false;
  }
  for (size_t Index = 0; Index < Nodes.size(); ++Index) {
    for (const char *Name : {"phandle", "linux,phandle"}) {
      const RawProperty *Prop = Find(static_cast<int>(Index), Name);
      if (Prop != nullptr && Prop->Data.size() == 4) {
        const uint32_t Phandle = CellAt(Prop->Data, 0);
        if (Phandle != 0 && Phandle != 0xFFFFFFFFu) {
          Phandles.emplace(Phandle, static_cast<int>(Index));
        }
      }
    }
  }
  return true;
}

bool Importer::ReadMap(const std::string &MapText, std::string *Problem) {
  if (MapText.empty()) {
    return true;
  }
  YAML::Node Root;
  try {
    Root = YAML::Load(MapText);
  } catch (const YAML::Exception &Error) {
    *Problem = MapLabel + ":" + std::to_string(Error.mark.line + 1) + ": YAML syntax: " + Error.msg;
    return false;
  }
  const auto Where = [&](const YAML::Node &Node) {
    return MapLabel + ":" + std::to_string(Node.Mark().line + 1) + ": ";
  };
  if (Root.IsNull()) {
    return true;  // a map that gives nothing
  }
  if (!Root.IsMap()) {
    *Problem = MapLabel + ": a map file is a mapping of counter_frequency_hz, system and devices";
    return false;
  }
  for (const auto &Item : Root) {
    const std::string Key = Item.first.IsScalar() ? Item.first.Scalar() : "";
    const YAML::Node &Node = Item.second;
    uint64_t Number = 0;
    bool Negative = false;
    if (Key == "counter_frequency_hz") {
      if (!Node.IsScalar() ||
          ParseIntegerText(Node.Scalar(), &Number, &Negative) != IntegerParse::Ok || Negative ||
          Number > 0xFFFFFFFFu) {
        *Problem = Where(Node) + "counter_frequency_hz must be an integer of 0 to 0xFFFFFFFF";
        return false;
      }
      HasFrequency = true;
      Frequency = static_cast<uint32_t>(Number);
    } else if (Key == "system") {
      if (!Node.IsMap()) {
        *Problem = Where(Node) + "system is a mapping of symbol and properties";
        return false;
      }
      for (const auto &Field : Node) {
        const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
        if (Name == "symbol" && Field.second.IsScalar()) {
          SystemSymbol = Field.second.Scalar();
        } else if (Name == "properties" && Field.second.IsSequence()) {
          SystemProperties = Field.second;
        } else {
          *Problem = Where(Field.first) + "system takes symbol (a name) and properties (a list)";
          return false;
        }
      }
    } else if (Key == "devices") {
      if (!Node.IsSequence()) {
        *Problem = Where(Node) + "devices is a list of {path, id, symbol}";
        return false;
      }
      for (const YAML::Node &Each : Node) {
        if (!Each.IsMap() || !Each["path"] || !Each["path"].IsScalar()) {
          *Problem = Where(Each) + "a device of the map needs a path";
          return false;
        }
        MapEntry Entry;
        for (const auto &Field : Each) {
          const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
          if (Name == "path") {
            continue;
          }
          if (Name == "id" && Field.second.IsScalar() &&
              ParseIntegerText(Field.second.Scalar(), &Number, &Negative) == IntegerParse::Ok &&
              !Negative && Number >= 1 && Number <= 0xFFFFFFFFu) {
            Entry.HasId = true;
            Entry.Id = static_cast<uint32_t>(Number);
          } else if (Name == "symbol" && Field.second.IsScalar() &&
                     IsIdentifier(Field.second.Scalar())) {
            Entry.Symbol = Field.second.Scalar();
          } else {
            *Problem = Where(Field.first) +
                       "a device of the map takes path, id (1 to 0xFFFFFFFF; 0 is the system "
                       "list) and symbol (an identifier)";
            return false;
          }
        }
        if (!Map.emplace(Each["path"].Scalar(), Entry).second) {
          *Problem = Where(Each) + "the map names " + Each["path"].Scalar() + " twice";
          return false;
        }
      }
    } else {
      *Problem = Where(Item.first) + "unknown key '" + Key +
                 "' (expected counter_frequency_hz, system or devices)";
      return false;
    }
  }
  return true;
}

// An overlay: values the tree does not hold (a rate a boot stage set, a
// board's own setting), per device by path:
//   devices:
//     - path: /apb-pclk
//       properties:
//         - [clock-frequency, u32, 24000000]
// A key the node has replaces the tree's value; others are added.
bool Importer::ReadOverlay(const std::string &Text, const std::string &Label,
                           std::string *Problem) {
  OverlayName = Label;
  if (Text.empty()) {
    return true;
  }
  YAML::Node Root;
  try {
    Root = YAML::Load(Text);
  } catch (const YAML::Exception &Error) {
    *Problem = Label + ":" + std::to_string(Error.mark.line + 1) + ": YAML syntax: " + Error.msg;
    return false;
  }
  const auto Where = [&](const YAML::Node &Node) {
    return Label + ":" + std::to_string(Node.Mark().line + 1) + ": ";
  };
  if (Root.IsNull()) {
    return true;
  }
  if (!Root.IsMap() || Root.size() != 1 || !Root["devices"] || !Root["devices"].IsSequence()) {
    *Problem = Label +
               ": an overlay is a mapping with one key, devices: a list of {path, "
               "properties}";
    return false;
  }
  static const std::set<std::string> Types = {"u32", "string", "words", "bytes", "bytes_inline"};
  for (const YAML::Node &Each : Root["devices"]) {
    if (!Each.IsMap() || !Each["path"] || !Each["path"].IsScalar()) {
      *Problem = Where(Each) + "a device of the overlay needs a path";
      return false;
    }
    OverlayEntry Entry;
    std::set<std::string> Keys;
    for (const auto &Field : Each) {
      const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
      if (Name == "path") {
        continue;
      }
      if (Name != "properties" || !Field.second.IsSequence()) {
        *Problem = Where(Field.first) +
                   "a device of the overlay takes path and properties (a list of [key, type, "
                   "value])";
        return false;
      }
      for (const YAML::Node &Prop : Field.second) {
        if (!Prop.IsSequence() || Prop.size() != 3 || !Prop[0].IsScalar() || !Prop[1].IsScalar()) {
          *Problem = Where(Prop) + "a property is written [key, type, value]";
          return false;
        }
        if (Types.count(Prop[1].Scalar()) == 0) {
          *Problem = Where(Prop) + "type '" + Prop[1].Scalar() +
                     "' in an overlay: it gives u32, string, words, bytes or bytes_inline "
                     "values";
          return false;
        }
        if (!Keys.insert(Prop[0].Scalar()).second) {
          *Problem = Where(Prop) + Prop[0].Scalar() + " appears twice for " + Each["path"].Scalar();
          return false;
        }
        YAML::Emitter Line;
        Line << YAML::Flow << Prop;
        Entry.Properties.emplace_back(Prop[0].Scalar(), Line.c_str());
      }
    }
    if (!Overlay.emplace(Each["path"].Scalar(), Entry).second) {
      *Problem = Where(Each) + "the overlay names " + Each["path"].Scalar() + " twice";
      return false;
    }
  }
  return true;
}

void Importer::ApplyOverlay(const std::string &Path, DeviceOut *Device) {
  auto Found = Overlay.find(Path);
  if (Found == Overlay.end()) {
    return;
  }
  Found->second.Used = true;
  for (const auto &Entry : Found->second.Properties) {
    Kept Added;
    Added.Name = Entry.first;
    Added.Overlay = Entry.second;
    bool Replaced = false;
    for (Kept &Each : Device->Properties) {
      if (Each.Name == Entry.first && Each.Overlay.empty()) {
        Added.Replaces = true;
        Each = Added;
        Replaced = true;
      }
    }
    if (!Replaced) {
      Device->Properties.push_back(Added);
    }
  }
}

const RawProperty *Importer::Find(int Node, const std::string &Name) const {
  for (const RawProperty &Each : Nodes[static_cast<size_t>(Node)].Properties) {
    if (Each.Name == Name) {
      return &Each;
    }
  }
  return nullptr;
}

bool Importer::CellProperty(int Node, const std::string &Name, uint32_t *Cell) const {
  const RawProperty *Prop = Find(Node, Name);
  if (Prop == nullptr || Prop->Data.size() != 4) {
    return false;
  }
  *Cell = CellAt(Prop->Data, 0);
  return true;
}

int Importer::ByPhandle(uint32_t Phandle) const {
  auto Found = Phandles.find(Phandle);
  return Found == Phandles.end() ? -1 : Found->second;
}

// The node's own interrupt-parent, else its nearest ancestor's, else its
// parent; -1 when the reference is broken.
int Importer::InterruptParent(int Node) const {
  for (int At = Node, Steps = 0; At >= 0 && Steps <= IMPORT_MAX_DEPTH;
       At = Nodes[static_cast<size_t>(At)].Parent, ++Steps) {
    uint32_t Phandle = 0;
    if (CellProperty(At, "interrupt-parent", &Phandle)) {
      return ByPhandle(Phandle);
    }
  }
  return Nodes[static_cast<size_t>(Node)].Parent;
}

bool Importer::IsGic(int Node) const {
  if (Node < 0) {
    return false;  // a broken reference, or the root's parent
  }
  uint32_t Cells = 0;
  const RawProperty *Compatible = Find(Node, "compatible");
  std::vector<std::string> Names;
  if (Find(Node, "interrupt-controller") == nullptr ||
      !CellProperty(Node, "#interrupt-cells", &Cells) || Cells != 3 || Compatible == nullptr ||
      !SplitStrings(Compatible->Data, &Names)) {
    return false;
  }
  for (const std::string &Each : Names) {
    if (Each.compare(0, 4, "arm,") == 0 && Each.find("gic") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string Importer::TypeFor(const std::string &Name,
                              const std::vector<std::pair<std::string, std::string>> &Fields) {
  for (const TypeDecl &Each : Types) {
    if (Each.Name == Name) {
      return Name;
    }
  }
  Types.push_back({Name, Fields});
  return Name;
}

std::string Importer::NewStructureName(const std::string &Base) {
  std::string Name = Base;
  for (int Suffix = 2; !StructureNames.insert(Name).second || !IsIdentifier(Name); ++Suffix) {
    Name = Base + "_" + std::to_string(Suffix);
  }
  return Name;
}

// reg: records of address and size, as many cells each as the parent's
// #address-cells and #size-cells say (2 and 1 when it does not say).
void Importer::RegForm(int Node, const RawProperty &Prop, Value *Val) {
  const int Parent = Nodes[static_cast<size_t>(Node)].Parent;
  uint32_t AddressCells = 2;
  uint32_t SizeCells = 1;
  if (Parent >= 0) {
    (void)CellProperty(Parent, "#address-cells", &AddressCells);
    (void)CellProperty(Parent, "#size-cells", &SizeCells);
  }
  // Checked before the sum: a hostile tree's cell counts may be anything.
  const size_t RecordBytes =
      AddressCells <= 4 && SizeCells <= 4 ? size_t{4} * (AddressCells + SizeCells) : 0;
  if (AddressCells < 1 || RecordBytes == 0 || Prop.Data.empty() ||
      Prop.Data.size() % RecordBytes != 0) {
    Val->Note = "reg does not divide into records of #address-cells " +
                std::to_string(AddressCells) + " and #size-cells " + std::to_string(SizeCells);
    return;
  }
  const auto FieldType = [](uint32_t Count) {
    return Count == 1   ? std::string("u32")
           : Count == 2 ? std::string("u64")
                        : "u32[" + std::to_string(Count) + "]";
  };
  std::vector<std::pair<std::string, std::string>> Fields = {{"Address", FieldType(AddressCells)}};
  if (SizeCells != 0) {
    Fields.push_back({"Size", FieldType(SizeCells)});
  }
  const size_t Count = Prop.Data.size() / RecordBytes;
  size_t Cell = 0;
  for (size_t Index = 0; Index < Count; ++Index) {
    Record Each;
    bool AllZero = true;
    for (uint32_t Cells : {AddressCells, SizeCells}) {
      if (Cells == 0) {
        continue;
      }
      std::vector<uint64_t> Field;
      if (Cells == 2) {
        Field.push_back((uint64_t{CellAt(Prop.Data, Cell)} << 32) | CellAt(Prop.Data, Cell + 1));
      } else {
        for (uint32_t Part = 0; Part < Cells; ++Part) {
          Field.push_back(CellAt(Prop.Data, Cell + Part));
        }
      }
      Cell += Cells;
      for (uint64_t Part : Field) {
        AllZero = AllZero && Part == 0;
      }
      Each.push_back(FieldValueText(Field, Cells > 2));
    }
    if (AllZero && Count > 1) {
      ZeroRecord(Node, Prop, Index, Val);
      return;
    }
    Val->Records.push_back(Each);
    Val->RecordNotes.push_back("");
    // An array, which ends in the all-zero record, so that a reader never
    // steps past its last record; a lone all-zero record cannot be one and
    // stays a record (readers take a first record that is all zero as the
    // only one).
    Val->AlwaysArray = !AllZero;
  }
  Val->TypeName =
      TypeFor("DtRegA" + std::to_string(AddressCells) + "S" + std::to_string(SizeCells), Fields);
  Val->Accepts[FORM_STRUCT] = true;
}

// reg or interrupts whose record Index is all zero, among others: as
// records it would end the array there (readers step to the all-zero
// record), so the property stays cells, and a warning says so.
void Importer::ZeroRecord(int Node, const RawProperty &Prop, size_t Index, Value *Val) {
  Val->Note = "record " + std::to_string(Index) + " of " + Prop.Name +
              " is all zero, which would end an array of records there";
  Val->Records.clear();
  Val->RecordNotes.clear();
  // Eight words share the lookup's type and length with a record pointer:
  // bytes, which no reader takes for records.
  Val->NoWords = Prop.Data.size() == size_t{8} * 4;
  Warn(Nodes[static_cast<size_t>(Node)].Path,
       Prop.Name + " " + Shown(Prop.Data) + " kept as " + (Val->NoWords ? "bytes" : "cells") +
           ", not as records: " + Val->Note,
       nullptr);
}

// interrupts of a node whose interrupt parent is a GIC: records of type
// (0 SPI, 1 PPI), number and flags.
void Importer::InterruptsForm(int Node, const RawProperty &Prop, Value *Val) {
  const int Parent = InterruptParent(Node);
  if (!IsGic(Parent)) {
    Val->Note = "the interrupt parent is no GIC with 3 interrupt cells";
    return;
  }
  if (Prop.Data.empty() || Prop.Data.size() % 12 != 0) {
    Val->Note = "interrupts does not divide into GIC triples";
    return;
  }
  const size_t Count = Prop.Data.size() / 12;
  for (size_t Index = 0; Index < Count; ++Index) {
    const uint32_t Type = CellAt(Prop.Data, Index * 3);
    const uint32_t Number = CellAt(Prop.Data, Index * 3 + 1);
    const uint32_t Flags = CellAt(Prop.Data, Index * 3 + 2);
    const bool AllZero = Type == 0 && Number == 0 && Flags == 0;
    if (AllZero && Count > 1) {
      ZeroRecord(Node, Prop, Index, Val);
      return;
    }
    Val->Records.push_back({NumberText(Type), NumberText(Number), NumberText(Flags)});
    Val->RecordNotes.push_back(GicText(Type, Number, Flags));
    Val->AlwaysArray = !AllZero;  // as reg's records
  }
  Val->TypeName = TypeFor("DtGicInterrupt", {{"Type", "u32"}, {"Number", "u32"}, {"Flags", "u32"}});
  Val->Accepts[FORM_STRUCT] = true;
}

// The references of a property, each with its cells; false (and why) when
// the cells do not divide into references to providers of this tree.
bool Importer::ParseReferences(int Node, const RawProperty &Prop, const ReferenceKind &Kind,
                               std::vector<Reference> *Out, std::string *Why) const {
  if (Prop.Data.empty() || Prop.Data.size() % 4 != 0) {
    *Why = "not a list of cells";
    return false;
  }
  const size_t Total = Prop.Data.size() / 4;
  // A map's child cells: the node's unit address (its own #address-cells,
  // else an ancestor's, else 2) and its interrupt specifier.
  uint32_t ChildCells = 0;
  if (Kind.Kind == ReferenceKind::MAP) {
    if (Prop.Name == "interrupt-map") {
      uint32_t Address = 2;
      for (int At = Node, Steps = 0; At >= 0 && Steps <= IMPORT_MAX_DEPTH;
           At = Nodes[static_cast<size_t>(At)].Parent, ++Steps) {
        if (CellProperty(At, "#address-cells", &Address)) {
          break;
        }
      }
      uint32_t Interrupt = 0;
      if (!CellProperty(Node, "#interrupt-cells", &Interrupt)) {
        *Why = "the node has no #interrupt-cells";
        return false;
      }
      ChildCells = Address + Interrupt;
    } else {
      ChildCells = 1;  // rid-base
    }
    if (ChildCells > 16) {
      *Why = "more child cells than a map holds";
      return false;
    }
  }
  for (size_t Cell = 0; Cell < Total;) {
    Reference Each;
    if (Cell + ChildCells >= Total) {
      *Why = "cells end inside a map entry";
      return false;
    }
    for (uint32_t Index = 0; Index < ChildCells; ++Index) {
      Each.Before.push_back(CellAt(Prop.Data, Cell++));
    }
    const uint32_t Phandle = CellAt(Prop.Data, Cell++);
    uint32_t Count = 0;
    if (Phandle == 0 && Kind.Kind != ReferenceKind::MAP) {
      Out->push_back(Each);  // an empty entry of a list, as gpios may have
      continue;
    }
    Each.Target = ByPhandle(Phandle);
    if (Each.Target < 0 && Phandle == 0) {
      // In a map, phandle 0 is no parent: what follows it has no count.
      *Why = "cell " + std::to_string(Cell - 1) +
             " is phandle 0 (no interrupt parent), so the cells after it cannot be divided "
             "into entries";
      return false;
    }
    if (Each.Target < 0) {
      *Why = "cell " + std::to_string(Cell - 1) + " (" + Hex(Phandle) + ") names no node";
      return false;
    }
    if (!Nodes[static_cast<size_t>(Each.Target)].Refusal.empty()) {
      *Why = "it names " + Nodes[static_cast<size_t>(Each.Target)].Path + ", which is not kept";
      return false;
    }
    switch (Kind.Kind) {
      case ReferenceKind::COUNTED:
        if (!CellProperty(Each.Target, Kind.Count, &Count) && Kind.CountNeeded) {
          *Why = Nodes[static_cast<size_t>(Each.Target)].Path + " has no " + Kind.Count;
          return false;
        }
        break;
      case ReferenceKind::FIXED:
        Count = Kind.Fixed;
        break;
      case ReferenceKind::MAP:
        if (Prop.Name == "interrupt-map") {
          uint32_t Address = 0;
          uint32_t Interrupt = 0;
          if (!Kind.NoParentAddress) {
            (void)CellProperty(Each.Target, "#address-cells", &Address);
          }
          if (!CellProperty(Each.Target, "#interrupt-cells", &Interrupt)) {
            *Why = Nodes[static_cast<size_t>(Each.Target)].Path + " has no #interrupt-cells";
            return false;
          }
          Count = Address + Interrupt;
        } else {
          Count = Kind.Fixed;
        }
        break;
      default:
        break;
    }
    if (Count > 16 || Cell + Count > Total) {
      *Why = "the cells of " + Nodes[static_cast<size_t>(Each.Target)].Path +
             " run past the end (" + std::to_string(Count) + " after its phandle)";
      return false;
    }
    for (uint32_t Index = 0; Index < Count; ++Index) {
      Each.Cells.push_back(CellAt(Prop.Data, Cell++));
    }
    Out->push_back(Each);
  }
  return true;
}

// References without cells are the paths of the nodes they name: one path
// a string, several a string list. With cells (or an empty entry, or too
// many paths for a byte string) they are records DtRef<N>: the provider's
// path, the number of cells, N (the room for cells in each record, so that
// a reader steps from one record to the next) and the cells; an array that
// an all-zero record ends. A map's entries are records DtMap<K>N<N>, laid
// out as DtRef's with room for K + N cells: the K child cells, then the
// provider's.
void Importer::ReferenceForm(const RawProperty &Prop, const ReferenceKind &Kind,
                             const std::vector<Reference> &References, Value *Val) {
  size_t Room = 0;
  size_t Before = 0;
  bool Bare = true;
  std::vector<std::string> Paths;
  size_t ListBytes = 0;
  for (const Reference &Each : References) {
    Room = std::max(Room, Each.Cells.size());
    Before = std::max(Before, Each.Before.size());
    Bare = Bare && Each.Cells.empty() && Each.Target >= 0;
    if (Each.Target >= 0) {
      Paths.push_back(Nodes[static_cast<size_t>(Each.Target)].Path);
      ListBytes += Paths.back().size() + 1;
    }
  }
  const std::string Raw = Cells(Prop.Data);
  if (Bare && Kind.Kind != ReferenceKind::MAP &&
      (Paths.size() == 1 || ListBytes <= PROP_BYTES_MAX)) {
    Val->Note = "reference" + std::string(Paths.size() > 1 ? "s " : " ") + Raw +
                (Paths.size() > 1 ? ": " + QuotedList(Paths) : "");
    if (Paths.size() == 1) {
      Val->Text = Paths[0];
      Val->Accepts[FORM_STRING] = true;
    } else {
      for (const std::string &Path : Paths) {
        Val->Bytes.insert(Val->Bytes.end(), Path.begin(), Path.end());
        Val->Bytes.push_back(0);
      }
      Val->Accepts[FORM_BYTES] = true;
    }
    return;
  }
  Room = std::max<size_t>(Room, 1);
  const std::string CellsType = "u32[" + std::to_string(Room) + "]";
  std::vector<std::pair<std::string, std::string>> Fields;
  if (Kind.Kind == ReferenceKind::MAP) {
    // As DtRef's records, so that a reader steps them by Room alone: the
    // cells are the child's (unit address and specifier), then the
    // parent's Count.
    Fields = {{"Provider", "string"},
              {"Count", "u32"},
              {"Room", "u32"},
              {"Cells", "u32[" + std::to_string(Before + Room) + "]"}};
    Val->TypeName = TypeFor("DtMap" + std::to_string(Before) + "N" + std::to_string(Room), Fields);
  } else {
    Fields = {{"Provider", "string"}, {"Count", "u32"}, {"Room", "u32"}, {"Cells", CellsType}};
    Val->TypeName = TypeFor("DtRef" + std::to_string(Room), Fields);
  }
  for (const Reference &Each : References) {
    std::vector<uint64_t> Padded(Each.Cells.begin(), Each.Cells.end());
    Padded.resize(Room, 0);
    const std::string Path =
        Each.Target >= 0 ? Nodes[static_cast<size_t>(Each.Target)].Path : std::string();
    Record Fields;
    if (Kind.Kind == ReferenceKind::MAP) {
      std::vector<uint64_t> Child(Each.Before.begin(), Each.Before.end());
      Child.resize(Before, 0);
      Padded.insert(Padded.begin(), Child.begin(), Child.end());
    }
    Fields.push_back(YamlQuote(Path));
    Fields.push_back(NumberText(Each.Cells.size()));
    Fields.push_back(NumberText(Padded.size()));
    Fields.push_back(FieldValueText(Padded, true));
    Val->Records.push_back(Fields);
    Val->RecordNotes.push_back(Each.Target >= 0 ? "" : "empty entry (phandle 0)");
  }
  Val->Note = "references " + (Raw.size() > 60 ? Raw.substr(0, 56) + " ...>" : Raw);
  Val->AlwaysArray = true;
  Val->Accepts[FORM_STRUCT] = true;
}

// A string list too long for a byte string: records DtString of one
// string each, an array that an all-zero record (a null string) ends.
void Importer::StringListForm(const std::vector<std::string> &Strings, Value *Val) {
  Val->TypeName = TypeFor("DtString", {{"Text", "string"}});
  for (const std::string &Each : Strings) {
    Val->Records.push_back({YamlQuote(Each)});
    Val->RecordNotes.push_back("");
  }
  Val->AlwaysArray = true;
  Val->Accepts[FORM_STRUCT] = true;
}

// What a property holds, in the one stored form import gives it: records
// for reg, interrupts of a GIC, references with cells and long string
// lists; a path for a bare reference; else u32 for one cell, words for
// several, a string, a string list as bytes (its strings in a comment),
// an empty property as the empty string, anything else bytes.
Value Importer::Classify(int Node, const RawProperty &Prop) {
  Value Val;
  const std::vector<uint8_t> &Data = Prop.Data;
  const ReferenceKind Kind = ReferenceKindOf(Prop.Name);
  if (Kind.Kind != ReferenceKind::NONE) {
    std::vector<Reference> References;
    std::string Why;
    if (ParseReferences(Node, Prop, Kind, &References, &Why)) {
      ReferenceForm(Prop, Kind, References, &Val);
      return Val;
    }
    // An interrupt map whose entries give the parent no unit address
    // although the parent has #address-cells (a GIC with ITS children):
    // kept when every entry divides so, and said beside the first.
    ReferenceKind Short = Kind;
    Short.NoParentAddress = true;
    std::string ShortWhy;
    References.clear();
    if (Prop.Name == "interrupt-map" &&
        ParseReferences(Node, Prop, Short, &References, &ShortWhy)) {
      ReferenceForm(Prop, Short, References, &Val);
      if (!Val.RecordNotes.empty()) {
        Val.RecordNotes[0] += std::string(Val.RecordNotes[0].empty() ? "" : "; ") +
                              "parent unit addresses of 0 cells: the entries divide only so (with "
                              "the parent's #address-cells: " +
                              Why + ")";
      }
      return Val;
    }
    // Counts that look like references (a -gpio name that holds a
    // number) stay numbers without a word; a property of a reference
    // convention whose cells do not parse is named in a warning.
    // A GPIO hog's gpios are cells of its parent controller without a
    // phandle; a string (the labels of /__symbols__) is no reference.
    const bool Suffix = ReferenceKindOf(Prop.Name).Count == "#gpio-cells" && Prop.Name != "gpios" &&
                        Prop.Name != "gpio";
    const bool Hog = Prop.Name == "gpios" && Find(Node, "gpio-hog") != nullptr;
    std::vector<std::string> Texts;
    const int First = Data.size() >= 4 ? ByPhandle(CellAt(Data, 0)) : -1;
    uint32_t GpioCells = 0;
    if (!Hog && !SplitStrings(Data, &Texts) &&
        (!Suffix || (First >= 0 && CellProperty(First, "#gpio-cells", &GpioCells)))) {
      Val.NotReferences = Why;
    }
  }
  if (Prop.Name == "reg") {
    RegForm(Node, Prop, &Val);
  } else if (Prop.Name == "interrupts") {
    InterruptsForm(Node, Prop, &Val);
  }
  if (Val.Accepts[FORM_STRUCT]) {
    return Val;
  }
  const std::string Why = Val.Note;  // why reg or interrupts are no records
  std::vector<std::string> Strings;
  if (Data.empty()) {
    Val.Accepts[FORM_STRING] = true;  // an empty string: length 0, as the property
    Val.Note = "empty property";
    return Val;
  }
  if (Val.NotReferences.empty() && SplitStrings(Data, &Strings)) {
    if (Strings.size() == 1) {
      Val.Text = Strings[0];
      Val.Accepts[FORM_STRING] = true;
    } else if (Data.size() <= PROP_BYTES_MAX) {
      Val.Bytes = Data;
      Val.Accepts[FORM_BYTES] = true;
      Val.Note = QuotedList(Strings);
    } else {
      StringListForm(Strings, &Val);
    }
    return Val;
  }
  // References whose cells did not parse stay bytes, not words: a reader
  // of references tells records (type 18, length 8) from words only by
  // their length.
  const bool ReferenceBytes =
      (!Val.NotReferences.empty() || Val.NoWords) && Data.size() <= PROP_BYTES_MAX;
  if (!ReferenceBytes && LooseStrings(Prop.Name, Data, &Strings)) {
    StringListForm(Strings, &Val);  // names with empty ones among them
  } else if (!ReferenceBytes && Data.size() % 4 == 0) {
    for (size_t Index = 0; Index < Data.size() / 4; ++Index) {
      Val.Words.push_back(CellAt(Data, Index));
    }
    if (Data.size() == 4) {
      Val.Integer = Val.Words[0];
      Val.Accepts[FORM_U32] = true;
    } else {
      Val.Accepts[FORM_WORDS] = true;
    }
  } else if (Data.size() <= PROP_BYTES_MAX) {
    Val.Bytes = Data;
    Val.Accepts[FORM_BYTES] = true;
  }
  Val.Note = Why;
  return Val;
}

// Each value has its own stored form (the description lets one name have
// several, the header's _TYPE constant of each device telling which): the
// first form it accepts, in the order of Form.
void Importer::Keep(size_t DeviceIndex, size_t Position, const Value &Val) {
  DeviceOut &Device = Devices[DeviceIndex];
  Kept &Prop = Device.Properties[Position];
  const std::string &Path = Nodes[static_cast<size_t>(Device.Node)].Path;
  int Chosen = FORM_COUNT;
  for (int F = 0; F < FORM_COUNT && Chosen == FORM_COUNT; ++F) {
    Chosen = Val.Accepts[F] ? F : Chosen;
  }
  if (Chosen == FORM_COUNT) {
    const RawProperty *Raw = Find(Device.Node, Prop.Name);
    Warn(Path,
         Prop.Name + " " + Shown(Raw->Data) +
             " not kept: " + (Val.Note.empty() ? "no stored type holds it" : Val.Note),
         &Device);
    Prop.Name.clear();
    return;
  }
  Prop.Stored = static_cast<Form>(Chosen);
  Prop.Val = Val;
  if (!Val.NotReferences.empty()) {
    Warn(Path, Prop.Name + ": cells kept as numbers, not as references (" + Val.NotReferences + ")",
         &Device);
  }
  if (Chosen == FORM_STRUCT) {
    std::string Base = LowerPath(Path) + "_";
    for (char C : Prop.Name) {
      Base += (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ? C : '_';
    }
    Prop.StructureName = NewStructureName(Base);
  }
}

void Importer::Warn(const std::string &Path, const std::string &Text, DeviceOut *Device) {
  // Kept printable: names in a tree may hold any byte.
  Warnings.push_back(zelcfg::Printable(Path + ": " + Text));
  if (Device != nullptr) {
    Device->NotKept.push_back(zelcfg::Printable(Text));
  }
}

bool Importer::Run(const std::string &Blob, const std::string &MapText,
                   const std::string &OverlayText, const std::string &OverlayLabel,
                   ImportResult *Out, std::string *Problem) {
  if (!ReadMap(MapText, Problem) || !ReadOverlay(OverlayText, OverlayLabel, Problem) ||
      !Read(Blob, Problem)) {
    return false;
  }
  for (size_t Index = 0; Index < Nodes.size(); ++Index) {
    const RawNode &Node = Nodes[Index];
    if (!Node.Refusal.empty()) {
      Warn(Node.Path,
           "node not kept (" + Node.Refusal + "), with its " +
               std::to_string(Node.Properties.size()) + " properties",
           nullptr);
      continue;
    }
    if (Node.Properties.empty() && Node.HasChildren && Overlay.count(Node.Path) == 0) {
      continue;  // a plain node on the way to its children
    }
    DeviceOut Device;
    Device.Node = static_cast<int>(Index);
    auto Mapped = Map.find(Node.Path);
    if (Mapped != Map.end()) {
      Mapped->second.Used = true;
      Device.HasId = Mapped->second.HasId;
      Device.Id = Mapped->second.Id;
      Device.Symbol = Mapped->second.Symbol;
    }
    const size_t DeviceIndex = Devices.size();
    Devices.push_back(Device);
    std::set<std::string> Seen;
    for (const RawProperty &Prop : Node.Properties) {
      DeviceOut *Current = &Devices[DeviceIndex];
      // A node's phandle is kept as the number it is: dts writes it back,
      // so dtc keeps the tree's numbering and a reference still held as
      // a bare number names the same node. One that names no node (0,
      // ~0, not one cell, a number another node has) is not kept, nor a
      // linux,phandle other than the node's phandle.
      const RawProperty *Own = Find(static_cast<int>(Index), "phandle");
      if ((Prop.Name == "phandle" || Prop.Name == "linux,phandle") &&
          (Prop.Data.size() != 4 || ByPhandle(CellAt(Prop.Data, 0)) != static_cast<int>(Index) ||
           (Prop.Name == "linux,phandle" && Own != nullptr && Own->Data != Prop.Data))) {
        Warn(Node.Path,
             Prop.Name + " " + Shown(Prop.Data) +
                 " not kept: no phandle of this node (another node has it, it is no "
                 "valid phandle, or it differs from the node's phandle); references to this "
                 "node are written as its path",
             Current);
      } else if (!IsPropertyName(Prop.Name) || Prop.Name == "name" ||
                 ReadsAsNumericKey(Prop.Name)) {
        Warn(Node.Path, Prop.Name + " not kept: its name has no form in a description", Current);
      } else if (!Seen.insert(Prop.Name).second) {
        Warn(Node.Path, Prop.Name + " not kept: it appears twice", Current);
      } else {
        Current->Properties.push_back({Prop.Name, FORM_BYTES, Value(), "", "", false});
        Keep(DeviceIndex, Current->Properties.size() - 1, Classify(static_cast<int>(Index), Prop));
      }
    }
    ApplyOverlay(Node.Path, &Devices[DeviceIndex]);
  }
  for (const auto &Entry : Map) {
    if (!Entry.second.Used) {
      *Problem =
          MapLabel + ": the map names " + Entry.first + ", which is no device of " + BlobLabel;
      return false;
    }
  }
  for (const auto &Entry : Overlay) {
    if (!Entry.second.Used) {
      *Problem = OverlayLabel + ": the overlay names " + Entry.first + ", which is no node " +
                 BlobLabel + " keeps";
      return false;
    }
  }
  // Header constants: a device named by its path gets a symbol when its
  // path's constant is taken.
  // Compared as the header writes them: upper case (a map's symbol
  // uart_9000000 and the path /uart@9000000 make one constant).
  std::set<std::string> Constants;
  const auto Upper = [](std::string Text) {
    for (char &Each : Text) {
      Each = Each >= 'a' && Each <= 'z' ? static_cast<char>(Each - 'a' + 'A') : Each;
    }
    return Text;
  };
  if (!SystemSymbol.empty()) {
    Constants.insert(Upper(SystemSymbol));
  }
  for (const DeviceOut &Each : Devices) {
    if (!Each.Symbol.empty()) {
      Constants.insert(Upper(Each.Symbol));
    }
  }
  for (DeviceOut &Each : Devices) {
    if (!Each.Symbol.empty() || Each.HasId) {
      continue;
    }
    const std::string &Path = Nodes[static_cast<size_t>(Each.Node)].Path;
    std::string Base = Path == "/" ? "ROOT" : UpperPath(Path);
    if (!Base.empty() && ((Base[0] >= '0' && Base[0] <= '9') || Base[0] == '_')) {
      Base.insert(0, "N");
    }
    if (Path != "/" && Constants.insert(Base).second) {
      continue;  // the constant made from the path is free
    }
    std::string Symbol = Base;
    for (int Suffix = 2; !IsIdentifier(Symbol) || !Constants.insert(Upper(Symbol)).second;
         ++Suffix) {
      Symbol = Base + "_" + std::to_string(Suffix);
    }
    Each.Symbol = Symbol;
  }
  Out->Description = Emit();
  Out->Warnings = Warnings;
  // What import writes must compile: checked here, before anyone reads it,
  // on the description held in memory (Model), which is what the text
  // says; parsing the text again would cost most of import's time. The
  // text is compiled when there is no model (see Model), and to place a
  // fault at its line. That both compile to the same database is checked
  // by the import's tests and fuzzer (CheckImport).
  Diagnostic Error;
  Description Held;
  const bool HasModel = Model(Out->Description.size(), &Held);
  if (HasModel) {
    Out->Compiled = CompileDescription(std::move(Held), "import", &Error);
  }
  if (Out->Compiled == nullptr) {
    Diagnostic HeldError = Error;
    Out->Compiled = Compile(Out->Description, "import", &Error);
    if (Out->Compiled != nullptr && HasModel) {
      Out->Compiled = nullptr;
      *Problem = "the description written from " + BlobLabel +
                 " does not compile as import holds it, though its text does (" +
                 zelcfg::Printable(HeldError.Message) + ")";
      return false;
    }
  }
  if (Out->Compiled == nullptr) {
    *Problem = "the description written from " + BlobLabel + " does not compile (" +
               (Error.Where.Line != 0 ? "line " + std::to_string(Error.Where.Line) + ": " : "") +
               zelcfg::Printable(Error.Message) + ")" +
               (MapText.empty() ? "" : "; check " + MapLabel) +
               (OverlayText.empty() ? "" : (MapText.empty() ? "; check " : " and ") + OverlayLabel);
    return false;
  }
  return true;
}

std::string Importer::Emit() const {
  std::string Out = "# Imported by zelcfg import from " + BlobLabel +
                    (MapLabel.empty() ? "" : " with the map " + MapLabel) +
                    ".\n# One device per node, named by its path (unit addresses kept), and "
                    "by the ID\n# the map gives it. reg and interrupts are structures of records; "
                    "references\n# to other nodes hold their paths; empty properties are empty "
                    "strings;\n# string lists are byte strings.\n";
  if (Warnings.empty()) {
    Out += "# Every node and property of the tree is kept.\n";
  } else {
    Out += "# Warnings (" + std::to_string(Warnings.size()) +
           "): what is not kept, or kept only in part:\n";
    for (const std::string &Each : Warnings) {
      Out += "#   " + Each + "\n";
    }
  }
  Out += "\n";
  if (HasFrequency) {
    Out += "counter_frequency_hz: " + std::to_string(Frequency) +
           (Frequency == 0 ? "  # the counter's own frequency register" : "") + "\n\n";
  }
  // The record types that kept structures use (a type met in a value that
  // ended up stored another way is not declared: compile refuses unused ones).
  std::set<std::string> Used;
  for (const DeviceOut &Device : Devices) {
    for (const Kept &Prop : Device.Properties) {
      if (!Prop.Name.empty() && Prop.Stored == FORM_STRUCT) {
        Used.insert(Prop.Val.TypeName);
      }
    }
  }
  if (!Used.empty()) {
    Out += "types:\n";
    for (const TypeDecl &Type : Types) {
      if (Used.count(Type.Name) == 0) {
        continue;
      }
      Out += "  - name: " + Type.Name + "\n    fields: [";
      for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
        const std::string &Spelling = Type.Fields[Index].second;
        Out += (Index != 0 ? ", " : "") + std::string("[") + Type.Fields[Index].first + ", " +
               (Spelling.find('[') != std::string::npos ? YamlQuote(Spelling) : Spelling) + "]";
      }
      Out += "]\n";
    }
    Out += "\nstructures:\n";
    for (const DeviceOut &Device : Devices) {
      for (const Kept &Prop : Device.Properties) {
        if (Prop.Name.empty() || Prop.Stored != FORM_STRUCT) {
          continue;
        }
        const TypeDecl *Type = nullptr;
        for (const TypeDecl &Each : Types) {
          Type = Each.Name == Prop.Val.TypeName ? &Each : Type;
        }
        const bool IsArray = Prop.Val.Records.size() > 1 || Prop.Val.AlwaysArray;
        Out += "  - name: " + Prop.StructureName + "  # " + Prop.Name + " of " +
               Nodes[static_cast<size_t>(Device.Node)].Path +
               "\n    type: " + (IsArray ? YamlQuote(Type->Name + "[]") : Type->Name) +
               "\n    value:";
        for (size_t Index = 0; Index < Prop.Val.Records.size(); ++Index) {
          const Record &Each = Prop.Val.Records[Index];
          std::string Text = "{";
          for (size_t F = 0; F < Each.size(); ++F) {
            Text += (F != 0 ? ", " : "") + Type->Fields[F].first + ": " + Each[F];
          }
          Text += "}";
          const std::string &Note = Prop.Val.RecordNotes[Index];
          Out += (IsArray ? "\n      - " : " ") + Text + (Note.empty() ? "" : "  # " + Note);
        }
        Out += "\n";
      }
    }
    Out += "\n";
  }
  Out += "devices:\n  - id: 0x00000000  # the system list\n";
  if (!SystemSymbol.empty()) {
    Out += "    symbol: " + SystemSymbol + "\n";
  }
  if (SystemProperties.IsDefined() && SystemProperties.size() != 0) {
    Out += "    properties:\n";
    for (const YAML::Node &Each : SystemProperties) {
      YAML::Emitter Line;
      Line << YAML::Flow << Each;
      Out += "      - " + std::string(Line.c_str()) + "\n";
    }
  } else {
    Out += "    properties: []\n";
  }
  // ID devices after the system list, then the named ones, each in the
  // order of the tree.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (const DeviceOut &Device : Devices) {
      if (Device.HasId != (Pass == 0)) {
        continue;
      }
      const std::string &Path = Nodes[static_cast<size_t>(Device.Node)].Path;
      // A device with an ID keeps its path as its name: found by either.
      Out += Device.HasId
                 ? "  - id: " + DeviceIdText(Device.Id) + "\n    name: " + YamlQuote(Path) + "\n"
                 : "  - name: " + YamlQuote(Path) + "\n";
      if (!Device.Symbol.empty()) {
        Out += "    symbol: " + Device.Symbol + "\n";
      }
      std::string Lines;
      for (const Kept &Prop : Device.Properties) {
        if (Prop.Name.empty()) {
          continue;
        }
        if (!Prop.Overlay.empty()) {
          Lines += "      - " + Prop.Overlay + "  # from " + OverlayName +
                   (Prop.Replaces ? ", in place of the tree's value" : "") + "\n";
          continue;
        }
        std::string Text;
        const Value &Val = Prop.Val;
        switch (Prop.Stored) {
          case FORM_STRUCT:
            Text = "struct, " + Prop.StructureName;
            break;
          case FORM_U32:
            // A phandle reads as the tree's tools show it, in hex.
            Text = "u32, " + (Prop.Name == "phandle" || Prop.Name == "linux,phandle"
                                  ? Hex(Val.Integer)
                                  : NumberText(Val.Integer));
            break;
          case FORM_STRING:
            Text = "string, " + YamlQuote(Val.Text);
            break;
          case FORM_WORDS:
            Text = "words, [";
            for (size_t Index = 0; Index < Val.Words.size(); ++Index) {
              Text += (Index != 0 ? ", " : "") + NumberText(Val.Words[Index]);
            }
            Text += "]";
            break;
          default:
            Text = "bytes, [";
            for (size_t Index = 0; Index < Val.Bytes.size(); ++Index) {
              Text += (Index != 0 ? ", " : "") + Hex(Val.Bytes[Index]);
            }
            Text += "]";
            break;
        }
        std::string Note = Prop.Stored != FORM_STRUCT ? Val.Note : "";
        std::vector<std::string> Strings;
        if (Prop.Stored == FORM_BYTES && Note.empty() && SplitStrings(Val.Bytes, &Strings)) {
          Note = QuotedList(Strings);
        }
        const bool Noted = !Note.empty();
        Lines += "      - [" + YamlKey(Prop.Name) + ", " + Text + "]" +
                 (Noted ? "  # " + zelcfg::Printable(Note) : "") + "\n";
      }
      for (const std::string &Each : Device.NotKept) {
        Lines += "      # " + Each + "\n";
      }
      bool Any = false;
      for (const Kept &Prop : Device.Properties) {
        Any = Any || !Prop.Name.empty();
      }
      Out += Any ? "    properties:\n" + Lines : "    properties: []\n" + Lines;
    }
  }
  return Out;
}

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
  } else if (Spelling.compare(0, 4, "u32[") == 0 && Spelling.back() == ']' &&
             ReadNumber(Spelling.substr(4, Spelling.size() - 5), &Count) && Count >= 1 &&
             Count <= 65536) {
    Out->What = FieldType::Kind::FixedArray;
    Out->Scalar = ScalarKind::U32;
    Out->Count = static_cast<uint32_t>(Count);
  } else {
    return false;
  }
  return true;
}

// The description Emit writes, as the parser would read it back: its
// types, structures and devices in the same order, with the same values.
// False when import cannot hold it so: a map's system list (written as its
// author wrote it, which the parser reads), or a description longer than
// the parser's limits on values and text (every value and character it
// counts takes a character of the text, so a shorter one is within them).
bool Importer::Model(size_t TextSize, Description *Out) const {
  const CompileOptions Limits;
  if (TextSize > std::min(Limits.MaxValues, Limits.MaxText) ||
      (SystemProperties.IsDefined() && SystemProperties.size() != 0)) {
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

}  // namespace

bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel, ImportResult *Out,
                      std::string *Problem) {
  return Importer(BlobLabel, MapLabel).Run(Blob, MapText, "", "", Out, Problem);
}

bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel,
                      const std::string &OverlayText, const std::string &OverlayLabel,
                      ImportResult *Out, std::string *Problem) {
  return Importer(BlobLabel, MapLabel).Run(Blob, MapText, OverlayText, OverlayLabel, Out, Problem);
}

bool ImportReadsAsReferences(const std::string &Name) {
  return ReferenceKindOf(Name).Kind != ReferenceKind::NONE;
}

}  // namespace zelcfg
