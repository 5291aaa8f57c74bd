#!/usr/bin/env python3
"""Checks the machine code of the linked AArch64 image (it carries no
symbols) with llvm-objdump:

  lock   every load-exclusive is a single attempt: no path of the control
         flow leads from it back to it (calls are taken to return), so a
         failed store-exclusive can never make the code spin. A single LSE
         compare-and-swap instruction (cas*) counts as a single attempt too.
         At least one try must be present.
  cache  every data-cache maintenance instruction of the three cache
         commands (dc ivac, dc cvac, dc civac) is followed by DSB SY and
         then ISB, before anything else happens. A maintenance instruction
         that sits alone in a small leaf routine (the instruction, then ret)
         is checked at every direct call of that routine, with calls of
         other such leaf routines (the barriers) read as their one
         instruction. Each of the three instructions must be present.

Usage: image_check.py IMAGE [--objdump PATH] [--check lock|cache ...]
       image_check.py --disassembly FILE ...   (a saved llvm-objdump -d text)
Exit status 0 when every check passes, 1 otherwise."""
import argparse
import re
import shutil
import subprocess
import sys

LOAD_EXCLUSIVE = {"ldxr", "ldaxr", "ldxrb", "ldaxrb", "ldxrh", "ldaxrh", "ldxp", "ldaxp"}
STORE_EXCLUSIVE = {"stxr", "stlxr", "stxrb", "stlxrb", "stxrh", "stlxrh", "stxp", "stlxp"}
LSE_CAS = {
    m + s
    for m in ("cas", "casa", "casl", "casal")
    for s in ("", "b", "h")
} | {"casp", "caspa", "caspl", "caspal"}
# Branches whose last operand is the target address.
DIRECT_BRANCHES = {"b", "bl", "cbz", "cbnz", "tbz", "tbnz"}
INDIRECT_BRANCHES = {"br", "blr", "ret", "eret", "braa", "brab", "blraa", "blrab", "retaa", "retab"}
CACHE_OPS = ("ivac", "cvac", "civac")
# The control-flow search for a loop round a load-exclusive stays within
# this many bytes of it (a routine's reach; a tail call out of it ends the
# search there).
LOOP_REACH = 8192

