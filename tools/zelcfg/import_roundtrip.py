#!/usr/bin/env python3
"""The round trip of device trees through zelcfg: import (with a map), compile,
dts, dtc; then every node and property of the original against the rebuilt
tree, both blobs read whole by their exact paths.

Each difference has a kind (KINDS below). Phandle numbering and the system
list (/device-0x00000000) are never differences: a reference is compared by
the path of the node it names and its cells, whatever number names the node
in either tree. Kinds given with --allow are reported but pass; every other
kind fails. With --expect, the import must also equal the committed board
description (the board is what import writes, nothing more).

The module is also used by tools/dt_corpus.py (round_trip()).
"""
import argparse
import os
import re
import struct
import subprocess
import sys

import yaml

LOADER = getattr(yaml, "CSafeLoader", yaml.SafeLoader)

KINDS = {
    "phandle-dropped": "a node that has a phandle has none in the rebuilt tree",
    "reference-as-path": "a reference holds the path of the node it names (a string or a "
                         "NUL-separated list) instead of a phandle",
    "reference-as-numbers": "a reference's phandle is kept as a bare number that names no node "
                            "in the rebuilt tree; import warns about it",
    "reference-as-numbers-silent": "as reference-as-numbers, with no warning naming the property",
    "record-index": "reg or interrupts is a structure of records: dts writes its structure-table "
                    "index; the records equal the original cells",
    "not-kept": "a property missing in the rebuilt tree that a warning names",
    "dropped-silently": "a property missing in the rebuilt tree that no warning names",
    "node-not-kept": "a node missing in the rebuilt tree that a warning names",
    "node-dropped-silently": "a node missing in the rebuilt tree that no warning names",
    "value-differs": "a property whose value differs in a way none of the kinds above explains",
    "added": "a property of the rebuilt tree that the original does not have",
    "node-added": "a node of the rebuilt tree that the original does not have",
}

# Properties that hold references: the phandle and, after it, as many cells
# as the provider's count property says ("" for a bare reference; None
# where the count comes from the provider's #interrupt-cells).
REFERENCES = {
    "interrupt-parent": "", "cpu": "", "next-level-cache": "", "phy-handle": "",
    "memory-region": "", "msi-parent": "#msi-cells", "cpu-idle-states": "",
    "operating-points-v2": "", "remote-endpoint": "", "nvmem-cells": "",
    "clocks": "#clock-cells", "assigned-clocks": "#clock-cells",
    "assigned-clock-parents": "#clock-cells", "resets": "#reset-cells",
    "power-domains": "#power-domain-cells", "phys": "#phy-cells", "iommus": "#iommu-cells",
    "mboxes": "#mbox-cells", "dmas": "#dma-cells", "interconnects": "#interconnect-cells",
    "pwms": "#pwm-cells", "io-channels": "#io-channel-cells",
    "thermal-sensors": "#thermal-sensor-cells", "sound-dai": "#sound-dai-cells",
    "cooling-device": "#cooling-cells", "interrupts-extended": "#interrupt-cells",
    "gpios": "#gpio-cells",
}
PINCTRL = re.compile(r"^pinctrl-\d+$")
IGNORED_NODE = "/device-0x00000000"  # the system list, ZelSys's own


class DtbError(Exception):
    pass


