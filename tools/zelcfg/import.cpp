// zelcfg import: a device tree as a board description. The blob is checked
// whole with libfdt before any node is read; every property is typed by
// what it holds, one stored type per property name across the description
// (compile's rule), and whatever has no form in a description is named in
// a warning and a comment, never left out silently.
//
// The work is split by concern: import_blob.cpp reads the tree,
// import_values.cpp, import_regions.cpp, import_interrupts.cpp and
// import_references.cpp give each property its form, import_names.cpp
// names structures and constants, import_emit.cpp and import_model.cpp
// write the description as text and as the compiler's model, and
// import_map.cpp reads the map and the overlay.
#include "zelcfg/import.h"

#include <stddef.h>

#include <set>
#include <string>
#include <vector>

#include "import_importer.h"
#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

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
  NameDevices();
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

}  // namespace dtimport

bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel, ImportResult *Out,
                      std::string *Problem) {
  return dtimport::Importer(BlobLabel, MapLabel).Run(Blob, MapText, "", "", Out, Problem);
}

bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel,
                      const std::string &OverlayText, const std::string &OverlayLabel,
                      ImportResult *Out, std::string *Problem) {
  return dtimport::Importer(BlobLabel, MapLabel)
      .Run(Blob, MapText, OverlayText, OverlayLabel, Out, Problem);
}

bool ImportReadsAsReferences(const std::string &Name) {
  return dtimport::ReferenceKindOf(Name).Kind != dtimport::ReferenceKind::NONE;
}

}  // namespace zelcfg
