// zelcfg import: reg as records of address and size.
#include "import_importer.h"

#include <string>
#include <utility>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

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
  if (AddressCells > 4 || SizeCells > 4) {
    Val->Note = "#address-cells " + std::to_string(AddressCells) + " and #size-cells " +
                std::to_string(SizeCells) + " of " + Nodes[static_cast<size_t>(Parent)].Path +
                ": an address or a size has 4 cells at most";
    Warn(Nodes[static_cast<size_t>(Node)].Path,
         "reg " + Shown(Prop.Data) + " kept as cells, not as records: " + Val->Note, nullptr);
    return;
  }
  const size_t RecordBytes = size_t{4} * (AddressCells + SizeCells);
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

}  // namespace dtimport
}  // namespace zelcfg
