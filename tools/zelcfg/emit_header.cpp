// The C header for the drivers that read the database: the record types
// the description declares, laid out as the emitted constant data lays
// them out (C's natural alignment), a constant per device and, per device,
// a constant per property with its stored type.
#include <string.h>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

std::string Upper(const std::string &Text) {
  std::string Out;
  for (char Each : Text) {
    const bool Letter = (Each >= 'a' && Each <= 'z');
    const bool Kept = Letter || (Each >= 'A' && Each <= 'Z') || (Each >= '0' && Each <= '9');
    Out += Letter ? static_cast<char>(Each - 'a' + 'A') : (Kept ? Each : '_');
  }
  return Out;
}

// Letters and digits kept; every run of other characters (and of '_')
// becomes one '_', none at either end: "#address-cells" gives
// "address_cells". No result holds "__", which C++ reserves.
std::string ConstantPart(const std::string &Text) {
  std::string Out;
  bool Gap = false;
  for (char Each : Text) {
    const bool Kept = (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
                      (Each >= '0' && Each <= '9');
    if (!Kept) {
      Gap = true;
      continue;
    }
    if (Gap && !Out.empty()) {
      Out += '_';
    }
    Gap = false;
    Out += Each;
  }
  return Out;
}

// One reference of a property as the header names it at compile time: the
// provider's device (null for an empty entry or a path that is no device
// of the description) and the specifier cells.
struct HeaderReference {
  const Device *Provider = nullptr;
  std::vector<uint64_t> Cells;
};

// Whether Type is a reference record as import writes it:
// {Provider: string, Count: u32, Room: u32, Cells: u32[N]}.
bool IsReferenceRecord(const RecordType &Type) {
  const std::vector<Field> &F = Type.Fields;
  const auto U32 = [](const FieldType &T) {
    return T.What == FieldType::Kind::Scalar && T.Scalar == ScalarKind::U32;
  };
  return F.size() == 4 && F[0].Name == "Provider" && F[0].Type.What == FieldType::Kind::String &&
         F[1].Name == "Count" && U32(F[1].Type) && F[2].Name == "Room" && U32(F[2].Type) &&
         F[3].Name == "Cells" && F[3].Type.What == FieldType::Kind::FixedArray &&
         F[3].Type.Scalar == ScalarKind::U32;
}

// The references a property holds, where the description shows them as
// references: reference records, or a string (or NUL-separated string
// list) whose every string is the name of a device. Empty otherwise.
// Devices by name and structures by name, looked up for every property.
struct DescriptionIndex {
  explicit DescriptionIndex(const Description &Source) {
    for (const Device &Each : Source.Devices) {
      if (Each.HasName()) {
        Devices.emplace(Each.Name, &Each);
      }
    }
    for (const auto &Each : Source.Structures) {
      Structures.emplace(Each->Name, Each.get());
    }
  }
  std::map<std::string, const Device *> Devices;
  std::map<std::string, const Structure *> Structures;
};

std::vector<HeaderReference> ReferencesOf(const DescriptionIndex &Index, const Property &Prop) {
  std::vector<HeaderReference> Out;
  const auto DeviceNamed = [&](const std::string &Name) -> const Device * {
    auto Found = Index.Devices.find(Name);
    return Found != Index.Devices.end() ? Found->second : nullptr;
  };
  if (Prop.Type == ENTRY_STRUCT) {
    auto Found = Index.Structures.find(Prop.Text);
    const Structure *Target = Found != Index.Structures.end() ? Found->second : nullptr;
    if (Target == nullptr || Target->Type == nullptr || !IsReferenceRecord(*Target->Type)) {
      return Out;
    }
    for (const RecordValue &Record : Target->Records) {
      if (Record.Fields.size() != 4 || Record.Fields[0].IsNull ||
          Record.Fields[1].Integer > Record.Fields[3].Integers.size()) {
        break;  // the end of the array, or no reference record after all
      }
      HeaderReference Each;
      Each.Provider = DeviceNamed(Record.Fields[0].Text);
      Each.Cells.assign(Record.Fields[3].Integers.begin(),
                        Record.Fields[3].Integers.begin() +
                            static_cast<std::ptrdiff_t>(Record.Fields[1].Integer));
      Out.push_back(std::move(Each));
    }
    return Out;
  }
  std::vector<std::string> Strings;
  if (Prop.Type == ENTRY_STRING) {
    Strings.push_back(Prop.Text);
  } else if (Prop.Type == ENTRY_BYTES || Prop.Type == ENTRY_BYTES_INLINE) {
    if (Prop.Bytes.empty() || Prop.Bytes.back() != 0) {
      return Out;
    }
    std::string Current;
    for (size_t At = 0; At < Prop.Bytes.size(); ++At) {
      if (Prop.Bytes[At] == 0) {
        Strings.push_back(Current);
        Current.clear();
      } else {
        Current += static_cast<char>(Prop.Bytes[At]);
      }
    }
  }
  for (const std::string &Each : Strings) {
    const Device *Provider = Each.empty() || Each[0] != '/' ? nullptr : DeviceNamed(Each);
    if (Provider == nullptr) {
      return std::vector<HeaderReference>();
    }
    HeaderReference Reference;
    Reference.Provider = Provider;
    Out.push_back(std::move(Reference));
  }
  return Out;
}

// The property that names a property's references: clock-names for
// clocks, reset-names for resets, interrupt-names for interrupts-extended.
std::string NamesKey(const std::string &Name) {
  if (Name == "interrupts-extended") {
    return "interrupt-names";
  }
  if (Name.size() < 2 || Name.back() != 's') {
    return std::string();
  }
  return Name.substr(0, Name.size() - 1) + "-names";
}

// The name of each of Count references of Prop as a constant part, from
// the device's -names property ("apb_pclk" for the clock apb_pclk); empty
// for a reference without a name, or whose name makes no part of its own
// (none, one that starts with a digit as the index does, or one another
// name of the list makes too).
std::vector<std::string> ReferenceNames(const DescriptionIndex &Index, const Device &Each,
                                        const Property &Prop, size_t Count) {
  std::vector<std::string> Out(Count);
  const std::string Key = Prop.IsNamed ? NamesKey(Prop.Name) : std::string();
  const Property *Names = nullptr;
  for (const Property &Other : Each.Properties) {
    Names = Other.IsNamed && !Key.empty() && Other.Name == Key ? &Other : Names;
  }
  if (Names == nullptr || Count == 0) {
    return Out;
  }
  std::vector<std::string> Strings;
  if (Names->Type == ENTRY_STRING) {
    Strings.push_back(Names->Text);
  } else if ((Names->Type == ENTRY_BYTES || Names->Type == ENTRY_BYTES_INLINE) &&
             !Names->Bytes.empty() && Names->Bytes.back() == 0) {
    std::string Current;
    for (uint8_t Byte : Names->Bytes) {
      if (Byte == 0) {
        Strings.push_back(Current);
        Current.clear();
      } else {
        Current += static_cast<char>(Byte);
      }
    }
  } else if (Names->Type == ENTRY_STRUCT) {
    auto Found = Index.Structures.find(Names->Text);
    if (Found != Index.Structures.end() && Found->second->Type != nullptr &&
        Found->second->Type->Name == "DtString") {
      for (const RecordValue &Record : Found->second->Records) {
        if (Record.Fields.size() != 1 || Record.Fields[0].IsNull) {
          break;
        }
        Strings.push_back(Record.Fields[0].Text);
      }
    }
  }
  std::map<std::string, size_t> Seen;
  for (size_t At = 0; At < Count && At < Strings.size(); ++At) {
    const std::string Part = ConstantPart(Strings[At]);
    if (Part.empty() || (Part[0] >= '0' && Part[0] <= '9')) {
      continue;
    }
    auto Before = Seen.emplace(Part, At);
    if (Before.second) {
      Out[At] = Part;
    } else {
      Out[Before.first->second].clear();  // two references of one name: neither
    }
  }
  return Out;
}

// The constants a property's constant C comes with, as suffixes of C: ""
// and _TYPE, _RECORD, and for its references _<i>_PROVIDER (when the
// provider has a constant), _<i>_COUNT and _<i>_CELLS (when it has cells),
// and for a named reference the same by its name, with _<name>_INDEX.
std::vector<std::string> Companions(const std::vector<HeaderReference> &References,
                                    const std::vector<std::string> &Names) {
  std::vector<std::string> Out = {"", "_TYPE", "_RECORD"};
  for (size_t Index = 0; Index < References.size(); ++Index) {
    const bool Named = Index < Names.size() && !Names[Index].empty();
    for (const std::string &At :
         {"_" + std::to_string(Index), Named ? "_" + Names[Index] : std::string()}) {
      if (At.empty()) {
        continue;
      }
      if (References[Index].Provider != nullptr &&
          !DeviceConstant(*References[Index].Provider).empty()) {
        Out.push_back(At + "_PROVIDER");
      }
      Out.push_back(At + "_COUNT");
      if (!References[Index].Cells.empty()) {
        Out.push_back(At + "_CELLS");
      }
    }
    if (Named) {
      Out.push_back("_" + Names[Index] + "_INDEX");
    }
  }
  return Out;
}

// How a record type's users see a property: ZELSYS_STORED_... of
// zelsys/property_read.h.
const char *StoredConstant(const Property &Prop, const Structure *Target) {
  switch (Prop.Type) {
    case ENTRY_UINT32:
      return "ZELSYS_STORED_U32";
    case ENTRY_STRING:
      return "ZELSYS_STORED_STRING";
    case ENTRY_WORDS:
      return "ZELSYS_STORED_WORDS";
    case ENTRY_STRUCT:
      return Target != nullptr && Target->IsArray ? "ZELSYS_STORED_RECORD_ARRAY"
                                                  : "ZELSYS_STORED_RECORD";
    default:
      return "ZELSYS_STORED_BYTES";
  }
}

// Names the public headers (include/zelsys/*.h) declare at file scope,
// besides the families refused by prefix in HeaderNameClash. The test
// zelcfg_header_names extracts them from the headers and fails when one is
// missing here.
const std::set<std::string> &PublicHeaderNames() {
  static const std::set<std::string> Names = {
      "CHAR16",
      "ClientContext",
      "ContextHeader",
      "DeviceContext",
      "DeviceCreateFn",
      "DeviceHandle",
      "DeviceInfoFn",
      "DeviceInfoRecord",
      "DeviceOpFn",
      "DeviceOps",
      "DriverInfo",
      "DriverInfoList",
      "EFIAPI",
      "EventCallback",
      "EventObject",
      "MemoryObject",
      "MemoryObjectInfo",
      "PropertyHandle",
      "PropertyValue",
      "StringDeviceEntry",
      "StringDeviceList",
      // zelsys/platform_interfaces.h: what a platform hands the driver.
      "HOB_LIST_GUID_INIT",
      "LIBRARY_LOADER_HOB_GUID_INIT",
      "LOOKUP_LIBRARY",
      "LibraryLoader",
      "SERIAL_CONTROL",
      "SERIAL_FLUSH",
      "SERIAL_WRITE",
      "SerialPortInterface",
      "SHARED_MEMORY_ALLOC_ITEM",
      "SHARED_MEMORY_PROTOCOL_GUID_INIT",
      "SharedMemoryProtocol",
  };
  return Names;
}

// The strings of a device's "compatible" property (a string, or strings
// each ended by NUL), in its order; empty when it has none.
std::vector<std::string> CompatibleStrings(const Device &Each) {
  std::vector<std::string> Out;
  for (const Property &Prop : Each.Properties) {
    if (!Prop.IsNamed || Prop.Name != "compatible") {
      continue;
    }
    if (Prop.Type == ENTRY_STRING) {
      Out.push_back(Prop.Text);
    } else if ((Prop.Type == ENTRY_BYTES || Prop.Type == ENTRY_BYTES_INLINE) &&
               !Prop.Bytes.empty() && Prop.Bytes.back() == 0) {
      std::string Current;
      for (uint8_t Byte : Prop.Bytes) {
        if (Byte == 0) {
          Out.push_back(Current);
          Current.clear();
        } else {
          Current += static_cast<char>(Byte);
        }
      }
    }
  }
  return Out;
}

// The devices of each compatible string, for drivers that serve every
// device of a kind: ZELSYS_COMPATIBLE_<STRING> (the string), _COUNT and
// _DEVICES (an initializer of a uint32_t array: the devices' constants, in
// the description's order). Devices with an ID and a constant only; two
// strings that fold into one name keep apart by a suffix.
void EmitCompatibleLists(const Description &Source, std::ostringstream &Out) {
  std::vector<std::string> Order;
  std::map<std::string, std::vector<std::string>> Members;
  for (const Device &Each : Source.Devices) {
    const std::string Constant = DeviceConstant(Each);
    if (Each.IsNamed || Constant.empty()) {
      continue;
    }
    std::set<std::string> Seen;
    for (const std::string &Compatible : CompatibleStrings(Each)) {
      if (Compatible.empty() || !Seen.insert(Compatible).second) {
        continue;
      }
      if (Members.count(Compatible) == 0) {
        Order.push_back(Compatible);
      }
      Members[Compatible].push_back(Constant);
    }
  }
  if (Order.empty()) {
    return;
  }
  Out << "\n/* ZELSYS_COMPATIBLE_<STRING>: a compatible string; _COUNT and _DEVICES: the\n"
         " * devices with an ID that list it, as an initializer of a uint32_t array in the\n"
         " * description's order:\n"
         " *   static const uint32_t kIds[] = ZELSYS_COMPATIBLE_<STRING>_DEVICES; */\n";
  std::set<std::string> Taken;
  for (const std::string &Compatible : Order) {
    const std::string Base = "ZELSYS_COMPATIBLE_" + ConstantPart(Upper(Compatible));
    if (Base == "ZELSYS_COMPATIBLE_") {
      continue;  // no letter or digit to name it by
    }
    // The name and its companions all free: "a" and "a-count" stay apart.
    const auto Free = [&](const std::string &Name) {
      return Taken.count(Name) == 0 && Taken.count(Name + "_COUNT") == 0 &&
             Taken.count(Name + "_DEVICES") == 0;
    };
    std::string Name = Base;
    for (int Suffix = 2; !Free(Name); ++Suffix) {
      Name = Base + "_" + std::to_string(Suffix);
    }
    Taken.insert({Name, Name + "_COUNT", Name + "_DEVICES"});
    const std::vector<std::string> &Devices = Members[Compatible];
    Out << "#define " << Name << " " << CppQuote(Compatible) << "\n#define " << Name << "_COUNT "
        << Devices.size() << "u\n#define " << Name << "_DEVICES {";
    for (size_t Index = 0; Index < Devices.size(); ++Index) {
      Out << (Index == 0 ? "" : Index % 4 == 0 ? ", \\\n    " : ", ") << Devices[Index];
    }
    Out << "}\n";
  }
}

}  // namespace

