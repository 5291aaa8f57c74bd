// Fuzzes the property services over the database compiled into the driver
// with any device IDs and names for the handle and any property names and
// IDs for the value. Oracle: a reference model read from the target's
// description (boards/target.yaml): a map of keys per device, the system
// list (device 0) as the fallback, names and numeric IDs in separate maps
// so that one never matches the other. Every result, every handle and
// every value reported must agree with it.
//
// Input: operations until the input ends. Each is a choice byte, then the
// device (a device of the description or a near miss of it, or any ID or
// name) and the key (a key of the description or a near miss of it, or any
// name or ID); any name is a length byte and that many bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/property_db.h"
#include "config/property_services.h"
#include "zelcfg/database.h"
#include "zelcfg/declared_value.h"
#include "zelcfg/text.h"

namespace {

constexpr size_t kMaxOperations = 64;
constexpr uint8_t kUntouched = 0xA5;

struct DeviceKeys {
  std::map<std::string, const zelcfg::Property *> Names;
  std::map<uint32_t, const zelcfg::Property *> Ids;
};

struct Model {
  zelcfg::Description Source;
  std::map<uint32_t, DeviceKeys> ById;
  std::map<std::string, DeviceKeys> ByName;
  std::vector<uint32_t> DeviceIds;
  std::vector<std::string> DeviceNames;
  std::vector<std::string> KeyNames;
  std::vector<uint32_t> KeyIds;
  // Structure-table index of each structure: structures are numbered in
  // the order in which struct properties first name them.
  std::map<std::string, uint32_t> StructureIndex;
};

[[noreturn]] void Fail(const std::string &What) {
  (void)fprintf(stderr, "lookup_fuzz: %s\n", What.c_str());
  std::abort();
}

const Model &TheModel() {
  static const Model *Built = [] {
    auto *Result = new Model;
    std::ifstream In(ZELSYS_TARGET_DESCRIPTION, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    if (!In) {
      Fail("cannot read " ZELSYS_TARGET_DESCRIPTION);
    }
    Result->Source = zelcfg::ParseDescription(Text.str());
    std::map<std::string, bool> SeenName;
    std::map<uint32_t, bool> SeenId;
    for (const zelcfg::Device &Device : Result->Source.Devices) {
      DeviceKeys &Keys = Device.IsNamed ? Result->ByName[Device.Name] : Result->ById[Device.Id];
      if (Device.IsNamed) {
        Result->DeviceNames.push_back(Device.Name);
      } else {
        Result->DeviceIds.push_back(Device.Id);
      }
      for (const zelcfg::Property &Each : Device.Properties) {
        if (Each.IsNamed) {
          Keys.Names.emplace(Each.Name, &Each);
          if (!SeenName[Each.Name]) {
            SeenName[Each.Name] = true;
            Result->KeyNames.push_back(Each.Name);
          }
        } else {
          Keys.Ids.emplace(Each.Id, &Each);
          if (!SeenId[Each.Id]) {
            SeenId[Each.Id] = true;
            Result->KeyIds.push_back(Each.Id);
          }
        }
        if (Each.Type == ENTRY_STRUCT && Result->StructureIndex.count(Each.Text) == 0) {
          const auto Next = static_cast<uint32_t>(Result->StructureIndex.size());
          Result->StructureIndex.emplace(Each.Text, Next);
        }
      }
    }
    if (Result->DeviceIds.empty() || Result->DeviceIds[0] != 0 || Result->KeyNames.empty()) {
      Fail("the description lacks the system list or its keys");
    }
    return Result;
  }();
  return *Built;
}

class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return Position >= Size; }
  uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
  uint32_t U32() {
    uint32_t Value = 0;
    for (int Shift = 0; Shift < 32; Shift += 8) {
      Value |= static_cast<uint32_t>(Byte()) << Shift;
    }
    return Value;
  }
  // Any bytes, at most the length byte's count; what follows a NUL inside
  // them is not part of the name.
  std::string Bytes() {
    const size_t Wanted = Byte();
    const size_t Taken = Wanted < Size - Position ? Wanted : Size - Position;
    std::string Text(reinterpret_cast<const char *>(Data + Position), Taken);
    Position += Taken;
    return Text;
  }

 private:
  const uint8_t *Data;
  size_t Size;
  size_t Position = 0;
};

// A NUL-terminated copy in a block of exactly its size, so that reading
// past the terminator shows.
class CString {
 public:
  explicit CString(const std::string &Text) : Block(static_cast<char *>(malloc(Text.size() + 1))) {
    memcpy(Block, Text.data(), Text.size());
    Block[Text.size()] = '\0';
  }
  ~CString() { free(Block); }
  CString(const CString &) = delete;
  CString &operator=(const CString &) = delete;
  const char *Get() const { return Block; }
  std::string Text() const { return Block; }

 private:
  char *Block;
};

std::string Hex(uint32_t Value) { return zelcfg::Hex(Value); }

// A known name or a near miss of it: exact, one character short, one
// longer, or with one letter in the other case.
std::string NearName(const std::string &Known, Input &In) {
  std::string Name = Known;
  switch (In.Byte() % 4) {
    case 0:
      break;
    case 1:
      Name.pop_back();
      break;
    case 2:
      Name.push_back(static_cast<char>(In.Byte()));
      break;
    default:
      Name[In.Byte() % Name.size()] ^= 0x20;
      break;
  }
  return Name;
}

