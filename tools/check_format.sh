#!/usr/bin/env bash
# Fails when a C or C++ source in the repository is not clang-format clean.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
present=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] && present+=("$f")
done
# One clang-format for all files: it names each file that would change.
set +e
report="$(clang-format --dry-run --Werror "${present[@]}" 2>&1)"
rc=$?
set -e
if ((rc != 0)); then
  mapfile -t bad < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: (error|warning): code should be clang-formatted' \
    <<<"$report" | cut -d: -f1 | sort -u)
  if ((${#bad[@]} == 0)); then
    echo "$report" | head -20
    echo "clang-format failed"
    exit 1
  fi
  echo "not clang-format clean (run clang-format -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#present[@]} files clang-format clean"
