#!/usr/bin/env python3
"""Checks `zelcfg dts` end to end: the device-tree source it writes compiles
with dtc without a warning, and fdtget reads from the result the values that
`zelcfg get` reports through the driver's lookup, for keys of every stored
type: on the target's description and on a small one that holds the types
and characters the target lacks. A third description has properties named
like the nodes beside them, the one kind of dtc warning about names that
remains (tools/zelcfg/README.md, "Device-tree form"): dtc warns of that
and nothing else, and fdtget reads the properties and the nodes."""
import argparse
import os
import re
import subprocess
import sys

# A description with every stored type, numeric keys, nested names and a
# string that needs escaping.
FIXTURE = r"""
types:
  - name: Pair
    fields: [[A, u32], [B, u32]]
structures:
  - name: One
    type: Pair
    value: [1, 2]
  - name: Two
    type: Pair
    value: [3, 4]
devices:
  - id: 0
    properties:
      - [Count, u32, 0xFFFFFFFF]
  - id: 0x10
    properties:
      - [Inline, bytes_inline, [0, 0x7F, 0x80, 0xFF]]
      - [Seq, bytes, [9]]
      - [Text, string, "quote \" backslash \\ tab \t end"]
      - [Empty, string, ""]
      - [Pair, struct, Two]
      - [Words, words, [0, 1, 0x80000000]]
  - name: /a/b
    properties:
      - [7, struct, One]
  - name: /a
    properties:
      - [Outer, u32, 5]
"""

# Device /a has a property b beside the device /a/b, and a property c
# beside the plain node c that /a/c/d makes.
CLASH = r"""
devices:
  - id: 0
  - name: /a
    properties:
      - [b, u32, 1]
      - [c, string, "property"]
  - name: /a/b
    properties:
      - [x, u32, 2]
  - name: /a/c/d
    properties:
      - [y, u32, 3]
"""

# (description, device for zelcfg get, device-tree node, key)
TARGET_KEYS = [
    ("0", "/device-0x00000000", "ZelEnv"),
    ("0x02000021", "/device-0x02000021", "CHIP_APP_CLK_FREQ_KHZ"),
    ("0x0200006F", "/device-0x0200006F", "VERSION_ID_BMSK"),
    ("0x02000130", "/device-0x02000130", "CHIP_BUS_INDEX"),
    ("0x02000021", "/device-0x02000021", "SW_DEVICE_NAME"),
    ("0x02000048", "/device-0x02000048", "CHIP_APP_CLK_NAME"),
    ("0x02000130", "/device-0x02000130", "CHIP_PERIPH_SS_BASE_NAME"),
    ("0", "/device-0x00000000", "TargetCfg"),
    ("0x02000021", "/device-0x02000021", "CHIP_GPIO_CONFIG_ARR"),
    ("0x02000145", "/device-0x02000145", "ClockSources"),
    ("0x02000145", "/device-0x02000145", "ClockInitFlags"),
    ("/core/hwengines/adc/pmic_0/vadc", "/core/hwengines/adc/pmic_0/vadc", "VADC_BSP"),
    ("/core/hwengines/adc/pmic_1/vadc", "/core/hwengines/adc/pmic_1/vadc", "VADC_BSP"),
    ("/pmic/target", "/pmic/target", "#102"),
    ("/pmic/common", "/pmic/common", "#58"),
]

CLASH_KEYS = [
    ("/a", "/a", "b"),
    ("/a", "/a", "c"),
    ("/a/b", "/a/b", "x"),
    ("/a/c/d", "/a/c/d", "y"),
]

FIXTURE_KEYS = [
    ("0", "/device-0x00000000", "Count"),
    ("0x10", "/device-0x00000010", "Inline"),
    ("0x10", "/device-0x00000010", "Seq"),
    ("0x10", "/device-0x00000010", "Text"),
    ("0x10", "/device-0x00000010", "Empty"),
    ("0x10", "/device-0x00000010", "Pair"),
    ("0x10", "/device-0x00000010", "Words"),
    ("/a/b", "/a/b", "#7"),
    ("/a", "/a", "Outer"),
]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=False, **kw)


