// Lookup costs side by side on the same data:
//   zelsys              ZelSysGetPropertyValue with the handle kept
//   zelsys_handle_each  the handle looked up again for every value
//   libfdt              fdt_getprop on the device tree that `zelcfg dts` and
//                       dtc make of the same description, node offset kept
//   libfdt_path_each    fdt_path_offset for every value, then fdt_getprop
//   scan                a plain strcmp scan over the same list's key names
//                       (integer compares for IDs): the lower bound of a
//                       linear search
// Both sides search the system list when the device's list lacks the key.
// Handle rows compare the two handle services with fdt_path_offset of the
// same node and with a scan over the device IDs or names.
// Position rows (position/NNN/..., NNN_system, NNN_absent) time zelsys,
// libfdt and scan for keys spread over the clock list, for every key of the
// system list and for an absent key: NNN is the number of keys a linear
// search compares up to the match (or the end), so the system list's keys
// come after the clock list's 113. tools/bench.sh --plot draws them.
// tools/bench.sh runs this and tools/bench_ratios.py prints the ratios.
#include <benchmark/benchmark.h>
#include <libfdt.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "config/property_db.h"
#include "config/property_services.h"
#include "target_config.h"

#ifndef ZELSYS_TARGET_DTB
#error "ZELSYS_TARGET_DTB names the device tree compiled from the target's description"
#endif

namespace {

constexpr uint32_t I2C_BUS0 = ZELSYS_DEVICE_I2C0;
constexpr uint32_t CLOCKS = ZELSYS_DEVICE_CLOCK_CONFIG;
constexpr uint32_t LAST_DEVICE = ZELSYS_DEVICE_SPI11;
const char LAST_NAMED_DEVICE[] = ZELSYS_DEVICE_CORE_HWENGINES_TSENS;
const char SYSTEM_NODE[] = "/device-0x00000000";

// The device tree, 8-byte aligned as libfdt wants it.
std::vector<uint64_t> gTree;
const void *Tree() { return gTree.data(); }

bool LoadTree(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)),
                                std::istreambuf_iterator<char>());
  gTree.assign((Bytes.size() + 7) / 8, 0);
  if (!Bytes.empty()) {
    memcpy(gTree.data(), Bytes.data(), Bytes.size());
  }
  if (Bytes.empty() || fdt_check_header(Tree()) != 0) {
    std::cerr << "zelsys_benchmarks: " << Path << " is not a device tree blob\n";
    return false;
  }
  return true;
}

std::string NodePath(uint32_t DeviceId, const char *DeviceName) {
  if (DeviceName != nullptr) {
    return DeviceName;
  }
  char Text[32];
  (void)snprintf(Text, sizeof Text, "/device-0x%08X", DeviceId);
  return Text;
}

// Key names (or IDs) of one property list, read from the compiled-in
// database: the names point into its name section.
struct ListKeys {
  std::vector<const char *> Names;
  std::vector<uint32_t> Ids;
};

ListKeys KeysOf(const PropertyHandle &Handle) {
  ListKeys Keys;
  const uint8_t *Entry = Handle.Blob + Handle.ListOffset;
  PropertyEntry Current;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    if ((Current.NameWord & PROP_NAME_IS_OFFSET) != 0) {
      Keys.Names.push_back(PropertyNameAt(Handle.Blob, Current.NameWord & PROP_NAME_MASK));
    } else {
      Keys.Ids.push_back(Current.NameWord);
    }
    Entry += Current.Size;
  }
  return Keys;
}

__attribute__((noinline)) int ScanNames(const std::vector<const char *> &Names, const char *Key) {
  for (size_t Index = 0; Index < Names.size(); ++Index) {
    if (strcmp(Names[Index], Key) == 0) {
      return static_cast<int>(Index);
    }
  }
  return -1;
}

