#!/usr/bin/env python3
"""Every node's regions and interrupts, read through zelsys/devicetree.h
(dt_walk, from the imported and compiled database), against a reader of
the device-tree blob of its own: the blob parsed here, reg split by the
parent's cell counts and translated through every ranges above it, the
interrupt parent found the way the tree says (a node's own
interrupt-parent, else its parent, again from there, until a node with
#interrupt-cells). Both must agree on every node.

  dt_tree_check.py --walk build/dt_walk BOARD.dtb...
"""
import argparse
import struct
import subprocess
import sys

MASK = (1 << 64) - 1


class Node:
    def __init__(self, path, parent):
        self.path = path
        self.parent = parent
        self.props = {}


def parse(blob):
    """The nodes of a flattened tree, in order, and by phandle."""
    magic, _total, off_struct, off_strings = struct.unpack_from(">IIII", blob, 0)
    if magic != 0xD00DFEED:
        raise ValueError("not a device-tree blob")
    nodes, stack, at = [], [], off_struct
    while True:
        token = struct.unpack_from(">I", blob, at)[0]
        at += 4
        if token == 1:  # begin node
            end = blob.index(b"\0", at)
            name = blob[at:end].decode("latin-1")
            at = (end + 4) & ~3
            parent = stack[-1] if stack else None
            if parent is None:
                path = "/"
            elif parent.path == "/":
                path = "/" + name
            else:
                path = parent.path + "/" + name
            node = Node(path, parent)
            nodes.append(node)
            stack.append(node)
        elif token == 2:  # end node
            stack.pop()
        elif token == 3:  # property
            length, name_off = struct.unpack_from(">II", blob, at)
            at += 8
            end = blob.index(b"\0", off_strings + name_off)
            name = blob[off_strings + name_off:end].decode("latin-1")
            stack[-1].props[name] = blob[at:at + length]
            at = (at + length + 3) & ~3
        elif token == 4:  # nop
            continue
        elif token == 9:  # end
            break
        else:
            raise ValueError("bad token %d" % token)
    phandles = {}
    for node in nodes:
        for key in ("phandle", "linux,phandle"):
            value = node.props.get(key)
            if value is not None and len(value) == 4:
                phandles.setdefault(struct.unpack(">I", value)[0], node)
    return nodes, phandles


def cells(value):
    return list(struct.unpack(">%dI" % (len(value) // 4), value)) if len(value) % 4 == 0 else None


def count(node, name, default):
    value = node.props.get(name) if node is not None else None
    return struct.unpack(">I", value)[0] if value is not None and len(value) == 4 else default


def number(words):
    result = 0
    for word in words:
        result = (result << 32) | word
    return result & MASK


def translate(bus, address):
    """address on bus's children through every ranges up to the root:
    the processor's address, None when a bus has no ranges, False when a
    ranges holds no range for it."""
    if any("ranges" not in at.props for at in ancestors(bus)):
        return None
    at = bus
    while at.parent is not None:
        ranges = at.props["ranges"]
        if ranges:
            child, parent = count(at, "#address-cells", 2), count(at.parent, "#address-cells", 2)
            size = count(at, "#size-cells", 1)
            entry = child + parent + size
            words = cells(ranges)
            if entry == 0 or words is None or len(words) % entry:
                return False
            for start in range(0, len(words), entry):
                c = number(words[start:start + child])
                p = number(words[start + child:start + child + parent])
                s = number(words[start + child + parent:start + entry])
                if c <= address and address - c < s:
                    address = (p + address - c) & MASK
                    break
            else:
                return False
        at = at.parent
    return address


def ancestors(bus):
    at = bus
    while at.parent is not None:
        yield at
        at = at.parent


def expected_regs(node):
    if node.parent is None or "reg" not in node.props:
        return []
    bus = node.parent
    address, size = count(bus, "#address-cells", 2), count(bus, "#size-cells", 1)
    words = cells(node.props["reg"])
    if address == 0 or address + size > 8 or words is None or len(words) % (address + size):
        return ["reg-error"]
    lines = []
    for index, start in enumerate(range(0, len(words), address + size)):
        bus_at = number(words[start:start + address])
        length = number(words[start + address:start + address + size])
        cpu = translate(bus, bus_at)
        if cpu is False:
            break
        lines.append("reg %d %x %s %x" % (index, bus_at, "-" if cpu is None else "%x" % cpu, length))
    return lines


def interrupt_parent(node, phandles):
    at = node
    for _ in range(64):
        value = at.props.get("interrupt-parent")
        if value is not None and len(value) == 4:
            at = phandles.get(struct.unpack(">I", value)[0])
        else:
            at = at.parent
        if at is None:
            return None
        if "#interrupt-cells" in at.props:
            return at
    return None


def expected_irqs(node, phandles):
    lines = []
    if "interrupts-extended" in node.props:
        words = cells(node.props["interrupts-extended"]) or []
        at = 0
        while at < len(words):
            target = phandles.get(words[at])
            width = count(target, "#interrupt-cells", None)
            if target is None or width is None or at + 1 + width > len(words):
                return ["irq-error"]
            lines.append(" ".join(["irq %d %s" % (len(lines), target.path)] +
                                  ["%x" % w for w in words[at + 1:at + 1 + width]]))
            at += 1 + width
        return lines
    if "interrupts" not in node.props:
        return []
    controller = interrupt_parent(node, phandles)
    width = count(controller, "#interrupt-cells", 0)
    words = cells(node.props["interrupts"])
    if controller is None or width == 0 or words is None or len(words) % width:
        return ["irq-error"]
    for index, start in enumerate(range(0, len(words), width)):
        lines.append(" ".join(["irq %d %s" % (index, controller.path)] +
                              ["%x" % w for w in words[start:start + width]]))
    return lines


def walked(walk, board, paths):
    out = subprocess.run([walk, board], input="".join(p + "\n" for p in paths),
                         capture_output=True, text=True, check=True).stdout
    result, node = {}, None
    for line in out.splitlines():
        if line.startswith("node "):
            node = line[5:]
            result[node] = []
        else:
            # An error is compared by kind only: the reader here does not
            # model the helpers' result codes.
            result[node].append(line.split()[0] if "-error" in line else line)
    return result


def check(walk, board):
    with open(board, "rb") as blob:
        nodes, phandles = parse(blob.read())
    paths = [n.path for n in nodes if n.parent is not None]
    got = walked(walk, board, paths)
    wrong = 0
    for node in nodes[1:]:
        want = expected_regs(node) + expected_irqs(node, phandles)
        if got.get(node.path) != want:
            wrong += 1
            if wrong <= 10:
                print("%s: %s\n  helpers: %s\n  reader:  %s" % (board, node.path, got.get(node.path), want))
    print("%s: %d nodes, %d disagree" % (board, len(paths), wrong))
    return wrong == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--walk", required=True)
    parser.add_argument("boards", nargs="+")
    args = parser.parse_args()
    ok = all([check(args.walk, board) for board in args.boards])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
