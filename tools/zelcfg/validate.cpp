// What zelcfg rejects, in one place. Reading the YAML (parse.cpp) turns
// each part into typed values and rejects what does not read as one: YAML
// syntax, unknown keys, types and stored types, values out of range, byte
// sequences and word arrays of the wrong length, records with the wrong
// fields, all-zero records inside arrays, references to unknown structures
// and the limits on nesting and on structure values. The rules between the
// parts are checked here, in the order tools/zelcfg/README.md lists them
// under "Errors". Laying the database out (compile.cpp) adds the two that
// need the layout: pointer cycles and chains, and name offsets.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

std::string At(Location Where) {
  return "line " + std::to_string(Where.Line) + ", column " + std::to_string(Where.Column);
}

std::string LineOf(Location Where) { return "line " + std::to_string(Where.Line); }

// Duplicate device IDs and names; device 0 missing or not the first
// device with an ID.
void CheckDevices(const Description &Source) {
  std::map<uint32_t, const Device *> Ids;
  std::map<std::string, const Device *> Names;
  const Device *FirstWithId = nullptr;
  for (const Device &Each : Source.Devices) {
    if (Each.HasName()) {
      const Location Where = Each.IsNamed ? Each.KeyWhere : Each.NameWhere;
      auto Seen = Names.emplace(Each.Name, &Each);
      if (!Seen.second) {
        throw CompileError(Where, "duplicate device name '" + Each.Name + "' (first at " +
                                      LineOf(Seen.first->second->Where) + ")");
      }
      if (!Each.IsNamed && Each.Id == 0) {
        throw CompileError(Where,
                           "device 0, the system list, has no name (it is no node of "
                           "a device tree; every device's lookup falls back to it)");
      }
      if (Each.IsNamed) {
        continue;
      }
    }
    FirstWithId = FirstWithId != nullptr ? FirstWithId : &Each;
    auto Seen = Ids.emplace(Each.Id, &Each);
    if (!Seen.second) {
      throw CompileError(Each.KeyWhere, "duplicate device ID " + Hex(Each.Id) + " (first at " +
                                            LineOf(Seen.first->second->Where) + ")");
    }
  }
  auto System = Ids.find(0);
  if (System == Ids.end() || FirstWithId == nullptr) {
    throw CompileError(Source.DevicesWhere, "device 0 (the system list) is missing");
  }
  if (FirstWithId->Id != 0) {
    throw CompileError(System->second->Where,
                       "device 0 (the system list) must be the first device with an ID; device " +
                           Hex(FirstWithId->Id) + " at " + LineOf(FirstWithId->Where) +
                           " comes before it");
  }
}

// Names that dts can write and get can ask for: a device name is a
// device-tree node path that is not the node of an ID device; a property
// name is a device-tree property name, not one that device trees reserve,
// and not #N, which is how numeric IDs are written.
void CheckNames(const Description &Source) {
  for (const Device &Each : Source.Devices) {
    std::vector<std::string> Path;
    if (Each.HasName()) {
      const Location Where = Each.IsNamed ? Each.KeyWhere : Each.NameWhere;
      if (!SplitNodePath(Each.Name, &Path)) {
        throw CompileError(Where,
                           "device name '" + Each.Name +
                               "' must be '/' and '/'-separated node names of 1 to 127 of "
                               "a-z A-Z 0-9 , . _ + -, each with an optional unit address "
                               "'@' and 1 to 127 more (no '.', '..', spaces or trailing '/')");
      }
      if (Path.size() == 1 && Path[0].compare(0, 9, "device-0x") == 0) {
        throw CompileError(
            Where, "device name '" + Each.Name + "' is the node that device IDs are written as");
      }
    }
    for (const Property &Prop : Each.Properties) {
      if (!Prop.IsNamed) {
        continue;
      }
      if (!IsPropertyName(Prop.Name)) {
        throw CompileError(Prop.KeyWhere, "property name '" + Prop.Name +
                                              "' must be 1 to 127 of a-z A-Z 0-9 , . _ + * # ? -");
      }
      if (Prop.Name == "name") {
        throw CompileError(Prop.KeyWhere,
                           "property name '" + Prop.Name + "' is reserved in a device tree");
      }
      if (ReadsAsNumericKey(Prop.Name)) {
        throw CompileError(Prop.KeyWhere, "property name '" + Prop.Name +
                                              "' reads as a numeric property ID (write a "
                                              "numeric ID as a plain number)");
      }
    }
  }
}

// A key appears once in a list.
void CheckKeys(const Description &Source) {
  std::unordered_map<std::string_view, Location> Names;
  std::unordered_map<uint32_t, Location> Ids;
  for (const Device &Each : Source.Devices) {
    Names.clear();
    Ids.clear();
    for (const Property &Prop : Each.Properties) {
      const bool IsNew = Prop.IsNamed ? Names.emplace(Prop.Name, Prop.Where).second
                                      : Ids.emplace(Prop.Id, Prop.Where).second;
      if (!IsNew) {
        const Location First = Prop.IsNamed ? Names[Prop.Name] : Ids[Prop.Id];
        throw CompileError(Prop.KeyWhere,
                           "duplicate key " +
                               (Prop.IsNamed ? "'" + Prop.Name + "'" : std::to_string(Prop.Id)) +
                               " in this list (first at " + LineOf(First) + ")");
      }
    }
  }
}

