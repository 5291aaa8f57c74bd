#!/usr/bin/env bash
# zelcfg beside dtc on one real board's tree, side by side in one run:
# instructions (valgrind --tool=callgrind, whole processes) and wall time
# (median of REPETITIONS runs) of
#
#   dtc compile     dtc -I dts -O dtb     the tree's dts into a blob
#   zelcfg compile  zelcfg compile        the imported description into the
#                                         database's C++ and its blob
#   dtc decompile   dtc -I dtb -O dts     the blob into dts
#   zelcfg import   zelcfg import         the blob into a description
#
# and prints the ratios against the goals: zelcfg compile at most 1x dtc
# compile; import + compile (a bring-up's two commands) at most 2x dtc's
# decompile + compile.
#
#   tools/zelcfg_bench.sh               # Release build in build-bench/
#   ZELCFG_BENCH_DTB=x.dtb tools/zelcfg_bench.sh
#   REPETITIONS=5 tools/zelcfg_bench.sh
#   tools/zelcfg_bench.sh --strict      # exit 1 when a goal is missed
#
# The tree is $ZELCFG_BENCH_DTB, else the one zelcfg_benchmarks uses: the
# largest tree among the makers of the committed real boards
# (tools/zelcfg/fixtures/bench/nvidia-tegra210-p2371-2180.dtb).
# Needs valgrind and dtc.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
REPETITIONS="${REPETITIONS:-20}"
JOBS="${JOBS:-$(nproc)}"
STRICT=0
for arg in "$@"; do
  case "$arg" in
    --strict) STRICT=1 ;;
    *) echo "usage: tools/zelcfg_bench.sh [--strict]" >&2; exit 2 ;;
  esac
done
for tool in valgrind dtc; do
  command -v "$tool" >/dev/null ||
    { echo "tools/zelcfg_bench.sh needs $tool (Debian: valgrind, device-tree-compiler)" >&2; exit 2; }
done

DTB="${ZELCFG_BENCH_DTB:-$ROOT/tools/zelcfg/fixtures/bench/nvidia-tegra210-p2371-2180.dtb}"
(cd "$ROOT" && cmake --preset bench -B "$BUILD" >/dev/null)
cmake --build "$BUILD" -j"$JOBS" --target zelcfg >/dev/null
ZELCFG="$BUILD/zelcfg"

WORK="$BUILD/zelcfg_bench"
rm -rf "$WORK"
mkdir -p "$WORK"
cp "$DTB" "$WORK/tree.dtb"
dtc -q -I dtb -O dts -o "$WORK/tree.dts" "$WORK/tree.dtb"
"$ZELCFG" import "$WORK/tree.dtb" -o "$WORK/tree.yaml"

exec python3 - "$WORK" "$ZELCFG" "$DTB" "$REPETITIONS" "$STRICT" <<'EOF'
import os, re, statistics, subprocess, sys, time

work, zelcfg, dtb, repetitions, strict = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
os.chdir(work)
runs = {
    "dtc compile": ["dtc", "-I", "dts", "-O", "dtb", "-o", "out.dtb", "tree.dts"],
    "zelcfg compile": [zelcfg, "compile", "tree.yaml", "-o", "out.cpp", "--blob", "out.bin"],
    "dtc decompile": ["dtc", "-I", "dtb", "-O", "dts", "-o", "out.dts", "tree.dtb"],
    "zelcfg import": [zelcfg, "import", "tree.dtb", "-o", "out.yaml"],
}

def instructions(name, command):
    out = f"callgrind.{name.replace(' ', '_')}.out"
    result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed under callgrind:\n{result.stderr}")
    refs = re.search(r"I\s+refs:\s+([\d,]+)", result.stderr)
    return int(refs.group(1).replace(",", ""))

def timed(command):
    """Wall time and processor time (user + system) of one run."""
    start = time.perf_counter()
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as child:
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

counts = {name: instructions(name, command) for name, command in runs.items()}
# Interleaved, so that a change in the machine's load falls on every run.
walls = {name: [] for name in runs}
cpus = {name: [] for name in runs}
for _ in range(repetitions):
    for name, command in runs.items():
        wall, cpu = timed(command)
        walls[name].append(wall)
        cpus[name].append(cpu)
seconds = {name: statistics.median(values) for name, values in walls.items()}
cpu_seconds = {name: statistics.median(values) for name, values in cpus.items()}

size = os.path.getsize("tree.dtb")
print(f"tree: {dtb} ({size:,} bytes; dts {os.path.getsize('tree.dts'):,} bytes, "
      f"description {os.path.getsize('tree.yaml'):,} bytes)")
print(f"{os.uname().machine}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; "
      f"wall time the median of {repetitions} runs; callgrind files in {work}")
print()
print(f"| {'run':<16} | {'instructions':>14} | {'wall ms':>8} | {'cpu ms':>7} |")
print(f"|{'-' * 18}|{'-' * 15}:|{'-' * 9}:|{'-' * 8}:|")
for name in runs:
    print(f"| {name:<16} | {counts[name]:>14,} | {seconds[name] * 1000:>8.2f} |"
          f" {cpu_seconds[name] * 1000:>7.2f} |")
print()

def ratio(measure, top, bottom):
    return sum(measure[n] for n in top) / sum(measure[n] for n in bottom)

goals = [
    ("zelcfg compile / dtc compile", ["zelcfg compile"], ["dtc compile"], 1.0),
    ("import + compile / dtc decompile + compile", ["zelcfg import", "zelcfg compile"],
     ["dtc decompile", "dtc compile"], 2.0),
]
missed = False
print(f"| {'ratio':<44} | {'instructions':>12} | {'wall':>6} | {'cpu':>6} | {'goal':>5} | met |")
print(f"|{'-' * 46}|{'-' * 13}:|{'-' * 7}:|{'-' * 7}:|{'-' * 6}:|-----|")
for label, top, bottom, goal in goals:
    by_count = ratio(counts, top, bottom)
    by_wall = ratio(seconds, top, bottom)
    by_cpu = ratio(cpu_seconds, top, bottom)
    met = by_count <= goal and by_wall <= goal
    missed = missed or not met
    print(f"| {label:<44} | {by_count:>12.2f} | {by_wall:>6.2f} | {by_cpu:>6.2f} | {goal:>5.1f} |"
          f" {'yes' if met else 'NO':<3} |")
sys.exit(1 if strict and missed else 0)
EOF
