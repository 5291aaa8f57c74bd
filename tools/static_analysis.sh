#!/usr/bin/env bash
# clang-tidy and cppcheck over the driver, its test support, the tools, the
# target backend and the QEMU client. Needs a configured and built host tree
# (cmake --preset host): its compile_commands.json and generated database,
# and the target tree's compile_commands.json in <build>/target.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
TARGET_BUILD="$BUILD/target"
cd "$ROOT"

for db in "$BUILD/compile_commands.json" "$TARGET_BUILD/compile_commands.json"; do
  if [[ ! -f "$db" ]]; then
    echo "error: $db is missing; configure and build the host tree first (cmake --preset host)" >&2
    exit 1
  fi
done

mapfile -t host_sources < <(git ls-files 'platform/*.cpp' 'diag/*.cpp' 'common/*.cpp' \
  'shell/*.cpp' 'devices/*.cpp' 'config/*.cpp' 'services/*.cpp' 'shared/*.cpp' 'test/*.cpp' \
  'kit/*.cpp' 'tools/*.cpp' | grep -vE '_(test|fuzz|benchmark)\.cpp$' | grep -v '^platform/target/')
mapfile -t target_cxx < <(git ls-files 'platform/target/*.cpp')
# The C the target tree compiles: a board's own drivers (samples/virt/ for
# qemu-virt) are in its compile commands only when the build is for it.
mapfile -t target_c < <(git ls-files 'qemu/*.c' 'samples/*.c' 'kit/*.c' |
  while read -r f; do grep -qF "\"$ROOT/$f\"" "$TARGET_BUILD/compile_commands.json" && echo "$f"; done)

# Every layer's include root, as the build gives them.
includes=(-I include -I platform/host/include -I test/sim/include -I kit/host/include -I tools/zelcfg/include
  -I "$BUILD/generated/include")
for dir in */include; do
  [[ "$dir" == include ]] || includes+=(-I "$dir")
done

echo "clang-tidy: ${#host_sources[@]} host files, $((${#target_cxx[@]} + ${#target_c[@]})) target files"
status=0
# The path-sensitive analyzer (clang-analyzer-*, most of clang-tidy's
# time) runs over what goes into images and drivers: the layers, the kit,
# the target backend, the samples and the client. The host-only tools and
# the simulated platform (tools/, test/), which the unit tests and the
# fuzzers run under AddressSanitizer and UBSan, get every other check.
analyzer_for() {  # analyzer_for <file>: "all" or "lint"
  case "$1" in
    tools/* | test/*) echo lint ;;
    *) echo all ;;
  esac
}
# One clang-tidy per file, host and target files in one queue, the largest
# first: the cores stay busy until the last file ends.
if ! { for f in "${host_sources[@]}"; do echo "$(stat -c %s "$f")|$BUILD|$(analyzer_for "$f")|$f"; done
  for f in "${target_cxx[@]}" "${target_c[@]}"; do echo "$(stat -c %s "$f")|$TARGET_BUILD|all|$f"; done; } |
  sort -t '|' -k 1,1 -rn | cut -d '|' -f 2- |
  xargs -d '\n' -P "$(nproc)" -n 1 sh -c '
    build="${0%%|*}"; rest="${0#*|}"; mode="${rest%%|*}"; file="${rest#*|}"
    if [ "$mode" = lint ]; then
      clang-tidy -p "$build" --quiet --checks=-clang-analyzer-* "$file"
    else
      clang-tidy -p "$build" --quiet "$file"
    fi' 2>/dev/null; then
  status=1
fi

echo "cppcheck"
common=(--quiet -j "$(nproc)" --error-exitcode=1 --inline-suppr --enable=warning,performance,portability
  --suppress=missingIncludeSystem)
if ! cppcheck "${common[@]}" --std=c++17 --language=c++ "${includes[@]}" "${host_sources[@]}"; then
  status=1
fi
if ! cppcheck "${common[@]}" --std=c++17 --language=c++ -I platform/include "${target_cxx[@]}"; then
  status=1
fi
if ! cppcheck "${common[@]}" --std=c11 --language=c -I platform/include -I include -I qemu \
  -I samples/sample_driver -I kit/hw/include -I kit/firmware/include -I kit/run \
  -I samples/virt/pl031 -I samples/virt/fw_cfg -I samples/virt/virtio_console -I samples/virtio_rng -I "$BUILD/generated/include" "${target_c[@]}"; then
  status=1
fi
if ((status)); then
  echo "static analysis found problems"
else
  echo "static analysis clean"
fi
exit "$status"
