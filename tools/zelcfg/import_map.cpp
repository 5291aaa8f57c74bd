// zelcfg import: the map file (device IDs, symbols, the system list) and
// the overlay (values the tree does not hold), both YAML.
#include "import_importer.h"

#include <set>
#include <string>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

bool Importer::ReadMap(const std::string &MapText, std::string *Problem) {
  if (MapText.empty()) {
    return true;
  }
  YAML::Node Root;
  try {
    Root = YAML::Load(MapText);
  } catch (const YAML::Exception &Error) {
    *Problem = MapLabel + ":" + std::to_string(Error.mark.line + 1) + ": YAML syntax: " + Error.msg;
    return false;
  }
  const auto Where = [&](const YAML::Node &Node) {
    return MapLabel + ":" + std::to_string(Node.Mark().line + 1) + ": ";
  };
  if (Root.IsNull()) {
    return true;  // a map that gives nothing
  }
  if (!Root.IsMap()) {
    *Problem = MapLabel + ": a map file is a mapping of counter_frequency_hz, system and devices";
    return false;
  }
  for (const auto &Item : Root) {
    const std::string Key = Item.first.IsScalar() ? Item.first.Scalar() : "";
    const YAML::Node &Node = Item.second;
    uint64_t Number = 0;
    bool Negative = false;
    if (Key == "counter_frequency_hz") {
      if (!Node.IsScalar() ||
          ParseIntegerText(Node.Scalar(), &Number, &Negative) != IntegerParse::Ok || Negative ||
          Number > 0xFFFFFFFFu) {
        *Problem = Where(Node) + "counter_frequency_hz must be an integer of 0 to 0xFFFFFFFF";
        return false;
      }
      HasFrequency = true;
      Frequency = static_cast<uint32_t>(Number);
    } else if (Key == "system") {
      if (!Node.IsMap()) {
        *Problem = Where(Node) + "system is a mapping of symbol and properties";
        return false;
      }
      for (const auto &Field : Node) {
        const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
        if (Name == "symbol" && Field.second.IsScalar()) {
          SystemSymbol = Field.second.Scalar();
        } else if (Name == "properties" && Field.second.IsSequence()) {
          SystemProperties = Field.second;
        } else {
          *Problem = Where(Field.first) + "system takes symbol (a name) and properties (a list)";
          return false;
        }
      }
    } else if (Key == "devices") {
      if (!Node.IsSequence()) {
        *Problem = Where(Node) + "devices is a list of {path, id, symbol}";
        return false;
      }
      for (const YAML::Node &Each : Node) {
        if (!Each.IsMap() || !Each["path"] || !Each["path"].IsScalar()) {
          *Problem = Where(Each) + "a device of the map needs a path";
          return false;
        }
        MapEntry Entry;
        for (const auto &Field : Each) {
          const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
          if (Name == "path") {
            continue;
          }
          if (Name == "id" && Field.second.IsScalar() &&
              ParseIntegerText(Field.second.Scalar(), &Number, &Negative) == IntegerParse::Ok &&
              !Negative && Number >= 1 && Number <= 0xFFFFFFFFu) {
            Entry.HasId = true;
            Entry.Id = static_cast<uint32_t>(Number);
          } else if (Name == "symbol" && Field.second.IsScalar() &&
                     IsIdentifier(Field.second.Scalar())) {
            Entry.Symbol = Field.second.Scalar();
          } else {
            *Problem = Where(Field.first) +
                       "a device of the map takes path, id (1 to 0xFFFFFFFF; 0 is the system "
                       "list) and symbol (an identifier)";
            return false;
          }
        }
        if (!Map.emplace(Each["path"].Scalar(), Entry).second) {
          *Problem = Where(Each) + "the map names " + Each["path"].Scalar() + " twice";
          return false;
        }
      }
    } else {
      *Problem = Where(Item.first) + "unknown key '" + Key +
                 "' (expected counter_frequency_hz, system or devices)";
      return false;
    }
  }
  return true;
}

