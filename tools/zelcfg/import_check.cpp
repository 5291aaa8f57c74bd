// The oracle of zelcfg import (import_check.h): libfdt's view of every
// property against the compiled database's, through the driver's lookup.
#include "zelcfg/import_check.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

void PutCell(std::string *Out, uint64_t Value, int Bytes) {
  for (int Shift = (Bytes - 1) * 8; Shift >= 0; Shift -= 8) {
    *Out += static_cast<char>((Value >> Shift) & 0xFF);
  }
}

// A structure's records as the bytes they were read from: cells for reg
// and interrupts; a reference's provider as its phandle in the original
// tree (Phandle, from the path), then the Count first cells (Room is the
// records' room for cells); a string list's strings; a long byte
// string's bytes.
std::string RecordCells(const Structure &Target,
                        const std::function<uint32_t(const std::string &)> &Phandle) {
  std::string Out;
  if (Target.Type->Name.compare(0, 7, "DtBytes") == 0 && Target.Type->Fields.size() == 2) {
    for (const RecordValue &Record : Target.Records) {
      const std::vector<uint64_t> &Bytes = Record.Fields[1].Integers;
      for (uint64_t At = 0; At < Record.Fields[0].Integer && At < Bytes.size(); ++At) {
        Out += static_cast<char>(Bytes[At]);
      }
    }
    return Out;
  }
  // A map's records (DtMap<K>N<N>) hold the K child cells first in Cells,
  // before the provider in the tree.
  size_t MapChild = SIZE_MAX;
  if (Target.Type->Name.compare(0, 5, "DtMap") == 0) {
    MapChild = std::strtoul(Target.Type->Name.c_str() + 5, nullptr, 10);
  }
  for (const RecordValue &Record : Target.Records) {
    if (MapChild != SIZE_MAX) {
      std::string Provider;
      uint64_t Count = 0;
      std::vector<uint64_t> Cells;
      for (size_t Index = 0; Index < Record.Fields.size(); ++Index) {
        const std::string &Name = Target.Type->Fields[Index].Name;
        if (Name == "Provider") {
          Provider = Record.Fields[Index].Text;
        } else if (Name == "Count") {
          Count = Record.Fields[Index].Integer;
        } else if (Name == "Cells") {
          Cells = Record.Fields[Index].Integers;
        }
      }
      for (size_t Cell = 0; Cell < MapChild && Cell < Cells.size(); ++Cell) {
        PutCell(&Out, Cells[Cell], 4);
      }
      PutCell(&Out, Provider.empty() ? 0 : Phandle(Provider), 4);
      for (size_t Cell = MapChild; Cell < MapChild + Count && Cell < Cells.size(); ++Cell) {
        PutCell(&Out, Cells[Cell], 4);
      }
      continue;
    }
    uint64_t Count = UINT64_MAX;
    for (size_t Index = 0; Index < Record.Fields.size(); ++Index) {
      const std::string &Name = Target.Type->Fields[Index].Name;
      if (Name == "Count") {
        Count = Record.Fields[Index].Integer;
      }
    }
    for (size_t Index = 0; Index < Record.Fields.size(); ++Index) {
      const FieldType &Type = Target.Type->Fields[Index].Type;
      const std::string &Name = Target.Type->Fields[Index].Name;
      if (Type.What == FieldType::Kind::String) {
        const std::string Text = Record.Fields[Index].Text;
        if (Name == "Provider") {
          PutCell(&Out, Text.empty() ? 0 : Phandle(Text), 4);
        } else {
          Out += Text + '\0';
        }
      } else if (Name == "Count" || Name == "Room") {
        continue;
      } else if (Name == "Cells") {
        for (uint64_t Cell = 0; Cell < Count && Cell < Record.Fields[Index].Integers.size();
             ++Cell) {
          PutCell(&Out, Record.Fields[Index].Integers[Cell], 4);
        }
      } else if (Type.What == FieldType::Kind::FixedArray) {
        for (uint64_t Each : Record.Fields[Index].Integers) {
          PutCell(&Out, Each, 4);
        }
      } else {
        PutCell(&Out, Record.Fields[Index].Integer, Type.Scalar == ScalarKind::U64 ? 8 : 4);
      }
    }
  }
  return Out;
}