std::string HeaderNameClash(const std::string &Name) {
  if (PublicHeaderNames().count(Name) != 0 || Name.compare(0, 6, "ZelSys") == 0) {
    return "the public headers zelsys/*.h declare it";
  }
  // Upper-case families of the UEFI declarations (EFI_STATUS, TPL_NOTIFY),
  // and the memory types EfiLoaderData and the like.
  bool UpperCase = true;
  for (char C : Name) {
    UpperCase = UpperCase && !(C >= 'a' && C <= 'z');
  }
  for (const char *Prefix : {"EFI_", "EVT_", "TPL_", "UEFI_"}) {
    if (UpperCase && Name.compare(0, strlen(Prefix), Prefix) == 0) {
      return "the public headers zelsys/*.h declare it";
    }
  }
  if (Name.size() > 3 && Name.compare(0, 3, "Efi") == 0 && Name[3] >= 'A' && Name[3] <= 'Z') {
    return "the public headers zelsys/*.h declare it";
  }
  // The width macros of <stdint.h> in C2x and the GNU dialects
  // (INT32_WIDTH); its _MIN and _MAX macros fail IsIdentifier already.
  const bool Width = Name.size() > 6 && Name.compare(Name.size() - 6, 6, "_WIDTH") == 0;
  for (const char *Prefix :
       {"INT", "UINT", "PTRDIFF_", "SIG_ATOMIC_", "SIZE_", "WCHAR_", "WINT_"}) {
    if (UpperCase && Width && Name.compare(0, strlen(Prefix), Prefix) == 0) {
      return "<stdint.h> defines it as a macro";
    }
  }
  if (Name.compare(0, 7, "ZELCFG_") == 0) {
    return "the generated header's include guard starts so";
  }
  if (Name == "typeof" || Name == "typeof_unqual") {
    return "it is a keyword of C23 and of GCC's and clang's default C dialect (gnu17)";
  }
  if (Name == "linux" || Name == "unix" || Name == "i386") {
    return "GCC and clang define it as a macro in their default GNU dialects";
  }
  if (Name == "std") {
    return "it is the C++ standard library's namespace";
  }
  return std::string();
}

