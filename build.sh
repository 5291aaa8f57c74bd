#!/usr/bin/env bash
# ZelSys: the two commands.
#
#   ./build.sh demo   build ZelSys.efi and boot it in QEMU with the C client
#   ./build.sh test   build everything and run every test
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
  /usr/include/yaml-cpp/yaml.h:libyaml-cpp-dev
  /usr/include/libfdt.h:libfdt-dev
  dtc:device-tree-compiler
  fdtget:device-tree-compiler
  qemu-system-aarch64:qemu-system-arm
  /usr/share/AAVMF/AAVMF_CODE.fd:qemu-efi-aarch64
)
TEST_ONLY=(
  clang-tidy:clang-tidy
  cppcheck:cppcheck
  clang-format:clang-format
  llvm-objdump:llvm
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

# Sums the results of several ctest runs for the closing line.
TOTAL_PASSED=0
TOTAL_FAILED=0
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
    TOTAL_PASSED=$((TOTAL_PASSED + total - failed))
    TOTAL_FAILED=$((TOTAL_FAILED + failed))
  elif ((rc != 0)); then
    TOTAL_FAILED=$((TOTAL_FAILED + 1))
  fi
  rm -f "$log"
  return "$rc"
}

run_ctest_sanitized() {  # run_ctest_sanitized <dir>: any finding fails its test
  local rc=0
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "$@" || rc=$?
  unset ASAN_OPTIONS UBSAN_OPTIONS
  return "$rc"
}

run_ctest_tsan() {  # run_ctest_tsan <dir>: any data race fails the run
  local rc=0
  export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
  run_ctest "$1" -R '^context_area_race$' || rc=$?
  unset TSAN_OPTIONS
  return "$rc"
}

STAGE_FAILURES=()
stage() {  # stage <name> <command...>
  local name="$1"
  shift
  echo
  echo "==> $name"
  if ! "$@"; then
    echo "==> FAILED: $name"
    STAGE_FAILURES+=("$name")
  fi
}

cmd_demo() {
  ensure_packages "${REQUIRED[@]}"
  configure host
  cmake --build build -j"$JOBS" --target zelsys_efi zelsys_client_efi
  python3 tools/pe_check.py build/ZelSys.efi --subsystem 11 --show
  cmake --build build --target qemu_demo
}

cmd_test() {
  ensure_packages "${REQUIRED[@]}" "${TEST_ONLY[@]}"
  stage "format check" tools/check_format.sh
  stage "build (host tests, target images, tools)" \
    bash -c "cmake --preset host >/dev/null && cmake --build build -j$JOBS"
  stage "tests" run_ctest build
  stage "build for the example board (config/boards/example.yaml: images only)" \
    bash -c "cmake --preset board-example >/dev/null && cmake --build --preset board-example -j$JOBS"
  stage "example board: image checks and the QEMU boot" \
    run_ctest build-board-example -R '^(pe_image_header|pe_image_budget|image_code_check|qemu_boot)$'
  stage "build with AddressSanitizer and UBSan" \
    bash -c "cmake --preset sanitizers >/dev/null && cmake --build build-asan -j$JOBS"
  stage "tests under AddressSanitizer and UBSan" run_ctest_sanitized build-asan
  stage "build with ThreadSanitizer (threads on one shared area)" \
    bash -c "cmake --preset tsan >/dev/null && cmake --build build-tsan -j$JOBS --target context_area_race_test"
  stage "shared area race under ThreadSanitizer" run_ctest_tsan build-tsan
  if [[ -x tools/static_analysis.sh ]]; then
    stage "static analysis" tools/static_analysis.sh build
  fi
  if [[ -x tools/fuzz.sh ]]; then
    stage "fuzzing (short runs)" tools/fuzz.sh short
  fi
  echo
  if ((${#STAGE_FAILURES[@]})); then
    echo "==> failed stages: ${STAGE_FAILURES[*]}"
    TOTAL_FAILED=$((TOTAL_FAILED > 0 ? TOTAL_FAILED : 1))
  fi
  echo "total: ${TOTAL_PASSED} passed, ${TOTAL_FAILED} failed"
  ((${#STAGE_FAILURES[@]} == 0))
}

case "${1:-}" in
  demo) cmd_demo ;;
  test) cmd_test ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
