#!/usr/bin/env python3
"""The round trip of a device tree through zelcfg: import (with a map), compile,
dts, dtc; then every node and property of the original, read with fdtget,
against the rebuilt tree (fdtget) and against `zelcfg get --raw`.

What may differ, and why, is the DECLARED list below; anything else that
differs fails the test. With --expect, the import must also equal the
committed board description (the board is what import writes, nothing more).
"""
import argparse
import os
import re
import subprocess
import sys

import yaml

DECLARED = {
    "phandle": "a node's phandle is not kept: the database names nodes by path, and "
               "references hold the path (the import warns)",
    "reference": "a reference property (interrupt-parent, clocks, cpu, ...) holds the "
                 "path of the node it names instead of its phandle: one path is a string, "
                 "several a NUL-separated list",
    "record": "reg and interrupts are structures of records; dts writes the structure-table "
              "index, so their cells are compared with the records `zelcfg get` prints",
    "not kept": "a value no stored type of its name holds (an empty ranges where other "
                "nodes' ranges are cells) is not kept; the import lists it and warns",
    "id device": "a node the map gives an ID is the node /device-0xNNNNNNNN",
    "system list": "the system list, /device-0x00000000, is ZelSys's own",
}

REFERENCES = {"interrupt-parent", "cpu", "next-level-cache", "phy-handle", "memory-region",
              "clocks", "resets", "power-domains", "phys", "iommus", "mboxes", "dmas",
              "msi-parent"}
DROPPED = re.compile(r"^(/\S*): (\S+)(?: <[^>]*>| \(empty\)| \[\d+ bytes\])? not kept")


def run(cmd, check=True):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and done.returncode != 0:
        sys.exit("FAIL: %s\n%s%s" % (" ".join(cmd), done.stdout, done.stderr))
    return done


class Tree:
    """A .dtb read through fdtget."""

    def __init__(self, fdtget, path):
        self.fdtget = fdtget
        self.path = path

    def children(self, node):
        return [c for c in run([self.fdtget, "-l", self.path, node]).stdout.split("\n") if c]

    def properties(self, node):
        done = run([self.fdtget, "-p", self.path, node], check=False)
        return [p for p in done.stdout.split("\n") if p] if done.returncode == 0 else None

    def values(self, node, names):
        """The values of a node's properties, one fdtget for them all."""
        if not names:
            return {}
        cmd = [self.fdtget, "-t", "bx", self.path]
        for name in names:
            cmd += [node, name]
        lines = run(cmd).stdout.split("\n")
        return {name: bytes(int(b, 16) for b in lines[i].split()) for i, name in enumerate(names)}

    def nodes(self):
        out, todo = [], ["/"]
        while todo:
            node = todo.pop(0)
            out.append(node)
            todo += [(node.rstrip("/") + "/" + c) for c in self.children(node)]
        return out


def cells(data):
    return [int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data), 4)]


def encode_record(record, fields, by_path=None):
    """A record of `zelcfg get` as the cells it came from: a reference's
    Provider as the phandle of its node, then Count of its Cells; a
    string list's Text as the string."""
    out = b""
    for name, kind in fields:
        value = record[name]
        if name in ("Count", "Room") and "Provider" in record:
            continue
        if name == "Provider":
            out += (by_path or {}).get(value, 0).to_bytes(4, "big")
        elif kind == "string":
            out += value.encode() + b"\0"
        elif name == "Cells" and "Count" in record:
            out += b"".join(v.to_bytes(4, "big") for v in value[:record["Count"]])
        elif kind == "u64":
            out += value.to_bytes(8, "big")
        elif kind == "u32":
            out += value.to_bytes(4, "big")
        else:  # u32[N]
            out += b"".join(v.to_bytes(4, "big") for v in value)
    return out