def read_dtb(path):
    """The nodes of a flattened device tree: [(path, [(name, bytes)])] in
    tree order, paths built from the names as they are."""
    blob = open(path, "rb").read()
    if len(blob) < 40:
        raise DtbError("%s: too short for a device tree header" % path)
    magic, total, off_struct, off_strings, _, version, _, _, size_strings, size_struct = \
        struct.unpack(">10I", blob[:40])
    if magic != 0xD00DFEED or total > len(blob) or version < 17:
        raise DtbError("%s: not a device tree blob of version 17" % path)
    strings = blob[off_strings:off_strings + size_strings]
    at, end = off_struct, off_struct + size_struct
    nodes, stack = [], []
    while at + 4 <= end:
        (token,) = struct.unpack_from(">I", blob, at)
        at += 4
        if token == 1:  # begin node
            stop = blob.index(b"\0", at)
            name = blob[at:stop].decode("latin-1")
            at = (stop + 4) & ~3
            parent = stack[-1] if stack else None
            node_path = "/" if parent is None else (parent[0].rstrip("/") + "/" + name)
            node = (node_path, [])
            nodes.append(node)
            stack.append(node)
        elif token == 2:  # end node
            stack.pop()
        elif token == 3:  # property
            length, name_at = struct.unpack_from(">II", blob, at)
            at += 8
            name = strings[name_at:strings.index(b"\0", name_at)].decode("latin-1")
            stack[-1][1].append((name, blob[at:at + length]))
            at = (at + length + 3) & ~3
        elif token == 4:  # nop
            continue
        elif token == 9:  # end
            break
        else:
            raise DtbError("%s: unknown token %d at %d" % (path, token, at - 4))
    return nodes


def cells(data):
    return [int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data) - 3, 4)]


class Tree:
    """A blob's nodes by path, its phandles, and the paths of ID devices."""

    def __init__(self, nodes, renamed=None):
        # renamed: rebuilt path -> original path (devices the map gives an ID)
        self.order = []
        self.props = {}
        self.duplicates = []
        for node_path, props in nodes:
            original = (renamed or {}).get(node_path, node_path)
            if original in self.props:
                self.duplicates.append(original)
                continue
            self.order.append(original)
            self.props[original] = dict(props)
        self.phandles = {}
        for node_path in self.order:
            for name in ("phandle", "linux,phandle"):
                value = self.props[node_path].get(name)
                if value is not None and len(value) == 4:
                    self.phandles.setdefault(cells(value)[0], node_path)

    def count(self, node_path, name):
        value = self.props.get(node_path, {}).get(name)
        return cells(value)[0] if value is not None and len(value) == 4 else None

    def parent(self, node_path):
        return "/" if node_path.count("/") == 1 else node_path.rsplit("/", 1)[0]

    def interrupt_parent(self, node_path):
        at = node_path
        while True:
            handle = self.count(at, "interrupt-parent")
            if handle is not None:
                return self.phandles.get(handle)
            if at == "/":
                return None
            at = self.parent(at)


def interrupt_map_layout(tree, node_path, words):
    """The phandle positions of an interrupt-map: child unit address and
    specifier, the parent's phandle, its unit address and specifier."""
    child = (tree.count(node_path, "#address-cells") or 0) + \
        (tree.count(node_path, "#interrupt-cells") or 0)
    at, positions = 0, []
    while at < len(words):
        at += child
        parent = tree.phandles.get(words[at]) if at < len(words) else None
        if parent is None:
            return None
        positions.append(at)
        at += 1 + (tree.count(parent, "#address-cells") or 0) + \
            (tree.count(parent, "#interrupt-cells") or 0)
    return positions if at == len(words) else None


# Fixed entries with a phandle at one place: (cells per entry, its index).
FIXED_REFERENCES = {"msi-map": (4, 1), "iommu-map": (4, 1), "gpio-ranges": (4, 0)}


