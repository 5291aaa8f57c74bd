// zelcfg import: the map file (device IDs, symbols, the system list) and
// the overlay (values the tree does not hold), both YAML.
#include "import_importer.h"

#include <memory>
#include <set>
#include <string>

#include "zelcfg/text.h"
#include "zelcfg/yaml_tree.h"

namespace zelcfg {
namespace dtimport {

namespace {

// The document in Text, or null with *Problem saying where its syntax broke.
std::unique_ptr<YamlDocument> ReadDocument(const std::string &Text, const std::string &Label,
                                           std::string *Problem) {
  // Bad syntax arrives as an exception and is turned into null plus a message, so both readers can
  // fail the same way, by returning false. Exceptions of other types pass through to the caller.
  try {
    return std::make_unique<YamlDocument>(Text);
  } catch (const YamlSyntaxError &Error) {
    *Problem = Label + ":" + std::to_string(Error.Where.Line) + ": YAML syntax: " + Error.what();
    return nullptr;
  }
}

}  // namespace

// Walks the top-level keys once and stores each value in the importer's members as soon as it is
// checked. A false return leaves the values of earlier keys in place, so the members are
// meaningful only after true.
bool Importer::ReadMap(const std::string &MapText, std::string *Problem) {
  if (MapText.empty()) {
    return true;
  }
  const std::unique_ptr<YamlDocument> Document = ReadDocument(MapText, MapLabel, Problem);
  if (Document == nullptr) {
    return false;
  }
  const YamlNode &Root = Document->Root();
  const auto Where = [&](const YamlNode &Node) {
    return MapLabel + ":" + std::to_string(Node.Where.Line) + ": ";
  };
  // Has to precede the IsMap test: text that is not empty can still hold nothing, such as comments
  // alone, and that is accepted just as empty text is.
  if (Root.IsNull()) {
    return true;  // a map that gives nothing
  }
  if (!Root.IsMap()) {
    *Problem = MapLabel + ": a map file is a mapping of counter_frequency_hz, system and devices";
    return false;
  }
  for (size_t Item = 0; Item < Root.size(); ++Item) {
    // A key that is not a scalar becomes the empty string, matches none of the names and ends in
    // the unknown key branch.
    const std::string Key = Root.Key(Item).IsScalar() ? std::string(Root.Key(Item).Text()) : "";
    const YamlNode &Node = Root.Value(Item);
    uint64_t Number = 0;
    bool Negative = false;
    if (Key == "counter_frequency_hz") {
      // The order matters: Negative and Number are looked at only once the text has parsed.
      // 4294967295 passes and 4294967296 is refused, so the cast to 32 bits below loses nothing.
      if (!Node.IsScalar() ||
          ParseIntegerText(Node.Text(), &Number, &Negative) != IntegerParse::Ok || Negative ||
          Number > 0xFFFFFFFFu) {
        *Problem = Where(Node) + "counter_frequency_hz must be an integer of 0 to 0xFFFFFFFF";
        return false;
      }
      // Kept apart from the value because 0 is an accepted frequency, which Frequency alone could
      // not tell from none given.
      HasFrequency = true;
      Frequency = static_cast<uint32_t>(Number);
    } else if (Key == "system") {
      if (!Node.IsMap()) {
        *Problem = Where(Node) + "system is a mapping of symbol and properties";
        return false;
      }
      for (size_t Field = 0; Field < Node.size(); ++Field) {
        const YamlNode &Name = Node.Key(Field);
        const YamlNode &Value = Node.Value(Field);
        // A known name with a value of the wrong kind falls to the same error as an unknown name,
        // so that message covers both.
        if (Name.IsScalar() && Name.Text() == "symbol" && Value.IsScalar()) {
          SystemSymbol = Value.Text();
        } else if (Name.IsScalar() && Name.Text() == "properties" && Value.IsSequence()) {
          SystemProperties.clear();
          for (const YamlNode &Each : Value) {
            std::string Line;
            // Each property is kept as text rather than as a node, since Document is destroyed on
            // return. One or more of these lines makes Model return false.
            if (!WriteYamlFlow(Each, &Line)) {
              *Problem = Where(Each) + "a property of the system list nests too deep";
              return false;
            }
            SystemProperties.push_back(std::move(Line));
          }
        } else {
          *Problem = Where(Name) + "system takes symbol (a name) and properties (a list)";
          return false;
        }
      }
    } else if (Key == "devices") {
      if (!Node.IsSequence()) {
        *Problem = Where(Node) + "devices is a list of {path, id, symbol}";
        return false;
      }
      for (const YamlNode &Each : Node) {
        // Fetched ahead of the loop because path may stand anywhere among the keys; the loop then
        // skips it. id and symbol are optional, so a device with a path alone is entered too.
        const YamlNode *Path = Each.Find("path");
        if (!Each.IsMap() || Path == nullptr || !Path->IsScalar()) {
          *Problem = Where(Each) + "a device of the map needs a path";
          return false;
        }
        MapEntry Entry;
        for (size_t Field = 0; Field < Each.size(); ++Field) {
          const YamlNode &Key = Each.Key(Field);
          const YamlNode &Value = Each.Value(Field);
          const std::string Name = Key.IsScalar() ? std::string(Key.Text()) : "";
          if (Name == "path") {
            continue;
          }
          // Number and Negative are shared with counter_frequency_hz, so they mean something here
          // only after this parse returns Ok.
          if (Name == "id" && Value.IsScalar() &&
              ParseIntegerText(Value.Text(), &Number, &Negative) == IntegerParse::Ok && !Negative &&
              Number >= 1 && Number <= 0xFFFFFFFFu) {
            Entry.HasId = true;
            Entry.Id = static_cast<uint32_t>(Number);
          } else if (Name == "symbol" && Value.IsScalar() &&
                     IsIdentifier(std::string(Value.Text()))) {
            Entry.Symbol = Value.Text();
          } else {
            *Problem = Where(Key) +
                       "a device of the map takes path, id (1 to 0xFFFFFFFF; 0 is the system "
                       "list) and symbol (an identifier)";
            return false;
          }
        }
        // emplace keeps the first entry and reports the second. Paths are compared as exact text,
        // so /uart@9000000 and /uart@09000000 count as two devices.
        if (!Map.emplace(std::string(Path->Text()), Entry).second) {
          *Problem = Where(Each) + "the map names " + std::string(Path->Text()) + " twice";
          return false;
        }
      }
    } else {
      *Problem = Where(Root.Key(Item)) + "unknown key '" + Key +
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
  // Set before the early returns, so the label is recorded for an empty overlay too.
  OverlayName = Label;
  if (Text.empty()) {
    return true;
  }
  const std::unique_ptr<YamlDocument> Document = ReadDocument(Text, Label, Problem);
  if (Document == nullptr) {
    return false;
  }
  const YamlNode &Root = Document->Root();
  const auto Where = [&](const YamlNode &Node) {
    return Label + ":" + std::to_string(Node.Where.Line) + ": ";
  };
  if (Root.IsNull()) {
    return true;
  }
  const YamlNode *Devices = Root.Find("devices");
  // The size test is what refuses extra keys: devices beside one other key gives a size of 2 and
  // fails.
  if (!Root.IsMap() || Root.size() != 1 || Devices == nullptr || !Devices->IsSequence()) {
    *Problem = Label +
               ": an overlay is a mapping with one key, devices: a list of {path, "
               "properties}";
    return false;
  }
  // std::less<> lets count compare the node's text with these strings directly. A type outside the
  // set, such as a structure, is refused.
  static const std::set<std::string, std::less<>> Types = {"u32", "string", "words", "bytes",
                                                           "bytes_inline"};
  for (const YamlNode &Each : *Devices) {
    const YamlNode *Path = Each.Find("path");
    if (!Each.IsMap() || Path == nullptr || !Path->IsScalar()) {
      *Problem = Where(Each) + "a device of the overlay needs a path";
      return false;
    }
    const std::string PathText(Path->Text());
    OverlayEntry Entry;
    // One set for each device: two devices may both give clock-frequency, but one device may not
    // give it twice.
    std::set<std::string> Keys;
    for (size_t Field = 0; Field < Each.size(); ++Field) {
      const YamlNode &Key = Each.Key(Field);
      const YamlNode &Value = Each.Value(Field);
      const std::string Name = Key.IsScalar() ? std::string(Key.Text()) : "";
      if (Name == "path") {
        continue;
      }
      if (Name != "properties" || !Value.IsSequence()) {
        *Problem = Where(Key) +
                   "a device of the overlay takes path and properties (a list of [key, type, "
                   "value])";
        return false;
      }
      for (const YamlNode &Prop : Value) {
        // The size is tested before Prop[0] and Prop[1] are read. The third item may be of any
        // kind: whether it suits its type is left to ParsePropertyEntry, which Model calls.
        if (!Prop.IsSequence() || Prop.size() != 3 || !Prop[0].IsScalar() || !Prop[1].IsScalar()) {
          *Problem = Where(Prop) + "a property is written [key, type, value]";
          return false;
        }
        const std::string Key0(Prop[0].Text());
        if (Types.count(Prop[1].Text()) == 0) {
          *Problem = Where(Prop) + "type '" + std::string(Prop[1].Text()) +
                     "' in an overlay: it gives u32, string, words, bytes or bytes_inline "
                     "values";
          return false;
        }
        if (!Keys.insert(Key0).second) {
          *Problem = Where(Prop) + std::string(Prop[0].Text()) + " appears twice for " +
                     std::string(Path->Text());
          return false;
        }
        std::string Line;
        if (!WriteYamlFlow(Prop, &Line)) {
          *Problem = Where(Prop) + "a property nests too deep";
          return false;
        }
        // The line holds the whole entry, key and type included, because Model parses it again as
        // a complete entry. List order is kept and decides the order of added properties.
        Entry.Properties.emplace_back(Key0, std::move(Line));
      }
    }
    if (!Overlay.emplace(PathText, Entry).second) {
      *Problem = Where(Each) + "the overlay names " + PathText + " twice";
      return false;
    }
  }
  return true;
}

// Needs the device's own properties to be in place, since it matches against their names. Call it
// once for each device: a second call would skip the entries the first one made and append them
// again.
void Importer::ApplyOverlay(const std::string &Path, DeviceOut *Device) {
  auto Found = Overlay.find(Path);
  if (Found == Overlay.end()) {
    return;
  }
  // Marks that a device with this path was reached, even if the entry lists no properties.
  Found->second.Used = true;
  for (const auto &Entry : Found->second.Properties) {
    Kept Added;
    Added.Name = Entry.first;
    Added.Overlay = Entry.second;
    bool Replaced = false;
    for (Kept &Each : Device->Properties) {
      // Entries that already came from the overlay are passed over. Replacing in place keeps the
      // position: reg, clock-frequency with an overlay of clock-frequency and label gives reg, the
      // new clock-frequency, then label.
      if (Each.Name == Entry.first && Each.Overlay.empty()) {
        Added.Replaces = true;
        Each = Added;
        Replaced = true;
      }
    }
    // Appended after the loop, as push_back inside it could invalidate the iteration over
    // Properties.
    if (!Replaced) {
      Device->Properties.push_back(Added);
    }
  }
}

}  // namespace dtimport
}  // namespace zelcfg
