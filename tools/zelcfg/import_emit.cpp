// zelcfg import: the description written as YAML text.
#include "import_importer.h"

#include <set>
#include <string>
#include <vector>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

// A property name or symbol as YAML reads it back: plain when it cannot be
// taken for anything else, else double-quoted.
std::string YamlKey(const std::string &Name) {
  // Words that YAML readers may take for null or a boolean. They are held in lower case because
  // the lookup below uses the lowered name, so Yes and NULL are quoted too.
  static const std::set<std::string> Special = {"null", "true", "false", "yes", "no",
                                                "on",   "off",  "y",     "n",   "~"};
  std::string Lower;
  // The first character must be a letter. A name such as #clock-cells would otherwise start a
  // comment, and one of digits would read as a number; an empty name is quoted as well.
  bool Plain =
      !Name.empty() && ((Name[0] >= 'a' && Name[0] <= 'z') || (Name[0] >= 'A' && Name[0] <= 'Z'));
  for (char Each : Name) {
    Lower += static_cast<char>(Each >= 'A' && Each <= 'Z' ? Each - 'A' + 'a' : Each);
    // A comma is not in the set, so linux,phandle is quoted: in the flow list of a property line a
    // bare comma would end the key.
    const bool Ok = (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
                    (Each >= '0' && Each <= '9') || Each == '_' || Each == '-' || Each == '.';
    Plain = Plain && Ok;
  }
  return Plain && Special.count(Lower) == 0 ? Name : YamlQuote(Name);
}

// Builds the whole text in one pass from state gathered earlier: header comments, frequency,
// types, structures, then devices. It changes nothing in the importer, so names, stored forms and
// warnings must be final before the call.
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
  // A frequency of 0 is still written, which is why presence has its own flag.
  if (HasFrequency) {
    Out += "counter_frequency_hz: " + std::to_string(Frequency) +
           (Frequency == 0 ? "  # the counter's own frequency register" : "") + "\n\n";
  }
  // The record types that kept structures use (a type met in a value that
  // ended up stored another way is not declared: compile refuses unused ones).
  std::set<std::string> Used;
  for (const DeviceOut &Device : Devices) {
    for (const Kept &Prop : Device.Properties) {
      // An empty Name marks an entry that is left out; the loops below pass over it by the same
      // test. The condition here must match the one that writes structures, or a structure could
      // name an undeclared type.
      if (!Prop.Name.empty() && Prop.Stored == FORM_STRUCT) {
        Used.insert(Prop.Val.TypeName);
      }
    }
  }
  if (!Used.empty()) {
    Out += "types:\n";
    // Walking Types rather than Used keeps the order of declaration; Used would give them sorted
    // by name.
    for (const TypeDecl &Type : Types) {
      if (Used.count(Type.Name) == 0) {
        continue;
      }
      Out += "  - name: " + Type.Name + "\n    fields: [";
      for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
        const std::string &Spelling = Type.Fields[Index].second;
        // A field type with a bracket, such as u32[4], is quoted because a bare bracket is flow
        // syntax inside this list.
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
        // The record type must be in Types, since Type is dereferenced below; its Fields give the
        // names for the values, matched by position.
        const TypeDecl *Type = nullptr;
        for (const TypeDecl &Each : Types) {
          Type = Each.Name == Prop.Val.TypeName ? &Each : Type;
        }
        // A lone record is an array only if AlwaysArray says so. Two records give a quoted type
        // ending in [] and one dashed line each; a single plain record follows value: on the same
        // line.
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
          // RecordNotes runs parallel to Records, so each record needs a note, even an empty one.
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
  if (!SystemProperties.empty()) {
    Out += "    properties:\n";
    // These entries are already flow YAML and are copied as they stand.
    for (const std::string &Each : SystemProperties) {
      Out += "      - " + Each + "\n";
    }
  } else {
    Out += "    properties: []\n";
  }
  // ID devices after the system list, then the named ones, each in the
  // order of the tree.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (const DeviceOut &Device : Devices) {
      // Pass 0 takes the devices with an ID, pass 1 those without, so each device is written
      // exactly once.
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
        // An overlay entry is complete YAML already, so Stored and Val play no part in it.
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
        // Structures carry their notes beside their records, so none is repeated here.
        std::string Note = Prop.Stored != FORM_STRUCT ? Val.Note : "";
        std::vector<std::string> Strings;
        // Bytes without a note that split into printable strings show those strings in the
        // comment, as the hex alone is hard to read.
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
      // Lines cannot tell whether a property was written, as it may hold only comments on what was
      // not kept. With none, an explicit [] keeps the value an empty list instead of null.
      bool Any = false;
      for (const Kept &Prop : Device.Properties) {
        Any = Any || !Prop.Name.empty();
      }
      Out += Any ? "    properties:\n" + Lines : "    properties: []\n" + Lines;
    }
  }
  return Out;
}

}  // namespace dtimport
}  // namespace zelcfg
