// Compile time of zelcfg against the size of the description: property
// lists of strings and word arrays in which every tenth value is written
// with an anchor and the next nine refer to it by alias. Release builds
// compile 100,000 values in well under 2 s.
#include <benchmark/benchmark.h>

#include <string>

#include "zelcfg/database.h"

namespace {

std::string Description(int64_t Values) {
  std::string Text = "devices:\n";
  int64_t Written = 0;
  for (int64_t Device = 0; Written < Values; ++Device) {
    Text += "  - id: " + std::to_string(Device) + "\n    properties:\n";
    for (int Index = 0; Index < 100 && Written < Values; ++Index, ++Written) {
      const std::string Key = "      - [P" + std::to_string(Index) + ", ";
      const std::string Anchor = "v" + std::to_string(Written / 10);
      const bool First = Written % 10 == 0;
      if (Written % 20 < 10) {
        Text +=
            Key + "string, " +
            (First ? "&" + Anchor + " \"value " + std::to_string(Written) + "\"" : "*" + Anchor) +
            "]\n";
      } else {
        Text += Key + "words, " +
                (First ? "&" + Anchor + " [" + std::to_string(Written) + ", 2]" : "*" + Anchor) +
                "]\n";
      }
    }
  }
  return Text;
}

void BM_CompileAliasedValues(benchmark::State &State) {
  const std::string Text = Description(State.range(0));
  for (auto _ : State) {
    zelcfg::Diagnostic Error;
    auto Db = zelcfg::Compile(Text, "bench.yaml", &Error);
    if (Db == nullptr) {
      State.SkipWithError(Error.Format().c_str());
      break;
    }
    benchmark::DoNotOptimize(Db->Blob.data());
  }
  State.SetComplexityN(State.range(0));
  State.counters["values"] = static_cast<double>(State.range(0));
}
BENCHMARK(BM_CompileAliasedValues)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
