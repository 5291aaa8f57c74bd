// Fuzzes the device-tree helpers of zelsys/devicetree.h with the databases
// zelcfg import writes: a device-tree blob is imported and compiled, its
// records laid out each in an allocation of its own size, and every helper
// is called on every device and every property of the result. Its oracle,
// under AddressSanitizer and UBSan: each call gives a result or an error,
// and what a result hands out (paths, cells) is read whole; no read leaves
// the database.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "zelcfg/import.h"
#include "zelcfg/records.h"
#include "zelsys/devicetree.h"

namespace {

const PropertyDatabase *gDatabase = nullptr;

ZelSysResult ZELSYS_API ByName(const char *Name, PropertyHandle *Handle) {
  return PropertyGetHandleByName(gDatabase, Name, Handle);
}

ZelSysResult ZELSYS_API Value(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                              PropertyValue *Out) {
  return PropertyGetValue(gDatabase, Handle, Name, Id, Out);
}

volatile size_t gTouched = 0;

// Reads what a result hands out, every byte of it.
void Touch(const ZelSysReference &Ref) {
  size_t Sum = strlen(Ref.Provider);
  for (uint32_t Index = 0; Index < Ref.Count; ++Index) {
    Sum += Ref.Cells[Index];
  }
  gTouched = gTouched + Sum;
}

// The helpers reading a device's own properties, on every property.
void EachProperty(const ZelSysFuncTable *Table, const PropertyHandle *Props, const char *Key) {
  ZelSysReference Ref = {};
  for (uint32_t Index = 0; Index < 64; ++Index) {
    if (ZelSysReadReference(Table, Props, Key, Index, &Ref) != RES_OK) {
      break;
    }
    Touch(Ref);
  }
  if (ZelSysReadReference(Table, Props, Key, 0xFFFFFFFFu, &Ref) == RES_OK) {
    Touch(Ref);
  }
  uint32_t Index = 0;
  (void)ZelSysFindString(Table, Props, Key, "default", &Index);
  (void)ZelSysFindString(Table, Props, Key, "", &Index);
  if (ZelSysReadNamedReference(Table, Props, Key, "apb_pclk", &Ref) == RES_OK) {
    Touch(Ref);
  }
}

void EachDevice(const ZelSysFuncTable *Table, const char *Path) {
  PropertyHandle Props = {};
  if (Table->GetPropertyHandleByName(Path, &Props) != RES_OK) {
    return;
  }
  ZelSysReference Ref = {};
  char Controller[ZELSYS_DT_PATH_MAX];
  for (uint32_t Index = 0; Index < 64; ++Index) {
    const ZelSysResult Result = ZelSysReadInterruptTo(Table, Path, Index, Controller, &Ref);
    if (Result == RES_OK) {
      Touch(Ref);
    }
    if (ZelSysReadInterrupt(Table, Path, Index, &Ref) == RES_OK) {
      Touch(Ref);
    }
    if (Result != RES_OK) {
      break;
    }
  }
  const char *Stored = nullptr;
  uint32_t Cells = 0;
  if (ZelSysInterruptParent(Table, Path, Controller, &Stored, &Cells) == RES_OK) {
    gTouched = gTouched + strlen(Controller) + (Stored != nullptr ? strlen(Stored) : 0);
  }
  for (const char *Name : {"tx", "rx", "irq"}) {
    if (ZelSysReadNamedInterrupt(Table, Path, Name, Controller, &Ref) == RES_OK) {
      Touch(Ref);
    }
  }
  ZelSysRegion Region = {};
  for (uint32_t Index = 0; Index < 64; ++Index) {
    const ZelSysResult Result = ZelSysReadBusRegion(Table, Path, Index, &Region);
    (void)ZelSysReadRegion(Table, Path, Index, &Region);
    if (Result != RES_OK) {
      break;
    }
  }
  (void)ZelSysReadBusRegion(Table, Path, 0xFFFFFFFFu, &Region);
  (void)ZelSysReadNamedRegion(Table, Path, "regs", &Region);
  uint64_t Bus = 0;
  for (const uint64_t Cpu : {uint64_t{0}, uint64_t{0x80000000u}, UINT64_MAX}) {
    (void)ZelSysDmaAddress(Table, Path, Cpu, &Bus);
  }
  for (uint32_t Pin = 1; Pin <= 4; ++Pin) {
    if (ZelSysPciInterrupt(Table, Path, 0, Pin - 1, 0, Pin, &Ref) == RES_OK) {
      Touch(Ref);
    }
  }
  const uint32_t Child[4] = {0, 0, 0, 1};
  for (uint32_t Count = 1; Count <= 4; ++Count) {
    if (ZelSysMapInterrupt(Table, Path, Child, Count, &Ref) == RES_OK) {
      Touch(Ref);
    }
  }
  for (const char *State : {"default", "sleep"}) {
    if (ZelSysReadPins(Table, &Props, State, 0, &Ref) == RES_OK) {
      Touch(Ref);
    }
  }
  const char *Key = nullptr;
  uint32_t Entries = 0;
  for (uint32_t Index = 0; Index < 256; ++Index) {
    if (ZelSysListReference(Table, &Props, Index, &Key, &Entries) != RES_OK) {
      break;
    }
    gTouched = gTouched + strlen(Key) + Entries;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Blob(reinterpret_cast<const char *>(Data), Size);
  zelcfg::ImportResult Imported;
  std::string Problem;
  if (!zelcfg::ImportDeviceTree(Blob, "fuzz.dtb", "", "", &Imported, &Problem) ||
      Imported.Compiled == nullptr) {
    return 0;
  }
  const zelcfg::CompiledDatabase &Db = *Imported.Compiled;
  // Each structure's records in an allocation of exactly their size, so
  // that a read past the last record is a read past the allocation.
  std::vector<std::unique_ptr<uint8_t[]>> Records;
  std::vector<const void *> Pointers;
  for (const zelcfg::Structure *Each : Db.Table) {
    const std::vector<uint8_t> Bytes = zelcfg::RecordBytes(*Each);
    Records.emplace_back(new uint8_t[Bytes.empty() ? 1 : Bytes.size()]);
    memcpy(Records.back().get(), Bytes.data(), Bytes.size());
    Pointers.push_back(Records.back().get());
  }
  Pointers.push_back(nullptr);
  PropertyDatabase Root = Db.Root;
  Root.StructureTable = Pointers.data();
  gDatabase = &Root;
  ZelSysFuncTable Table = {};
  Table.GetPropertyHandleByName = ByName;
  Table.GetPropertyValue = Value;
  for (const zelcfg::Device &Device : Db.Source.Devices) {
    if (!Device.HasName()) {
      continue;
    }
    EachDevice(&Table, Device.Name.c_str());
    PropertyHandle Props = {};
    if (Table.GetPropertyHandleByName(Device.Name.c_str(), &Props) != RES_OK) {
      continue;
    }
    for (const zelcfg::Property &Each : Device.Properties) {
      if (Each.IsNamed) {
        EachProperty(&Table, &Props, Each.Name.c_str());
      }
    }
  }
  gDatabase = nullptr;
  return 0;
}
