#!/usr/bin/env python3
"""zelsys-run: boot ZelSys.efi and your own UEFI driver images under QEMU, the way a platform starts them.

usage: zelsys-run [options] [DRIVER.efi ...]

It boots the board's machine (qemu-system-aarch64 -M virt under the AArch64
UEFI firmware, AAVMF, with the devices the board has: the package's
machine.json, or --machine FILE; --qemu-arg adds to it, --print-command
shows the command) with a boot volume that holds ZelSys.efi and the given driver images, and
lets the firmware's boot manager start them from its own list of add-in
drivers (the Driver#### load options in DriverOrder): first a small platform
driver of zelsys-run that stands in for the SoC's platform firmware (the
hand-off-block list with the serial port ZelSys writes its console to, the
shared-memory protocol with item 404), then ZelSys.efi, then your drivers in
the order given on the command line. A boot application then attaches the
devices given with --attach through the ZelSys protocol, one after the other,
reports each result, starts the --then images (a consumer or a benchmark of
what the drivers serve), detaches the devices again (last first) and powers
off.
Nothing of the project's own tests runs: the only judge is whether your
images started and your attaches worked.

What you see: the drivers' console lines, labelled with the image they come
from ("[ZelSys] ..." for ZelSys's own console and its log lines,
"[MyDriver.efi] ..." for what a driver writes through the system table's
ConOut while its entry runs or later), and zelsys-run's own lines
("[zelsys-run] ..."): each image starting and what its entry returned, each
attach and detach with its result. The firmware's own lines are hidden
(--verbose shows them); the whole console is kept in <workdir>/console.log.
The last line says OK or FAILED and why.

Driver options are stored in the firmware's variable store, which the
firmware reads at power-on. The first run for a number of images boots once
to set them (the boot application sets Driver####, DriverOrder and
Timeout=0 and resets) and keeps the prepared store in --vars-cache; later
runs copy it and boot once.

Exit status:
   0  every image started (its entry returned a success status), every
      requested attach (and its detach) succeeded, no assertion fired, no
      processor exception and no time-out
   2  usage: a wrong option, a missing file, or a database that is not the
      one ZelSys.efi was built with
   3  IMAGE: an image did not start (the firmware could not load it, or its
      entry returned an error status)
   4  ATTACH: an attach or detach did not return RES_OK (also when ZelSys was
      not there to attach through)
   5  ASSERTION: an assertion fired (ZelSys's or the firmware's "ASSERT"
      line); the image halts
   6  EXCEPTION: the firmware reported a processor exception
   7  TIME-OUT: the run did not end within --timeout seconds (a driver that
      never returns, or a hang)
   8  the run ended otherwise without its report (QEMU quit, the machine did
      not power off, or zelsys-run's platform driver failed)
   9  CHECK: the run succeeded, but a --check command did not
  77  QEMU (package qemu-system-arm) or the firmware (qemu-efi-aarch64) is
      missing
When several things went wrong, the first in the order 5, 6, 7, 8, 3, 4 is
the status; the checks run only after a run that succeeded.

Each image's start says how long its entry took, on the generic counter
(ticks and microseconds), ZelSys's own included; --json FILE keeps the
whole result for scripts.

Examples (the installed package; <P> is its prefix):
  <P>/bin/zelsys-run MyDriver.efi --attach 0x02000021 --attach /core/mydev
  <P>/bin/zelsys-run First.efi Second.efi --attach 0x02000021 \\
      --interface-version 0x00010002 --timeout 30
  <P>/bin/zelsys-run RngDriver.efi --attach virtio-rng \\
      --qemu-arg -device --qemu-arg virtio-rng-device --print-command
  <P>/bin/zelsys-run --dump-dtb gic3.dtb --qemu-arg -M --qemu-arg virt,gic-version=3 \\
      --qemu-arg -smp --qemu-arg 2
From a build tree (the images are in the build directory):
  kit/run/zelsys_run.py --zelsys build/ZelSys.efi --run-images build \\
      --database build/generated/target_config.bin build/SampleDriver.efi \\
      --attach 0x02000021 --attach /core/hwengines/adc/pmic_0/vadc
"""
import argparse
import glob
import hashlib
import json
import math
import os
import re
import selectors
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

EXIT_OK, EXIT_USAGE, EXIT_IMAGE, EXIT_ATTACH = 0, 2, 3, 4
EXIT_ASSERTION, EXIT_EXCEPTION, EXIT_TIMEOUT, EXIT_NO_REPORT, EXIT_SKIP = 5, 6, 7, 8, 77
EXIT_CHECK = 9
STATUS_NAMES = {
    EXIT_IMAGE: "an image did not start",
    EXIT_ATTACH: "an attach failed",
    EXIT_ASSERTION: "an assertion fired",
    EXIT_EXCEPTION: "a processor exception",
    EXIT_TIMEOUT: "time-out",
    EXIT_NO_REPORT: "the run ended without its report",
    EXIT_CHECK: "a check failed",
}
# The boot manager starts Driver0000 and up in this order.
SLOT_PLATFORM, SLOT_ZELSYS, MAX_IMAGES = 0, 1, 32
PLATFORM_IMAGE, APP_IMAGE = "ZelSysRunPlatform.efi", "ZelSysRunApp.efi"
SETUP_TIMEOUT = 60.0       # a first boot that sets the options
GRACE_AFTER_FATAL = 2.0    # lines after an assertion or exception
GRACE_AFTER_END = 15.0     # power-off after the report

EFI_ERRORS = {1: "EFI_LOAD_ERROR", 2: "EFI_INVALID_PARAMETER", 3: "EFI_UNSUPPORTED",
              4: "EFI_BAD_BUFFER_SIZE", 5: "EFI_BUFFER_TOO_SMALL", 6: "EFI_NOT_READY",
              7: "EFI_DEVICE_ERROR", 8: "EFI_WRITE_PROTECTED", 9: "EFI_OUT_OF_RESOURCES",
              14: "EFI_NOT_FOUND", 15: "EFI_ACCESS_DENIED", 20: "EFI_ALREADY_STARTED",
              21: "EFI_ABORTED", 26: "EFI_SECURITY_VIOLATION"}
RESULTS = {0: "RES_OK", -1: "RES_FAIL", -21: "RES_BAD_PROP_HANDLE", -25: "RES_BAD_PROP_TYPE",
           -41: "RES_NOT_FOUND", -82: "RES_NO_DRIVER", -83: "RES_VERSION_MISMATCH"}

ESCAPES = re.compile(
    r"\x1b\[[0-?]*[ -/]*[@-~]"
    r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
    r"|\x1b[()*+][0-9A-Za-z]"
    r"|\x1b[@-Z\\-_]"
)
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
ASSERTION = re.compile(r"^(?:\[[^\]]+\] )?ASSERT\b")
EXCEPTION = re.compile(r"\b(?:Synchronous|SError|IRQ|FIQ) Exception\b")
IMAGE_LINE = re.compile(r"^\[#(\d+)\] ?(.*)$")
MARKER = re.compile(r"^ZRUN (.*)$")
# ZelSys's console and log lines, through the platform driver's serial port.
ZELSYS_LABEL = "ZelSys"
ZELSYS_PREFIX = "[%s] " % ZELSYS_LABEL