std::string DeviceConstant(const Device &Each) {
  if (!Each.Symbol.empty()) {
    return "ZELSYS_DEVICE_" + Upper(Each.Symbol);
  }
  if (Each.HasName()) {
    // "/core/hwengines/adc" gives ZELSYS_DEVICE_CORE_HWENGINES_ADC.
    return "ZELSYS_DEVICE" + Upper(Each.Name);
  }
  return std::string();
}

std::string PropertyConstant(const Device &Each, const Property &Prop) {
  if (Each.Symbol.empty() && !Each.HasName()) {
    return std::string();
  }
  const std::string DevicePart = ConstantPart(Upper(Each.Symbol.empty() ? Each.Name : Each.Symbol));
  const std::string KeyPart = ConstantPart(Prop.IsNamed ? Prop.Name : std::to_string(Prop.Id));
  if (DevicePart.empty() || KeyPart.empty()) {
    return std::string();
  }
  return "ZELSYS_PROP_" + DevicePart + "_" + KeyPart;
}

std::vector<std::vector<std::string>> PropertyConstants(const Description &Source) {
  std::vector<std::vector<std::string>> Out;
  std::set<std::string> Taken;
  const DescriptionIndex Index(Source);
  for (const Device &Each : Source.Devices) {
    Out.emplace_back();
    for (const Property &Prop : Each.Properties) {
      const std::string Base = PropertyConstant(Each, Prop);
      std::string Constant = Base;
      // Every name a property's constant comes with is checked and taken,
      // so no two properties define one name whatever their names are.
      std::vector<std::string> Suffixes;
      if (!Base.empty()) {
        const std::vector<HeaderReference> References = ReferencesOf(Index, Prop);
        Suffixes = Companions(References, ReferenceNames(Index, Each, Prop, References.size()));
      }
      const auto Free = [&](const std::string &Name) {
        for (const std::string &Suffix : Suffixes) {
          if (Taken.count(Name + Suffix) != 0) {
            return false;
          }
        }
        return !Name.empty();
      };
      for (int Suffix = 2; !Base.empty() && !Free(Constant); ++Suffix) {
        Constant = Base + "_" + std::to_string(Suffix);
      }
      if (!Constant.empty()) {
        for (const std::string &Suffix : Suffixes) {
          Taken.insert(Constant + Suffix);
        }
      }
      Out.back().push_back(Constant);
    }
  }
  return Out;
}

