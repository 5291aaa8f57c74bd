#!/bin/sh
# A variant machine brought up from an installed package alone, as the
# driver guide shows it ("Bringing up a variant machine from the package"):
# QEMU's virt machine with a GICv3 and 2 processors.
#
#   tools/bringup_check.sh BUILD WORK
#
# installs BUILD's package into WORK/zelsys, then runs in WORK the guide's
# commands (the excerpt "bringup" below, which the guide quotes and
# tools/check_excerpts.py compares): dump the machine's device tree with
# zelsys-run, import it with zelcfg and the qemu-virt board's map, make the
# variant's whole package from the installed one with zelsys-board (its
# database linked with the package's layers: no source of ZelSys needed
# but the map) and boot its ZelSys on the variant machine with a driver.
# Then checks what each step left: the description holds a GICv3 and
# exactly two processors, the package is whole and carries the variant's
# database, its image is the package's layers with that database, the boot
# ended with status 0 and the driver's device attached. Status 0 when all
# hold, 77 when QEMU or the firmware is missing, 1 otherwise.
set -eu
build=$(cd "$1" && pwd)
work=$2
SRC=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
P=$work/zelsys
fail() {
  echo "bringup_check: FAIL: $*"
  exit 1
}
cmake --install "$build" --prefix "$P" >/dev/null
# The driver booted on the variant machine: the qemu-virt board's clock
# driver, found through the variant's database as on its own board.
DRIVER=$build/Pl031Driver.efi
[ -f "$DRIVER" ] || fail "no $DRIVER: build the qemu-virt board's images first"
cd "$work"
if ! command -v qemu-system-aarch64 >/dev/null 2>&1; then
  echo "bringup_check: SKIP: qemu-system-aarch64 not found"
  exit 77
fi

# excerpt: begin bringup
$P/bin/zelsys-run --dump-dtb gic3.dtb --qemu-arg -M --qemu-arg virt,gic-version=3 \
    --qemu-arg -smp --qemu-arg 2
$P/bin/zelcfg import gic3.dtb --map $SRC/boards/qemu-virt.map.yaml -o gic3.yaml
$P/bin/zelcfg get gic3.yaml /intc@8000000 compatible     # string "arm,gic-v3"
$P/bin/zelsys-board gic3.yaml gic3
gic3/bin/zelsys-run $DRIVER --attach 0x05000002 --json run.json \
    --qemu-arg -M --qemu-arg virt,gic-version=3 --qemu-arg -smp --qemu-arg 2
# excerpt: end bringup

# The description, read through the driver's lookup: a GICv3, two
# processors and no third; the package carries its database.
compatible=$($P/bin/zelcfg get gic3.yaml /intc@8000000 compatible | head -1)
case "$compatible" in
  *'string "arm,gic-v3"') ;;
  *) fail "gic3.yaml: /intc@8000000 is $compatible, not a GICv3" ;;
esac
for cpu in 0 1; do
  $P/bin/zelcfg get gic3.yaml /cpus/cpu@$cpu reg >/dev/null || fail "gic3.yaml: no processor $cpu"
done
if $P/bin/zelcfg get gic3.yaml /cpus/cpu@2 reg >/dev/null 2>&1; then
  fail "gic3.yaml: a third processor"
fi
$P/bin/zelcfg compile gic3.yaml -o gic3.cpp --blob gic3.bin
cmp -s gic3.bin gic3/share/zelsys/gic3.bin || fail "the package's gic3.bin is not gic3.yaml's"
[ ! -e gic3/share/zelsys/qemu-virt.bin ] || fail "the package still holds the qemu-virt board's database"
grep -q 'set(ZELSYS_BOARD "gic3")' gic3/lib/cmake/ZelSys/ZelSysConfig.cmake ||
  fail "the package's ZelSysConfig.cmake does not name the board gic3"
cmp -s gic3/lib/aarch64-uefi/libzelsys.a $P/lib/aarch64-uefi/libzelsys.a ||
  fail "the package's layers are not the ones it was made from"
if cmp -s gic3/share/zelsys/ZelSys.efi $P/share/zelsys/ZelSys.efi; then
  fail "the variant's ZelSys.efi is the qemu-virt board's"
fi
# The whole package: the image, the host library, the tools and the machine.
for part in share/zelsys/ZelSys.efi share/zelsys/machine.json share/zelsys/run/ZelSysRunPlatform.efi \
  lib/libzelsys_host.a lib/libzelsys_board.a lib/aarch64-uefi/libzelsys.a \
  lib/aarch64-uefi/libzelsys_crt.a lib/cmake/ZelSys/ZelSysConfig.cmake \
  bin/zelsys-run bin/zelcfg bin/zelsys-board include/target_config.h; do
  [ -e "gic3/$part" ] || fail "the installed package lacks $part"
done
# The boot: status 0, the driver started and its clock attached.
python3 - run.json <<'EOF' || fail "the boot's record (run.json) says otherwise"
import json, sys
run = json.load(open(sys.argv[1]))
images = [image.get("state") for image in run["images"]]
attaches = [(a.get("attach_result"), a.get("detach_result")) for a in run["attaches"]]
print("bringup_check: boot status %s, images %s, attaches %s" % (run["status"], images, attaches))
sys.exit(0 if run["status"] == 0 and len(images) == 3 and attaches else 1)
EOF
echo "bringup_check: ok: a GICv3 and 2 processors, from the package to a boot"