def efi_status_text(value):
    if value & (1 << 63):
        name = EFI_ERRORS.get(value & ~(1 << 63), "an error")
        return "0x%X (%s)" % (value, name)
    return "0x%X (%s)" % (value, "EFI_SUCCESS" if value == 0 else "a warning")


def result_text(value):
    return "%s (%d)" % (RESULTS.get(value, "driver result"), value)


def microseconds(ticks, frequency):
    return ticks * 1000000 // frequency if frequency else None


def time_text(ticks, frequency):
    """An entry's time: counter ticks and microseconds."""
    if not frequency:
        return "%d ticks" % ticks
    return "%d ticks, %d us" % (ticks, microseconds(ticks, frequency))


def clean(raw):
    text = raw.decode("utf-8", "replace")
    return CONTROL.sub("", ESCAPES.sub("", text)).rstrip()


MAX_ATTACHES = 64  # the boot application's table


def parse_number(text, what):
    """A 32-bit number written as 0x hex or plain decimal (no leading zero)."""
    if re.fullmatch(r"0[xX][0-9a-fA-F]+", text):
        number = int(text, 16)
    elif re.fullmatch(r"0|[1-9][0-9]*", text):
        number = int(text, 10)
    elif re.fullmatch(r"0[0-9]+", text):
        raise ValueError("%s %r: a decimal number does not start with 0 (write %s, or 0x... "
                         "for hex)" % (what, text, text.lstrip("0") or "0"))
    else:
        raise ValueError("%s %r is not a number (0x... or decimal)" % (what, text))
    if number > 0xFFFFFFFF:
        raise ValueError("%s %r is not a 32-bit number" % (what, text))
    return number


class Attach:
    def __init__(self, given, version):
        self.version = version
        kind, colon, value = given.partition(":")
        if colon and kind in ("id", "name"):
            if not value:
                raise ValueError("%r: a device %s follows %s:" % (
                    given, "name" if kind == "name" else "ID", kind))
            self.by_name = kind == "name"
        else:
            value = given
            self.by_name = not re.fullmatch(r"[0-9]+|0[xX][0-9a-fA-F]+", given)
        if self.by_name:
            if not value or re.search(r"\s", value) or len(value) >= 128:
                raise ValueError("a device name is one word of at most 127 characters: %r" % given)
            self.value = value
        else:
            self.value = parse_number(value, "the device ID")

    def request_line(self):
        what = ("name %s" % self.value) if self.by_name else ("id 0x%08X" % self.value)
        if self.version is not None:
            what += " 0x%08X" % self.version
        return "attach " + what

    def describe(self):
        what = ("by name %s" % self.value) if self.by_name else ("by ID 0x%08X" % self.value)
        if self.version is not None:
            what += " (interface version 0x%08X)" % self.version
        return what


class Console:
    """Reads the console of one boot and turns its lines into readable ones."""

    def __init__(self, labels, attaches, verbose, log):
        self.labels = labels
        self.attaches = attaches
        self.verbose = verbose
        self.log = log
        self.showing = verbose
        self.options_set = False
        self.app = False
        self.end = False
        self.assertion = None
        self.exception = None
        self.running = None        # slot whose entry runs now
        self.started = {}          # slot -> entry status
        self.load_failed = {}      # slot -> LoadImage status
        self.times = {}            # slot -> (counter ticks of its entry, counter frequency)
        self.not_seen = set()
        self.attach_results = {}   # index -> result
        self.detach_results = {}
        self.errors = []
        self.last_lines = []
        self.raw_line = None
        self.loaded = {}           # slot -> (base, size) where the firmware loaded it
        self.on_debugger_wait = None  # called when the platform driver waits for a debugger
        self.fault_lines = []      # the firmware's exception dump
        self.driver_lines = []     # (label, text) of each line an image wrote

    def show(self, text):
        print(text, flush=True)
        self.last_lines = (self.last_lines + [text])[-15:]

    def say(self, text):
        self.show("[zelsys-run] " + text)

    def line(self, raw):
        text = clean(raw)
        self.log.write(text + "\n")
        if not text:
            return
        marker = MARKER.match(text)
        if marker:
            self.marker(marker.group(1).split())
            return
        image = IMAGE_LINE.match(text)
        if image and int(image.group(1)) < len(self.labels):
            if image.group(2) == self.raw_line:
                return  # the firmware wrote it to the serial port and to ConOut
            text = "[%s] %s" % (self.labels[int(image.group(1))], image.group(2))
            self.driver_lines.append((self.labels[int(image.group(1))], image.group(2)))
        elif text.startswith(ZELSYS_PREFIX):
            self.driver_lines.append((ZELSYS_LABEL, text[len(ZELSYS_PREFIX):]))
        self.raw_line = text
        fatal = False
        if ASSERTION.match(text) and self.assertion is None:
            self.assertion = text
            fatal = True
        if EXCEPTION.search(text) and self.exception is None:
            self.exception = text
            self.showing = True  # the firmware's register dump follows
            fatal = True
        if self.exception is not None or self.assertion is not None:
            self.fault_lines.append(text)
        if self.showing or fatal or text.startswith("[") or self.app:
            self.show(text)
        else:
            self.last_lines = (self.last_lines + [text])[-15:]

    def marker(self, words):
        what, args = words[0], words[1:]
        try:
            if what == "platform-ready":
                self.say("platform driver started: hand-off-block list with the serial port, "
                         "item 404 at %s" % args[1])
            elif what == "platform-failed":
                self.errors.append("the platform driver failed (%s): %s"
                                   % (args[0], efi_status_text(int(args[2], 16))))
                self.say("FAILED: " + self.errors[-1])
            elif what == "start":
                self.running = int(args[0])
                self.say("starting %s" % self.labels[self.running])
            elif what == "returned":
                slot, status = int(args[0]), int(args[1], 16)
                self.running = None
                self.started[slot] = status
                took = " (%s)" % time_text(*self.times[slot]) if slot in self.times else ""
                if status & (1 << 63):
                    self.say("FAILED: the entry of %s returned %s%s"
                             % (self.labels[slot], efi_status_text(status), took))
                else:
                    self.say("%s started: its entry returned %s%s"
                             % (self.labels[slot], efi_status_text(status), took))
            elif what == "time":
                self.times[int(args[0])] = (int(args[1]), int(args[2]))
            elif what == "load-failed":
                slot, status = int(args[0]), int(args[1], 16)
                self.load_failed[slot] = status
                self.say("FAILED: the firmware could not load %s: %s"
                         % (self.labels[slot], efi_status_text(status)))
            elif what == "loaded":
                self.loaded[int(args[0])] = (int(args[1], 16), int(args[2], 16))
            elif what == "debugger-wait":
                if self.on_debugger_wait:
                    self.on_debugger_wait(self)
            elif what == "app":
                self.app = True
            elif what == "options-set":
                self.options_set = True
            elif what == "image":
                slot, state = int(args[0]), args[1]
                if state == "not-seen":
                    self.not_seen.add(slot)
                    self.say("FAILED: %s was never loaded: the firmware did not find or "
                             "could not read it" % self.labels[slot])
                elif state == "returned":
                    self.started[slot] = int(args[2], 16)
                elif state == "load-failed":
                    self.load_failed[slot] = int(args[2], 16)
            elif what == "attach-begin":
                self.say("attaching %s" % self.attaches[int(args[0])].describe())
            elif what in ("attach", "detach"):
                index, result, handle = int(args[0]), int(args[1]), args[2]
                (self.attach_results if what == "attach" else self.detach_results)[index] = result
                attach = self.attaches[index]
                verdict = "" if result == 0 else "FAILED: "
                self.say("%s%s %s: %s, handle %s" % (verdict, what, attach.describe(),
                                                    result_text(result), handle))
            elif what == "register":
                self.errors.append("RegisterModule returned %s" % result_text(int(args[1])))
                self.say("FAILED: " + self.errors[-1])
            elif what == "error":
                self.errors.append({"platform-missing": "zelsys-run's platform driver did not "
                                    "start (its load option was not run)",
                                    "no-zelsys": "no ZelSys table to attach through",
                                    "request": "the boot application could not read its "
                                    "request"}.get(args[0], " ".join(args)))
                self.say("FAILED: " + self.errors[-1])
            elif what == "end":
                self.end = True
        except (IndexError, ValueError):
            self.say("unreadable report line: ZRUN " + " ".join(words))