__attribute__((noinline)) int ScanIds(const std::vector<uint32_t> &Ids, uint32_t Id) {
  for (size_t Index = 0; Index < Ids.size(); ++Index) {
    if (Ids[Index] == Id) {
      return static_cast<int>(Index);
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Value lookups
// ---------------------------------------------------------------------------

struct ValueCase {
  const char *Label;
  uint32_t DeviceId;       // used when DeviceName is null
  const char *DeviceName;  // a name-addressed device, or null
  const char *Key;         // property name, or null for ID mode
  uint32_t Id;             // ID mode
  int Position;            // 1-based position in the device's own list; 0: not there
  bool InSystemList;       // found in the system list when not in the device's own
};

const ValueCase VALUE_CASES[] = {
    {"first_key", I2C_BUS0, nullptr, "CHIP_BUS_INDEX", 0, 1, false},
    {"clock_key_1", CLOCKS, nullptr, "ClockSources", 0, 1, false},
    {"clock_key_57", CLOCKS, nullptr, "usb30_phy_aux_clk", 0, 57, false},
    {"clock_key_113", CLOCKS, nullptr, "ClockInitFlags", 0, 113, false},
    {"system_list_only", CLOCKS, nullptr, "TargetCfg", 0, 0, true},
    {"absent", CLOCKS, nullptr, "NoSuchProperty", 0, 0, false},
    {"id_last_of_pmic_common", 0, ZELSYS_DEVICE_PMIC_COMMON, nullptr, 58, 38, false},
};

ZelSysResult HandleFor(const ValueCase &Case, PropertyHandle *Handle) {
  return Case.DeviceName != nullptr ? ZelSysGetPropertyHandleByName(Case.DeviceName, Handle)
                                    : ZelSysGetPropertyHandle(Case.DeviceId, Handle);
}

std::string FdtProperty(const ValueCase &Case) {
  return Case.Key != nullptr ? Case.Key : "#" + std::to_string(Case.Id);
}

// What every implementation must find: the driver's own answer, checked
// against libfdt and the scan before any timing.
bool CheckCase(const ValueCase &Case, std::string *Problem) {
  PropertyHandle Handle = {};
  PropertyHandle System = {};
  if (HandleFor(Case, &Handle) != RES_OK || ZelSysGetPropertyHandle(0, &System) != RES_OK) {
    *Problem = "no handle";
    return false;
  }
  PropertyValue Value = {};
  const ZelSysResult Result = ZelSysGetPropertyValue(&Handle, Case.Key, Case.Id, &Value);
  const bool Present = Case.Position != 0 || Case.InSystemList;
  if ((Result == RES_OK) != Present) {
    *Problem = "unexpected lookup result " + std::to_string(Result);
    return false;
  }
  const int Node = fdt_path_offset(Tree(), NodePath(Case.DeviceId, Case.DeviceName).c_str());
  const int SystemNode = fdt_path_offset(Tree(), SYSTEM_NODE);
  int Length = 0;
  const void *Own = fdt_getprop(Tree(), Node, FdtProperty(Case).c_str(), &Length);
  const void *Fallback = fdt_getprop(Tree(), SystemNode, FdtProperty(Case).c_str(), &Length);
  if ((Own != nullptr) != (Case.Position != 0) ||
      (Own == nullptr && (Fallback != nullptr) != Present)) {
    *Problem = "the device tree disagrees";
    return false;
  }
  const ListKeys Keys = KeysOf(Handle);
  const int Index =
      Case.Key != nullptr ? ScanNames(Keys.Names, Case.Key) : ScanIds(Keys.Ids, Case.Id);
  if (Index + 1 != Case.Position) {
    *Problem = "the key is not at the expected position";
    return false;
  }
  return true;
}

void ZelSysKept(benchmark::State &State, const ValueCase &Case) {
  PropertyHandle Handle = {};
  HandleFor(Case, &Handle);
  for (auto _ : State) {
    PropertyValue Value;
    benchmark::DoNotOptimize(ZelSysGetPropertyValue(&Handle, Case.Key, Case.Id, &Value));
    benchmark::DoNotOptimize(Value);
  }
}

void ZelSysHandleEach(benchmark::State &State, const ValueCase &Case) {
  for (auto _ : State) {
    PropertyHandle Handle;
    PropertyValue Value;
    HandleFor(Case, &Handle);
    benchmark::DoNotOptimize(ZelSysGetPropertyValue(&Handle, Case.Key, Case.Id, &Value));
    benchmark::DoNotOptimize(Value);
  }
}

void FdtKept(benchmark::State &State, const ValueCase &Case) {
  const int Node = fdt_path_offset(Tree(), NodePath(Case.DeviceId, Case.DeviceName).c_str());
  const int SystemNode = fdt_path_offset(Tree(), SYSTEM_NODE);
  const std::string Property = FdtProperty(Case);
  const char *Name = Property.c_str();
  for (auto _ : State) {
    int Length = 0;
    const void *Value = fdt_getprop(Tree(), Node, Name, &Length);
    if (Value == nullptr) {
      Value = fdt_getprop(Tree(), SystemNode, Name, &Length);
    }
    benchmark::DoNotOptimize(Value);
    benchmark::DoNotOptimize(Length);
  }
}

void FdtPathEach(benchmark::State &State, const ValueCase &Case) {
  const std::string Path = NodePath(Case.DeviceId, Case.DeviceName);
  const std::string Property = FdtProperty(Case);
  const char *Name = Property.c_str();
  for (auto _ : State) {
    int Length = 0;
    const void *Value = fdt_getprop(Tree(), fdt_path_offset(Tree(), Path.c_str()), Name, &Length);
    if (Value == nullptr) {
      Value = fdt_getprop(Tree(), fdt_path_offset(Tree(), SYSTEM_NODE), Name, &Length);
    }
    benchmark::DoNotOptimize(Value);
    benchmark::DoNotOptimize(Length);
  }
}

void Scan(benchmark::State &State, const ValueCase &Case) {
  PropertyHandle Handle = {};
  PropertyHandle System = {};
  HandleFor(Case, &Handle);
  ZelSysGetPropertyHandle(0, &System);
  const ListKeys Own = KeysOf(Handle);
  const ListKeys SystemKeys = KeysOf(System);
  for (auto _ : State) {
    int Index;
    if (Case.Key != nullptr) {
      Index = ScanNames(Own.Names, Case.Key);
      if (Index < 0) {
        Index = ScanNames(SystemKeys.Names, Case.Key);
      }
    } else {
      Index = ScanIds(Own.Ids, Case.Id);
      if (Index < 0) {
        Index = ScanIds(SystemKeys.Ids, Case.Id);
      }
    }
    benchmark::DoNotOptimize(Index);
  }
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

void HandleByIdZelSys(benchmark::State &State) {
  for (auto _ : State) {
    PropertyHandle Handle;
    benchmark::DoNotOptimize(ZelSysGetPropertyHandle(LAST_DEVICE, &Handle));
    benchmark::DoNotOptimize(Handle);
  }
}

void HandleByIdFdt(benchmark::State &State) {
  const std::string Path = NodePath(LAST_DEVICE, nullptr);
  for (auto _ : State) {
    benchmark::DoNotOptimize(fdt_path_offset(Tree(), Path.c_str()));
  }
}

void HandleByIdScan(benchmark::State &State) {
  std::vector<uint32_t> Ids;
  const uint8_t *Blob = gPropertyDatabase.Blob;
  const uint32_t Count = PropertyReadWord(Blob + PROP_HDR_DEVICE_COUNT);
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Ids.push_back(PropertyReadWord(Blob + PROP_HDR_DEVICE_TABLE + Index * PROP_DEVICE_RECORD_SIZE));
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(ScanIds(Ids, LAST_DEVICE));
  }
}

void HandleByNameZelSys(benchmark::State &State) {
  for (auto _ : State) {
    PropertyHandle Handle;
    benchmark::DoNotOptimize(ZelSysGetPropertyHandleByName(LAST_NAMED_DEVICE, &Handle));
    benchmark::DoNotOptimize(Handle);
  }
}

void HandleByNameFdt(benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(fdt_path_offset(Tree(), LAST_NAMED_DEVICE));
  }
}

void HandleByNameScan(benchmark::State &State) {
  std::vector<const char *> Names;
  for (uint32_t Index = 0; Index < gPropertyDatabase.Count; ++Index) {
    Names.push_back(gPropertyDatabase.Entries[Index].Name);
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(ScanNames(Names, LAST_NAMED_DEVICE));
  }
}

// ---------------------------------------------------------------------------
// Cost against key position
// ---------------------------------------------------------------------------

constexpr int POSITION_STEP = 8;  // every eighth key of the clock list, and its last

// Labels and cases of the position rows; a deque keeps both in place, since
// the registered benchmarks refer to them.
std::deque<std::string> gPositionLabels;
std::deque<ValueCase> gPositionCases;

void AddPositionCase(int Compared, const char *Key, int Position, bool InSystemList,
                     const char *Suffix) {
  char Label[32];
  (void)snprintf(Label, sizeof Label, "%03d%s", Compared, Suffix);
  gPositionLabels.emplace_back(Label);
  gPositionCases.push_back(
      {gPositionLabels.back().c_str(), CLOCKS, nullptr, Key, 0, Position, InSystemList});
}

void MakePositionCases() {
  PropertyHandle Clocks = {};
  PropertyHandle System = {};
  ZelSysGetPropertyHandle(CLOCKS, &Clocks);
  ZelSysGetPropertyHandle(0, &System);
  const ListKeys Own = KeysOf(Clocks);
  const ListKeys SystemKeys = KeysOf(System);
  const int Count = static_cast<int>(Own.Names.size());
  for (int Position = 1; Position <= Count; ++Position) {
    if ((Position - 1) % POSITION_STEP == 0 || Position == Count) {
      AddPositionCase(Position, Own.Names[Position - 1], Position, false, "");
    }
  }
  const int SystemCount = static_cast<int>(SystemKeys.Names.size());
  for (int Index = 0; Index < SystemCount; ++Index) {
    AddPositionCase(Count + Index + 1, SystemKeys.Names[Index], 0, true, "_system");
  }
  // Both lists walked to their ends.
  AddPositionCase(Count + SystemCount + 1, "NoSuchProperty", 0, false, "_absent");
}

void Register() {
  using Runner = void (*)(benchmark::State &, const ValueCase &);
  const struct {
    const char *Name;
    Runner Run;
  } VALUE_ROWS[] = {{"zelsys", ZelSysKept},
                    {"zelsys_handle_each", ZelSysHandleEach},
                    {"libfdt", FdtKept},
                    {"libfdt_path_each", FdtPathEach},
                    {"scan", Scan}};
  // One benchmark per case and row, named GROUP/case/row; a case whose
  // answers disagree between the implementations is skipped with why.
  const auto AddRows = [&VALUE_ROWS](const char *Group, const ValueCase &Case, bool KeptOnly) {
    std::string Problem;
    const bool Valid = CheckCase(Case, &Problem);
    for (const auto &Row : VALUE_ROWS) {
      if (KeptOnly && Row.Run != ZelSysKept && Row.Run != FdtKept && Row.Run != Scan) {
        continue;
      }
      const std::string Name = std::string(Group) + "/" + Case.Label + "/" + Row.Name;
      const Runner Run = Row.Run;
      benchmark::RegisterBenchmark(Name.c_str(),
                                   [&Case, Run, Valid, Problem](benchmark::State &State) {
                                     if (!Valid) {
                                       State.SkipWithError(Problem.c_str());
                                       return;
                                     }
                                     Run(State, Case);
                                   });
    }
  };
  for (const ValueCase &Case : VALUE_CASES) {
    AddRows("value", Case, false);
  }
  MakePositionCases();
  for (const ValueCase &Case : gPositionCases) {
    AddRows("position", Case, true);
  }
  benchmark::RegisterBenchmark("handle/by_id_last_device/zelsys", HandleByIdZelSys);
  benchmark::RegisterBenchmark("handle/by_id_last_device/libfdt", HandleByIdFdt);
  benchmark::RegisterBenchmark("handle/by_id_last_device/scan", HandleByIdScan);
  benchmark::RegisterBenchmark("handle/by_name_last_device/zelsys", HandleByNameZelSys);
  benchmark::RegisterBenchmark("handle/by_name_last_device/libfdt", HandleByNameFdt);
  benchmark::RegisterBenchmark("handle/by_name_last_device/scan", HandleByNameScan);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv) || !LoadTree(ZELSYS_TARGET_DTB)) {
    return 1;
  }
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
