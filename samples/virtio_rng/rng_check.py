#!/usr/bin/env python3
"""The virtio entropy driver's check after a boot with zelsys-run (--check):
the bytes the driver read against the file QEMU's backend handed out.

QEMU reads `-object rng-random,id=ID,filename=FILE` in order for
`-device virtio-rng-device,rng=ID`: the driver's first bytes, which it logs
as "virtio-rng: first 32 bytes <hex>", must be bytes of FILE, in order. The
firmware's own driver may have taken some before it, so they are looked for
from the start of FILE on; the offset found is reported and must be below
--max-offset (default 4096).

  rng_check.py                 as zelsys-run's --check (ZELSYS_RUN_QEMU,
                               ZELSYS_RUN_CONSOLE)
  rng_check.py --consumer      also the firmware's side: ServeCheck.efi's
                               line "serve: rng handles N raw R other S bytes
                               <hex>", what it got through the firmware's
                               random-number protocol as an OS loader asks
                               for it: raw listed, another algorithm refused
                               as unsupported, and bytes of FILE
  rng_check.py --write FILE    writes FILE: 64 KiB of bytes from a fixed seed
                               (every 32-byte run of them occurs once)

Ends 0 and prints "rng_check: ok: ..." when the bytes match.
"""
import argparse
import os
import random
import re
import shlex
import sys

LINE = re.compile(r"virtio-rng: first (\d+) bytes ([0-9a-f]+)\s*$")
CONSUMER = re.compile(r"serve: (FAILED .*|rng handles (\d+) raw (\d) other ([0-9a-f]+) bytes ([0-9a-f]+))\s*$")
EFI_UNSUPPORTED = 0x8000000000000003
FILE_BYTES = 65536
SEED = 20240229


def write(path):
    data = random.Random(SEED).randbytes(FILE_BYTES)
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def backend_files(command):
    """The filename of every -object rng-random in the QEMU command."""
    words = shlex.split(command)
    found = []
    for option, value in zip(words, words[1:]):
        if option == "-object" and value.startswith("rng-random,"):
            fields = dict(p.split("=", 1) for p in value.split(",")[1:] if "=" in p)
            if "filename" in fields:
                found.append(fields["filename"])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", metavar="FILE", help="write the file of known bytes and end")
    parser.add_argument("--max-offset", type=int, default=4096)
    parser.add_argument("--consumer", action="store_true",
                        help="also check what the firmware's random-number protocol gave")
    args = parser.parse_args()
    if args.write:
        write(args.write)
        return 0
    command = os.environ.get("ZELSYS_RUN_QEMU")
    console = os.environ.get("ZELSYS_RUN_CONSOLE")
    if not command or not console:
        print("rng_check: run me as zelsys-run --check (ZELSYS_RUN_QEMU, ZELSYS_RUN_CONSOLE)")
        return 2
    files = backend_files(command)
    if not files:
        print("rng_check: FAIL: QEMU was given no -object rng-random,...,filename=FILE")
        return 1
    with open(files[-1], "rb") as source:
        known = source.read()
    with open(console, encoding="utf-8", errors="replace") as log:
        reads = [m for m in map(LINE.search, log.read().splitlines()) if m]
    if not reads:
        print("rng_check: FAIL: the driver logged no \"virtio-rng: first N bytes <hex>\" line")
        return 1
    count, text = int(reads[0].group(1)), reads[0].group(2)
    got = bytes.fromhex(text)
    if len(got) != count or count == 0:
        print("rng_check: FAIL: the line says %d bytes and holds %d" % (count, len(got)))
        return 1
    offset = known.find(got)
    if offset < 0 or offset >= args.max_offset:
        print("rng_check: FAIL: the driver read %s; %s holds it %s" % (
            text, files[-1], "nowhere" if offset < 0 else "only at offset %d" % offset))
        return 1
    print("rng_check: ok: the driver's %d bytes are %s's bytes %d to %d" % (
        count, os.path.basename(files[-1]), offset, offset + count - 1))
    if args.consumer:
        return check_consumer(console, known, files[-1], args.max_offset)
    return 0


def check_consumer(console, known, name, max_offset):
    with open(console, encoding="utf-8", errors="replace") as log:
        lines = [m for m in map(CONSUMER.search, log.read().splitlines()) if m]
    if not lines:
        print("rng_check: FAIL: no \"serve: rng\" line: the firmware's random-number protocol "
              "was never found")
        return 1
    if lines[0].group(1).startswith("FAILED"):
        print("rng_check: FAIL: ServeCheck.efi: " + lines[0].group(1))
        return 1
    raw, other, text = int(lines[0].group(3)), int(lines[0].group(4), 16), lines[0].group(5)
    got = bytes.fromhex(text)
    offset = known.find(got)
    faults = []
    if raw != 1:
        faults.append("GetInfo did not list the raw algorithm")
    if other != EFI_UNSUPPORTED:
        faults.append("another algorithm gave status %x, not EFI_UNSUPPORTED" % other)
    if not got or offset < 0 or offset >= max_offset:
        faults.append("GetRNG gave %s; %s holds it %s" % (
            text, os.path.basename(name), "nowhere" if offset < 0 else "only at %d" % offset))
    if faults:
        print("rng_check: FAIL: through the firmware's protocol: " + "; ".join(faults))
        return 1
    print("rng_check: ok: the firmware's random-number protocol gave %s's bytes %d to %d" % (
        os.path.basename(name), offset, offset + len(got) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