def boot(cmd, console, timeout):
    """Runs QEMU until it ends, the time-out, or a short grace after a fatal
    line or the report. Returns (exited, timed_out)."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    selector = selectors.DefaultSelector()
    selector.register(proc.stdout, selectors.EVENT_READ)
    pending = b""
    exited = False
    deadline = time.monotonic() + timeout
    stop_at = deadline
    try:
        while True:
            now = time.monotonic()
            if now >= stop_at:
                break
            if selector.select(timeout=min(0.5, stop_at - now)):
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    exited = True
                    break
                pending += chunk
                while b"\n" in pending:
                    raw, pending = pending.split(b"\n", 1)
                    for piece in raw.split(b"\r"):
                        if piece:
                            console.line(piece)
            if console.assertion or console.exception:
                stop_at = min(stop_at, now + GRACE_AFTER_FATAL)
            elif console.end:
                stop_at = min(stop_at, now + GRACE_AFTER_END)
        if pending:
            console.line(pending)
    finally:
        if not exited:
            proc.kill()
        proc.wait()
    timed_out = not exited and stop_at == deadline
    return exited, timed_out


def package_dir():
    """<P>/share/zelsys of the package this script was installed in."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "share", "zelsys")


# The emulated machine of a run: the board's <board>.machine.json (installed
# as <P>/share/zelsys/machine.json), or this one when there is none.
MACHINE_FILE = "machine.json"
DEFAULT_MACHINE = {
    "machine": "virt",
    "cpu": "cortex-a57",
    "memory": "512",
    "smp": 1,
    "firmware": {"dir": "/usr/share/AAVMF", "code": "AAVMF_CODE.fd", "vars": "AAVMF_VARS.fd"},
    "options": [],
}
MACHINE_TYPES = {"machine": str, "cpu": str, "memory": str, "smp": int, "firmware": dict,
                 "options": list, "comment": (str, list)}


def load_machine(path):
    """The machine of a JSON file, completed with DEFAULT_MACHINE's keys;
    raises ValueError with what is wrong."""
    try:
        with open(path, encoding="utf-8") as source:
            given = json.load(source)
    except OSError as error:
        raise ValueError("%s: %s" % (path, error.strerror or error))
    except json.JSONDecodeError as error:
        raise ValueError("%s: not JSON: %s" % (path, error))
    if not isinstance(given, dict):
        raise ValueError("%s: a machine is a JSON object" % path)
    machine = dict(DEFAULT_MACHINE, firmware=dict(DEFAULT_MACHINE["firmware"]))
    for key, value in given.items():
        if key not in MACHINE_TYPES:
            raise ValueError("%s: unknown key %r (known: %s)" % (
                path, key, ", ".join(sorted(MACHINE_TYPES))))
        if not isinstance(value, MACHINE_TYPES[key]) or isinstance(value, bool):
            raise ValueError("%s: %r has the wrong type" % (path, key))
        if key == "firmware":
            for part, name in value.items():
                if part not in DEFAULT_MACHINE["firmware"] or not isinstance(name, str):
                    raise ValueError("%s: firmware: %r is not one of dir, code, vars with a "
                                     "string" % (path, part))
                machine["firmware"][part] = name
        else:
            machine[key] = value
    if not all(isinstance(option, str) for option in machine["options"]):
        raise ValueError("%s: options is a list of strings" % path)
    if machine["smp"] < 1:
        raise ValueError("%s: smp is at least 1" % path)
    return machine


def firmware_file(args, part):
    return os.path.join(args.firmware_dir, args.machine["firmware"][part])


def expand(option, workdir):
    """{workdir} in a machine option or --qemu-arg: the run's work folder."""
    return option.replace("{workdir}", workdir)


# Options whose value is often a QEMU option itself (-device): their next
# word is taken whole, as argparse would not take one that starts with "-".
WORD_OPTIONS = ("--qemu-arg",)


def join_word_options(argv):
    joined = []
    index = 0
    while index < len(argv):
        if argv[index] == "--":
            joined += argv[index:]
            break
        if argv[index] in WORD_OPTIONS and index + 1 < len(argv):
            joined.append(argv[index] + "=" + argv[index + 1])
            index += 2
        else:
            joined.append(argv[index])
            index += 1
    return joined


OPTIONS_LIMIT = 200  # characters of one driver's --options


def split_driver_options(argv, takes_value):
    """Takes every --options TEXT out of argv: each belongs to the driver
    image, or the --then image, named right before it. Returns (the other
    words, {("driver" or "then", its index among those): TEXT}); raises
    ValueError with what is wrong. TAKES_VALUE: {option: its nargs} of the options that take a
    value (nargs "?": only a number, as --gdb PORT)."""
    rest, options = [], {}
    counts = {"driver": 0, "then": 0}
    last_image = None
    index = 0
    while index < len(argv):
        word = argv[index]
        if word == "--":
            rest += argv[index:]
            break
        if word == "--options" or word.startswith("--options="):
            if word == "--options":
                if index + 1 >= len(argv):
                    raise ValueError("--options needs its text")
                text = argv[index + 1]
                index += 2
            else:
                text = word.partition("=")[2]
                index += 1
            if last_image is None:
                raise ValueError("--options %r: give it right after the driver image it is for "
                                 "(DRIVER.efi --options TEXT, or --then IMAGE --options TEXT)"
                                 % text)
            if len(text) > OPTIONS_LIMIT or not re.fullmatch(r"[ -~]*", text):
                raise ValueError("--options %r: at most %d printable ASCII characters"
                                 % (text, OPTIONS_LIMIT))
            options[last_image] = text
            last_image = None
            continue
        rest.append(word)
        index += 1
        last_image = None
        if word.startswith("--then"):
            if word == "--then" and index < len(argv):
                rest.append(argv[index])
                index += 1
            last_image = ("then", counts["then"])
            counts["then"] += 1
        elif word.startswith("-") and word != "-":
            following = argv[index] if index < len(argv) else None
            if "=" not in word and word in takes_value and following is not None and (
                    takes_value[word] != "?" or following.isdigit()):
                rest.append(following)
                index += 1
        else:
            last_image = ("driver", counts["driver"])
            counts["driver"] += 1
    return rest, options


