#!/bin/sh
# zelsys-board: a board's ZelSys from this installed package alone.
#
#   zelsys-board <description.yaml> <prefix> [--build-dir <dir>]
#
# Compiles the description with this package's zelcfg (database, blob,
# generated header), links ZelSys.efi from that database and the package's
# layers' library, and installs at <prefix> a whole package for the board:
# this one with the board's ZelSys.efi (and its .debug twin), header,
# database and host-test database in place of the package's own. Nothing
# of ZelSys itself is compiled. --build-dir keeps the build folder (a second
# run there redoes only what the description changed); by default it is a
# temporary one, removed at the end.
set -eu
usage() {
  echo "usage: zelsys-board <description.yaml> <prefix> [--build-dir <dir>]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
description=$1
prefix=$2
shift 2
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$description" ] || { echo "zelsys-board: no description at $description" >&2; exit 1; }
package=$(cd "$(dirname "$0")/.." && pwd)
keep=1
if [ -z "$build" ]; then
  build=$(mktemp -d)
  keep=0
fi
generator=
if command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
log=$build/zelsys-board.log
mkdir -p "$build"
# The steps' output only when one fails.
step() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "zelsys-board: failed: $*" >&2
    exit 1
  fi
}
: >"$log"
where=$(cd "$(dirname "$description")" && pwd)/$(basename "$description")
# shellcheck disable=SC2086
step cmake -S "$package/share/zelsys/board" -B "$build" $generator -Wno-dev \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELSYS_BOARD_DESCRIPTION="$where"
step cmake --build "$build"
step cmake --install "$build" --prefix "$prefix"
[ "$keep" = 1 ] || rm -rf "$build"
echo "zelsys-board: $prefix holds the package for $(basename "$description")"