// An overlay: values the tree does not hold (a rate a boot stage set, a
// board's own setting), per device by path:
//   devices:
//     - path: /apb-pclk
//       properties:
//         - [clock-frequency, u32, 24000000]
// A key the node has replaces the tree's value; others are added.
bool Importer::ReadOverlay(const std::string &Text, const std::string &Label,
                           std::string *Problem) {
  OverlayName = Label;
  if (Text.empty()) {
    return true;
  }
  YAML::Node Root;
  try {
    Root = YAML::Load(Text);
  } catch (const YAML::Exception &Error) {
    *Problem = Label + ":" + std::to_string(Error.mark.line + 1) + ": YAML syntax: " + Error.msg;
    return false;
  }
  const auto Where = [&](const YAML::Node &Node) {
    return Label + ":" + std::to_string(Node.Mark().line + 1) + ": ";
  };
  if (Root.IsNull()) {
    return true;
  }
  if (!Root.IsMap() || Root.size() != 1 || !Root["devices"] || !Root["devices"].IsSequence()) {
    *Problem = Label +
               ": an overlay is a mapping with one key, devices: a list of {path, "
               "properties}";
    return false;
  }
  static const std::set<std::string> Types = {"u32", "string", "words", "bytes", "bytes_inline"};
  for (const YAML::Node &Each : Root["devices"]) {
    if (!Each.IsMap() || !Each["path"] || !Each["path"].IsScalar()) {
      *Problem = Where(Each) + "a device of the overlay needs a path";
      return false;
    }
    OverlayEntry Entry;
    std::set<std::string> Keys;
    for (const auto &Field : Each) {
      const std::string Name = Field.first.IsScalar() ? Field.first.Scalar() : "";
      if (Name == "path") {
        continue;
      }
      if (Name != "properties" || !Field.second.IsSequence()) {
        *Problem = Where(Field.first) +
                   "a device of the overlay takes path and properties (a list of [key, type, "
                   "value])";
        return false;
      }
      for (const YAML::Node &Prop : Field.second) {
        if (!Prop.IsSequence() || Prop.size() != 3 || !Prop[0].IsScalar() || !Prop[1].IsScalar()) {
          *Problem = Where(Prop) + "a property is written [key, type, value]";
          return false;
        }
        if (Types.count(Prop[1].Scalar()) == 0) {
          *Problem = Where(Prop) + "type '" + Prop[1].Scalar() +
                     "' in an overlay: it gives u32, string, words, bytes or bytes_inline "
                     "values";
          return false;
        }
        if (!Keys.insert(Prop[0].Scalar()).second) {
          *Problem = Where(Prop) + Prop[0].Scalar() + " appears twice for " + Each["path"].Scalar();
          return false;
        }
        YAML::Emitter Line;
        Line << YAML::Flow << Prop;
        Entry.Properties.emplace_back(Prop[0].Scalar(), Line.c_str());
      }
    }
    if (!Overlay.emplace(Each["path"].Scalar(), Entry).second) {
      *Problem = Where(Each) + "the overlay names " + Each["path"].Scalar() + " twice";
      return false;
    }
  }
  return true;
}

void Importer::ApplyOverlay(const std::string &Path, DeviceOut *Device) {
  auto Found = Overlay.find(Path);
  if (Found == Overlay.end()) {
    return;
  }
  Found->second.Used = true;
  for (const auto &Entry : Found->second.Properties) {
    Kept Added;
    Added.Name = Entry.first;
    Added.Overlay = Entry.second;
    bool Replaced = false;
    for (Kept &Each : Device->Properties) {
      if (Each.Name == Entry.first && Each.Overlay.empty()) {
        Added.Replaces = true;
        Each = Added;
        Replaced = true;
      }
    }
    if (!Replaced) {
      Device->Properties.push_back(Added);
    }
  }
}

}  // namespace dtimport
}  // namespace zelcfg