void RunOne(const Model &M, Input &In) {
  const uint8_t Choice = In.Byte();

  // The handle.
  const DeviceKeys *Keys = nullptr;
  PropertyHandle Handle;
  memset(&Handle, kUntouched, sizeof Handle);
  std::string DeviceText;
  ZelSysResult Result;
  switch (Choice & 3) {
    case 0:
    case 1: {
      const uint32_t Id =
          (Choice & 3) == 0 ? M.DeviceIds[In.Byte() % M.DeviceIds.size()] : In.U32();
      DeviceText = Hex(Id);
      auto It = M.ById.find(Id);
      Keys = It != M.ById.end() ? &It->second : nullptr;
      Result = ZelSysGetPropertyHandle(Id, &Handle);
      if (Result != (Keys != nullptr ? RES_OK : RES_FAIL)) {
        Fail("handle for device " + DeviceText + ": result " + std::to_string(Result));
      }
      break;
    }
    case 2:
    default: {
      const bool Null = (Choice & 3) == 3 && (Choice & 0x80) != 0;
      const CString Name((Choice & 3) == 2
                             ? NearName(M.DeviceNames[In.Byte() % M.DeviceNames.size()], In)
                             : In.Bytes());
      DeviceText = Null ? "null" : "'" + Name.Text() + "'";
      auto It = M.ByName.find(Name.Text());
      Keys = !Null && It != M.ByName.end() ? &It->second : nullptr;
      Result = ZelSysGetPropertyHandleByName(Null ? nullptr : Name.Get(), &Handle);
      if (Result != (Keys != nullptr ? RES_OK : RES_NOT_FOUND)) {
        Fail("handle for device " + DeviceText + ": result " + std::to_string(Result));
      }
      break;
    }
  }
  if (Keys == nullptr && (Handle.Blob != nullptr || Handle.ListOffset != 0)) {
    Fail("a failed handle for device " + DeviceText + " was not cleared");
  }
  if (Keys != nullptr && Handle.Blob != gPropertyDatabase.Blob) {
    Fail("the handle for device " + DeviceText + " is not on the database");
  }

  // The key: a name (with an ID beside it, which is ignored) or an ID.
  const uint8_t KeyChoice = (Choice >> 2) & 3;
  const bool ByName = KeyChoice <= 1;
  std::string KeyName;
  uint32_t KeyId = 0;
  switch (KeyChoice) {
    case 0: {
      const uint32_t Low = In.Byte();
      KeyName = NearName(M.KeyNames[(Low | (In.Byte() << 8u)) % M.KeyNames.size()], In);
      KeyId = In.U32();
      break;
    }
    case 1:
      KeyName = In.Bytes();
      KeyId = In.U32();
      break;
    case 2: {
      // A known ID, or a near miss: the same with bit 31 set.
      const uint8_t Pick = In.Byte();
      KeyId = M.KeyIds.empty() ? In.U32() : M.KeyIds[(Pick & 0x7Fu) % M.KeyIds.size()];
      KeyId |= (Pick & 0x80u) != 0 ? 0x80000000u : 0;
      break;
    }
    default:
      KeyId = In.U32();
      break;
  }
  const CString Name(KeyName);
  const std::string KeyText = ByName ? "'" + Name.Text() + "'" : "#" + std::to_string(KeyId);
  const std::string Where = "key " + KeyText + " of device " + DeviceText;

  PropertyValue Value;
  memset(&Value, kUntouched, sizeof Value);
  Result = ZelSysGetPropertyValue(&Handle, ByName ? Name.Get() : nullptr, KeyId, &Value);
  if (Keys == nullptr) {
    bool Written = false;
    for (size_t Index = 0; Index < sizeof Value; ++Index) {
      Written |= reinterpret_cast<const uint8_t *>(&Value)[Index] != kUntouched;
    }
    if (Result != RES_BAD_PROP_HANDLE || Written) {
      Fail(Where + " through a cleared handle: result " + std::to_string(Result) +
           " or the value was written");
    }
    return;
  }

  // The device's own list first, then the system list.
  const zelcfg::Property *Declared = nullptr;
  for (const DeviceKeys *List : {Keys, &M.ById.at(0)}) {
    if (ByName) {
      auto It = List->Names.find(Name.Text());
      Declared = It != List->Names.end() ? It->second : nullptr;
    } else {
      auto It = List->Ids.find(KeyId);
      Declared = It != List->Ids.end() ? It->second : nullptr;
    }
    if (Declared != nullptr) {
      break;
    }
  }
  if (Declared == nullptr) {
    if (Result != RES_NOT_FOUND || Value.Type != PROP_LIST_END || Value.Length != 0 ||
        Value.Value.Raw != 0) {
      Fail(Where + ": not declared, but result " + std::to_string(Result) + ", type " +
           Hex(Value.Type));
    }
    return;
  }
  if (Result != RES_OK) {
    Fail(Where + ": declared, but result " + std::to_string(Result));
  }
  const uint8_t *Blob = gPropertyDatabase.Blob;
  uint32_t BlobSize;
  memcpy(&BlobSize, Blob + PROP_HDR_TOTAL_SIZE, sizeof BlobSize);
  const void *Structure = nullptr;
  if (Declared->Type == ENTRY_STRUCT) {
    Structure = gPropertyDatabase.StructureTable[M.StructureIndex.at(Declared->Text)];
  }
  if (const char *Problem =
          zelcfg::CompareWithDeclared(*Declared, Value, Blob, Blob + BlobSize, Structure)) {
    Fail(Where + ": " + Problem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*Argc*/, char *** /*Argv*/) {
  TheModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const Model &M = TheModel();
  Input In(Data, Size);
  for (size_t Count = 0; Count < kMaxOperations && !In.Empty(); ++Count) {
    RunOne(M, In);
  }
  return 0;
}
