// zelcfg import: properties that name other nodes (clocks, resets, gpios,
// interrupt-map, ...), as paths or as records of a provider and its cells.
#include "import_importer.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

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

namespace {

// The most cells a reference or a map entry's side holds.
constexpr uint32_t kEntryCellsMax = 16;

// An interrupt-map entry's side, unit address and specifier: summed only
// when each count is within an entry, as a tree's counts may be anything
// (0xfffffff0 + 0x20 is no 16).
bool MapSide(uint32_t Address, uint32_t Interrupt, const std::string &Path, uint32_t *Sum,
             std::string *Why) {
  if (Address > kEntryCellsMax || Interrupt > kEntryCellsMax ||
      Address + Interrupt > kEntryCellsMax) {
    *Why = "#address-cells " + std::to_string(Address) + " and #interrupt-cells " +
           std::to_string(Interrupt) + " of " + Path + " are more than the " +
           std::to_string(kEntryCellsMax) + " cells an interrupt-map entry holds";
    return false;
  }
  *Sum = Address + Interrupt;
  return true;
}

}  // namespace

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
      if (!MapSide(Address, Interrupt, Nodes[static_cast<size_t>(Node)].Path, &ChildCells, Why)) {
        return false;
      }
    } else {
      ChildCells = 1;  // rid-base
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
          if (!MapSide(Address, Interrupt, Nodes[static_cast<size_t>(Each.Target)].Path, &Count,
                       Why)) {
            return false;
          }
        } else {
          Count = Kind.Fixed;
        }
        break;
      default:
        break;
    }
    if (Count > kEntryCellsMax) {
      *Why = Nodes[static_cast<size_t>(Each.Target)].Path + " gives " + std::to_string(Count) +
             " cells, more than the " + std::to_string(kEntryCellsMax) + " a reference holds";
      return false;
    }
    if (Cell + Count > Total) {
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

}  // namespace dtimport
}  // namespace zelcfg
