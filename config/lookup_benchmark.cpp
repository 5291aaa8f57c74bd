// Lookup costs over the compiled-in database: the walks are linear, so the
// cases are the first and last keys of lists, the fallback to the system
// list and a miss that walks both lists.
#include <benchmark/benchmark.h>

#include "config/property_services.h"

namespace {

constexpr uint32_t I2C_BUS0 = 0x02000021;
constexpr uint32_t CLOCKS = 0x02000145;
constexpr uint32_t LAST_DEVICE = 0x02000130;

PropertyHandle HandleById(uint32_t DeviceId) {
  PropertyHandle Handle = {};
  ZelSysGetPropertyHandle(DeviceId, &Handle);
  return Handle;
}

PropertyHandle HandleByName(const char *Name) {
  PropertyHandle Handle = {};
  ZelSysGetPropertyHandleByName(Name, &Handle);
  return Handle;
}

void LookUpByName(benchmark::State &State, uint32_t DeviceId, const char *Key,
                  ZelSysResult Expected) {
  const PropertyHandle Handle = HandleById(DeviceId);
  for (auto _ : State) {
    PropertyValue Value;
    const ZelSysResult Result = ZelSysGetPropertyValue(&Handle, Key, 0, &Value);
    if (Result != Expected) {
      State.SkipWithError("unexpected lookup result");
      break;
    }
    benchmark::DoNotOptimize(Value);
  }
}

void BM_ValueFirstKey(benchmark::State &State) {
  LookUpByName(State, I2C_BUS0, "CHIP_BUS_INDEX", RES_OK);
}
BENCHMARK(BM_ValueFirstKey);

void BM_ValueLastKeyOfClockList(benchmark::State &State) {
  LookUpByName(State, CLOCKS, "ClockInitFlags", RES_OK);
}
BENCHMARK(BM_ValueLastKeyOfClockList);

void BM_ValueFromSystemList(benchmark::State &State) {
  LookUpByName(State, CLOCKS, "TargetCfg", RES_OK);
}
BENCHMARK(BM_ValueFromSystemList);

void BM_ValueAbsent(benchmark::State &State) {
  LookUpByName(State, CLOCKS, "NoSuchProperty", RES_NOT_FOUND);
}
BENCHMARK(BM_ValueAbsent);

void BM_ValueByIdLastOfPmicCommon(benchmark::State &State) {
  const PropertyHandle Handle = HandleByName("/pmic/common");
  for (auto _ : State) {
    PropertyValue Value;
    if (ZelSysGetPropertyValue(&Handle, nullptr, 58, &Value) != RES_OK) {
      State.SkipWithError("unexpected lookup result");
      break;
    }
    benchmark::DoNotOptimize(Value);
  }
}
BENCHMARK(BM_ValueByIdLastOfPmicCommon);

void BM_HandleByIdLastDevice(benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(HandleById(LAST_DEVICE));
  }
}
BENCHMARK(BM_HandleByIdLastDevice);

void BM_HandleByNameLastDevice(benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(HandleByName("/core/hwengines/tsens"));
  }
}
BENCHMARK(BM_HandleByNameLastDevice);

}  // namespace