// The constants of the C header: two devices may not share one, whether
// given by a symbol or made from a device name. A device with an ID and
// a name has a second constant, <constant>_PATH, with its name.
void CheckSymbols(const Description &Source) {
  std::map<std::string, const Device *> Seen;
  std::map<std::string, const Device *> Paths;
  std::vector<std::string> Constants;
  Constants.reserve(Source.Devices.size());
  for (const Device &Each : Source.Devices) {
    Constants.push_back(DeviceConstant(Each));
    const std::string &Constant = Constants.back();
    if (!Constant.empty() && !Each.IsNamed && Each.HasName()) {
      Paths.emplace(Constant + "_PATH", &Each);
    }
  }
  for (size_t Index = 0; Index < Source.Devices.size(); ++Index) {
    const Device &Each = Source.Devices[Index];
    const std::string &Constant = Constants[Index];
    if (Constant.empty()) {
      continue;
    }
    auto Path = Paths.find(Constant);
    if (Path != Paths.end()) {
      throw CompileError(
          Each.Symbol.empty() ? Each.KeyWhere : Each.SymbolWhere,
          "device constant " + Constant + " is the constant that holds the path of the device at " +
              LineOf(Path->second->Where) + "; give this device another " + "'symbol'");
    }
    auto Found = Seen.emplace(Constant, &Each);
    if (!Found.second) {
      const Device &Other = *Found.first->second;
      throw CompileError(
          Each.Symbol.empty() ? Each.KeyWhere : Each.SymbolWhere,
          "device constant " + Constant + " names the device at " + LineOf(Other.Where) +
              " as well" +
              (Each.Symbol.empty() || Other.Symbol.empty()
                   ? " (a named device without a symbol is named after its path; give one a "
                     "'symbol')"
                   : ": two devices cannot share a symbol"));
    }
  }
}

// A device's property of the name (or numeric ID) of a system-list
// property has the system list's stored type: a driver reads the name with
// one type, whether its device's list or the system list answers. Other
// devices' properties of one name may differ (a device tree's `ranges` is
// empty on one node and cells on another): each device's header constant
// ZELSYS_PROP_<DEVICE>_<NAME>_TYPE says what a reader gets there.
void CheckPropertyTypes(const Description &Source) {
  std::map<std::pair<bool, std::string>, std::pair<uint32_t, Location>> System;
  for (const Device &Each : Source.Devices) {
    if (Each.IsNamed || Each.Id != 0) {
      continue;
    }
    for (const Property &Prop : Each.Properties) {
      const std::string Key = Prop.IsNamed ? Prop.Name : std::to_string(Prop.Id);
      System.emplace(std::make_pair(Prop.IsNamed, Key), std::make_pair(Prop.Type, Prop.KeyWhere));
    }
  }
  for (const Device &Each : Source.Devices) {
    if (!Each.IsNamed && Each.Id == 0) {
      continue;
    }
    for (const Property &Prop : Each.Properties) {
      const std::string Key = Prop.IsNamed ? Prop.Name : std::to_string(Prop.Id);
      auto Found = System.find(std::make_pair(Prop.IsNamed, Key));
      if (Found == System.end() || Found->second.first == Prop.Type) {
        continue;
      }
      const std::string What =
          Prop.IsNamed ? "property '" + Prop.Name + "'" : "numeric property ID " + Key;
      throw CompileError(Prop.KeyWhere,
                         What + " is " + StoredTypeName(Prop.Type) + " here but " +
                             StoredTypeName(Found->second.first) + " at " +
                             At(Found->second.second) +
                             " in the system list, which it would shadow; a device's property "
                             "of a system-list name has the system list's type");
    }
  }
}

// A device's phandle (phandle, linux,phandle: the number a device tree
// refers to the node by, which dts writes back) is a u32 other than 0 and
// 0xFFFFFFFF, the same in both, and no other device's.
void CheckPhandles(const Description &Source) {
  std::map<uint32_t, const Property *> Owners;
  for (const Device &Each : Source.Devices) {
    const Property *Own = nullptr;
    for (const Property &Prop : Each.Properties) {
      if (!Prop.IsNamed || (Prop.Name != "phandle" && Prop.Name != "linux,phandle")) {
        continue;
      }
      if (Prop.Type != ENTRY_UINT32 || Prop.Integer == 0 || Prop.Integer == 0xFFFFFFFFu) {
        throw CompileError(Prop.KeyWhere, Prop.Name +
                                              " is a node's phandle: a u32 other than 0 and "
                                              "0xFFFFFFFF");
      }
      if (Own != nullptr) {
        if (Own->Integer != Prop.Integer) {
          throw CompileError(Prop.KeyWhere, Prop.Name + " " + Hex(Prop.Integer) + " differs from " +
                                                Own->Name + " " + Hex(Own->Integer) + " at " +
                                                LineOf(Own->KeyWhere));
        }
        continue;
      }
      Own = &Prop;
      auto Seen = Owners.emplace(Prop.Integer, &Prop);
      if (!Seen.second) {
        throw CompileError(Prop.KeyWhere, "phandle " + Hex(Prop.Integer) +
                                              " is another device's (at " +
                                              LineOf(Seen.first->second->KeyWhere) + ")");
      }
    }
  }
}