LINE = re.compile(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*(\S+)\s*(.*?)\s*$")
HEX = re.compile(r"0x([0-9a-f]+)")


class Insn:
    def __init__(self, address, mnemonic, operands):
        self.address = address
        self.mnemonic = mnemonic
        self.operands = re.sub(r"\s*<[^>]*>", "", operands).strip()

    def is_branch(self):
        return (self.mnemonic in DIRECT_BRANCHES or self.mnemonic.startswith("b.")
                or self.mnemonic in INDIRECT_BRANCHES)

    def target(self):
        if self.mnemonic in DIRECT_BRANCHES or self.mnemonic.startswith("b."):
            found = HEX.findall(self.operands)
            if found:
                return int(found[-1], 16)
        return None

    def text(self):
        return f"{self.mnemonic} {self.operands}".strip()

    def __str__(self):
        return f"0x{self.address:x}: {self.text()}"


def parse(disassembly):
    insns = []
    for line in disassembly.splitlines():
        match = LINE.match(line)
        if match:
            insns.append(Insn(int(match.group(1), 16), match.group(2), match.group(3)))
    return insns


def disassemble(image, objdump):
    result = subprocess.run([objdump, "-d", "--no-show-raw-insn", image], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise SystemExit(f"image_check: {objdump} failed: {result.stderr.strip()}")
    # --no-show-raw-insn drops the encoding bytes; put a placeholder back so
    # one pattern reads both forms.
    text = re.sub(r"^(\s*[0-9a-f]+:)\s+", r"\1 00 00 00 00 \t", result.stdout, flags=re.M)
    return text


def successors(insns, index, by_address):
    """Where execution goes after insns[index]: calls return, conditional
    branches go both ways, ret and register branches leave."""
    insn = insns[index]
    following = [index + 1] if index + 1 < len(insns) else []
    if insn.mnemonic in INDIRECT_BRANCHES and insn.mnemonic not in ("blr", "blraa", "blrab"):
        return []
    if insn.mnemonic == "b":
        target = by_address.get(insn.target())
        return [target] if target is not None else []
    if insn.mnemonic.startswith("b.") or insn.mnemonic in ("cbz", "cbnz", "tbz", "tbnz"):
        target = by_address.get(insn.target())
        return following + ([target] if target is not None else [])
    return following


def loop_back(insns, start, by_address):
    """The backward branch through which execution can come back to
    insns[start], or None: a search of the control flow from its
    successors."""
    low = insns[start].address - LOOP_REACH
    high = insns[start].address + LOOP_REACH
    seen = set()
    todo = [(s, None) for s in successors(insns, start, by_address)]
    while todo:
        index, backward = todo.pop()
        if index == start:
            return backward or insns[start]
        if index in seen or not low <= insns[index].address <= high:
            continue
        seen.add(index)
        for s in successors(insns, index, by_address):
            todo.append((s, insns[index] if s <= index else backward))
    return None


def check_lock(insns):
    errors = []
    tries = 0
    by_address = {insn.address: index for index, insn in enumerate(insns)}
    for index, insn in enumerate(insns):
        if insn.mnemonic in LSE_CAS:
            tries += 1
            continue
        if insn.mnemonic not in LOAD_EXCLUSIVE:
            continue
        tries += 1
        back = loop_back(insns, index, by_address)
        if back is not None:
            errors.append(f"lock: {insn} is retried: the branch {back} leads back to it")
    if tries == 0:
        errors.append("lock: no load-exclusive or compare-and-swap found (no lock try?)")
    return tries, errors


def check_cache(insns):
    errors = []
    by_address = {insn.address: index for index, insn in enumerate(insns)}

    def leaf(address):
        """The one instruction of a routine made of one instruction and ret."""
        index = by_address.get(address)
        if index is None or index + 1 >= len(insns):
            return None
        first, second = insns[index], insns[index + 1]
        if first.is_branch() or second.mnemonic != "ret":
            return None
        return first

    def following(index, count):
        """The next count instructions after insns[index], with a direct call
        of a leaf routine read as its one instruction; stops at any other
        branch."""
        out = []
        index += 1
        while len(out) < count and index < len(insns):
            insn = insns[index]
            if insn.mnemonic == "bl":
                body = leaf(insn.target())
                if body is None:
                    break
                out.append(body)
            elif insn.is_branch():
                break
            else:
                out.append(insn)
            index += 1
        return out

    def barriers_follow(index):
        after = following(index, 2)
        return [i.text() for i in after] == ["dsb sy", "isb"], after

    checked = {op: 0 for op in CACHE_OPS}
    for index, insn in enumerate(insns):
        if insn.mnemonic != "dc":
            continue
        op = insn.operands.split(",")[0].strip()
        if op not in CACHE_OPS:
            continue
        is_leaf = index + 1 < len(insns) and insns[index + 1].mnemonic == "ret"
        if not is_leaf:
            ok, after = barriers_follow(index)
            if not ok:
                errors.append(f"cache: {insn} is followed by "
                              f"{[i.text() for i in after]}, not dsb sy, isb")
            else:
                checked[op] += 1
            continue
        sites = [i for i, call in enumerate(insns)
                 if call.mnemonic == "bl" and call.target() == insn.address]
        if not sites:
            errors.append(f"cache: {insn} sits in a routine that is never called directly, "
                          "so its barriers cannot be checked")
            continue
        for site in sites:
            ok, after = barriers_follow(site)
            if not ok:
                errors.append(f"cache: the call {insns[site]} of {insn.text()} is followed by "
                              f"{[i.text() for i in after]}, not dsb sy, isb")
            else:
                checked[op] += 1
    for op, count in checked.items():
        if count == 0:
            errors.append(f"cache: no dc {op} followed by dsb sy, isb found")
    return checked, errors


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image", nargs="?")
    ap.add_argument("--objdump", default=None, help="llvm-objdump to use")
    ap.add_argument("--disassembly", help="read this saved llvm-objdump -d output instead")
    ap.add_argument("--check", action="append", choices=["lock", "cache"],
                    help="checks to run (default: all)")
    args = ap.parse_args()
    if args.disassembly:
        text = open(args.disassembly, encoding="utf-8").read()
    elif args.image:
        objdump = args.objdump or shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14")
        if objdump is None:
            print("image_check: llvm-objdump not found (Debian package llvm)")
            return 1
        text = disassemble(args.image, objdump)
    else:
        ap.error("an image or --disassembly is needed")
    insns = parse(text)
    if not insns:
        print("image_check: no instructions in the disassembly")
        return 1
    checks = args.check or ["lock", "cache"]
    errors = []
    if "lock" in checks:
        tries, found = check_lock(insns)
        errors += found
        print(f"lock: {tries} single-attempt tries")
    if "cache" in checks:
        checked, found = check_cache(insns)
        errors += found
        print("cache: " + ", ".join(f"dc {op} with barriers at {n} place(s)"
                                    for op, n in checked.items()))
    for error in errors:
        print(error)
    print(f"image_check: {len(insns)} instructions, "
          f"{'FAILED' if errors else 'ok'}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
