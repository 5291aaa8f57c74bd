#!/usr/bin/env bash
# clang-tidy and cppcheck over the driver and the tools. Needs a configured
# build directory (for compile_commands.json and the generated database).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
cd "$ROOT"

mapfile -t sources < <(git ls-files 'platform/*.cpp' 'diag/*.cpp' 'shell/*.cpp' 'devices/*.cpp' \
  'config/*.cpp' 'services/*.cpp' 'shared/*.cpp' 'tools/*.cpp' |
  grep -vE '_(test|fuzz|benchmark)\.cpp$' | grep -v '^platform/target/')

echo "clang-tidy: ${#sources[@]} files"
status=0
if ! printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$BUILD" --quiet 2>/dev/null; then
  status=1
fi

echo "cppcheck"
if ! cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --language=c++ \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  -I include -I . -DZELSYS_HOST=1 "${sources[@]}"; then
  status=1
fi
if ((status)); then
  echo "static analysis found problems"
else
  echo "static analysis clean"
fi
exit "$status"
