// Questions asked of a compiled database through the driver's own lookup
// code: `get` (one value, readable or as the lookup reports it) and `list`
// (the devices, or one device's properties).
#include <algorithm>
#include <string>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

// Decides whether the user's text is an ID or a name; DeviceLabel and OpenDevice both ask here, so
// a message labels a device the same way it was looked up. The first character must be a digit,
// which leaves a path such as /soc/i2c to the name lookup and rules out a sign, so Negative needs
// no check. 4294967296 is one past the 32-bit range and is therefore treated as a name. *Id is
// written only on success.
bool ParseDeviceId(const std::string &Text, uint32_t *Id) {
  uint64_t Value = 0;
  bool Negative = false;
  if (Text.empty() || Text[0] < '0' || Text[0] > '9' ||
      ParseIntegerText(Text, &Value, &Negative) != IntegerParse::Ok || Value > 0xFFFFFFFFu) {
    return false;
  }
  *Id = static_cast<uint32_t>(Value);
  return true;
}

// A device as the user named it: an ID with eight hexadecimal digits, a
// name as it is.
std::string DeviceLabel(const std::string &Device) {
  uint32_t Id = 0;
  return "device " + (ParseDeviceId(Device, &Id) ? DeviceIdText(Id) : Printable(Device));
}

// The handle of DEVICE (an ID or a name); Result receives the lookup's
// result and *Text the reason when it fails.
ZelSysResult OpenDevice(const CompiledDatabase &Db, const std::string &Device,
                        PropertyHandle *Handle, bool *IsId) {
  uint32_t DeviceId = 0;
  *IsId = ParseDeviceId(Device, &DeviceId);
  return *IsId ? PropertyGetHandle(&Db.Root, DeviceId, Handle)
               : PropertyGetHandleByName(&Db.Root, Device.c_str(), Handle);
}

// The key of an entry: its name, or #N for a numeric property ID.
std::string EntryKey(const uint8_t *Blob, const PropertyEntry &Entry) {
  // One word holds either kind of key: with the flag bit set, the masked rest is the offset of the
  // name in the blob; without it, the word itself is the property ID, so 12 becomes "#12".
  if ((Entry.NameWord & PROP_NAME_IS_OFFSET) != 0) {
    const char *Name = PropertyNameAt(Blob, Entry.NameWord & PROP_NAME_MASK);
    return Name != nullptr ? Name : "";
  }
  return "#" + std::to_string(Entry.NameWord);
}

// The stored type of KEY in the list at ListOffset, or 0 when the list
// does not hold it.
uint32_t StoredTypeInList(const CompiledDatabase &Db, uint64_t ListOffset, const std::string &Key) {
  const uint8_t *Blob = Db.Root.Blob;
  const uint8_t *Entry = Blob + ListOffset;
  PropertyEntry Current;
  // Entries differ in size, so each one must be read before the next can be found. The loop has no
  // count: any result other than RES_OK ends it.
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    if (EntryKey(Blob, Current) == Key) {
      return Current.Type;
    }
    Entry += Current.Size;
  }
  // DescribeValue relies on 0 meaning "not in this list" to decide whether to search the system
  // list.
  return 0;
}

// Finds the structure that Pointer refers to and its position in Db.Table. An empty name means
// there is none, and *Index is then left as the caller set it.
std::string StructureName(const CompiledDatabase &Db, const void *Pointer, size_t *Index) {
  const Structure *Target = Db.StructureAt(Pointer);
  if (Target == nullptr) {
    return std::string();
  }
  *Index =
      static_cast<size_t>(std::find(Db.Table.begin(), Db.Table.end(), Target) - Db.Table.begin());
  return Target->Name;
}

