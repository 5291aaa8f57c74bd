#!/bin/sh
# Regenerates the device tree of the qemu-virt board's boot,
# boards/qemu-virt.dtb: zelsys-run --dump-dtb on the board's machine,
# boards/qemu-virt.machine.json, the one its boots run on (firmware
# included: without it QEMU lists devices an ACPI boot does not have),
# packed to its contents. Extra arguments go to zelsys-run (e.g.
# --qemu-arg -smp --qemu-arg 2). Then re-import the board:
#   zelcfg import boards/qemu-virt.dtb --map boards/qemu-virt.map.yaml \
#       -o boards/qemu-virt.yaml
# The tree's /chosen seeds (rng-seed, kaslr-seed) are random on every dump.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/boards/qemu-virt.dtb
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  out=$1
  shift
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/kit/run/zelsys_run.py" --machine "$root/boards/qemu-virt.machine.json" \
    --workdir "$work/run" --dump-dtb "$work/virt.dtb" "$@"
# QEMU pads the blob to 1 MiB; dtc writes the same tree without the padding.
dtc -q -I dtb -O dtb -o "$out" "$work/virt.dtb"
echo "wrote $out"
