#!/usr/bin/env python3
"""Assembles the firmware package folder ZelSysPkg/ from a built ZelSys.efi:

  ZelSysPkg/ZelSysPkg.dec          package declaration (copied from package/)
  ZelSysPkg/ZelSys.inf             module description (copied from package/)
  ZelSysPkg/ZelSys.efi             the image
  ZelSysPkg/ZelSys.depex           dependency expression: PUSH <GUID> END
  ZelSysPkg/Include/zelsys/*.h     the public headers (zelsys.h's folder)
  ZelSysPkg/Include/<board>.h      the board's generated header, the one the
                                   image's database was compiled with
  ZelSysPkg/Templates/ClientDriver.inf
                                   module description template for a device
                                   driver that uses ZelSys (copied from package/)

The dependency's GUID is the shared-memory protocol's, read from the
public header of the platform interfaces (SHARED_MEMORY_PROTOCOL_GUID_INIT),
so the expression names the protocol the driver really asks for.

Usage: assemble.py --image ZelSys.efi --header zelsys.h --platform-header platform_interfaces.h
                   --board-header target_config.h --out DIR
"""
import argparse
import os
import re
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Dependency-expression opcodes (platform-initialization rules).
DEPEX_PUSH = 0x02
DEPEX_END = 0x08


def guid_from_define(text, name):
    """The 16 bytes (EFI_GUID layout) of a '#define NAME { a, b, c, { d... } }'."""
    m = re.search(r"#define %s\s*\\?\s*\{([^;]*?\})\s*\\?\s*\}" % name, text, re.S)
    if not m:
        raise SystemExit("no %s found" % name)
    numbers = [int(n.rstrip("uU"), 16) for n in re.findall(r"0x[0-9A-Fa-f]+[uU]?", m.group(1))]
    if len(numbers) != 11:
        raise SystemExit("%s does not hold a GUID" % name)
    return struct.pack("<IHH8B", *numbers)


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--header", required=True, help="include/zelsys/zelsys.h")
    ap.add_argument("--platform-header", required=True,
                    help="the header defining SHARED_MEMORY_PROTOCOL_GUID_INIT")
    ap.add_argument("--board-header", required=True,
                    help="the board's generated header (target_config.h)")
    ap.add_argument("--out", required=True, help="the package folder to fill")
    args = ap.parse_args()

    os.makedirs(os.path.join(args.out, "Include", "zelsys"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "Templates"), exist_ok=True)
    for name, target in (("ZelSysPkg.dec", "ZelSysPkg.dec"), ("ZelSys.inf", "ZelSys.inf"),
                         ("ClientDriver.inf", os.path.join("Templates", "ClientDriver.inf"))):
        with open(os.path.join(HERE, name), "rb") as f:
            write_if_changed(os.path.join(args.out, target), f.read())
    # Every public header of zelsys.h's folder, so that the ones it and a
    # driver include travel with it.
    public = os.path.dirname(os.path.abspath(args.header))
    for name in sorted(os.listdir(public)):
        if name.endswith(".h"):
            with open(os.path.join(public, name), "rb") as f:
                write_if_changed(os.path.join(args.out, "Include", "zelsys", name), f.read())
    with open(args.board_header, "rb") as f:
        write_if_changed(os.path.join(args.out, "Include", os.path.basename(args.board_header)),
                         f.read())
    with open(args.image, "rb") as f:
        write_if_changed(os.path.join(args.out, "ZelSys.efi"), f.read())
    with open(args.platform_header) as f:
        guid = guid_from_define(f.read(), "SHARED_MEMORY_PROTOCOL_GUID_INIT")
    write_if_changed(os.path.join(args.out, "ZelSys.depex"),
                     bytes([DEPEX_PUSH]) + guid + bytes([DEPEX_END]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