std::string EmitHeader(const CompiledDatabase &Db, const std::string &SourceLabel,
                       const std::string &Guard) {
  std::ostringstream Out;
  Out << "/* Generated by zelcfg from " << SourceLabel
      << ". Edit the description, not this file.\n"
         " * The record types of the configuration structures, a constant per\n"
         " * device and, per device, a constant per property; C11 and C++. A\n"
         " * structure value is read through ZelSysGetPropertyValue as a pointer to\n"
         " * its record (or to the first record of an array that an all-zero record\n"
         " * ends). */\n"
      << "#ifndef " << Guard << "\n#define " << Guard
      << "\n\n#include <stdint.h>\n\n#include \"zelsys/property_read.h\"\n\n";
  const Description &Source = Db.Source;
  for (const auto &Type : Source.Types) {
    Out << "typedef struct " << Type->Name << " " << Type->Name << ";\n";
  }
  if (!Source.Types.empty()) {
    Out << "\n";
  }
  for (const auto &Type : Source.Types) {
    Out << "struct " << Type->Name << " {\n";
    for (const Field &Each : Type->Fields) {
      const FieldType &FieldType = Each.Type;
      Out << "  ";
      switch (FieldType.What) {
        case FieldType::Kind::Scalar:
          Out << ScalarCType(FieldType.Scalar) << " " << Each.Name << ";";
          break;
        case FieldType::Kind::String:
          Out << "const char *" << Each.Name << ";";
          break;
        case FieldType::Kind::Pointer:
          Out << "const struct " << FieldType.RecordName << " *" << Each.Name << ";";
          break;
        case FieldType::Kind::Array:
          Out << "const struct " << FieldType.RecordName << " *" << Each.Name
              << "; /* ended by an all-zero record */";
          break;
        case FieldType::Kind::FixedArray:
          Out << ScalarCType(FieldType.Scalar) << " " << Each.Name << "[" << FieldType.Count
              << "];";
          break;
      }
      Out << "\n";
    }
    Out << "};\n\n";
  }
  for (const Device &Each : Source.Devices) {
    const std::string Constant = DeviceConstant(Each);
    if (Constant.empty()) {
      continue;
    }
    Out << "#define " << Constant << " "
        << (Each.IsNamed ? CppQuote(Each.Name) : DeviceIdText(Each.Id) + "u") << "\n";
    if (!Each.IsNamed && Each.HasName()) {
      // The path of a device with an ID: GetPropertyHandleByName finds
      // the same list by it, and zelsys/devicetree.h walks up from it.
      Out << "#define " << Constant << "_PATH " << CppQuote(Each.Name) << "\n";
    }
  }
  EmitCompatibleLists(Source, Out);
  // The properties of each device that has a constant: the key as the
  // lookup and the helpers of zelsys/property_read.h take it, its stored
  // type and a structure's record type.
  std::map<std::string, const Structure *> Structures;
  for (const auto &Each : Source.Structures) {
    Structures.emplace(Each->Name, Each.get());
  }
  bool First = true;
  const std::vector<std::vector<std::string>> Constants = PropertyConstants(Source);
  const DescriptionIndex Index(Source);
  for (size_t DeviceIndex = 0; DeviceIndex < Source.Devices.size(); ++DeviceIndex) {
    const Device &Each = Source.Devices[DeviceIndex];
    for (size_t PropIndex = 0; PropIndex < Each.Properties.size(); ++PropIndex) {
      const Property &Prop = Each.Properties[PropIndex];
      const std::string &Constant = Constants[DeviceIndex][PropIndex];
      if (Constant.empty()) {
        continue;
      }
      if (First) {
        Out << "\n/* ZELSYS_PROP_<DEVICE>_<NAME>: the key (\"#N\" for the numeric ID N); _TYPE:\n"
               " * ZELSYS_STORED_...; _RECORD: a structure's record type. */\n";
        First = false;
      }
      const Structure *Target = nullptr;
      if (Prop.Type == ENTRY_STRUCT) {
        auto Found = Structures.find(Prop.Text);
        Target = Found != Structures.end() ? Found->second : nullptr;
      }
      Out << "#define " << Constant << " "
          << CppQuote(Prop.IsNamed ? Prop.Name : "#" + std::to_string(Prop.Id)) << "\n#define "
          << Constant << "_TYPE " << StoredConstant(Prop, Target) << "\n";
      if (Target != nullptr) {
        Out << "#define " << Constant << "_RECORD " << Target->Type->Name << "\n";
      }
      // Its references, named at compile time: the provider's device
      // constant, the number of specifier cells and the cells.
      const std::vector<HeaderReference> References = ReferencesOf(Index, Prop);
      for (size_t Position = 0; Position < References.size(); ++Position) {
        const HeaderReference &Reference = References[Position];
        const std::string At = Constant + "_" + std::to_string(Position);
        const std::string Provider =
            Reference.Provider != nullptr ? DeviceConstant(*Reference.Provider) : std::string();
        if (!Provider.empty()) {
          Out << "#define " << At << "_PROVIDER " << Provider << "\n";
        }
        Out << "#define " << At << "_COUNT " << Reference.Cells.size() << "u\n";
        if (!Reference.Cells.empty()) {
          Out << "#define " << At << "_CELLS {";
          for (size_t Cell = 0; Cell < Reference.Cells.size(); ++Cell) {
            Out << (Cell != 0 ? ", " : "") << NumberText(Reference.Cells[Cell]) << "u";
          }
          Out << "}\n";
        }
      }
      // The same by the references' names (clock-names and the like),
      // each beside its index.
      const std::vector<std::string> Names = ReferenceNames(Index, Each, Prop, References.size());
      for (size_t Position = 0; Position < References.size(); ++Position) {
        if (Names[Position].empty()) {
          continue;
        }
        const HeaderReference &Reference = References[Position];
        const std::string At = Constant + "_" + std::to_string(Position);
        const std::string Named = Constant + "_" + Names[Position];
        Out << "#define " << Named << "_INDEX " << Position << "u\n";
        if (Reference.Provider != nullptr && !DeviceConstant(*Reference.Provider).empty()) {
          Out << "#define " << Named << "_PROVIDER " << At << "_PROVIDER\n";
        }
        Out << "#define " << Named << "_COUNT " << At << "_COUNT\n";
        if (!Reference.Cells.empty()) {
          Out << "#define " << Named << "_CELLS " << At << "_CELLS\n";
        }
      }
    }
  }
  Out << "\n#endif /* " << Guard << " */\n";
  return Out.str();
}

}  // namespace zelcfg