// "string "/dev/i2c1"", "u32 19200", "struct AdcBsp (index 0)".
std::string KindAndValue(const CompiledDatabase &Db, uint32_t Stored, const PropertyValue &Value) {
  std::string Text = StoredTypeName(Stored);
  Text += " ";
  switch (Value.Type) {
    case VALUE_UINT32:
      // Values below 10 look the same in both bases, so 9 prints alone while 19200 is followed by
      // its hexadecimal form.
      return Text + std::to_string(Value.Value.UInt32) +
             (Value.Value.UInt32 >= 10 ? " (" + Hex(Value.Value.UInt32) + ")" : "");
    case VALUE_STRING_PTR:
      // The string is built from pointer and length, not up to the first NUL, so a value holding
      // several NUL-separated strings is shown whole.
      return Text + YamlQuote(std::string(Value.Value.String, Value.Length));
    case VALUE_BYTES_PTR:
      Text += "[";
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        Text += (Index != 0 ? ", " : "") + Hex(Value.Value.Bytes[Index]);
      }
      return Text + "]";
    case VALUE_WORDS_PTR: {
      size_t Index = 0;
      const std::string Name = StructureName(Db, Value.Value.Struct, &Index);
      // Structures and plain words both arrive as VALUE_WORDS_PTR, so the stored type has to tell
      // them apart. A struct entry whose pointer matches no known structure still prints, as "(no
      // structure)".
      if (Stored == ENTRY_STRUCT) {
        return Text +
               (Name.empty() ? "(no structure)" : Name + " (index " + std::to_string(Index) + ")");
      }
      Text += "[";
      // Length counts words here, whereas for VALUE_BYTES_PTR it counts bytes.
      for (uint32_t Word = 0; Word < Value.Length; ++Word) {
        Text += (Word != 0 ? ", " : "") +
                NumberText(
                    PropertyReadWord(reinterpret_cast<const uint8_t *>(Value.Value.Words + Word)));
      }
      return Text + "]";
    }
    default:
      return Text + "(no value)";
  }
}

// The fields of the structure a value points at, one record per line.
std::string StructureFields(const CompiledDatabase &Db, const PropertyValue &Value) {
  const Structure *Target = Db.StructureAt(Value.Value.Struct);
  // An empty result lets DescribeValue append this text without checking for a missing structure
  // first.
  if (Target == nullptr) {
    return std::string();
  }
  std::string Text;
  // The fields come from the structure's parsed records and its type, not from the bytes in the
  // blob. The last argument of RecordText matches the width of the prefix: 4 for "  - " in an
  // array, 2 for a single record.
  for (const RecordValue &Record : Target->Records) {
    Text += (Target->IsArray ? "  - " : "  ") +
            RecordText(Record, *Target->Type, Target->IsArray ? 4 : 2) + "\n";
  }
  if (Target->IsArray) {
    Text += "  (then an all-zero record ends the array)\n";
  }
  return Text;
}

// Why a lookup failed, in words, with the result's name and number.
std::string Failure(ZelSysResult Result, const std::string &What) {
  return What + ": " + ResultText(Result);
}

// Looks KEY up; *Canonical receives the key as entries are listed (#N
// with N in decimal).
ZelSysResult FindValue(const CompiledDatabase &Db, const PropertyHandle &Handle,
                       const std::string &Key, PropertyValue *Value, std::string *Text,
                       std::string *Canonical) {
  *Canonical = Key;
  // Only a key that compile refuses as a name is a numeric ID.
  if (ReadsAsNumericKey(Key)) {
    // The number is parsed without its '#' and written back in decimal, because EntryKey builds
    // its keys that way and StoredTypeInList compares the two as text.
    uint64_t Id = 0;
    bool Negative = false;
    if (ParseIntegerText(Key.substr(1), &Id, &Negative) != IntegerParse::Ok || Negative ||
        Id > 0xFFFFFFFFu) {
      *Text = "'" + Printable(Key) + "' is not a numeric property ID";
      // No lookup has taken place at this point. The filled *Text is what separates a malformed
      // key from a property that is merely absent, since both return RES_NOT_FOUND.
      return RES_NOT_FOUND;
    }
    *Canonical = "#" + std::to_string(Id);
    // A null name selects the search by numeric ID; the call below passes the name and 0 for the
    // ID instead.
    return PropertyGetValue(&Db.Root, &Handle, nullptr, static_cast<uint32_t>(Id), Value);
  }
  return PropertyGetValue(&Db.Root, &Handle, Key.c_str(), 0, Value);
}

// One `get`: the device's handle, then KEY looked up through it.
struct Lookup {
  // Kept after the lookup because DescribeValue needs its ListOffset to find out which list held
  // the value.
  PropertyHandle Handle = {};
  bool IsId = false;
  // The device step and the property step report through the same result type; this flag tells
  // which of them failed.
  bool DeviceFound = false;
  PropertyValue Value = {};
  std::string Problem;  // set when KEY cannot be looked up at all
  std::string Canonical;
};

// Runs both steps and stops at the first failure. Callers test DeviceFound, then Problem, then the
// result, in that order: a set Problem also comes with RES_NOT_FOUND and would otherwise read as
// an ordinary missing property. Value and Canonical are meaningful only once the device was found.
ZelSysResult LookUp(const CompiledDatabase &Db, const std::string &Device, const std::string &Key,
                    Lookup *Out) {
  const ZelSysResult Result = OpenDevice(Db, Device, &Out->Handle, &Out->IsId);
  if (Result != RES_OK) {
    return Result;
  }
  Out->DeviceFound = true;
  return FindValue(Db, Out->Handle, Key, &Out->Value, &Out->Problem, &Out->Canonical);
}

}  // namespace

