#!/usr/bin/env python3
"""Boots the qemu-virt board's drivers in QEMU and checks them against ground
truth: VirtClient.efi (as the boot application) starts ZelSys.efi and the
three driver images and checks the devices; this script gives QEMU the
devices and the truths and, after the run, compares the virtio console's
host file with ZelSys's log lines of the run.

  -rtc base=2024-02-29T12:34:56      the PL031's clock; RTCBASE.TXT on the
                                     boot volume holds it in seconds
  -fw_cfg name=opt/zelsys/blob,...   a generated file of about 10 KB; the
                                     same file as BLOB.BIN on the volume
  -chardev file + virtconsole        the console's output: must be, byte for
                                     byte, the [ZelSys] lines the client sent

The boot itself is qemu/run_qemu.py's (console handling, verdict, exit
codes) with its --virt-devices options, the ones the board's device tree
was dumped with (clock, console), and the blob as --virt-fw-cfg; this is
glue until the driver kit's run command boots driver images.
"""
import argparse
import calendar
import os
import random
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qemu"))
import run_qemu  # noqa: E402

RTC_BASE = run_qemu.VIRT_RTC_BASE
BLOB_NAME = "opt/zelsys/blob"
# Not a multiple of a cache line, so the DMA buffer's last line is partly used.
BLOB_SIZE = 10007
MARKER = "[client] --- ZelSys log from here on goes out through the virtio console ---"
SENT = re.compile(r"^\[client\] virtio: sent (\d+) bytes of ZelSys's log, fnv1a 0x([0-9a-f]{8})")


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def blob_bytes():
    """Deterministic, and no run of equal bytes: a lost or shifted line shows."""
    generator = random.Random(0x2E15)
    return bytes(generator.randrange(256) for _ in range(BLOB_SIZE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True, help="VirtClient.efi")
    parser.add_argument("--driver", required=True, help="ZelSys.efi (built for qemu-virt)")
    parser.add_argument("--images", nargs="+", required=True,
                        help="Pl031Driver.efi FwCfgDriver.efi VirtioConsoleDriver.efi")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--qemu", default="qemu-system-aarch64")
    parser.add_argument("--firmware-dir", default="/usr/share/AAVMF")
    args = parser.parse_args()
    args.sample = None
    args.database = None
    args.dump_dtb = None
    args.firmware_stall = run_qemu.FIRMWARE_STALL
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    blob_path = os.path.join(workdir, "blob.bin")
    console_path = os.path.join(workdir, run_qemu.VIRT_CONSOLE_FILE)
    args.virt_devices = True
    args.virt_fw_cfg = [(BLOB_NAME, blob_path)]
    blob = blob_bytes()
    with open(blob_path, "wb") as out:
        out.write(blob)
    if os.path.exists(console_path):
        os.remove(console_path)
    for image in args.images:
        if not os.path.isfile(image):
            print("FAIL: %s is missing; build the target images first" % image)
            return run_qemu.EXIT_CRASH

    prepare = run_qemu.prepare

    def prepare_virt(run_args):
        esp, variables = prepare(run_args)
        boot = os.path.join(esp, "EFI", "BOOT")
        for image in args.images:
            shutil.copyfile(image, os.path.join(boot, os.path.basename(image)))
        shutil.copyfile(blob_path, os.path.join(boot, "BLOB.BIN"))
        base = calendar.timegm(time.strptime(RTC_BASE, "%Y-%m-%dT%H:%M:%S"))
        with open(os.path.join(boot, "RTCBASE.TXT"), "w") as out:
            out.write("%d\n" % base)
        return esp, variables

    run_qemu.prepare = prepare_virt
    verdict = run_qemu.run(args)
    if verdict != run_qemu.EXIT_PASS:
        return verdict
    return check_console(os.path.join(workdir, "console.log"), console_path)


def check_console(log_path, console_path):
    """The console's file against the [ZelSys] lines the client sent."""
    with open(log_path, encoding="utf-8", errors="replace") as log:
        lines = log.read().splitlines()
    if MARKER not in lines:
        print("FAIL: no virtio console marker line in %s" % log_path)
        return run_qemu.EXIT_FAILED
    expected = b""
    sent = None
    for text in lines[lines.index(MARKER) + 1:]:
        match = SENT.match(text)
        if match:
            sent = (int(match.group(1)), int(match.group(2), 16))
            break
        if text.startswith("[ZelSys] "):
            expected += text[len("[ZelSys] "):].encode() + b"\r\n"
    if sent is None:
        print("FAIL: the client did not report what it sent through the virtio console")
        return run_qemu.EXIT_FAILED
    try:
        with open(console_path, "rb") as host_file:
            received = host_file.read()
    except OSError as error:
        print("FAIL: the virtio console's host file: %s" % error)
        return run_qemu.EXIT_FAILED
    if received != expected or (len(received), fnv1a(received)) != sent:
        print("FAIL: the virtio console's file (%d bytes, fnv1a 0x%08x) is not what was sent "
              "(%d bytes, fnv1a 0x%08x; the [ZelSys] lines give %d bytes)"
              % (len(received), fnv1a(received), sent[0], sent[1], len(expected)))
        return run_qemu.EXIT_FAILED
    print("PASS: the virtio console's file holds the %d bytes sent, byte for byte" % len(received))
    return run_qemu.EXIT_PASS


if __name__ == "__main__":
    sys.exit(main())