// The value a lookup reports, as the bytes of a device-tree property.
std::string AsProperty(const CompiledDatabase &Db, const PropertyValue &Value, bool *IsRecords,
                       const std::function<uint32_t(const std::string &)> &Phandle) {
  *IsRecords = false;
  std::string Out;
  switch (Value.Type) {
    case VALUE_UINT32:
      PutCell(&Out, Value.Value.UInt32, 4);
      return Out;
    case VALUE_STRING_PTR:
      return Value.Length == 0 ? Out : std::string(Value.Value.String, Value.Length) + '\0';
    case VALUE_BYTES_PTR:
      return std::string(reinterpret_cast<const char *>(Value.Value.Bytes), Value.Length);
    case VALUE_WORDS_PTR: {
      if (const Structure *Target = Db.StructureAt(Value.Value.Struct)) {
        *IsRecords = true;
        return RecordCells(*Target, Phandle);
      }
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        PutCell(&Out,
                PropertyReadWord(reinterpret_cast<const uint8_t *>(Value.Value.Words + Index)), 4);
      }
      return Out;
    }
    default:
      return "(no value)";
  }
}

// Whether a warning starts with the prefix: the warnings sorted, the
// candidates start at the prefix's place among them.
bool AnyStartsWith(const std::vector<std::string> &Sorted, const std::string &Prefix) {
  const auto At = std::lower_bound(Sorted.begin(), Sorted.end(), Prefix);
  return At != Sorted.end() && At->compare(0, Prefix.size(), Prefix) == 0;
}

// A warning about the property, or about its node not kept.
bool Warned(const std::vector<std::string> &Sorted, const std::string &Path,
            const std::string &Name) {
  // Warnings are printable: names in a tree may hold any byte.
  const std::string Property = Printable(Path + ": " + Name);
  return AnyStartsWith(Sorted, Property + " ") || AnyStartsWith(Sorted, Property + ":") ||
         AnyStartsWith(Sorted, Printable(Path) + ": node not kept");
}

// The path of every node by its offset, made from the names as they are:
// libfdt's fdt_get_path loses its way after a name that holds a '/'.
std::map<int, std::string> NodePaths(const void *Fdt) {
  std::map<int, std::string> Out;
  std::vector<std::string> Stack;
  int Depth = 0;
  for (int Node = 0; Node >= 0 && Depth >= 0; Node = fdt_next_node(Fdt, Node, &Depth)) {
    int Length = 0;
    const char *Name = fdt_get_name(Fdt, Node, &Length);
    Stack.resize(static_cast<size_t>(Depth));
    const std::string Parent = Stack.empty() || Stack.back() == "/" ? "" : Stack.back();
    Stack.push_back(Depth == 0 ? "/" : Parent + "/" + std::string(Name, Length));
    Out[Node] = Stack.back();
  }
  return Out;
}

// The node each phandle names, as fdt_node_offset_by_phandle finds it
// (the first node in the tree with that phandle), made once.
std::map<uint32_t, int> PhandleNodes(const void *Fdt, const std::map<int, std::string> &Paths) {
  std::map<uint32_t, int> Out;
  for (const auto &Each : Paths) {
    const uint32_t Phandle = fdt_get_phandle(Fdt, Each.first);
    if (Phandle != 0 && Phandle != ~0u) {
      Out.emplace(Phandle, Each.first);
    }
  }
  return Out;
}

// The paths of the nodes a list of phandles names, as a string list.
std::string ReferencedPaths(const std::map<uint32_t, int> &Phandles,
                            const std::map<int, std::string> &Paths, const std::string &Cells) {
  std::string Out;
  for (size_t Index = 0; Index + 4 <= Cells.size(); Index += 4) {
    uint32_t Phandle = 0;
    for (size_t Byte = 0; Byte < 4; ++Byte) {
      Phandle = (Phandle << 8) | static_cast<uint8_t>(Cells[Index + Byte]);
    }
    const auto Node = Phandles.find(Phandle);
    const auto Found = Node == Phandles.end() ? Paths.end() : Paths.find(Node->second);
    if (Found == Paths.end()) {
      return "(broken reference)";
    }
    Out += Found->second + '\0';
  }
  return Out;
}

}  // namespace

