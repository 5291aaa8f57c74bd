#!/usr/bin/env bash
# ZelSys: the two commands.
#
#   ./build.sh demo   build ZelSys.efi and boot it in QEMU with the C client
#   ./build.sh test   build everything and run every test
#   ./build.sh quick  the inner loop: host build, host tests and one boot
#
# Both install the Debian packages they need when they are missing (as root).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"

# command-or-file:package pairs
REQUIRED=(
  cmake:cmake
  ninja:ninja-build
  g++:g++
  clang:clang
  lld-link:lld
  python3:python3
  /usr/include/gtest/gtest.h:libgtest-dev
  /usr/include/gmock/gmock.h:libgmock-dev
  /usr/include/benchmark/benchmark.h:libbenchmark-dev
  /usr/include/yaml.h:libyaml-dev
  /usr/include/libfdt.h:libfdt-dev
  dtc:device-tree-compiler
  fdtget:device-tree-compiler
  qemu-system-aarch64:qemu-system-arm
  /usr/share/AAVMF/AAVMF_CODE.fd:qemu-efi-aarch64
  mformat:mtools
  mcopy:mtools
)
TEST_ONLY=(
  clang-tidy:clang-tidy
  cppcheck:cppcheck
  clang-format:clang-format
  llvm-objdump:llvm
  gdb-multiarch:gdb-multiarch
  /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev
)