def raw_value(text):
    """`zelcfg get --raw`'s value as bytes, as fdtget reads the property."""
    head, _, value = text.partition(": ")
    kind = int(head.split(",")[0].split()[1])
    if kind == 2:  # u32
        return int(value.split()[0]).to_bytes(4, "big")
    if kind == 16:  # string: a YAML double-quoted scalar; an empty one is empty
        text = yaml.safe_load(value)
        return text.encode() + b"\0" if text else b""
    if kind == 17:  # bytes
        return bytes(int(b, 16) for b in value.split()[1:])
    if value.startswith("words"):
        return b"".join(int(w, 16).to_bytes(4, "big") for w in value.split()[1:])
    return None  # a structure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--dtc", required=True)
    parser.add_argument("--fdtget", required=True)
    parser.add_argument("--dtb", required=True)
    parser.add_argument("--map")
    parser.add_argument("--expect", help="the committed description the import must equal")
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    board = os.path.join(args.work_dir, "board.yaml")
    dts = os.path.join(args.work_dir, "board.dts")
    dtb = os.path.join(args.work_dir, "board.dtb")

    cmd = [args.zelcfg, "import", args.dtb, "-o", board] + (["--map", args.map] if args.map else [])
    warnings = [line[len("zelcfg: warning: "):] for line in run(cmd).stderr.split("\n")
                if line.startswith("zelcfg: warning: ")]
    if args.expect and open(board).read() != open(args.expect).read():
        sys.exit("FAIL: %s is not what import writes from %s; re-import it:\n  %s"
                 % (args.expect, args.dtb, " ".join(cmd[:-2] + ["-o", args.expect])))
    run([args.zelcfg, "compile", board, "-o", os.path.join(args.work_dir, "board.cpp")])
    run([args.zelcfg, "dts", board, "-o", dts])
    # dtc 1.6.1 asserts in its interrupts check on an interrupt-parent that is
    # a path: that check is off, the others only warn (-q).
    run([args.dtc, "-q", "-W", "no-interrupts_property", "-I", "dts", "-O", "dtb", "-o", dtb, dts])

    description = yaml.safe_load(open(board))
    types = {t["name"]: t["fields"] for t in description.get("types", [])}
    by_name = {s["name"]: s for s in description.get("structures", [])}
    structures = {}  # (device, property) -> the structure the property names
    for each in description["devices"]:
        key = each["name"] if "name" in each else "0x%08X" % each["id"]
        for prop in each.get("properties") or []:
            if prop[1] == "struct":
                structures[(key, prop[0])] = by_name[prop[2]]
    dropped = {(m.group(1), m.group(2)) for m in map(DROPPED.match, warnings) if m}
    mapped, mapped_ids = {}, {}
    if args.map:
        for entry in (yaml.safe_load(open(args.map)) or {}).get("devices", []):
            if "id" in entry:
                mapped[entry["path"]] = "/device-0x%08X" % entry["id"]
                mapped_ids[entry["path"]] = "0x%08X" % entry["id"]

    original = Tree(args.fdtget, args.dtb)
    rebuilt = Tree(args.fdtget, dtb)
    phandles, values = {}, {}
    nodes = original.nodes()
    for node in nodes:
        values[node] = original.values(node, original.properties(node))
        for name in ("phandle", "linux,phandle"):
            value = values[node].get(name)
            if value is not None and len(value) == 4:
                phandles[cells(value)[0]] = node

    failures, used, checked = [], set(), 0
    for node in nodes:
        target = mapped.get(node, node)
        if target != node:
            used.add("id device")
        kept = rebuilt.properties(target)
        if kept is None:
            failures.append("%s: no node %s in the rebuilt tree" % (node, target))
            continue
        device = mapped_ids.get(node, node)
        kept_values = rebuilt.values(target, kept)
        # Transports 2 to 31 repeat the shape of 0 and 1: fdtget compares
        # them all, zelcfg get (a process each) the first two.
        ask_get = not re.match(r"/virtio_mmio@a00(0[4-9a-f]|[1-9a-f])", node)
        for name, want in values[node].items():
            checked += 1
            have = kept_values.get(name)
            if name in ("phandle", "linux,phandle"):
                used.add("phandle")
                if have is not None or (node, name) not in dropped:
                    failures.append("%s %s: kept, or dropped without a warning" % (node, name))
                continue
            if (node, name) in dropped:
                used.add("not kept")
                if have is not None:
                    failures.append("%s %s: warned as not kept, but kept" % (node, name))
                continue
            if have is None:
                failures.append("%s %s: missing in the rebuilt tree, and no warning says so"
                                % (node, name))
                continue
            if name in REFERENCES and have != want:
                used.add("reference")
                want = b"".join(phandles.get(c, "?").encode() + b"\0" for c in cells(want))
            structure = structures.get((device, name))
            if structure is not None:
                # The records as `zelcfg get` prints them (the first two
                # transports) or as the description holds them.
                used.add("record")
                records = structure["value"]
                if ask_get:
                    shown = run([args.zelcfg, "get", board, device, name]).stdout.split("\n")
                    records = [yaml.safe_load(line.strip().lstrip("- ")) for line in shown[2:]
                               if line.strip().startswith(("{", "- {"))]
                records = records if isinstance(records, list) else [records]
                fields = types[structure["type"].rstrip("[]")]
                by_path = {path: phandle for phandle, path in phandles.items()}
                if b"".join(encode_record(r, fields, by_path) for r in records) != want:
                    failures.append("%s %s: records %s, cells %s"
                                    % (node, name, records, cells(want)))
                continue
            if not ask_get:
                if have != want:
                    failures.append("%s %s: fdtget reads %r, the original %r"
                                    % (node, name, have, want))
                continue
            got = run([args.zelcfg, "get", "--raw", board, device, name], check=False)
            if got.returncode != 0:
                failures.append("%s %s: zelcfg get fails: %s" % (node, name, got.stderr.strip()))
                continue
            if have != want:
                failures.append("%s %s: fdtget reads %r, the original %r" % (node, name, have, want))
            if raw_value(got.stdout.strip()) != have:
                failures.append("%s %s: zelcfg get says %s, fdtget reads %r"
                                % (node, name, got.stdout.strip(), have))
    if rebuilt.properties("/device-0x00000000") is not None:
        used.add("system list")
    for failure in failures:
        print("FAIL: " + failure)
    print("%d properties of %d nodes compared; declared differences met:" % (checked, len(nodes)))
    for key in sorted(used):
        print("  %s: %s" % (key, DECLARED[key]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
