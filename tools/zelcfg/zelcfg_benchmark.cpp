// Compile time of zelcfg against the size of the description: property
// lists of strings and word arrays in which every tenth value is written
// with an anchor and the next nine refer to it by alias. Release builds
// compile 100,000 values in well under 2 s.
//
// Import of a real board's device tree beside dtc's decompile of the same
// blob: BM_ImportDeviceTree (import, which compiles what it writes, in
// this process), BM_ImportCommand (`zelcfg import BLOB -o /dev/null`, a
// process) and BM_DtcDecompile (`dtc -I dtb -O dts -o /dev/null BLOB`, a
// process). The blob is $ZELCFG_BENCH_DTB, by default
// nvidia/tegra210-p2371-2180.dtb (tools/zelcfg/fixtures/bench), the
// largest tree among the makers of the committed real boards
// (tools/zelcfg/README.md, "Real boards").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelcfg/database.h"
#include "zelcfg/import.h"

extern char **environ;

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

std::string BenchBlobPath() {
  const char *Path = getenv("ZELCFG_BENCH_DTB");
  return Path != nullptr && *Path != '\0' ? Path : ZELCFG_BENCH_DEFAULT_DTB;
}

bool ReadBlob(const std::string &Path, std::string *Blob) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  *Blob = Text.str();
  return In.good() || In.eof() ? !Blob->empty() : false;
}

// Runs a command to its end; false when it could not run or failed.
bool RunCommand(std::vector<std::string> Args) {
  std::vector<char *> Argv;
  for (std::string &Each : Args) {
    Argv.push_back(&Each[0]);
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Child = 0;
  const int Error = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  int Status = 0;
  return Error == 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) &&
         WEXITSTATUS(Status) == 0;
}

void BM_ImportDeviceTree(benchmark::State &State) {
  const std::string Path = BenchBlobPath();
  std::string Blob;
  if (!ReadBlob(Path, &Blob)) {
    State.SkipWithError(("cannot read " + Path).c_str());
    return;
  }
  for (auto _ : State) {
    zelcfg::ImportResult Result;
    std::string Problem;
    if (!zelcfg::ImportDeviceTree(Blob, Path, "", "", &Result, &Problem)) {
      State.SkipWithError(Problem.c_str());
      break;
    }
    benchmark::DoNotOptimize(Result.Description.data());
  }
  State.SetLabel(Path);
  State.counters["bytes"] = static_cast<double>(Blob.size());
}
BENCHMARK(BM_ImportDeviceTree)->Unit(benchmark::kMillisecond);

void BM_ImportCommand(benchmark::State &State) {
  const std::string Path = BenchBlobPath();
  for (auto _ : State) {
    if (!RunCommand({ZELCFG_BENCH_ZELCFG, "import", Path, "-o", "/dev/null"})) {
      State.SkipWithError(("zelcfg import " + Path + " failed").c_str());
      break;
    }
  }
  State.SetLabel(Path);
}
BENCHMARK(BM_ImportCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DtcDecompile(benchmark::State &State) {
  const std::string Path = BenchBlobPath();
  for (auto _ : State) {
    if (!RunCommand({ZELCFG_BENCH_DTC, "-I", "dtb", "-O", "dts", "-o", "/dev/null", Path})) {
      State.SkipWithError(("dtc -I dtb -O dts " + Path + " failed").c_str());
      break;
    }
  }
  State.SetLabel(Path);
}
BENCHMARK(BM_DtcDecompile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
