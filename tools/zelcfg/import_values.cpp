// zelcfg import: the form each property takes, by what it holds.
#include "import_importer.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

std::string QuotedList(const std::vector<std::string> &Strings) {
  std::string Text;
  for (const std::string &Each : Strings) {
    Text += (Text.empty() ? "" : ", ") + YamlQuote(Each);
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
  } else {
    LongBytesForm(Data, &Val);  // longer than a byte sequence holds
  }
  Val.Note = Why;
  return Val;
}

// Bytes longer than a byte sequence holds (a wireless chip's calibration
// data): a record DtBytes<N> of the length and the bytes in order, u8[N];
// past the longest fixed array, an array of such records of that many
// bytes each but the last, which an all-zero record ends (every record's
// Length is 1 at least).
void Importer::LongBytesForm(const std::vector<uint8_t> &Data, Value *Val) {
  const size_t Room = std::min<size_t>(Data.size(), LONG_BYTES_RECORD_MAX);
  Val->TypeName = TypeFor("DtBytes" + std::to_string(Room),
                          {{"Length", "u32"}, {"Data", "u8[" + std::to_string(Room) + "]"}});
  for (size_t At = 0; At < Data.size(); At += Room) {
    const size_t Length = std::min(Room, Data.size() - At);
    std::string Bytes = "[";
    for (size_t Index = 0; Index < Room; ++Index) {
      Bytes += (Index != 0 ? ", " : "") + Hex(Index < Length ? Data[At + Index] : 0);
    }
    Val->Records.push_back({NumberText(Length), Bytes + "]"});
    Val->RecordNotes.push_back("");
  }
  Val->RecordNotes[0] = std::to_string(Data.size()) + " bytes";
  Val->AlwaysArray = Val->Records.size() > 1;
  Val->Accepts[FORM_STRUCT] = true;
}

}  // namespace dtimport
}  // namespace zelcfg