def parse_args(argv):
    share = package_dir()
    # The title, then everything between the usage paragraph and the examples.
    title, _, rest = __doc__.partition("\n\n")
    description = title + "\n\n" + rest.partition("\n\n")[2].split("\nExamples")[0]
    parser = argparse.ArgumentParser(
        prog="zelsys-run", description=description,
        usage="zelsys-run [options] [DRIVER.efi ...]",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Examples" + __doc__.split("\nExamples", 1)[1])
    parser.add_argument("drivers", nargs="*", metavar="DRIVER.efi",
                        help="driver images (UEFI boot-service drivers, subsystem 11), started "
                        "after ZelSys.efi in this order (at most %d)" % (MAX_IMAGES - 2))
    parser.add_argument("--attach", action="append", default=[], metavar="DEVICE",
                        help="attach DEVICE once every image started: a number (0x.. or "
                        "decimal) is a device ID (slot 29), anything else a device name as "
                        "registered by a module (slot 31); id:N and name:TEXT say it "
                        "explicitly. Repeat for several, made in the order given")
    parser.add_argument("--interface-version", metavar="VERSION",
                        help="the client's interface version for every attach (major << 16 | "
                        "minor): the attaches then use slots 30 and 32, which check it")
    parser.add_argument("--zelsys", default=os.path.join(share, "ZelSys.efi"),
                        help="the ZelSys image (default: the package's, %(default)s)")
    parser.add_argument("--database", help="the board's database (<board>.bin); zelsys-run "
                        "refuses a ZelSys.efi built with another one (the image carries its "
                        "database). Default: the package's, when it holds exactly one")
    parser.add_argument("--run-images", default=os.path.join(share, "run"), metavar="DIR",
                        help="folder of zelsys-run's own images, %s and %s (default: %%(default)s)"
                        % (PLATFORM_IMAGE, APP_IMAGE))
    parser.add_argument("--timeout", type=float,
                        help="seconds the booting of the drivers may take, from power-on to "
                        "power-off (default 60, none with --gdb); a first boot that sets the "
                        "driver options has at least %d s" % SETUP_TIMEOUT)
    parser.add_argument("--workdir", help="folder for the boot volume, the variable store and "
                        "console.log (default: a new temporary folder, kept when the run fails)")
    parser.add_argument("--vars-cache", metavar="DIR",
                        help="folder that keeps prepared variable stores, so that a run boots "
                        "once. Default: <workdir>/%s with --workdir; else %s beside the first "
                        "driver image (its project's build folder); else none (the temporary "
                        "work folder's store goes with it)" % (VARS_IN_WORKDIR, VARS_BESIDE_IMAGE))
    machine = parser.add_argument_group("the machine")
    machine.add_argument("--machine", metavar="FILE",
                         help="the emulated machine, a JSON file (keys machine, cpu, memory, "
                         "smp, firmware, options; {workdir} in an option is the run's work "
                         "folder). Default: the package's %s, the board's machine"
                         % MACHINE_FILE)
    machine.add_argument("--qemu-arg", action="append", default=[], metavar="ARG",
                         help="one more word for QEMU's command line, after the machine's "
                         "(repeat for each word: --qemu-arg -device --qemu-arg "
                         "virtio-rng-device); {workdir} is the run's work folder")
    machine.add_argument("--smp", type=int, help="processors (default: the machine's)")
    machine.add_argument("--qemu", default="qemu-system-aarch64",
                         help="the QEMU program (default %(default)s)")
    machine.add_argument("--firmware-dir",
                         help="folder of the firmware files (default: the machine's, "
                         "/usr/share/AAVMF)")
    machine.add_argument("--print-command", action="store_true",
                         help="prepare the work folder, print the QEMU command of the run and "
                         "end without booting")
    machine.add_argument("--dump-dtb", metavar="OUT",
                         help="write the device tree of the machine (with its options and "
                         "every --qemu-arg) to OUT and end: the start of a board's description "
                         "(zelcfg import OUT)")
    report = parser.add_argument_group("output and checks")
    report.add_argument("--verbose", action="store_true",
                        help="show the firmware's lines and the QEMU command too")
    report.add_argument("--check", action="append", default=[], metavar="CMD",
                        help="after a run that succeeded, run the shell command CMD with "
                        "ZELSYS_RUN_WORKDIR (the work folder, kept), ZELSYS_RUN_CONSOLE "
                        "(its console.log) and ZELSYS_RUN_QEMU (the QEMU command, "
                        "shell-quoted) in its environment: a driver's own checks against "
                        "what QEMU was given. A status other than 0 fails the run (9)")
    report.add_argument("--json", metavar="FILE",
                        help="write the run's result to FILE: status, images with their "
                        "entries' results and times, attaches and their results, checks, "
                        "and the lines the images wrote (ZelSys's log lines among them)")
    parser.add_argument("--then", action="append", default=[], metavar="IMAGE",
                        help="a UEFI image (application or driver) that the boot application "
                        "loads and starts after the attaches, before it detaches them "
                        "(repeatable, in the order given): a consumer of what the drivers "
                        "serve, a benchmark. Its lines and its entry's status are reported "
                        "like a driver's; an entry that fails is status 3")
    parser.add_argument("--options", metavar="TEXT",
                        help="after a driver image: the data of its load option, which the "
                        "driver reads as its loaded image's load options (UTF-16, closed by "
                        "a NUL; zelsys_fw_load_options() in <zelsys_fw/load_options.h>); at "
                        "most %d printable ASCII characters" % OPTIONS_LIMIT)
    add_debug_options(parser)
    takes_value = {name: action.nargs for action in parser._actions if action.nargs != 0
                   for name in action.option_strings}
    try:
        argv, driver_options = split_driver_options(join_word_options(argv), takes_value)
    except ValueError as error:
        parser.error(str(error))
    args = parser.parse_args(gdb_port_words(argv))
    # By slot: the drivers from SLOT_ZELSYS + 1, then the --then images.
    first = {"driver": SLOT_ZELSYS + 1, "then": SLOT_ZELSYS + 1 + len(args.drivers)}
    args.driver_options = {first[kind] + index: text
                           for (kind, index), text in driver_options.items()}
    if args.timeout is None:
        args.timeout = math.inf if args.gdb is not None else 60
    try:
        if args.machine:
            args.machine = load_machine(args.machine)
        elif os.path.isfile(os.path.join(share, MACHINE_FILE)):
            args.machine = load_machine(os.path.join(share, MACHINE_FILE))
        else:
            args.machine = DEFAULT_MACHINE
    except ValueError as error:
        parser.error(str(error))
    if args.firmware_dir is None:
        args.firmware_dir = args.machine["firmware"]["dir"]
    if args.smp is not None and args.smp < 1:
        parser.error("--smp: at least 1")
    if len(args.drivers) + len(args.then) > MAX_IMAGES - 2:
        parser.error("at most %d driver and --then images" % (MAX_IMAGES - 2))
    if len(args.attach) > MAX_ATTACHES:
        parser.error("at most %d --attach (%d given)" % (MAX_ATTACHES, len(args.attach)))
    try:
        if args.interface_version is not None:
            args.interface_version = parse_number(args.interface_version,
                                                  "the interface version")
        args.attaches = [Attach(given, args.interface_version) for given in args.attach]
    except ValueError as error:
        parser.error(str(error))
    if args.vars_cache is None:
        args.vars_cache = default_vars_cache(args)
    if args.database is None:
        found = glob.glob(os.path.join(os.path.dirname(os.path.abspath(args.zelsys)), "*.bin"))
        args.database = found[0] if len(found) == 1 else None
    return args


# Where prepared variable stores are kept when --vars-cache is not given:
# a run's own folder, or its project's, never a store shared by every run
# of the machine.
VARS_IN_WORKDIR = "vars"
VARS_BESIDE_IMAGE = "zelsys-run-vars"


def default_vars_cache(args):
    """The folder of prepared stores when --vars-cache is not given, or None
    (a temporary work folder of its own, set by run())."""
    if args.workdir:
        return os.path.join(os.path.abspath(args.workdir), VARS_IN_WORKDIR)
    if args.drivers:
        return os.path.join(os.path.dirname(os.path.abspath(args.drivers[0])), VARS_BESIDE_IMAGE)
    return None


def check_inputs(args):
    """A message for the first input that is wrong, or None."""
    images = [args.zelsys] + args.drivers + args.then + [os.path.join(args.run_images, name)
                                             for name in (PLATFORM_IMAGE, APP_IMAGE)]
    for path in images:
        if not os.path.isfile(path):
            return "%s: no such file" % path
        with open(path, "rb") as image:
            head = image.read(2)
        if head != b"MZ":
            return "%s: not a UEFI image (no MZ header)" % path
    if args.database:
        if not os.path.isfile(args.database):
            return "%s: no such file" % args.database
        with open(args.database, "rb") as blob, open(args.zelsys, "rb") as image:
            if blob.read() not in image.read():
                return ("%s was not built with the database %s: it belongs to another board "
                        "(give that board's ZelSys.efi, or its database)"
                        % (args.zelsys, args.database))
    return None


def store_key(args, count):
    digest = hashlib.sha256()
    with open(os.path.join(args.run_images, APP_IMAGE), "rb") as app:
        digest.update(app.read())
    for part in ("code", "vars"):
        path = firmware_file(args, part)
        info = os.stat(path)
        digest.update(("%s %d %d" % (path, info.st_size, int(info.st_mtime))).encode())
    digest.update(b"images %d" % count)
    # The firmware writes boot options for the devices it finds into the
    # store: a store prepared on one machine is not reused on another.
    machine = dict(args.machine, options=args.machine["options"] + args.qemu_arg)
    digest.update(json.dumps(machine, sort_keys=True).encode())
    digest.update(b"smp %s" % str(args.smp).encode())
    # The drivers' options are in the store's Driver#### variables.
    for slot, text in sorted(getattr(args, "driver_options", {}).items()):
        if slot < count:
            digest.update(b"options %d %s" % (slot, text.encode("ascii")))
    return digest.hexdigest()[:16]


def labels_of(args):
    names = ["platform", os.path.basename(args.zelsys)]
    for path in args.drivers + args.then:
        name = os.path.basename(path)
        names.append(name if name not in names else "%s (#%d)" % (name, len(names)))
    return names


def prepare_volume(args, workdir, count):
    esp = os.path.join(workdir, "esp")
    if os.path.isdir(esp):
        shutil.rmtree(esp)
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    os.makedirs(os.path.join(esp, "zelsys"))
    shutil.copyfile(os.path.join(args.run_images, APP_IMAGE),
                    os.path.join(esp, "EFI", "BOOT", "BOOTAA64.EFI"))
    images = run_image_paths(args)
    for slot, path in enumerate(images):
        shutil.copyfile(path, os.path.join(esp, "zelsys", "d%02X.efi" % slot))
    with open(os.path.join(esp, "zelsys", "request.txt"), "w") as request:
        request.write("images %d\n" % count)
        for attach in args.attaches:
            request.write(attach.request_line() + "\n")
        for slot in range(count, len(images)):
            request.write("then %d\n" % slot)
        for slot, text in sorted(args.driver_options.items()):
            request.write("options %d %s\n" % (slot, text.encode("ascii").hex() or "-"))
    return esp


def qemu_command(args, esp, variables):
    """The exact QEMU command of a run: the board's machine, the boot volume
    and the variable store, then every --qemu-arg in its order."""
    machine = args.machine
    workdir = os.path.dirname(esp)
    command = [
        args.qemu, "-M", machine["machine"], "-cpu", machine["cpu"], "-m", machine["memory"],
        "-smp", str(args.smp or machine["smp"]),
        "-nographic", "-no-reboot", "-net", "none",
        "-drive", "if=pflash,format=raw,readonly=on,file=" + firmware_file(args, "code"),
        "-drive", "if=pflash,format=raw,file=" + variables,
        "-drive", "file=fat:rw:" + esp + ",format=raw,if=virtio",
    ]
    command += [expand(option, workdir) for option in machine["options"]]
    command += [expand(option, workdir) for option in args.qemu_arg]
    return command


def show_command(command):
    return " ".join(shlex.quote(word) for word in command)


# ---- Debugging: --gdb, --break, and faulting addresses in source terms ----
#
# Every image built with the kit's toolchain has a twin with DWARF beside
# it, <image>.efi.debug, linked from the same objects: same sections at the
# same offsets, plus the debugging sections. The platform driver reports
# where the firmware loaded each image ("ZRUN loaded SLOT BASE SIZE"), its
# own included, and calls RunImageLoaded(slot, base) before an image's
# entry runs. With --gdb it waits at its entry ("ZRUN debugger-wait") until
# the debugger clears gRunDebugHold: the GDB script then loads its symbols,
# breaks on RunImageLoaded to load every other image's symbols at its base
# before its entry runs, sets the breakpoints and lets the machine go on.

GDB_SCRIPT = "zelsys-run.gdb"
GDB_FLAG_FILE = "gdb.txt"
DEBUG_SUFFIX = ".debug"
FAULT_ADDRESS = re.compile(r"\b(?:0x)?([0-9A-Fa-f]{8,16})\b")


DEFAULT_GDB_PORT = 1234


def gdb_port_words(argv):
    """--gdb PORT as --gdb=PORT; --gdb followed by anything but a number
    (a driver, another option) as --gdb=DEFAULT_GDB_PORT, so that the
    optional port never swallows a driver's name."""
    out, index = [], 0
    while index < len(argv):
        word = argv[index]
        if word == "--gdb":
            following = argv[index + 1] if index + 1 < len(argv) else ""
            if following.isdigit():
                out.append("--gdb=" + following)
                index += 2
                continue
            word = "--gdb=%d" % DEFAULT_GDB_PORT
        out.append(word)
        index += 1
    return out


def add_debug_options(parser):
    group = parser.add_argument_group(
        "debugging", "--gdb boots with QEMU's GDB stub; the run waits for the debugger, "
        "writes <workdir>/%s and says how to start it (gdb-multiarch -x <script>). The script "
        "loads the symbols of every image (<image>.efi.debug beside it) where the firmware "
        "loaded it and stops at each driver's entry, or at the --break functions. There is "
        "no time-out with --gdb unless --timeout is given." % GDB_SCRIPT)
    group.add_argument("--gdb", nargs="?", type=int, const=DEFAULT_GDB_PORT, metavar="PORT",
                       help="wait for GDB on PORT (--gdb=PORT; default %d)" % DEFAULT_GDB_PORT)
    group.add_argument("--break", dest="breaks", action="append", default=[], metavar="NAME",
                       help="with --gdb, stop at the function NAME instead of the drivers' "
                       "entries (repeatable)")


def debug_image_of(path):
    """The image with DWARF for PATH: <PATH>.debug, or PATH itself when it
    carries DWARF; None when there is none."""
    twin = path + DEBUG_SUFFIX
    if os.path.isfile(twin):
        return twin
    try:
        if any(name == ".debug_info" for name, _, _ in pe_layout(path)[2]):
            return path
    except (OSError, ValueError):
        pass
    return None


def pe_layout(path):
    """(preferred image base, entry offset, [(section name, offset, size)])."""
    with open(path, "rb") as image:
        data = image.read()
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise ValueError("%s: not a PE image" % path)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 + 112 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s: not a PE image" % path)
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    entry, = struct.unpack_from("<I", data, pe + 24 + 16)
    base, = struct.unpack_from("<Q", data, pe + 24 + 24)
    table = pe + 24 + optional_size
    sections = []
    for index in range(count):
        at = table + 40 * index
        if at + 40 > len(data):
            raise ValueError("%s: section table cut short" % path)
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/"):  # a long name: an offset into the string table
            name = long_section_name(data, pe, int(name[1:] or 0))
        size, offset = struct.unpack_from("<II", data, at + 8)
        sections.append((name, offset, size))
    return base, entry, sections


def long_section_name(data, pe, offset):
    symbols, count = struct.unpack_from("<II", data, pe + 12)
    at = symbols + 18 * count + offset
    end = data.find(b"\0", at)
    return data[at:end].decode("ascii", "replace") if symbols and 0 <= at < end else "?"


def run_image_paths(args):
    """The image of each slot: the platform driver, ZelSys, the drivers, the
    --then images."""
    return ([os.path.join(args.run_images, PLATFORM_IMAGE), args.zelsys] + args.drivers +
            getattr(args, "then", []))


def check_debugging(args):
    """A message when --gdb cannot work, or None."""
    if args.breaks and args.gdb is None:
        return "--break needs --gdb"
    if args.gdb is not None:
        if not 0 < args.gdb < 65536:
            return "--gdb: a TCP port is 1 to 65535: %d" % args.gdb
        # A GDB script is read line by line: a line break in a name would
        # end the command and start another one.
        for what, text in ([("--break", name) for name in args.breaks] +
                           [("an image's path", os.path.abspath(path))
                            for path in run_image_paths(args)]):
            if CONTROL_CHARACTER.search(text):
                return ("--gdb: %s holds a line break or another control character, which a "
                        "GDB script cannot carry: %r" % (what, text))
            if what == "--break" and not text.strip():
                return "--gdb: --break needs a function name"
        platform = run_image_paths(args)[SLOT_PLATFORM]
        if debug_image_of(platform) is None:
            return "%s%s: no such file: --gdb needs the platform driver's symbols" % (
                platform, DEBUG_SUFFIX)
    return None


def prepare_debugging(args, esp):
    """Asks the platform driver to wait for the debugger (the flag file)."""
    flag = os.path.join(esp, "zelsys", GDB_FLAG_FILE)
    if args.gdb is not None:
        with open(flag, "w") as f:
            f.write("wait for the debugger\n")


def gdb_qemu_args(args):
    return [] if args.gdb is None else ["-gdb", "tcp::%d" % args.gdb]


CONTROL_CHARACTER = re.compile(r"[\x00-\x1f\x7f]")


def gdb_word(text):
    """TEXT as one argument of a GDB command that splits its arguments at
    blanks (add-symbol-file): in double quotes, with \\ and \" escaped."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def gdb_echo(text):
    """TEXT for GDB's echo, which reads C escapes."""
    return text.replace("\\", "\\\\")


def gdb_script(args, labels, platform_base):
    """The GDB script of a run whose platform driver was loaded at
    PLATFORM_BASE and waits in its entry."""
    paths = [os.path.abspath(path) for path in run_image_paths(args)]
    lines = ["# zelsys-run: %s" % ", ".join(CONTROL_CHARACTER.sub("?", label)
                                            for label in labels[1:]),
             "set pagination off", "set confirm off", "set breakpoint pending on",
             "set architecture aarch64", "target remote localhost:%d" % args.gdb]
    platform = debug_image_of(paths[SLOT_PLATFORM])
    lines.append("add-symbol-file %s -o 0x%x" % (
        gdb_word(platform), (platform_base - pe_layout(platform)[0]) & 0xFFFFFFFFFFFFFFFF))
    lines += ["# Before each image's entry runs: its symbols at the base it was loaded at.",
              "break *RunImageLoaded", "commands", "silent"]
    for slot, path in enumerate(paths[SLOT_ZELSYS:], SLOT_ZELSYS):
        debug = debug_image_of(path)
        if debug is None:
            lines.append("echo zelsys-run: no symbols for %s (no %s%s)\\n" % (
                gdb_echo(labels[slot]), gdb_echo(path), DEBUG_SUFFIX))
            continue
        base, entry, _ = pe_layout(debug)
        lines += ["if $x0 == %d" % slot,
                  "  add-symbol-file %s -o $x1-0x%x" % (gdb_word(debug), base)]
        if slot > SLOT_ZELSYS and not args.breaks:
            lines.append("  tbreak *($x1+0x%x)" % entry)
        lines.append("end")
    lines += ["continue", "end"]
    for name in args.breaks:
        lines.append("break %s" % name)
    lines += ["set var gRunDebugHold = 0", "continue", ""]
    return "\n".join(lines)


def write_gdb_script(args, workdir, console):
    """Called when the platform driver waits: writes the script, says how
    to start the debugger."""
    if SLOT_PLATFORM not in console.loaded:
        console.say("the platform driver waits for a debugger but did not say where it was "
                    "loaded: no script")
        return
    path = os.path.join(workdir, GDB_SCRIPT)
    with open(path, "w") as script:
        script.write(gdb_script(args, console.labels, console.loaded[SLOT_PLATFORM][0]))
    console.say("waiting for the debugger on port %d: gdb-multiarch -x %s"
                % (args.gdb, shlex.quote(path)))


def symbolizer():
    for name in ("llvm-symbolizer", "llvm-symbolizer-14", "llvm-addr2line", "llvm-addr2line-14"):
        if shutil.which(name):
            return name
    return None


def source_of(debug, address):
    """(function, file:line) at ADDRESS (preferred base) in the image DEBUG,
    or None."""
    tool = symbolizer()
    if tool is None:
        return None
    command = [tool, "--obj=" + debug, "--functions=linkage", "--demangle", "0x%x" % address]
    if "addr2line" in tool:
        command = [tool, "-f", "-C", "-e", debug, "0x%x" % address]
    try:
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True, timeout=30).stdout.splitlines()
    except (OSError, subprocess.SubprocessError):
        return None
    if len(out) < 2 or out[0] in ("??", ""):
        return None
    return out[0], out[1].rsplit(":", 1)[0] if out[1].count(":") > 1 else out[1]