def lookup(zelcfg, description, device, key):
    """What the driver's lookup reports, as (type, length, payload)."""
    out = run([zelcfg, "get", "--raw", description, device, key])
    if out.returncode != 0:
        raise AssertionError("zelcfg get %s %s failed: %s" % (device, key, out.stderr.decode()))
    text = out.stdout.decode().rstrip("\n")
    m = re.match(r"type (\d+), length (\d+): (.*)$", text, re.S)
    if not m:
        raise AssertionError("unexpected zelcfg get output: %r" % text)
    return int(m.group(1)), int(m.group(2)), m.group(3)


def expected_bytes(kind, length, payload):
    """The bytes a device-tree property must hold for a lookup's answer."""
    if kind == 2:  # "19200 (0x4B00)"
        return int(payload.split()[0]).to_bytes(4, "big")
    if kind == 16:  # a YAML-quoted string
        m = re.match(r'^"(.*)"$', payload, re.S)
        text = m.group(1).encode().decode("unicode_escape").encode("latin-1")
        assert len(text) == length, (payload, length)
        return text + b"\0" if text else b""  # an empty string is an empty property
    if kind == 17:  # "bytes 0x1 0xFF"
        values = [int(v, 16) for v in payload.split()[1:]]
        assert len(values) == length
        return bytes(values)
    if kind == 18:
        m = re.match(r"structure \S+ \(index (\d+)\)$", payload)
        if m:
            return int(m.group(1)).to_bytes(4, "big")
        values = [int(v, 16) for v in payload.split()[1:]]  # "words 0x136 0x2070"
        assert len(values) == length
        return b"".join(v.to_bytes(4, "big") for v in values)
    raise AssertionError("unexpected type %d" % kind)


def fdt_bytes(fdtget, dtb, node, key):
    out = run([fdtget, "-t", "bx", dtb, node, key])
    if out.returncode != 0:
        raise AssertionError("fdtget %s %s failed: %s" % (node, key, out.stderr.decode()))
    return bytes(int(v, 16) for v in out.stdout.decode().split())


def check(args, description, keys, label, warnings=()):
    """warnings: the dtc warnings (by check name) that must appear, and no other."""
    base = os.path.join(args.work_dir, label)
    dts, dtb = base + ".dts", base + ".dtb"
    out = run([args.zelcfg, "dts", description, "-o", dts])
    if out.returncode != 0:
        raise AssertionError("zelcfg dts failed: " + out.stderr.decode())
    out = run([args.dtc, "-I", "dts", "-O", "dtb", "-o", dtb, dts])
    lines = out.stderr.decode().splitlines()
    seen = {m.group(1) for m in (re.search(r"Warning \((\w+)\)", line) for line in lines) if m}
    others = [line for line in lines if not re.search(r"Warning \((%s)\)" % "|".join(warnings),
                                                      line)] if warnings else lines
    if out.returncode != 0 or others or seen != set(warnings):
        raise AssertionError("dtc on %s: exit %d, expected warnings %s\n%s"
                             % (dts, out.returncode, list(warnings), out.stderr.decode()))
    failures = 0
    for device, node, key in keys:
        kind, length, payload = lookup(args.zelcfg, description, device, key)
        want = expected_bytes(kind, length, payload)
        got = fdt_bytes(args.fdtget, dtb, node, key)
        if got != want:
            failures += 1
            print("FAIL %s %s %s: fdtget %s, zelcfg get %s (%s)"
                  % (label, node, key, got.hex(), want.hex(), payload))
    print("%s: %d keys, %d differ" % (label, len(keys), failures))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelcfg", required=True)
    ap.add_argument("--dtc", default="dtc")
    ap.add_argument("--fdtget", default="fdtget")
    ap.add_argument("--description", required=True, help="the target's description")
    ap.add_argument("--work-dir", required=True)
    args = ap.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    fixture = os.path.join(args.work_dir, "fixture.yaml")
    with open(fixture, "w") as f:
        f.write(FIXTURE)
    clash = os.path.join(args.work_dir, "clash.yaml")
    with open(clash, "w") as f:
        f.write(CLASH)
    try:
        failures = check(args, args.description, TARGET_KEYS, "target")
        failures += check(args, fixture, FIXTURE_KEYS, "fixture")
        failures += check(args, clash, CLASH_KEYS, "clash", ["node_name_vs_property_name"])
    except AssertionError as error:
        print("FAIL: %s" % error)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
