// zelcfg import's working state, shared by the files that make it up:
// the tree as read from the blob, the values import gives each property,
// the devices it writes, and the Importer that carries them from the blob
// to the description. Private to import (tools/zelcfg/import*.cpp).
#ifndef ZELSYS_ZELCFG_IMPORT_IMPORTER_H_
#define ZELSYS_ZELCFG_IMPORT_IMPORTER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelcfg/database.h"
#include "zelcfg/import.h"

namespace zelcfg {
namespace dtimport {

// The most bytes one DtBytes record holds: the longest fixed array.
constexpr size_t LONG_BYTES_RECORD_MAX = 65536;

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

// Reading cells and strings out of a property's bytes (import_blob.cpp).
uint32_t CellAt(const std::vector<uint8_t> &Data, size_t Index);
// "<0x1 0x2>".
std::string Cells(const std::vector<uint8_t> &Data);
// The value as a reader sees it in a warning, cut short when long.
std::string Shown(const std::vector<uint8_t> &Data);
bool IsPrintableByte(uint8_t Each);
// Printable NUL-terminated strings, none empty.
bool SplitStrings(const std::vector<uint8_t> &Data, std::vector<std::string> *Strings);
// A -names list whose strings may be empty, one at least not.
bool LooseStrings(const std::string &Name, const std::vector<uint8_t> &Data,
                  std::vector<std::string> *Strings);

// Text of values (import_values.cpp).
std::string QuotedList(const std::vector<std::string> &Strings);
std::string FieldValueText(const std::vector<uint64_t> &Field, bool Fixed);

// Constants and structure names from paths (import_names.cpp).
std::string UpperPath(const std::string &Path);
std::string LowerPath(const std::string &Path);

// A GIC interrupt triple in words (import_interrupts.cpp).
std::string GicText(uint32_t Type, uint32_t Number, uint32_t Flags);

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

bool EndsWith(const std::string &Name, const std::string &Suffix);
// How a property of this name refers to other nodes (import_references.cpp).
ReferenceKind ReferenceKindOf(const std::string &Name);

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
  int InterruptController(int Node, std::string *Why) const;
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
  void LongBytesForm(const std::vector<uint8_t> &Data, Value *Val);
  std::string TypeFor(const std::string &Name,
                      const std::vector<std::pair<std::string, std::string>> &Fields);
  std::string NewStructureName(const std::string &Base);
  void NameDevices();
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
  std::vector<std::string> SystemProperties;  // each a line of flow YAML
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
  // InterruptController's answers by node: a controller, -1 (the way
  // breaks, ControllerProblems says why), or one of these.
  static constexpr int UNKNOWN = -2;
  static constexpr int WALKING = -3;
  mutable std::vector<int> Controllers;
  mutable std::map<int, std::string> ControllerProblems;
};

}  // namespace dtimport
}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_IMPORT_IMPORTER_H_