def reference_layout(tree, node_path, name, data):
    """The positions of the phandle cells in a reference property of the
    original tree, or None when the property is no reference or does not
    decode."""
    if name == "interrupt-map" and data and len(data) % 4 == 0:
        return interrupt_map_layout(tree, node_path, cells(data))
    if name in FIXED_REFERENCES and data and len(data) % (4 * FIXED_REFERENCES[name][0]) == 0:
        size, index = FIXED_REFERENCES[name]
        positions = list(range(index, len(data) // 4, size))
        return positions if all(cells(data)[p] in tree.phandles for p in positions) else None
    if name.endswith("-gpios") or name.endswith(",gpios"):
        count_name = "#gpio-cells"
    elif PINCTRL.match(name) or name.endswith("-supply"):
        count_name = ""
    else:
        count_name = REFERENCES.get(name)
    if count_name is None or len(data) % 4 or not data:
        return None
    words, at, positions = cells(data), 0, []
    while at < len(words):
        target = tree.phandles.get(words[at])
        if target is None:
            if words[at] == 0 and count_name:  # an empty slot in a list
                at += 1
                continue
            return None
        positions.append(at)
        arguments = tree.count(target, count_name) if count_name else 0
        at += 1 + (arguments or 0)
    return positions if at == len(words) else None


class Comparison:
    def __init__(self):
        self.found = {}  # kind -> [message]
        self.properties = 0
        self.nodes = 0

    def add(self, kind, message):
        self.found.setdefault(kind, []).append(message)


WARNED_PROPERTY = re.compile(r"^(/\S*): ([^ :]+)[ :]")
WARNED_NODE = re.compile(r"^(/\S*): node not kept")


def warned_names(warnings):
    properties, nodes = set(), set()
    for line in warnings:
        match = WARNED_NODE.match(line)
        if match:
            nodes.add(match.group(1))
            continue
        match = WARNED_PROPERTY.match(line)
        if match:
            properties.add((match.group(1), match.group(2)))
    return properties, nodes


def record_cells(description, phandle_of=None):
    """(device key, property) -> (structure-table index, the records' cells)
    of every struct property of a description. A reference's Provider is
    the phandle of its node in the original (phandle_of: path -> phandle),
    followed by Count of its Cells (Count and Room are not cells); a string
    list's Text is the string."""
    types = {t["name"]: t["fields"] for t in description.get("types") or []}
    structures = {s["name"]: s for s in description.get("structures") or []}
    out, index = {}, {}
    for device in description.get("devices") or []:
        key = "0x%08X" % device["id"] if "id" in device else device["name"]
        for prop in device.get("properties") or []:
            if prop[1] != "struct":
                continue
            structure = structures[prop[2]]
            index.setdefault(prop[2], len(index))
            records = structure["value"]
            records = records if isinstance(records, list) else [records]
            fields = types[structure["type"].rstrip("[]")]
            data = b""
            match = re.match(r"DtMap(\d+)N\d+", structure["type"])
            for record in records:
                if match:  # the child cells, the provider, its cells
                    child = int(match.group(1))
                    cells = record["Cells"]
                    data += b"".join(v.to_bytes(4, "big") for v in cells[:child])
                    data += (phandle_of or {}).get(record["Provider"], 0).to_bytes(4, "big")
                    data += b"".join(
                        v.to_bytes(4, "big") for v in cells[child:child + record["Count"]])
                    continue
                for field, kind in fields:
                    value = record[field]
                    if field in ("Count", "Room") and "Provider" in record:
                        continue
                    if field == "Provider":
                        data += (phandle_of or {}).get(value, 0).to_bytes(4, "big")
                    elif kind == "string":
                        data += value.encode() + b"\0"
                    elif field == "Cells" and "Count" in record:
                        data += b"".join(v.to_bytes(4, "big") for v in value[:record["Count"]])
                    elif kind == "u64":
                        data += value.to_bytes(8, "big")
                    elif kind == "u32":
                        data += value.to_bytes(4, "big")
                    else:  # u32[N]
                        data += b"".join(v.to_bytes(4, "big") for v in value)
            out[(key, str(prop[0]))] = (index[prop[2]], data)
    return out


def compare(original, rebuilt, warnings, records, device_keys):
    """Every node and property of the original against the rebuilt tree."""
    result = Comparison()
    warned, warned_nodes = warned_names(warnings)
    result.nodes = len(original.order)
    for node_path in original.duplicates:
        kind = "node-not-kept" if node_path in warned_nodes else "node-dropped-silently"
        result.add(kind, "%s (a second node of this path)" % node_path)
    referenced = set(original.phandles.values())
    for node_path in original.order:
        want_props = original.props[node_path]
        have_props = rebuilt.props.get(node_path)
        if have_props is None:
            if not want_props and node_path != "/":
                # A node with neither properties nor children is a device
                # with no properties; a plain node with children only shows
                # through its children.
                if any(p.startswith(node_path.rstrip("/") + "/") for p in rebuilt.props):
                    continue
            kind = "node-not-kept" if node_path in warned_nodes else "node-dropped-silently"
            result.add(kind, node_path)
            continue
        for name, want in want_props.items():
            result.properties += 1
            have = have_props.get(name)
            where = "%s %s" % (node_path, name)
            if name in ("phandle", "linux,phandle"):
                if have is None and node_path in referenced:
                    result.add("phandle-dropped", where)
                elif have is None and (node_path, name) not in warned:
                    result.add("dropped-silently", where)
                continue  # the number itself may differ
            if have is None:
                kind = "not-kept" if (node_path, name) in warned else "dropped-silently"
                result.add(kind, where)
                continue
            layout = reference_layout(original, node_path, name, want)
            if have == want and layout is None:
                continue
            if layout is not None and len(layout) == len(cells(want)):
                paths = b"".join(original.phandles[c].encode() + b"\0" for c in cells(want))
                if have == paths:
                    result.add("reference-as-path", where)
                    continue
            if layout is not None and len(have) == len(want):
                kind = same_references(original, rebuilt, want, have, layout)
                if kind is None:
                    continue
                if kind == "reference-as-numbers" and (node_path, name) not in warned:
                    kind += "-silent"
                result.add(kind, where)
                continue
            if layout is None and len(have) == len(want) and len(want) % 4 == 0 and \
                    renumbered(original, rebuilt, want, have):
                continue  # references of a name the table above does not list
            record = records.get((device_keys.get(node_path, node_path), name))
            if record is not None and len(have) == 4 and cells(have)[0] == record[0] \
                    and record[1] == want:
                result.add("record-index", where)
                continue
            result.add("value-differs", "%s: %s, the original %s"
                       % (where, shown(have), shown(want)))
        for name in have_props:
            if name in want_props or name in ("phandle", "linux,phandle"):
                continue
            result.add("added", "%s %s" % (node_path, name))
    for node_path in rebuilt.order:
        if node_path not in original.props and node_path != IGNORED_NODE and \
                not any(p.startswith(node_path.rstrip("/") + "/") for p in original.props):
            result.add("node-added", node_path)
    return result


def same_references(original, rebuilt, want, have, layout):
    """None when every phandle names the node of the same path and the
    other cells are equal; else the kind of difference."""
    for index, (a, b) in enumerate(zip(cells(want), cells(have))):
        if index in layout:
            named = rebuilt.phandles.get(b)
            if named != original.phandles.get(a):
                # The same number kept: a bare number, whatever node the
                # rebuilt tree happens to give that number.
                return "reference-as-numbers" if a == b else "value-differs"
        elif a != b:
            return "value-differs"
    return None


def renumbered(original, rebuilt, want, have):
    """True when the cells differ only where the original's cell is a
    phandle and the rebuilt cell the phandle of the node of the same path."""
    for a, b in zip(cells(want), cells(have)):
        if a != b and (a not in original.phandles or
                       rebuilt.phandles.get(b) != original.phandles[a]):
            return False
    return True


def shown(data):
    if len(data) % 4 == 0 and data:
        text = "<" + " ".join("0x%x" % c for c in cells(data)) + ">"
    else:
        text = repr(data)
    return text if len(text) <= 80 else text[:76] + " ..."


def run(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace")
    return done


class RoundTripError(Exception):
    """A step of the round trip that failed: import, compile, dts or dtc."""

    def __init__(self, step, text):
        super().__init__("%s: %s" % (step, text))
        self.step = step


def round_trip(zelcfg, dtc, dtb, work_dir, map_path=None, expect=None):
    """Import, compile, dts and dtc one blob; the comparison and import's
    warnings."""
    os.makedirs(work_dir, exist_ok=True)
    board = os.path.join(work_dir, "board.yaml")
    dts = os.path.join(work_dir, "board.dts")
    rebuilt_dtb = os.path.join(work_dir, "board.dtb")
    cmd = [zelcfg, "import", dtb, "-o", board] + (["--map", map_path] if map_path else [])
    done = run(cmd)
    warnings = [line[len("zelcfg: warning: "):] for line in done.stderr.split("\n")
                if line.startswith("zelcfg: warning: ")]
    if done.returncode != 0:
        raise RoundTripError("import", (done.stderr.strip().split("\n") or ["?"])[-1])
    if expect and open(board).read() != open(expect).read():
        raise RoundTripError("expect", "%s is not what import writes from %s; re-import it:\n  %s"
                             % (expect, dtb, " ".join(cmd[:-2] + ["-o", expect])))
    for step, step_cmd in (
            ("compile", [zelcfg, "compile", board, "-o", os.path.join(work_dir, "board.cpp")]),
            ("dts", [zelcfg, "dts", board, "-o", dts]),
            # dtc 1.6.1 asserts in its interrupts check on an interrupt-parent
            # that is a path: that check is off, the others only warn (-q).
            ("dtc", [dtc, "-q", "-W", "no-interrupts_property", "-I", "dts", "-O", "dtb",
                     "-o", rebuilt_dtb, dts])):
        done = run(step_cmd)
        if done.returncode != 0:
            raise RoundTripError(step, done.stderr.strip()[-2000:])
    description = yaml.load(open(board), Loader=LOADER)
    renamed, device_keys = {}, {}
    if map_path:
        for entry in (yaml.safe_load(open(map_path)) or {}).get("devices") or []:
            if "id" in entry:
                renamed["/device-0x%08X" % entry["id"]] = entry["path"]
                device_keys[entry["path"]] = "0x%08X" % entry["id"]
    original = Tree(read_dtb(dtb))
    rebuilt = Tree(read_dtb(rebuilt_dtb), renamed)
    phandle_of = {path: phandle for phandle, path in original.phandles.items()}
    return (compare(original, rebuilt, warnings, record_cells(description, phandle_of),
                    device_keys), warnings)


def report(name, result, allowed, out=sys.stdout, limit=5):
    """Prints a board's differences by kind; True when only allowed kinds
    were met."""
    ok = True
    for kind in sorted(result.found):
        found = result.found[kind]
        verdict = "allowed" if kind in allowed else "FAIL"
        ok = ok and kind in allowed
        print("  %s %s: %d (%s)" % (verdict, kind, len(found), KINDS[kind]), file=out)
        for each in found[:limit if kind in allowed else 50]:
            print("      " + each, file=out)
        if len(found) > (limit if kind in allowed else 50):
            print("      ...", file=out)
    print("%s: %s: %d properties of %d nodes compared" % ("ok" if ok else "FAIL", name,
                                                          result.properties, result.nodes),
          file=out)
    return ok


SELF_TEST_ORIGINAL = """/dts-v1/;
/ {
    #address-cells = <1>; #size-cells = <1>;
    clk: clock@1000 { reg = <0x1000 0x10>; #clock-cells = <1>; phandle = <0x101>; };
    gpio: gpio@2000 { reg = <0x2000 0x10>; #gpio-cells = <2>; phandle = <0x102>; };
    pins: pins { function = "i2c"; phandle = <0x103>; };
    timer { compatible = "a"; };
    timer@3000 { compatible = "b"; reg = <0x3000 0x10>;
        clocks = <&clk 7>; reset-gpios = <&gpio 3 1>; pinctrl-0 = <&pins>; };
};
"""

# The original's phandles are numbers dtc would not give the rebuilt tree,
# so that a reference to another node cannot pass for a bare number.
# The same tree as a rebuilt one may hold it: other phandle numbers, the
# references written as &{/path}, the system list added.
SELF_TEST_REBUILT = """/dts-v1/;
/ {
    #address-cells = <1>; #size-cells = <1>;
    device-0x00000000 { ZelEnv = <1>; };
    pins { function = "i2c"; };
    gpio@2000 { reg = <0x2000 0x10>; #gpio-cells = <2>; };
    clock@1000 { reg = <0x1000 0x10>; #clock-cells = <1>; };
    timer { compatible = "a"; };
    timer@3000 { compatible = "b"; reg = <0x3000 0x10>;
        clocks = <&{/clock@1000} 7>; reset-gpios = <&{/gpio@2000} 3 1>;
        pinctrl-0 = <&{/pins}>; };
};
"""

# Faults the comparison must find: (what to change, the kind it shows).
SELF_TEST_FAULTS = [
    (("<&{/clock@1000} 7>", "<&{/clock@1000} 8>"), "value-differs"),
    (("<&{/clock@1000} 7>", "<&{/gpio@2000} 7>"), "value-differs"),
    (("compatible = \"a\";", "compatible = \"b\";"), "value-differs"),
    (("pinctrl-0 = <&{/pins}>;", ""), "dropped-silently"),
    (("pinctrl-0 = <&{/pins}>;", "pinctrl-0 = <0x103>;"), "reference-as-numbers-silent"),
    (("<&{/gpio@2000} 3 1>", "<0x102 3 1>"), "reference-as-numbers-silent"),
    (("timer { compatible = \"a\"; };", ""), "node-dropped-silently"),
    (("ZelEnv = <1>; };", "ZelEnv = <1>; }; extra { a = <1>; };"), "node-added"),
]


def self_test(dtc, work_dir):
    """The comparison on a small tree: the same tree with other phandle
    numbers and path references is no difference; each fault is found."""
    os.makedirs(work_dir, exist_ok=True)

    def blob(name, text):
        source, out = os.path.join(work_dir, name + ".dts"), os.path.join(work_dir, name + ".dtb")
        open(source, "w").write(text)
        done = run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", out, source])
        if done.returncode != 0:
            raise RoundTripError("dtc", done.stderr)
        return Tree(read_dtb(out))

    original = blob("original", SELF_TEST_ORIGINAL)
    failures = []
    found = compare(original, blob("rebuilt", SELF_TEST_REBUILT), [], {}, {}).found
    if found:
        failures.append("the same tree, renumbered, shows %s" % sorted(found))
    for index, ((old, new), kind) in enumerate(SELF_TEST_FAULTS):
        assert old in SELF_TEST_REBUILT
        altered = blob("fault%d" % index, SELF_TEST_REBUILT.replace(old, new))
        found = compare(original, altered, [], {}, {}).found
        # A node no longer referenced has no phandle: that shows as well.
        if kind not in found or not set(found) <= {kind, "phandle-dropped"}:
            failures.append("%r -> %r: found %s, not %s" % (old, new, sorted(found), kind))
    for each in failures:
        print("FAIL: self-test: " + each)
    print("self-test: %d faults, %d missed" % (len(SELF_TEST_FAULTS), len(failures)))
    return 1 if failures else 0


def main():
    if "--self-test" in sys.argv:
        parser = argparse.ArgumentParser()
        parser.add_argument("--self-test", action="store_true")
        parser.add_argument("--dtc", required=True)
        parser.add_argument("--work-dir", required=True)
        args = parser.parse_args()
        return self_test(args.dtc, args.work_dir)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--dtc", required=True)
    parser.add_argument("--map", help="the map of the blob (one --dtb only)")
    parser.add_argument("--expect", help="the committed description the import must equal "
                        "(one --dtb only)")
    parser.add_argument("--allow", action="append", default=[], choices=sorted(KINDS),
                        metavar="KIND", help="a kind of difference that passes (repeatable)")
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("dtbs", nargs="+", metavar="DTB")
    args = parser.parse_args()
    if (args.map or args.expect) and len(args.dtbs) != 1:
        parser.error("--map and --expect take one DTB")
    allowed = set(args.allow)
    failed, met = [], set()
    for index, dtb in enumerate(args.dtbs):
        name = os.path.relpath(dtb)
        work = os.path.join(args.work_dir, "%02d-%s" % (index, os.path.basename(dtb)))
        try:
            result, _ = round_trip(args.zelcfg, args.dtc, dtb, work, args.map, args.expect)
        except (RoundTripError, DtbError) as error:
            print("FAIL: %s: %s" % (name, error))
            failed.append(name)
            continue
        met |= set(result.found)
        if not report(name, result, allowed):
            failed.append(name)
    unmet = sorted(allowed - met)
    if unmet:
        print("allowed kinds no board met (take them off the list): " + ", ".join(unmet))
    print("%d of %d boards round-trip with only allowed differences"
          % (len(args.dtbs) - len(failed), len(args.dtbs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
