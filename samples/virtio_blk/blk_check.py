#!/usr/bin/env python3
"""The virtio block driver's check after a boot with zelsys-run (--check):
what the qemu-virt probe read from and wrote to the disk through the driver
against the disk file QEMU was given (`-drive file=FILE,...,id=ID` with
`-device virtio-blk-device,drive=ID`), read after the run.

The probe's line (VirtProbe.efi):

  probe: disk <sectors> <block> read <lba> <bytes> <fnv1a> wrote <lba> <bytes> <seed> <in flight>

must say: FILE's size in sectors; the FNV-1a digest of FILE's bytes it read;
the bytes it wrote, which FILE now holds there, made from the seed as the
probe makes them (a seed of the counter, so a boot that writes nothing
leaves last boot's bytes, which do not match); more than one request held
by the device at once.

  blk_check.py                 as zelsys-run's --check (ZELSYS_RUN_QEMU,
                               ZELSYS_RUN_CONSOLE)
  blk_check.py --write FILE    writes FILE: 4 MiB of bytes from a fixed seed

Ends 0 and prints "blk_check: ok: ..." when all hold.
"""
import argparse
import os
import random
import re
import shlex
import sys

LINE = re.compile(r"probe: disk (\d+) (\d+) read (\d+) (\d+) (0x[0-9a-f]+) "
                  r"wrote (\d+) (\d+) (\d+) (\d+)\s*$")
DISK_BYTES = 4 * 1024 * 1024
SEED = 20241218
SECTOR = 512


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def pattern(seed, count):
    """The bytes the probe writes for a seed (DiskPattern in virt_probe.c)."""
    return bytes((((seed * 2654435761 + i * 40503) & 0xFFFFFFFF) >> 11) & 0xFF
                 for i in range(count))


def write(path):
    data = random.Random(SEED).randbytes(DISK_BYTES)
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def disk_files(command):
    """The file of every -drive that a virtio-blk-device uses."""
    words = shlex.split(command)
    drives, used = {}, []
    for option, value in zip(words, words[1:]):
        fields = dict(p.split("=", 1) for p in value.split(",") if "=" in p)
        if option == "-drive" and "id" in fields and "file" in fields:
            drives[fields["id"]] = fields["file"]
        if option == "-device" and value.startswith("virtio-blk-device,") and "drive" in fields:
            used.append(fields["drive"])
    return [drives[d] for d in used if d in drives]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", metavar="FILE", help="write the disk file and end")
    args = parser.parse_args()
    if args.write:
        write(args.write)
        return 0
    command = os.environ.get("ZELSYS_RUN_QEMU")
    console = os.environ.get("ZELSYS_RUN_CONSOLE")
    if not command or not console:
        print("blk_check: run me as zelsys-run --check (ZELSYS_RUN_QEMU, ZELSYS_RUN_CONSOLE)")
        return 2
    files = disk_files(command)
    if not files:
        print("blk_check: FAIL: QEMU was given no -drive ...,id=ID for a virtio-blk-device")
        return 1
    with open(files[-1], "rb") as source:
        disk = source.read()
    with open(console, encoding="utf-8", errors="replace") as log:
        found = [m for m in map(LINE.search, log.read().splitlines()) if m]
    if not found:
        print("blk_check: FAIL: the probe logged no \"probe: disk ...\" line")
        return 1
    (sectors, block, read_lba, read_bytes, digest, write_lba, write_bytes, seed,
     in_flight) = found[-1].groups()
    sectors, block, read_lba, read_bytes = int(sectors), int(block), int(read_lba), int(read_bytes)
    write_lba, write_bytes, seed, in_flight = (int(write_lba), int(write_bytes), int(seed),
                                               int(in_flight))
    problems = []
    if sectors * SECTOR != len(disk):
        problems.append("the driver says %d sectors; %s holds %d bytes" % (
            sectors, files[-1], len(disk)))
    start = read_lba * block
    expected = fnv1a(disk[start:start + read_bytes])
    if "0x%x" % expected != digest:
        problems.append("read %d bytes at block %d with fnv1a %s; the file holds fnv1a 0x%x" % (
            read_bytes, read_lba, digest, expected))
    start = write_lba * block
    if disk[start:start + write_bytes] != pattern(seed, write_bytes):
        problems.append("wrote %d bytes at block %d (seed %d); the file does not hold them" % (
            write_bytes, write_lba, seed))
    if in_flight < 2:
        problems.append("the device held %d request(s) at once; more than one expected" % in_flight)
    for problem in problems:
        print("blk_check: FAIL: " + problem)
    if problems:
        return 1
    print("blk_check: ok: %d bytes read and %d written at block %d match %s; %d requests in "
          "flight" % (read_bytes, write_bytes, write_lba, os.path.basename(files[-1]), in_flight))
    return 0


if __name__ == "__main__":
    sys.exit(main())