std::string CheckImport(const std::string &Blob, const ImportResult &Result) {
  // The database import compiled, or the description compiled here.
  // The text import wrote compiles, and to what import compiled from the
  // description it held: the same blob and the same header.
  Diagnostic Error;
  std::shared_ptr<const CompiledDatabase> Db = Compile(Result.Description, "import", &Error);
  if (Db == nullptr) {
    return "the import does not compile: " + Error.Format();
  }
  if (Result.Compiled != nullptr) {
    if (Result.Compiled->Blob != Db->Blob) {
      return "the database import compiled differs from its text's";
    }
    if (EmitHeader(*Result.Compiled, "import", "G") != EmitHeader(*Db, "import", "G")) {
      return "the header of the database import compiled differs from its text's";
    }
  }
  std::vector<std::string> Sorted = Result.Warnings;
  std::sort(Sorted.begin(), Sorted.end());
  std::vector<uint64_t> Aligned((Blob.size() + 7) / 8);
  memcpy(Aligned.data(), Blob.data(), Blob.size());
  const void *Fdt = Aligned.data();
  const std::map<int, std::string> NodePath = NodePaths(Fdt);
  const std::map<uint32_t, int> Phandles = PhandleNodes(Fdt, NodePath);
  // The phandle of the node at an exact path (a reference kept as its
  // provider's path reads back as that phandle).
  std::map<std::string, uint32_t> PhandleOfPath;
  for (const auto &Each : Phandles) {
    PhandleOfPath.emplace(NodePath.at(Each.second), Each.first);
  }
  std::set<std::string> Paths;
  for (const auto &Each : NodePath) {
    const int Node = Each.first;
    const std::string &Path = Each.second;
    std::vector<std::string> Components;
    if (Path.find('\0') != std::string::npos || !SplitNodePath(Path, &Components)) {
      // No device can have this name (a NUL in it would cut it short).
      if (!Warned(Sorted, Path, "node not kept")) {
        return Printable(Path) + ": a node without a device name, dropped without a warning";
      }
      continue;
    }
    if (!Paths.insert(Path).second) {
      // A second node of one path is not kept; import warns about it.
      if (!Warned(Sorted, Path, "node not kept")) {
        return Path + ": a second node of this path, dropped without a warning";
      }
      continue;
    }
    std::set<std::string> Seen;  // a name met again is not kept (import warns)
    PropertyHandle Handle = {};
    const bool Found = PropertyGetHandleByName(&Db->Root, Path.c_str(), &Handle) == RES_OK;
    for (int At = fdt_first_property_offset(Fdt, Node); At >= 0;
         At = fdt_next_property_offset(Fdt, At)) {
      const char *Name = nullptr;
      int Length = 0;
      const auto *Data = static_cast<const char *>(fdt_getprop_by_offset(Fdt, At, &Name, &Length));
      const std::string Where = Path + " " + Name;
      PropertyValue Value = {};
      if (!Seen.insert(Name).second) {
        if (!Warned(Sorted, Path, Name)) {
          return Where + ": a second property of this name, dropped without a warning";
        }
        continue;
      }
      if (!Found || PropertyGetValue(&Db->Root, &Handle, Name, 0, &Value) != RES_OK) {
        if (!Warned(Sorted, Path, Name)) {
          return Where + ": dropped without a warning";
        }
        continue;
      }
      const std::string Original(Data, static_cast<size_t>(Length));
      bool IsRecords = false;
      const std::string Read = AsProperty(*Db, Value, &IsRecords, [&](const std::string &Path) {
        const auto Found = PhandleOfPath.find(Path);
        return Found == PhandleOfPath.end() ? 0u : Found->second;
      });
      if (Read != Original && Read != ReferencedPaths(Phandles, NodePath, Original)) {
        return Where + ": reads back other than libfdt reads it";
      }
    }
  }
  return std::string();
}

}  // namespace zelcfg