// These are the type words a description uses for its properties, so the output can be compared
// with the source.
const char *StoredTypeName(uint32_t Type) {
  switch (Type) {
    case ENTRY_UINT32:
      return "u32";
    case ENTRY_BYTES_INLINE:
      return "bytes_inline";
    case ENTRY_STRING:
      return "string";
    case ENTRY_STRUCT:
      return "struct";
    case ENTRY_WORDS:
      return "words";
    case ENTRY_BYTES:
      return "bytes";
    default:
      return "unknown";
  }
}

std::string ResultText(ZelSysResult Result) {
  const char *Name = nullptr;
  switch (Result) {
    case RES_OK:
      Name = "RES_OK";
      break;
    case RES_FAIL:
      Name = "RES_FAIL, no device with this ID";
      break;
    case RES_BAD_PROP_HANDLE:
      Name = "RES_BAD_PROP_HANDLE, the handle is not valid";
      break;
    case RES_BAD_PROP_TYPE:
      Name = "RES_BAD_PROP_TYPE, an entry of unknown stored type stops the walk";
      break;
    case RES_NOT_FOUND:
      Name = "RES_NOT_FOUND";
      break;
    default:
      // A result without a name here is reported by its number alone.
      break;
  }
  return "result " + std::to_string(Result) +
         (Name != nullptr ? std::string(" (") + Name + ")" : "");
}

// Shows what a driver would receive: the value type and length from the lookup, without the stored
// type, which the lookup does not return. DescribeValue adds that by walking the lists.
std::string FormatValue(const CompiledDatabase &Db, const PropertyValue &Value) {
  std::string Text =
      "type " + std::to_string(Value.Type) + ", length " + std::to_string(Value.Length) + ": ";
  switch (Value.Type) {
    case VALUE_UINT32:
      return Text + std::to_string(Value.Value.UInt32) + " (" + Hex(Value.Value.UInt32) + ")";
    case VALUE_STRING_PTR:
      return Text + YamlQuote(std::string(Value.Value.String, Value.Length));
    case VALUE_BYTES_PTR:
      Text += "bytes";
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        Text += " " + Hex(Value.Value.Bytes[Index]);
      }
      return Text;
    case VALUE_WORDS_PTR: {
      size_t Index = 0;
      const std::string Name = StructureName(Db, Value.Value.Struct, &Index);
      // With no stored type at hand, the pointer alone decides: if it matches a known structure,
      // the name and index are printed, otherwise the raw words.
      if (!Name.empty()) {
        return Text + "structure " + Name + " (index " + std::to_string(Index) + ")";
      }
      Text += "words";
      for (uint32_t Word = 0; Word < Value.Length; ++Word) {
        Text += " " +
                Hex(PropertyReadWord(reinterpret_cast<const uint8_t *>(Value.Value.Words + Word)));
      }
      return Text;
    }
    default:
      return Text + "no value";
  }
}

// *Text is filled on success and on failure alike, and the lookup's own result is returned
// unchanged.
ZelSysResult GetValue(const CompiledDatabase &Db, const std::string &Device, const std::string &Key,
                      std::string *Text) {
  Lookup Found;
  const ZelSysResult Result = LookUp(Db, Device, Key, &Found);
  if (!Found.DeviceFound) {
    *Text = "no device '" + Printable(Device) + "' (result " + std::to_string(Result) + ")";
  } else if (!Found.Problem.empty()) {
    *Text = Found.Problem;
  } else if (Result != RES_OK) {
    *Text = "no property '" + Printable(Key) + "' on device '" + Printable(Device) + "' (result " +
            std::to_string(Result) + ")";
  } else {
    *Text = FormatValue(Db, Found.Value);
  }
  return Result;
}