def name_fault_addresses(args, console):
    """Lines naming the image, offset, function and source line of each
    address of the firmware's exception dump that lies in a run image."""
    paths = run_image_paths(args)
    named, seen = [], set()
    for text in console.fault_lines:
        for match in FAULT_ADDRESS.finditer(text):
            address = int(match.group(1), 16)
            if address in seen:
                continue
            seen.add(address)
            for slot, (base, size) in sorted(console.loaded.items()):
                if not base <= address < base + size or slot >= len(paths):
                    continue
                where = "%s+0x%x" % (console.labels[slot], address - base)
                debug = debug_image_of(paths[slot])
                found = source_of(debug, pe_layout(debug)[0] + address - base) if debug else None
                if found:
                    where += ": %s at %s" % found
                else:
                    where += " (no symbols%s)" % ("" if debug else ": no %s%s" % (
                        os.path.basename(paths[slot]), DEBUG_SUFFIX))
                named.append("0x%x is %s" % (address, where))
    return named


def save_store(variables, cached):
    """Keeps the prepared store as cached; on any failure leaves the cache
    as it was (no temporary file behind)."""
    temporary = None
    try:
        os.makedirs(os.path.dirname(cached), exist_ok=True)
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(cached), suffix=".tmp")
        os.close(fd)
        shutil.copyfile(variables, temporary)
        os.replace(temporary, cached)
        temporary = None
    except OSError:
        pass  # no cache: the next run sets the options again
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def verdict(console, count, timed_out, exited):
    """(status, reason) of a run boot."""
    if console.assertion:
        return EXIT_ASSERTION, console.assertion
    if console.exception:
        where = " while %s started" % console.labels[console.running] \
            if console.running is not None else ""
        return EXIT_EXCEPTION, console.exception + where
    if timed_out:
        if console.running is not None:
            return EXIT_TIMEOUT, "the entry of %s did not return" % console.labels[console.running]
        return EXIT_TIMEOUT, "no report within the time limit"
    if console.errors and not console.end:
        return EXIT_NO_REPORT, console.errors[0]
    if not console.end:
        return EXIT_NO_REPORT, "QEMU ended without the report" if exited else "no report"
    if not exited:
        return EXIT_NO_REPORT, "the machine did not power off after the report"
    for slot in range(SLOT_ZELSYS, count):
        label = console.labels[slot]
        if slot in console.load_failed:
            return EXIT_IMAGE, "the firmware could not load %s" % label
        if slot in console.not_seen or slot not in console.started:
            return EXIT_IMAGE, "%s was never loaded" % label
        if console.started[slot] & (1 << 63):
            return EXIT_IMAGE, "the entry of %s returned %s" % (
                label, efi_status_text(console.started[slot]))
    if console.errors:
        return EXIT_ATTACH, console.errors[0]
    for index, attach in enumerate(console.attaches):
        result = console.attach_results.get(index)
        if result != 0:
            return EXIT_ATTACH, "attach %s: %s" % (
                attach.describe(), "no result" if result is None else result_text(result))
        if console.detach_results.get(index, 0) != 0:
            return EXIT_ATTACH, "detach %s: %s" % (
                attach.describe(), result_text(console.detach_results[index]))
    return EXIT_OK, None


