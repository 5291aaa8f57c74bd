#!/usr/bin/env python3
"""Checks the PE32+ header of a UEFI image: machine AArch64, the expected
subsystem, base relocations present, no imports. Optional size budgets.

--show prints the image's size and sections. --doc FILE checks that FILE
quotes them as they are: the code block after the line
"<!-- pe_check --show -->" must be --show's output, with the image's file
name alone."""
import argparse
import os
import struct
import sys

DOC_MARKER = "<!-- pe_check --show -->"


def quoted_figures(path):
    """The lines of the code block after DOC_MARKER in a Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if DOC_MARKER not in lines:
        return None
    start = lines.index(DOC_MARKER) + 1
    if start >= len(lines) or not lines[start].startswith("```"):
        return None
    block = []
    for line in lines[start + 1:]:
        if line.startswith("```"):
            return block
        block.append(line)
    return None


def sections(data, pe):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optsize = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optsize
    out = []
    for i in range(count):
        off = table + 40 * i
        name = data[off:off + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, vaddr, rawsize = struct.unpack_from("<III", data, off + 8)
        chars = struct.unpack_from("<I", data, off + 36)[0]
        out.append((name, vsize, vaddr, rawsize, chars))
    return out


def section_bytes(data, pe, index):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optsize = struct.unpack_from("<H", data, pe + 20)[0]
    off = pe + 24 + optsize + 40 * index
    rawsize, rawptr = struct.unpack_from("<II", data, off + 16)
    vsize = struct.unpack_from("<I", data, off + 8)[0]
    assert index < count
    return data[rawptr:rawptr + min(rawsize, vsize)].ljust(vsize, b"\0")


def twin_errors(data, secs, twin_path):
    """What differs between an image and its debugging twin."""
    twin = open(twin_path, "rb").read()
    if twin[:2] != b"MZ":
        return ["%s: not an MZ/PE file" % twin_path]
    pe, twin_pe = struct.unpack_from("<I", data, 0x3C)[0], struct.unpack_from("<I", twin, 0x3C)[0]
    twin_secs = sections(twin, twin_pe)
    errors = []
    if any(name.startswith(".debug") or name.startswith("/") for name, *_ in secs):
        errors.append("the image carries debugging sections")
    symbols, nsyms = struct.unpack_from("<II", twin, twin_pe + 12)
    strings = symbols + 18 * nsyms

    def long_name(name):  # "/N": offset N into the string table
        if not name.startswith("/") or not symbols or not name[1:].isdigit():
            return name
        start = strings + int(name[1:])
        return twin[start:twin.find(b"\0", start)].decode("ascii", "replace")

    if not any(long_name(name) == ".debug_info" for name, *_ in twin_secs):
        errors.append("%s has no .debug_info" % twin_path)
    for field, at in (("entry point", 16), ("image base", 24)):
        if data[pe + 24 + at:pe + 32 + at] != twin[twin_pe + 24 + at:twin_pe + 32 + at]:
            errors.append("%s: another %s" % (twin_path, field))
    # The twin's sections start with the image's bytes at the same
    # addresses (its read-only data ends with the debug directory); only
    # the raw bytes of writable data may differ in size.
    for index, (name, vsize, vaddr, _, chars) in enumerate(secs):
        if index >= len(twin_secs) or twin_secs[index][0] != name or \
                twin_secs[index][2] != vaddr or twin_secs[index][1] < vsize:
            errors.append("%s: section %s not at 0x%X with at least %d bytes"
                          % (twin_path, name, vaddr, vsize))
        elif not chars & 0x80000000 and \
                section_bytes(twin, twin_pe, index)[:vsize] != section_bytes(data, pe, index):
            errors.append("%s: section %s holds other bytes" % (twin_path, name))
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--subsystem", type=int, required=True)
    ap.add_argument("--max-image", type=int, default=0, help="largest file size in bytes")
    ap.add_argument("--max-code", type=int, default=0, help="largest code section in bytes")
    ap.add_argument("--show", action="store_true", help="print size and sections")
    ap.add_argument("--doc", help="Markdown file that quotes --show's output (see above)")
    ap.add_argument("--debug-twin", metavar="IMAGE",
                    help="the image's twin with DWARF (<image>.efi.debug): it must hold the same "
                    "sections with the same bytes at the same addresses, and the DWARF after "
                    "them; the image itself none")
    args = ap.parse_args()

    data = open(args.image, "rb").read()
    errors = []
    if data[:2] != b"MZ":
        print("not an MZ/PE file")
        return 1
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        print("no PE signature")
        return 1
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    entry = struct.unpack_from("<I", data, opt + 16)[0]
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    ndirs = struct.unpack_from("<I", data, opt + 108)[0]
    dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(ndirs)]
    if machine != 0xAA64:
        errors.append("machine 0x%X, expected 0xAA64" % machine)
    if magic != 0x20B:
        errors.append("optional header magic 0x%X, expected 0x20B (PE32+)" % magic)
    if subsystem != args.subsystem:
        errors.append("subsystem %d, expected %d" % (subsystem, args.subsystem))
    if entry == 0:
        errors.append("no entry point")
    if ndirs < 6 or dirs[5][1] == 0:
        errors.append("no base relocations")
    if ndirs > 1 and dirs[1][1] != 0:
        errors.append("the image imports symbols")
    secs = sections(data, pe)
    code = sum(s[1] for s in secs if s[4] & 0x20)
    def figures(shown_name):
        out = ["%s: %d bytes, machine 0x%X, subsystem %d" % (shown_name, len(data), machine,
                                                            subsystem)]
        for name, vsize, vaddr, rawsize, chars in secs:
            out.append("  %-8s %7d bytes at 0x%05X%s" % (name, vsize, vaddr,
                                                        "  (code)" if chars & 0x20 else ""))
        return out

    if args.show:
        print("\n".join(figures(args.image)))
    if args.doc:
        actual = figures(os.path.basename(args.image))
        quoted = quoted_figures(args.doc)
        if quoted is None:
            errors.append("%s: no code block after the line %s" % (args.doc, DOC_MARKER))
        elif quoted != actual:
            errors.append("%s quotes other figures than the image has; the block should read:\n%s"
                          % (args.doc, "\n".join(actual)))
    if args.debug_twin:
        errors += twin_errors(data, secs, args.debug_twin)
    if args.max_image and len(data) > args.max_image:
        errors.append("image is %d bytes, budget %d" % (len(data), args.max_image))
    if args.max_code and code > args.max_code:
        errors.append("code is %d bytes, budget %d" % (code, args.max_code))
    for e in errors:
        print("FAIL: " + e)
    if not errors and not args.show:
        print("%s: PE32+ AArch64, subsystem %d, relocations present, no imports" % (args.image, subsystem))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