ensure_packages() {
  local missing=() item what pkg
  for item in "$@"; do
    what="${item%%:*}"
    pkg="${item##*:}"
    if [[ "$what" == /* ]]; then
      [[ -e "$what" ]] && continue
    else
      command -v "$what" >/dev/null 2>&1 && continue
    fi
    [[ " ${missing[*]} " == *" $pkg "* ]] || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "==> Installing missing Debian packages: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
      echo "error: these packages are missing and installing them needs root: ${missing[*]}" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The build configurations are named once, in CMakePresets.json.
configure() {  # configure <preset> [cmake args...]
  cmake --preset "$@" >/dev/null
}

# Sums the results of several ctest runs for the closing line; stages that
# run in the background add theirs through the same file.
COUNTS_FILE="$(mktemp)"
LOG_DIR="$(mktemp -d)"
trap 'rm -rf "$COUNTS_FILE" "$LOG_DIR"' EXIT
run_ctest() {  # run_ctest <dir> [ctest args...]
  local dir="$1" log rc
  shift
  log="$(mktemp)"
  set +e
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local line total failed
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)"
  if [[ -n "$line" ]]; then
    total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
    failed="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")"
    echo "$((total - failed)) $failed" >>"$COUNTS_FILE"
  elif ((rc != 0)); then
    echo "0 1" >>"$COUNTS_FILE"
  fi
  rm -f "$log"
  return "$rc"
}

run_ctest_sanitized() {  # run_ctest_sanitized <dir> [ctest args...]: any finding fails its test
  local rc=0
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "$@" || rc=$?
  unset ASAN_OPTIONS UBSAN_OPTIONS
  return "$rc"
}

# Under the sanitizers: the unit tests (label "unit"), and zelcfg's own
# command-line checks, whose code (arguments, files written and replaced)
# no unit test reaches. The other script checks and the boots run the same
# code as in the host tree: a second run there adds nothing.
sanitizer_tests() {
  local rc=0
  run_ctest_sanitized build-asan -L '^unit$' || rc=1
  run_ctest_sanitized build-asan -R '^(zelcfg_command_line|zelcfg_failed_compile_leaves_no_output)$' ||
    rc=1
  return "$rc"
}

run_ctest_tsan() {  # run_ctest_tsan <dir>: any data race fails the run
  local rc=0
  export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
  run_ctest "$1" -R '^context_area_race$' || rc=$?
  unset TSAN_OPTIONS
  return "$rc"
}

# Stages print a header, their output and their time; the closing summary
# lists each with its time, on the clock and on the processors (the second
# says what a stage costs when other work shares the machine). Stages started together (run_together) run at
# the same time, their output shown whole, one after the other, as each
# ends: a stage that waits on QEMU or runs on one core leaves the other
# core to a build.
STAGE_FAILURES=()
SUMMARY=()
TEST_START="$EPOCHREALTIME"
elapsed() {  # elapsed <start> [end]: seconds with one decimal
  awk -v a="$1" -v b="${2:-$EPOCHREALTIME}" 'BEGIN { printf "%.1f", b - a }'
}
cpu_now() {  # CPU_NOW: the processor time (user + system) of this shell's finished children
  # times runs in this shell: a command substitution's subshell has no children.
  local file
  file="$(mktemp -p "$LOG_DIR")"
  times >"$file"
  CPU_NOW="$(awk 'NR == 2 {
    n = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] }
    printf "%.1f", n }' "$file")"
  rm -f "$file"
}
record() {  # record <name> <start> <end> <rc> <cpu seconds>
  local verdict=ok
  if (($4 != 0)); then
    verdict=FAILED
    STAGE_FAILURES+=("$1")
    echo "==> FAILED: $1"
  fi
  SUMMARY+=("$(printf '%7ss %7ss  %-6s  %s' "$(elapsed "$2" "$3")" "$5" "$verdict" "$1")")
}
stage() {  # stage <name> <command...>
  local name="$1" start cpu rc=0
  shift
  echo
  echo "==> $name"
  start="$EPOCHREALTIME"
  cpu_now
  cpu="$CPU_NOW"
  "$@" || rc=$?
  cpu_now
  record "$name" "$start" "$EPOCHREALTIME" "$rc" "$(awk -v a="$cpu" -v b="$CPU_NOW" 'BEGIN { printf "%.1f", b - a }')"
}
# run_together "<name>|<command>" ...: the commands run through bash -c,
# where this script's functions are known.
run_together() {
  local i=0 stage_line names=()
  for stage_line in "$@"; do
    names+=("${stage_line%%|*}")
    (
      start="$EPOCHREALTIME"
      rc=0
      bash -c "${stage_line#*|}" >"$LOG_DIR/$i.log" 2>&1 || rc=$?
      cpu_now
      echo "$start $EPOCHREALTIME $rc $CPU_NOW" >"$LOG_DIR/$i.time"
    ) &
    i=$((i + 1))
  done
  local done_count=0 shown=() t waited
  while ((done_count < ${#names[@]})); do
    waited=0
    wait -n || waited=$?
    for i in "${!names[@]}"; do
      # A command that left no time behind (killed) fails.
      if ((waited == 127)) && [[ -z "${shown[$i]:-}" && ! -f "$LOG_DIR/$i.time" ]]; then
        echo "$EPOCHREALTIME $EPOCHREALTIME 1 0" >"$LOG_DIR/$i.time"
      fi
      [[ -n "${shown[$i]:-}" || ! -f "$LOG_DIR/$i.time" ]] && continue
      shown[$i]=1
      done_count=$((done_count + 1))
      echo
      echo "==> ${names[$i]}"
      cat "$LOG_DIR/$i.log"
      read -r -a t <"$LOG_DIR/$i.time"
      record "${names[$i]}" "${t[0]}" "${t[1]}" "${t[2]}" "${t[3]}"
      rm -f "$LOG_DIR/$i.log" "$LOG_DIR/$i.time"
    done
  done
}
# Stages that fill the cores' idle moments: started in the background at a
# lower priority (nice), so the stages in front keep the cores whenever
# they want them, and joined where their result is needed (or before the
# summary). Their wall time overlaps the others'; their processor time is
# their own.
declare -A BACKGROUND_NAME BACKGROUND_PID
start_background() {  # start_background <slot> <niceness> "<name>|<command>"
  local slot="$1" niceness="$2"
  BACKGROUND_NAME[$slot]="${3%%|*}"
  (
    start="$EPOCHREALTIME"
    rc=0
    nice -n "$niceness" bash -c "${3#*|}" >"$LOG_DIR/$slot.background.log" 2>&1 || rc=$?
    cpu_now
    echo "$start $EPOCHREALTIME $rc $CPU_NOW" >"$LOG_DIR/$slot.background.time"
  ) &
  BACKGROUND_PID[$slot]=$!
}
join_background() {  # join_background <slot>: its output and time; fails as it did
  local slot="$1" t
  [[ -n "${BACKGROUND_PID[$slot]:-}" ]] || return 1
  wait "${BACKGROUND_PID[$slot]}" || true
  unset "BACKGROUND_PID[$slot]"
  [[ -f "$LOG_DIR/$slot.background.time" ]] ||
    echo "$EPOCHREALTIME $EPOCHREALTIME 1 0" >"$LOG_DIR/$slot.background.time"
  echo
  echo "==> ${BACKGROUND_NAME[$slot]} (in the background)"
  cat "$LOG_DIR/$slot.background.log"
  read -r -a t <"$LOG_DIR/$slot.background.time"
  record "${BACKGROUND_NAME[$slot]}" "${t[0]}" "${t[1]}" "${t[2]}" "${t[3]}"
  ((t[2] == 0))
}
export -f run_ctest run_ctest_sanitized sanitizer_tests configure
export COUNTS_FILE JOBS

finish() {  # the closing summary and line; fails when a stage did
  local passed=0 failed=0 p f
  while read -r p f; do
    passed=$((passed + p))
    failed=$((failed + f))
  done <"$COUNTS_FILE"
  echo
  echo "==> stage times (wall, processor: user + system)"
  printf '%s\n' "${SUMMARY[@]}"
  cpu_now
  printf '%7ss %7ss          %s\n' "$(elapsed "$TEST_START")" "$CPU_NOW" "whole command"
  if ((${#STAGE_FAILURES[@]})); then
    echo "==> failed stages: ${STAGE_FAILURES[*]}"
    failed=$((failed > 0 ? failed : 1))
  fi
  echo "total: ${passed} passed, ${failed} failed"
  ((${#STAGE_FAILURES[@]} == 0))
}

# The demo's builds as progress: one line per step with its time; the
# step's whole output only when it fails.
demo_step() {  # demo_step <what> <command...>
  local what="$1" log start rc=0
  shift
  log="$(mktemp)"
  start=$SECONDS
  printf '==> %s ... ' "$what"
  "$@" >"$log" 2>&1 || rc=$?
  if ((rc == 0)); then
    echo "done ($((SECONDS - start)) s)"
  else
    echo "FAILED (exit status $rc); its output:"
    cat "$log"
  fi
  rm -f "$log"
  return "$rc"
}

# A demo target's own output (the image's sections, the boot), without the
# build tool's progress lines; fails as the target does.
demo_run() {  # demo_run <build dir> <target>
  cmake --build "$1" --target "$2" -- --quiet 2>&1 |
    grep --line-buffered -v -E '^\[[0-9]+/[0-9]+\] |^ninja: no work to do'
}

cmd_demo() {
  ensure_packages "${REQUIRED[@]}"
  demo_step "configuring the host tree" configure host
  demo_step "building ZelSys.efi, the client and zelcfg (a few minutes on a fresh clone)" \
    cmake --build build -j"$JOBS" --target zelsys_efi zelsys_client_efi zelcfg zelsys_install_parts
  # qemu_demo shows the image's size and sections once, then boots it.
  demo_run build qemu_demo
  # The qemu-virt board's drivers at work on its real devices: its images
  # are built with the host tree's zelcfg.
  echo
  echo "==> the qemu-virt board (boards/qemu-virt.yaml): the clock, fw_cfg, the virtio console, the entropy device and the block device"
  demo_step "installing the host tree's package (the layers every board links)" install_package
  demo_step "configuring the board's tree" \
    configure board-qemu-virt -DZELSYS_PREBUILT="$ROOT/build/package"
  demo_step "building its images" cmake --build build-board-qemu-virt -j"$JOBS" --target zelsys_target
  demo_run build-board-qemu-virt qemu_virt_demo
}

# The host tree's package, installed in build/package: the layers, built
# once, that every board's tree links (cmake/board_tree.cmake).
install_package() {
  rm -rf build/package && cmake --install build --prefix build/package >/dev/null
}
export -f install_package

cmd_test() {
  ensure_packages "${REQUIRED[@]}" "${TEST_ONLY[@]}"
  # Stages that leave a core idle (QEMU waiting on the guest, a link, a
  # single-threaded test) run beside another: the format check beside the
  # host build; the example board's images (its database linked with the
  # host tree's layers from build/package) and their boots beside the host
  # tests; the unit tests under AddressSanitizer and the shared-area race
  # under ThreadSanitizer (built on one core) beside the qemu-virt board;
  # the bring-up of a variant machine from that board's package beside the
  # short fuzzing runs (one fuzzer per core, each with its seconds). Two
  # stages fill what the others leave idle, in the background from the host
  # build on: the sanitizer build (nice 10, awaited before the sanitized
  # tests) and static analysis (nice 19, which needs only the host tree's
  # compile commands and generated header; awaited at the end).
  run_together \
    "format check|tools/check_format.sh" \
    "build (host tests, target images, tools; the package in build/package)|configure host && cmake --build build -j$JOBS && install_package"
  local board="-DZELSYS_PREBUILT=$ROOT/build/package"
  if ((${#STAGE_FAILURES[@]} == 0)); then
    start_background analysis 19 "static analysis|tools/static_analysis.sh build"
  fi
  start_background asan 10 "build with AddressSanitizer and UBSan (unit tests, zelcfg, fuzzers)|\
configure sanitizers && cmake --build build-asan -j$JOBS --target zelsys_tests \
zelsys_hw_test context_area_race_test zelcfg zelsys_fuzzers"
  # kit_out_of_tree_build runs in the example board's tree, on a package
  # made from this one: the host tree's run would build and boot the same
  # driver project again.
  run_together \
    "tests|run_ctest build -E '^kit_out_of_tree_build\$'" \
    "example board (boards/example.yaml): images, their checks and the QEMU boot|\
configure board-example $board && \
cmake --build --preset board-example -j$JOBS && \
run_ctest build-board-example \
  -R '^(pe_image_header|pe_image_budget|image_code_check|qemu_boot|qemu_sample_refused|kit_out_of_tree_build)\$'"
  local asan_built=1
  join_background asan || asan_built=0
  # The qemu-virt board: its images, its drivers' host tests against device
  # models, its boot and the drivers checked against what QEMU was given;
  # beside it the sanitized unit tests and the shared-area race, whose
  # build takes one core.
  local sanitized="unit tests and zelcfg's command line under AddressSanitizer and UBSan|sanitizer_tests"
  ((asan_built)) || sanitized="${sanitized%%|*}|echo 'the sanitizer build failed'; false"
  run_together \
    "$sanitized" \
    "qemu-virt board (boards/qemu-virt.yaml): images, drivers' host tests, boots|\
configure board-qemu-virt $board && \
cmake --build --preset board-qemu-virt -j$JOBS && run_ctest build-board-qemu-virt \
  -R '^(pe_image_header|pe_image_budget|image_code_check|qemu_boot|client_image_header|virt\\..*|virt_.*_image_header|qemu_virt_drivers|qemu_virt_added_device|kit_virtio_rng_out_of_tree|kit_virtio_blk_out_of_tree|blk_bench_runs)\$'" \
    "shared area race under ThreadSanitizer (build and run)|configure tsan && \
cmake --build build-tsan -j1 --target context_area_race_test && \
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -R '^context_area_race\$'"
  # A variant machine brought up from the qemu-virt board's installed
  # package with zelsys-board (its database linked with the package's
  # layers, then booted; QEMU waiting on the guest much of the time) beside
  # the short fuzzing runs, each fuzzer its seconds of processor time.
  run_together \
    "bring-up of a variant machine (GICv3, 2 processors) from the qemu-virt package|\
run_ctest build-board-qemu-virt -R '^bringup_variant\$'" \
    "fuzzing (short runs)|tools/fuzz.sh short"
  [[ -z "${BACKGROUND_PID[analysis]:-}" ]] || join_background analysis || true
  finish
}

# The inner loop: the host tree (tests, tools, target images), its tests
# and one QEMU boot (qemu_boot, with the client's checks). The scratch
# rebuild check of the target tree, the driver project built against the
# installed package and zelsys-run's boots (label zelsys_run) are left to
# the full command.
cmd_quick() {
  ensure_packages "${REQUIRED[@]}"
  stage "build (host tests, target images, tools)" \
    bash -c "configure host && cmake --build build -j$JOBS"
  [[ ${#STAGE_FAILURES[@]} -ne 0 ]] ||
    stage "tests" run_ctest build -E '^(target_header_deps|kit_out_of_tree_build)$' -LE '^zelsys_run$'
  finish
}

case "${1:-}" in
  demo) cmd_demo ;;
  test) cmd_test ;;
  quick) cmd_quick ;;
  *)
    echo "usage: $0 demo|test|quick" >&2
    exit 2
    ;;
esac