def first_boot_text(count, cache):
    drivers = count - 2
    return ("zelsys-run: first boot with %d driver%s: setting the firmware's driver options "
            "(%d load options: zelsys-run's platform driver, ZelSys and %s; kept in %s)"
            % (drivers, "s" * (drivers != 1), count,
               "the driver" if drivers == 1 else "the %d drivers" % drivers, cache))


def firmware_missing(args):
    """A SKIP message when QEMU or the firmware is missing, or None."""
    if shutil.which(args.qemu) is None:
        return "%s not found (install qemu-system-arm)" % args.qemu
    for part in ("code", "vars"):
        if not os.path.isfile(firmware_file(args, part)):
            return "%s not found (install qemu-efi-aarch64)" % firmware_file(args, part)
    return None


def dump_dtb(args, workdir):
    """The machine's device tree, as QEMU builds it for this command."""
    esp = os.path.join(workdir, "esp")
    os.makedirs(esp, exist_ok=True)
    variables = os.path.join(workdir, "vars.fd")
    shutil.copyfile(firmware_file(args, "vars"), variables)
    out = os.path.abspath(args.dump_dtb)
    command = qemu_command(args, esp, variables) + ["-machine", "dumpdtb=" + out]
    if args.verbose:
        print("zelsys-run: $ " + show_command(command), flush=True)
    proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0 or not os.path.isfile(out):
        print("zelsys-run: error: QEMU did not write the device tree (status %d):\n%s"
              % (proc.returncode, proc.stdout.rstrip()), file=sys.stderr)
        return EXIT_USAGE
    print("zelsys-run: wrote the device tree of %s to %s" % (
        show_command(command[1:3] + args.qemu_arg), out))
    return EXIT_OK


