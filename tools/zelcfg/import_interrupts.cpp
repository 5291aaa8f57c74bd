// zelcfg import: interrupt parents and the GIC's interrupt records.
#include "import_importer.h"

#include <string>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

// The controller a node's interrupts go to. From the node, one step is
// its own interrupt-parent if it has one, else its parent in the tree;
// from there the same step again, until a node with #interrupt-cells (a
// controller, or a nexus with an interrupt-map). -1 with *Why when the
// way breaks: an interrupt-parent that names no node, the root passed, or
// a loop of interrupt-parents. The answer from a node is the answer from
// every node on its way, so each node is walked once in all.
int Importer::InterruptController(int Node, std::string *Why) const {
  if (Controllers.size() != Nodes.size()) {
    Controllers.assign(Nodes.size(), UNKNOWN);
  }
  std::vector<int> Way;
  int At = Node;
  int Found = UNKNOWN;
  std::string Broken;
  while (Found == UNKNOWN) {
    if (Controllers[static_cast<size_t>(At)] != UNKNOWN) {
      Found = Controllers[static_cast<size_t>(At)];
      Broken = Found < 0 ? ControllerProblems.at(At) : "";
      break;
    }
    Controllers[static_cast<size_t>(At)] = WALKING;
    Way.push_back(At);
    const RawProperty *Named = Find(At, "interrupt-parent");
    int Next = Nodes[static_cast<size_t>(At)].Parent;
    if (Named != nullptr) {
      Next = Named->Data.size() == 4 ? ByPhandle(CellAt(Named->Data, 0)) : -1;
      if (Next < 0) {
        Broken = "the interrupt-parent " + Shown(Named->Data) + " of " +
                 Nodes[static_cast<size_t>(At)].Path + " names no node";
        Found = -1;
        break;
      }
    } else if (Next < 0) {
      Broken =
          "no node with #interrupt-cells on the way to the root, and no interrupt-parent there";
      Found = -1;
      break;
    }
    if (Find(Next, "#interrupt-cells") != nullptr) {
      Found = Next;
    } else if (Controllers[static_cast<size_t>(Next)] == WALKING) {
      Broken =
          "the interrupt-parents go round a loop through " + Nodes[static_cast<size_t>(Next)].Path;
      Found = -1;
    }
    At = Next;
  }
  for (int Each : Way) {
    Controllers[static_cast<size_t>(Each)] = Found;
    if (Found < 0) {
      ControllerProblems[Each] = Broken;
    }
  }
  *Why = Broken;
  return Found;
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
  std::string Why;
  const int Controller = InterruptController(Node, &Why);
  if (Controller < 0) {
    Val->Note = "no interrupt controller: " + Why;
    Warn(Nodes[static_cast<size_t>(Node)].Path,
         Prop.Name + " " + Shown(Prop.Data) + " kept as cells of no known controller: " + Why,
         nullptr);
    return;
  }
  if (!IsGic(Controller)) {
    Val->Note = "cells of " + Nodes[static_cast<size_t>(Controller)].Path +
                ", which is no GIC with 3 interrupt cells";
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
