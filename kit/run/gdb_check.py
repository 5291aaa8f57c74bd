#!/usr/bin/env python3
"""A debugging run of the sample driver, as the driver guide shows it.

usage: gdb_check.py --source DIR -- ZELSYS-RUN-COMMAND ...

Boots the sample's debug build (SampleDriverDebug.efi, unoptimised) with
`zelsys-run --gdb PORT` and an attach of i2c0, drives gdb-multiarch in
batch mode with the script the run writes, and checks that GDB
  - stopped first at the driver's entry, at the address where the firmware
    loaded it (its load base in console.log plus the image's entry
    offset), with both parameters read;
  - then, at a breakpoint set there, stopped in SampleInit at a line of its
    body, with ZelSys's caller named (ZelSys's symbols at its load address
    too), and `next` stepped to a later line of SampleInit;
  - read the local Handle, the very handle the boot application got back,
    and LogDeviceUp's parameter (not optimised out);
  - read the values Init read from the database, the ones the driver's log
    line prints;
and that the run then went on to a clean end (status 0).
Exits 77 when gdb-multiarch or QEMU is missing.
"""
import argparse
import os
import re
import socket
import subprocess
import sys

COMMANDS = """\
info args
break SampleInit
continue
next
printf "local Handle %p\\n", Handle
bt 2
tbreak LogDeviceUp
continue
info args
printf "database %u %u %u\\n", gI2c.Info.Device.I2c.BusIndex, gI2c.Info.Device.I2c.IrqId, \
gI2c.Info.Device.I2c.ClockKhz
continue
"""

def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def init_lines(source):
    """The first and last line of SampleInit in the sample's source."""
    with open(os.path.join(source, "samples/sample_driver/sample_driver.c")) as f:
        lines = f.read().splitlines()
    first = next(i for i, line in enumerate(lines, 1) if " SampleInit(DeviceHandle" in line)
    last = next(i for i, line in enumerate(lines[first:], first + 1) if line == "}")
    return first, last


def loaded_entry(workdir, command):
    """Where the sample's entry lies in the run: the base the firmware loaded
    it at (console.log's "ZRUN loaded 2 BASE SIZE") plus the image's entry
    offset."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import zelsys_run  # noqa: E402
    try:
        with open(os.path.join(workdir, "console.log")) as log:
            base = re.search(r"^ZRUN loaded 2 (0x[0-9A-Fa-f]+) ", log.read(), re.M)
        image = [word for word in command if word.endswith(".efi")][-1]  # the sample
        return int(base.group(1), 16) + zelsys_run.pe_layout(image)[1] if base else None
    except (OSError, IndexError, ValueError):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--gdb", default="gdb-multiarch", help="the debugger")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if subprocess.run(["sh", "-c", "command -v " + args.gdb], stdout=subprocess.DEVNULL).returncode:
        print("gdb_check: SKIP: %s not found (install gdb-multiarch)" % args.gdb)
        return 77
    os.makedirs(args.workdir, exist_ok=True)
    commands = os.path.join(args.workdir, "check.gdb")
    with open(commands, "w") as f:
        f.write(COMMANDS)
    run = subprocess.Popen(command + ["--workdir", args.workdir, "--gdb", str(free_port()),
                                      "--timeout", "120",
                                      "--attach", "0x02000021"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output, script = [], None
    for line in run.stdout:
        sys.stdout.write(line)
        output.append(line.rstrip("\n"))
        found = re.search(r"waiting for the debugger on port \d+: \S+ -x (\S+)$", line)
        if found:
            script = found.group(1)
            break
    gdb_out = ""
    if script:
        try:
            gdb = subprocess.run([args.gdb, "-batch", "-nx", "-x", script, "-x", commands],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=150)
            gdb_out = gdb.stdout
        except subprocess.TimeoutExpired as expired:
            gdb_out = (expired.stdout or b"").decode("utf-8", "replace")
            run.kill()
        print("---- gdb-multiarch\n" + gdb_out + "---- end of gdb-multiarch")
    for line in run.stdout:
        sys.stdout.write(line)
        output.append(line.rstrip("\n"))
    status = run.wait()
    if status == 77:
        return 77
    text = "\n".join(output)
    problems = []
    if script is None:
        problems.append("the run never waited for the debugger")
    if status != 0:
        problems.append("zelsys-run ended with status %d, expected 0" % status)
    first, last = init_lines(args.source)
    entry = re.search(r"Temporary breakpoint (\d+) at (0x[0-9a-f]+): file \S*sample_driver\.c",
                      gdb_out)
    entry_stop = entry and re.search(
        r"Temporary breakpoint %s, SampleDriverEntry \(ImageHandle=0x[0-9a-f]+, "
        r"SystemTable=0x[0-9a-f]+\)" % entry.group(1), gdb_out)
    if not entry_stop:
        problems.append("GDB did not stop at the driver's entry with its parameters read")
    elif int(entry.group(2), 16) != loaded_entry(args.workdir, command):
        problems.append("the entry stop at %s is not the loaded image's entry (0x%x)"
                        % (entry.group(2), loaded_entry(args.workdir, command) or 0))
    stop = re.search(r"Breakpoint \d+, SampleInit \(Handle=(0x[0-9a-f]+) <gI2c\+\d+>\) at "
                     r"\S*sample_driver\.c:(\d+)\n\d+\t.*\n(\d+)\t", gdb_out)
    if not stop:
        problems.append("GDB did not stop in SampleInit and step a line")
    elif not first <= int(stop.group(2)) < int(stop.group(3)) <= last:
        problems.append("the stop's line %s and the next one %s are not in SampleInit (%d-%d)"
                        % (stop.group(2), stop.group(3), first, last))
    if not re.search(r"LogDeviceUp \(Device=0x[0-9a-f]+ <gI2c>\)", gdb_out):
        problems.append("LogDeviceUp's parameter was not read")
    if not re.search(r"#1 .* at \S*devices/attach\.cpp:\d+", gdb_out):
        problems.append("no ZelSys caller (devices/attach.cpp) in the backtrace")
    local = re.search(r"^local Handle (0x[0-9a-f]+)$", gdb_out, re.M)
    handle = re.search(r"attach by ID 0x02000021[^:]*: RES_OK \(0\), handle (0x[0-9a-f]+)", text)
    if not local or not handle or int(local.group(1), 16) != int(handle.group(1), 16):
        problems.append("the local Handle (%s) is not the attach's handle (%s)" % (
            local and local.group(1), handle and handle.group(1)))
    read = re.search(r"^database (\d+) (\d+) (\d+)$", gdb_out, re.M)
    logged = re.search(r"sample: i2c bus (\d+) up, IRQ (\d+), (\d+) kHz", text)
    if not read or not logged or read.groups() != logged.groups():
        problems.append("the values read from the database (%s) are not the logged ones (%s)"
                        % (read and read.groups(), logged and logged.groups()))
    for problem in problems:
        print("gdb_check: FAIL: " + problem)
    if not problems:
        print("gdb_check: ok: stopped at the entry (%s), in SampleInit at line %s and stepped to "
              "%s, read the local Handle %s and the database's %s, and the run ended OK"
              % (entry.group(2), stop.group(2), stop.group(3), local.group(1),
                 " ".join(read.groups())))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