def run_checks(args, workdir, log_path, command):
    """Runs every --check; returns [(command, status)]."""
    env = dict(os.environ, ZELSYS_RUN_WORKDIR=workdir, ZELSYS_RUN_CONSOLE=log_path,
               ZELSYS_RUN_QEMU=show_command(command))
    results = []
    for check in args.check:
        print("zelsys-run: check: %s" % check, flush=True)
        status = subprocess.run(check, shell=True, env=env, cwd=workdir,
                                stdin=subprocess.DEVNULL).returncode
        print("zelsys-run: check %s: %s" % ("passed" if status == 0 else "FAILED",
                                            "status %d" % status), flush=True)
        results.append((check, status))
    return results


def run_record(args, console, count, status, reason, checks, boots, seconds, workdir):
    """The run's result for --json."""
    images = []
    for slot in range(count):
        entry = {"slot": slot, "name": console.labels[slot]}
        if slot in console.load_failed:
            entry["state"] = "load-failed"
            entry["load_status"] = "0x%X" % console.load_failed[slot]
        elif slot in console.started:
            status_value = console.started[slot]
            entry["state"] = "entry-failed" if status_value & (1 << 63) else "started"
            entry["entry_status"] = "0x%X" % status_value
        elif slot == console.running:
            entry["state"] = "running"
        elif slot == SLOT_PLATFORM and slot in console.times:
            entry["state"] = "started"  # it reports its time once it is ready
        else:
            entry["state"] = "not-loaded"
        if slot in console.times:
            ticks, frequency = console.times[slot]
            entry.update(ticks=ticks, frequency_hz=frequency,
                         microseconds=microseconds(ticks, frequency))
        images.append(entry)
    attaches = []
    for index, attach in enumerate(args.attaches):
        attaches.append({"device": attach.value, "by_name": attach.by_name,
                         "interface_version": attach.version,
                         "attach_result": console.attach_results.get(index),
                         "detach_result": console.detach_results.get(index)})
    return {"status": status, "status_text": STATUS_NAMES.get(status, "ok"), "reason": reason,
            "images": images, "attaches": attaches,
            "checks": [{"command": check, "status": code} for check, code in checks],
            "lines": [{"image": label, "text": text} for label, text in console.driver_lines],
            "boots": boots, "seconds": round(seconds, 1), "workdir": workdir,
            "console": os.path.join(workdir, "console.log")}