ZelSysResult DescribeValue(const CompiledDatabase &Db, const std::string &Device,
                           const std::string &Key, std::string *Text) {
  const std::string Where = DeviceLabel(Device);
  Lookup Found;
  const ZelSysResult Result = LookUp(Db, Device, Key, &Found);
  if (!Found.DeviceFound) {
    std::string Why;
    if (!Found.IsId) {
      Why = " (a name is matched exactly";
      bool IdOnly = false;
      // Looks for a device that has an ID but no name, since a path typed for it cannot match. ID
      // 0 is skipped because it is the system list: a description with only that nameless entry
      // gets no hint, while adding a nameless 0x10 brings it up.
      for (const zelcfg::Device &Each : Db.Source.Devices) {
        IdOnly = IdOnly || (!Each.HasName() && Each.Id != 0);
      }
      // A description written before devices with an ID kept their path.
      Why += IdOnly ? "; a device with only an ID is found by its ID: a description keeps a "
                      "device's path as 'name' beside 'id', as zelcfg import writes it)"
                    : ")";
    }
    *Text = Failure(Result, "no " + Where + Why);
    return Result;
  }
  if (!Found.Problem.empty()) {
    *Text = Found.Problem;
    return Result;
  }
  if (Result != RES_OK) {
    *Text = Failure(Result, "no property " + Printable(Key) + " in the list of " + Where +
                                " nor in the system list");
    return Result;
  }
  const PropertyHandle &Handle = Found.Handle;
  const PropertyValue &Value = Found.Value;
  const std::string &Canonical = Found.Canonical;
  // The lookup does not say where it found the value: the device's own
  // list holds the key, or the system list does.
  uint32_t Stored = StoredTypeInList(Db, Handle.ListOffset, Canonical);
  std::string From;
  // A key present in both lists is credited to the device's own, which is searched first. When the
  // device asked for is 0, its own list is the system list, so the value is found there and no
  // origin is added.
  if (Stored == 0) {
    PropertyHandle System = {};
    (void)PropertyGetHandle(&Db.Root, 0, &System);
    Stored = StoredTypeInList(Db, System.ListOffset, Canonical);
    From = ", from the system list";
  }
  *Text = Printable(Canonical) + " of " + Where + ": " + KindAndValue(Db, Stored, Value) +
          "\n  (type " + std::to_string(Value.Type) + ", length " + std::to_string(Value.Length) +
          From + ")\n";
  if (Stored == ENTRY_STRUCT) {
    *Text += StructureFields(Db, Value);
  }
  return RES_OK;
}

std::string ListDevices(const CompiledDatabase &Db) {
  std::string Text;
  // An ID label takes 10 characters: 0x and eight digits. An ID with a name adds a space, hence 11
  // plus the name: /soc/i2c with an ID needs 19.
  size_t Width = 10;
  for (const Device &Each : Db.Source.Devices) {
    Width = std::max(Width, Each.IsNamed     ? Printable(Each.Name).size()
                            : Each.HasName() ? 11 + Printable(Each.Name).size()
                                             : size_t{10});
  }
  for (const Device &Each : Db.Source.Devices) {
    std::string Label = Each.IsNamed     ? Printable(Each.Name)
                        : Each.HasName() ? DeviceIdText(Each.Id) + " " + Printable(Each.Name)
                                         : DeviceIdText(Each.Id);
    // Width is the maximum over the same three label forms, so this pads and never cuts.
    Label.resize(Width, ' ');
    const size_t Count = Each.Properties.size();
    // IsNamed is tested as well as the ID, so a device known by name only is not marked as the
    // system list whatever its Id field holds.
    Text += Label + "  " + std::to_string(Count) + (Count == 1 ? " property" : " properties") +
            (!Each.IsNamed && Each.Id == 0 ? " (the system list)" : "") + "\n";
  }
  return Text;
}

// Walks the device's own list and nothing else, so a property that `get` would find through the
// system list does not appear here.
ZelSysResult ListProperties(const CompiledDatabase &Db, const std::string &Device,
                            std::string *Text) {
  PropertyHandle Handle = {};
  bool IsId = false;
  const ZelSysResult Result = OpenDevice(Db, Device, &Handle, &IsId);
  if (Result != RES_OK) {
    *Text = Failure(Result, "no " + DeviceLabel(Device));
    return Result;
  }
  const uint8_t *Blob = Db.Root.Blob;
  // Rows are collected first because the key column's width is known only after the whole list has
  // been read.
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  size_t Width = 0;
  const uint8_t *Entry = Blob + Handle.ListOffset;
  PropertyEntry Current;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    // Starts zeroed for every entry because the decode result is ignored; a value kept across
    // iterations could print one entry's data under the next key.
    PropertyValue Value = {};
    (void)PropertyDecodeEntry(&Db.Root, Blob, Entry, &Value);
    Keys.push_back(Printable(EntryKey(Blob, Current)));
    Values.push_back(KindAndValue(Db, Current.Type, Value));
    Width = std::max(Width, Keys.back().size());
    Entry += Current.Size;
  }
  Text->clear();
  for (size_t Index = 0; Index < Keys.size(); ++Index) {
    std::string Key = Keys[Index];
    Key.resize(Width, ' ');
    *Text += Key + "  " + Values[Index] + "\n";
  }
  // A device that exists but has an empty list is a success with a message, unlike an unknown
  // device, which returned earlier with the lookup's result.
  if (Keys.empty()) {
    *Text = "(no properties)\n";
  }
  return RES_OK;
}

}  // namespace zelcfg
