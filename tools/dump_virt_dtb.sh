#!/bin/sh
# Regenerates the device tree of the qemu-virt board's boot,
# boards/qemu-virt.dtb, with exactly the options of that boot
# (qemu/run_qemu.py --virt-devices, firmware included: without it QEMU lists
# devices an ACPI boot does not have), packed to its contents. Then
# re-import the board:
#   zelcfg import boards/qemu-virt.dtb --map boards/qemu-virt.map.yaml \
#       -o boards/qemu-virt.yaml
# The tree's /chosen seeds (rng-seed, kaslr-seed) are random on every dump.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/boards/qemu-virt.dtb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty.efi"
python3 "$root/qemu/run_qemu.py" --virt-devices --dump-dtb "$work/virt.dtb" \
    --client "$work/empty.efi" --driver "$work/empty.efi" --workdir "$work/run"
# QEMU pads the blob to 1 MiB; dtc writes the same tree without the padding.
dtc -q -I dtb -O dtb -o "$out" "$work/virt.dtb"
echo "wrote $out"
