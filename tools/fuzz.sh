#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer tree (build-asan/, preset
# sanitizers: clang, AddressSanitizer, UBSan, the unit tests beside them) and
# runs each on its seed corpus.
#
#   tools/fuzz.sh short          a few seconds per fuzzer (the test command)
#   tools/fuzz.sh long [SECONDS] a long run per fuzzer (default 600 s each)
#   tools/fuzz.sh run NAME SECS  one fuzzer
#
# New inputs go to build-asan/corpus/NAME; the committed seeds are only read.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-asan"
MODE="${1:-short}"

(cd "$ROOT" && cmake --preset sanitizers >/dev/null)

mapfile -t sources < <(cd "$ROOT" && find . -path ./build\* -prune -o -name '*_fuzz.cpp' -print | sort)
names=()
for src in "${sources[@]}"; do
  names+=("$(basename "$src" .cpp)")
done
cmake --build "$BUILD" -j"$(nproc)" --target zelsys_fuzzers

run_one() {  # run_one NAME SECONDS
  local name="$1" secs="$2" src seeds work log rc
  src="$(cd "$ROOT" && find . -path ./build\* -prune -o -name "$name.cpp" -print | head -1)"
  seeds="$ROOT/$(dirname "$src")/${name}_corpus"
  work="$BUILD/corpus/$name"
  log="$BUILD/logs/$name.log"
  mkdir -p "$work" "$BUILD/artifacts" "$BUILD/logs"
  echo "--- $name: ${secs}s"
  set +e
  "$BUILD/$name" -max_total_time="$secs" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if ((rc != 0)); then
    # The fuzzer's own verdict, the sanitizer's report and the input that
    # shows it.
    grep -E "^$name: |ERROR|^SUMMARY|^ *#[0-9]+ 0x.* in |Test unit written to" "$log" | head -30 || true
    echo "full output: $log"
  fi
  return "$rc"
}

status=0
mkdir -p "$BUILD/logs"
case "$MODE" in
  short)
    # Each fuzzer runs on one core: as many at a time as there are cores,
    # each report shown whole once its run ends.
    parallel="$(nproc)"
    for name in "${names[@]}"; do
      while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
      rm -f "$BUILD/logs/$name.rc"
      (
        rc=0
        run_one "$name" "${FUZZ_SECONDS:-8}" >"$BUILD/logs/$name.summary" 2>&1 || rc=$?
        echo "$rc" >"$BUILD/logs/$name.rc"
      ) &
    done
    wait
    for name in "${names[@]}"; do
      cat "$BUILD/logs/$name.summary"
      [[ "$(cat "$BUILD/logs/$name.rc" 2>/dev/null)" == 0 ]] || status=1
    done
    ;;
  long)
    for name in "${names[@]}"; do run_one "$name" "${2:-600}" || status=1; done
    ;;
  run)
    run_one "$2" "$3" || status=1
    ;;
  *)
    echo "usage: $0 short | long [SECONDS] | run NAME SECONDS" >&2
    exit 2
    ;;
esac
if ((status)); then echo "fuzzing found a problem (see $BUILD/artifacts)"; fi
exit "$status"
