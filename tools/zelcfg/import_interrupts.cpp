// zelcfg import: interrupt parents and the GIC's interrupt records.
#include "import_importer.h"

#include <string>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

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

}  // namespace dtimport
}  // namespace zelcfg