def write_json(path, record):
    try:
        with open(path, "w", encoding="utf-8") as out:
            json.dump(record, out, indent=2)
            out.write("\n")
    except OSError as error:
        print("zelsys-run: error: --json %s: %s" % (path, error.strerror or error),
              file=sys.stderr)


def run(args):
    started = time.monotonic()
    problem = None if args.dump_dtb else (check_inputs(args) or check_debugging(args))
    if problem:
        print("zelsys-run: error: " + problem, file=sys.stderr)
        return EXIT_USAGE
    missing = firmware_missing(args)
    if missing:
        print("zelsys-run: SKIP: " + missing)
        return EXIT_SKIP

    workdir = os.path.abspath(args.workdir or tempfile.mkdtemp(prefix="zelsys-run-"))
    os.makedirs(workdir, exist_ok=True)
    if args.dump_dtb:
        status = dump_dtb(args, workdir)
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
        return status
    if args.vars_cache is None:
        args.vars_cache = os.path.join(workdir, VARS_IN_WORKDIR)
    count = 2 + len(args.drivers)  # started by the boot manager
    total = count + len(args.then)
    labels = labels_of(args)
    esp = prepare_volume(args, workdir, count)
    prepare_debugging(args, esp)
    variables = os.path.join(workdir, "vars.fd")
    cached = os.path.join(args.vars_cache, "vars-%s.fd" % store_key(args, count))
    log_path = os.path.join(workdir, "console.log")
    if args.print_command:
        shutil.copyfile(cached if os.path.isfile(cached) else firmware_file(args, "vars"),
                        variables)
        print(show_command(qemu_command(args, esp, variables)))
        if not os.path.isfile(cached):
            print("# the store in %s holds no driver options yet: the first boot sets them "
                  "and resets" % variables)
        return EXIT_OK
    print("zelsys-run: booting %s%s" % (", ".join(labels[1:]),
          ", database %s (ZelSys.efi was built with it)" % os.path.basename(args.database)
          if args.database else ""), flush=True)

    boots = 0
    setup_hangs = 0
    with open(log_path, "w") as log:
        while True:
            source = cached if os.path.isfile(cached) else firmware_file(args, "vars")
            shutil.copyfile(source, variables)
            console = Console(labels, args.attaches, args.verbose, log)
            if args.gdb is not None:
                console.on_debugger_wait = lambda c: write_gdb_script(args, workdir, c)
            boots += 1
            log.write("---- boot %d (%s)\n" % (boots, "prepared store" if source == cached
                                               else "empty store"))
            if source != cached:
                print(first_boot_text(count, args.vars_cache), flush=True)
            command = qemu_command(args, esp, variables) + gdb_qemu_args(args)
            log.write("---- $ %s\n" % show_command(command))
            if args.verbose:
                print("zelsys-run: $ " + show_command(command), flush=True)
            exited, timed_out = boot(command, console,
                                     args.timeout if source == cached else
                                     max(min(args.timeout, 600), SETUP_TIMEOUT))
            if console.options_set and exited and boots < 4:
                save_store(variables, cached)
                if not os.path.isfile(cached):
                    cached = os.path.join(workdir, "prepared-vars.fd")
                    shutil.copyfile(variables, cached)
                continue
            if timed_out and not console.app and source != cached and setup_hangs == 0:
                # A first boot on an empty store now and then hangs in the
                # firmware: once more.
                setup_hangs += 1
                print("zelsys-run: the first boot hung in the firmware; once more", flush=True)
                continue
            break

    status, reason = verdict(console, total, timed_out, exited)
    if status in (EXIT_EXCEPTION, EXIT_ASSERTION):
        for text in name_fault_addresses(args, console):
            console.say(text)
    if console.times:
        print("zelsys-run: start-up times: " + "; ".join(
            "%s %s" % (labels[slot], time_text(*console.times[slot]))
            for slot in sorted(console.times) if slot < total), flush=True)
    checks = []
    if status == EXIT_OK and args.check:
        checks = run_checks(args, workdir, log_path, command)
        failed = [check for check, code in checks if code != 0]
        if failed:
            status, reason = EXIT_CHECK, "the check %r failed" % failed[0]
    elapsed = time.monotonic() - started
    if args.json:
        write_json(args.json, run_record(args, console, total, status, reason, checks, boots,
                                         elapsed, workdir))
    if status == EXIT_OK:
        attached = len(args.attaches)
        print("zelsys-run: OK: %d image%s started, %d attach%s succeeded%s (%.1f s, %d boot%s)"
              % (total - 1, "s" * (total > 2), attached, "es" * (attached != 1),
                 ", %d check%s passed" % (len(checks), "s" * (len(checks) != 1))
                 if checks else "", elapsed, boots, "s" * (boots > 1)))
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
        return EXIT_OK
    if status in (EXIT_TIMEOUT, EXIT_NO_REPORT) and not args.verbose:
        print("zelsys-run: last console lines:")
        for text in console.last_lines:
            print("  | " + text)
    print("zelsys-run: FAILED with status %d (%s): %s (%.1f s; console in %s)"
          % (status, STATUS_NAMES[status], reason, elapsed, log_path))
    return status


def main(argv=None):
    sys.exit(run(parse_args(sys.argv[1:] if argv is None else argv)))


if __name__ == "__main__":
    main()
