#!/usr/bin/env python3
"""The disk that our block driver serves to the firmware, made before the
boot and checked after it.

  serve_check.py --write DISK KNOWN   writes KNOWN (bytes from a fixed seed)
                                      and DISK, a FAT disk image holding it
                                      as \\known.bin (mtools: mformat, mcopy)
  serve_check.py --known KNOWN        as zelsys-run's --check: the line
                                      ServeCheck.efi printed after reading
                                      \\known.bin through the firmware's file
                                      system ("serve: file known.bin SIZE
                                      FNV1A") against KNOWN's size and digest;
                                      and no driver saying that a user of its
                                      protocol would not let go when the
                                      device stopped

Ends 0 and prints "serve_check: ok: ..." when they agree.
"""
import argparse
import os
import random
import re
import subprocess
import sys

SEED = 20261218
FILE_BYTES = 300 * 1024 + 123   # several clusters, and a tail that is not a whole block
DISK_SECTORS = 16384            # 8 MiB of 512-byte sectors
LINE = re.compile(r"serve: (FAILED .*|file known\.bin (\d+) ([0-9a-f]{8}))\s*$")
KEPT = re.compile(r"(virtio-\w+): a user of the .* protocol would not let go")


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def write(disk, known):
    data = random.Random(SEED).randbytes(FILE_BYTES)
    with open(known, "wb") as out:
        out.write(data)
    if os.path.exists(disk):
        os.remove(disk)
    subprocess.run(["mformat", "-i", disk, "-C", "-T", str(DISK_SECTORS), "-v", "ZELSERVE",
                    "-N", "5A3E0001", "::"],
                   check=True)
    subprocess.run(["mcopy", "-i", disk, known, "::/KNOWN.BIN"], check=True)


def check(known):
    console = os.environ.get("ZELSYS_RUN_CONSOLE")
    if not console:
        print("serve_check: run me as zelsys-run --check (ZELSYS_RUN_CONSOLE)")
        return 2
    with open(known, "rb") as source:
        data = source.read()
    with open(console, encoding="utf-8", errors="replace") as log:
        text = log.read().splitlines()
    lines = [m for m in map(LINE.search, text) if m]
    kept = [m.group(0) for m in map(KEPT.search, text) if m]
    if kept:
        print("serve_check: FAIL: withdrawn with a user left: " + kept[0])
        return 1
    if not lines:
        print("serve_check: FAIL: ServeCheck.efi printed no \"serve: file known.bin\" line "
              "(no file system on our disk)")
        return 1
    if lines[0].group(1).startswith("FAILED"):
        print("serve_check: FAIL: ServeCheck.efi: " + lines[0].group(1))
        return 1
    size, digest = int(lines[0].group(2)), int(lines[0].group(3), 16)
    if (size, digest) != (len(data), fnv1a(data)):
        print("serve_check: FAIL: read %d bytes, digest %08x; %s holds %d bytes, digest %08x"
              % (size, digest, os.path.basename(known), len(data), fnv1a(data)))
        return 1
    print("serve_check: ok: the firmware's file system read %s (%d bytes, digest %08x) "
          "through our block driver" % (os.path.basename(known), size, digest))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", nargs=2, metavar=("DISK", "KNOWN"))
    parser.add_argument("--known", metavar="KNOWN")
    args = parser.parse_args()
    if args.write:
        write(*args.write)
        return 0
    if not args.known:
        parser.error("--write DISK KNOWN or --known KNOWN")
    return check(args.known)


if __name__ == "__main__":
    sys.exit(main())
