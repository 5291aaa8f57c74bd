#!/usr/bin/env bash
# The lookup benchmarks side by side, in one command: builds Release in
# build-bench/ (or $BUILD_DIR), prints ZelSys.efi's size and sections, runs
# zelsys_benchmarks once with JSON output and prints the ratio table.
#
#   tools/bench.sh               # 10 repetitions, medians
#   REPETITIONS=3 tools/bench.sh
#   tools/bench.sh --markdown    # the table as in docs/performance.md
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
REPETITIONS="${REPETITIONS:-10}"
JOBS="${JOBS:-$(nproc)}"

(cd "$ROOT" && cmake --preset bench -B "$BUILD" >/dev/null)
cmake --build "$BUILD" -j"$JOBS" --target zelsys_benchmarks zelsys_efi >/dev/null
python3 "$ROOT/tools/pe_check.py" "$BUILD/ZelSys.efi" --subsystem 11 --show
echo

OUT="$BUILD/benchmarks.json"
"$BUILD/zelsys_benchmarks" --benchmark_repetitions="$REPETITIONS" \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
  --benchmark_out="$OUT" --benchmark_out_format=json >"$BUILD/benchmarks.log" 2>&1
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; results in $OUT"
python3 "$ROOT/tools/bench_ratios.py" "$OUT" "$@"