// Every structure is used, by a property or through a pointer.
void CheckStructuresUsed(const Description &Source) {
  std::map<std::string, const Structure *> ByName;
  for (const auto &Each : Source.Structures) {
    ByName.emplace(Each->Name, Each.get());
  }
  std::set<const Structure *> Used;
  std::vector<const Structure *> Pending;
  for (const Device &Each : Source.Devices) {
    for (const Property &Prop : Each.Properties) {
      if (Prop.Type == ENTRY_STRUCT) {
        Pending.push_back(ByName.at(Prop.Text));
      }
    }
  }
  // Pointers may chain through any number of structures: a list of
  // pending structures, not recursion, follows them; records nest at most
  // 64 deep.
  std::vector<std::pair<const RecordValue *, const RecordType *>> Records;
  while (!Pending.empty()) {
    const Structure *Each = Pending.back();
    Pending.pop_back();
    if (!Used.insert(Each).second) {
      continue;
    }
    for (const RecordValue &Record : Each->Records) {
      Records.emplace_back(&Record, Each->Type);
    }
    while (!Records.empty()) {
      const auto [Record, Type] = Records.back();
      Records.pop_back();
      for (size_t Index = 0; Index < Type->Fields.size(); ++Index) {
        const FieldValue &Value = Record->Fields[Index];
        if (Value.Target != nullptr) {
          Pending.push_back(Value.Target);
        }
        for (const RecordValue &Element : Value.Elements) {
          Records.emplace_back(&Element, Type->Fields[Index].Type.Record);
        }
      }
    }
  }
  for (const auto &Each : Source.Structures) {
    if (Used.count(Each.get()) == 0) {
      throw CompileError(Each->Where,
                         "structure '" + Each->Name + "' is not used by any property or structure");
    }
  }
}

// Every value has the shape its stored type needs: reading the text
// refuses others, but a description built in memory (import's) arrives
// here unread, and the layout writes lengths as a last index (an empty
// byte sequence would claim 256 bytes).
void CheckValues(const Description &Source) {
  std::set<std::string> Structures;
  for (const auto &Each : Source.Structures) {
    Structures.insert(Each->Name);
  }
  for (const Device &Each : Source.Devices) {
    for (const Property &Prop : Each.Properties) {
      // Named only in a message.
      const auto What = [&Prop] {
        return Prop.IsNamed ? "property '" + Prop.Name + "'"
                            : "numeric property ID " + std::to_string(Prop.Id);
      };
      switch (Prop.Type) {
        case ENTRY_UINT32:
          break;
        case ENTRY_STRING:
          for (unsigned char C : Prop.Text) {
            if (C == 0 || C > 0x7F) {
              throw CompileError(Prop.ValueWhere,
                                 What() +
                                     ": a string value may hold only ASCII characters "
                                     "other than NUL");
            }
          }
          break;
        case ENTRY_STRUCT:
          if (Structures.count(Prop.Text) == 0) {
            throw CompileError(Prop.ValueWhere,
                               What() + ": unknown structure '" + Printable(Prop.Text) + "'");
          }
          break;
        case ENTRY_WORDS:
          if (Prop.Words.empty()) {
            throw CompileError(Prop.ValueWhere,
                               What() + ": a word array is a list of at least one u32");
          }
          break;
        case ENTRY_BYTES:
        case ENTRY_BYTES_INLINE:
          if (Prop.Bytes.empty() || Prop.Bytes.size() > PROP_BYTES_MAX) {
            throw CompileError(Prop.ValueWhere, What() +
                                                    ": a byte sequence is a list of 1 to 256 "
                                                    "bytes, this one has " +
                                                    std::to_string(Prop.Bytes.size()));
          }
          break;
        default:
          throw CompileError(Prop.Where, What() + ": unknown stored type " + Hex(Prop.Type));
      }
    }
  }
}

}  // namespace

void ValidateDescription(const Description &Source) {
  CheckValues(Source);
  CheckDevices(Source);
  CheckKeys(Source);
  CheckNames(Source);
  CheckSymbols(Source);
  CheckPropertyTypes(Source);
  CheckPhandles(Source);
  CheckStructuresUsed(Source);
}

}  // namespace zelcfg
