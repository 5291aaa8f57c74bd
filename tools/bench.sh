#!/usr/bin/env bash
# The lookup benchmarks side by side, in one command: builds Release in
# build-bench/ (or $BUILD_DIR), prints ZelSys.efi's size and sections, runs
# zelsys_benchmarks once with JSON output and prints the ratio table.
#
#   tools/bench.sh               # 10 repetitions, medians
#   REPETITIONS=3 tools/bench.sh
#   tools/bench.sh --markdown    # the table as in docs/performance.md
#   tools/bench.sh --plot        # also draws docs/lookup_position.svg (lookup
#                                # cost against key position); installs
#                                # Debian's python3-matplotlib if missing
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
REPETITIONS="${REPETITIONS:-10}"
JOBS="${JOBS:-$(nproc)}"
PLOT="$ROOT/docs/lookup_position.svg"
# The plot runs under Debian's interpreter, for which python3-matplotlib
# installs (a python3 earlier in PATH may be another one).
PLOT_PYTHON="${PLOT_PYTHON:-/usr/bin/python3}"
[[ -x "$PLOT_PYTHON" ]] || PLOT_PYTHON=python3

# --plot is ours; every other argument goes to bench_ratios.py.
plot=0
args=()
for arg in "$@"; do
  if [[ "$arg" == "--plot" ]]; then plot=1; else args+=("$arg"); fi
done

# Before the long run: the plot needs matplotlib.
if ((plot)) && ! "$PLOT_PYTHON" -c "import matplotlib" 2>/dev/null; then
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "tools/bench.sh --plot needs matplotlib: run as root to have it installed, or" >&2
    echo "  sudo apt-get install python3-matplotlib" >&2
    exit 1
  fi
  echo "tools/bench.sh: --plot needs matplotlib; installing Debian's python3-matplotlib (apt-get)"
  apt-get install -y --no-install-recommends python3-matplotlib >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends python3-matplotlib >/dev/null; }
  "$PLOT_PYTHON" -c "import matplotlib" ||
    { echo "python3-matplotlib could not be installed for $PLOT_PYTHON" >&2; exit 1; }
fi

(cd "$ROOT" && cmake --preset bench -B "$BUILD" >/dev/null)
cmake --build "$BUILD" -j"$JOBS" --target zelsys_benchmarks zelsys_efi >/dev/null
python3 "$ROOT/tools/pe_check.py" "$BUILD/ZelSys.efi" --subsystem 11 --show
echo

OUT="$BUILD/benchmarks.json"
"$BUILD/zelsys_benchmarks" --benchmark_repetitions="$REPETITIONS" \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
  --benchmark_out="$OUT" --benchmark_out_format=json >"$BUILD/benchmarks.log" 2>&1
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; results in $OUT"
status=0
python3 "$ROOT/tools/bench_ratios.py" "$OUT" ${args[@]+"${args[@]}"} || status=$?
if ((plot)); then
  "$PLOT_PYTHON" "$ROOT/tools/bench_plot.py" "$OUT" "$PLOT"
fi
exit "$status"
