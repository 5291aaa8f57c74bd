#!/usr/bin/env python3
"""Boots the project's QEMU client, ZelSysClient.efi, with ZelSys.efi under the AArch64 UEFI firmware.

It judges the run by the client's final "N passed, M failed" line, never by
QEMU's exit status. The client's checks hold for this project's images only:
to boot a driver of your own, use zelsys-run (kit/run/zelsys_run.py, installed
as <prefix>/bin/zelsys-run).

The boot volume is a directory that QEMU shows as a FAT disk:
EFI/BOOT/BOOTAA64.EFI is the client (the firmware starts it by itself) and
EFI/BOOT/ZelSys.efi beside it is the driver that the client loads, and
EFI/BOOT/SampleDriver.efi (with --sample) the project's sample device driver
it loads as a second driver; EFI/BOOT/DATABASE.BIN (with --database) the
compiled configuration database, which the client compares with the one in
the driver.

The sample's checks are compiled into a client built for boards/target.yaml
only: such a client needs --sample, and a client of another board's build
refuses it. --sample takes only the sample built beside the client
(SampleDriver.efi in the client's folder).

Exit status: 0 pass; 1 checks failed; 2 crash (QEMU ended, or the firmware or
driver stopped, without the result line); 3 hang (no result line within the
time limit; a firmware that hangs before it starts the client is booted
once more first, see --firmware-stall); 4 an option this client cannot
honour (--sample, see above); 77 QEMU or the firmware is missing.
"""
import argparse
import json
import os
import re
import selectors
import shutil
import subprocess
import sys
import time

RESULT = re.compile(r"^(\d+) passed, (\d+) failed$")
# Terminal control: CSI and OSC sequences, charset selection, other escapes.
ESCAPES = re.compile(
    r"\x1b\[[0-?]*[ -/]*[@-~]"
    r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
    r"|\x1b[()*+][0-9A-Za-z]"
    r"|\x1b[@-Z\\-_]"
)
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
# Signs that the machine will not get to the result line.
FATAL = (
    ("Synchronous Exception", "the firmware reported a processor exception"),
    ("[ZelSys] ASSERT ", "the driver failed an assertion and halted"),
)
BANNER = "[client] ZelSys QEMU client"
FAIL_LINE = "[check] FAIL "
SAMPLE_NAME = "SampleDriver.efi"
# The client reads the sample from its volume by this UTF-16 path: it is in
# the image exactly when the sample's checks were compiled in.
SAMPLE_PATH_IN_CLIENT = "\\EFI\\BOOT\\SampleDriver.efi".encode("utf-16-le")
GRACE_AFTER_FATAL = 5.0
GRACE_AFTER_RESULT = 15.0
# The client's banner comes 2 to 10 s after QEMU starts, also on a loaded
# machine; a firmware silent for this long has hung (see boot()).
FIRMWARE_STALL = 45.0

EXIT_PASS, EXIT_FAILED, EXIT_CRASH, EXIT_HANG, EXIT_USAGE, EXIT_SKIP = 0, 1, 2, 3, 4, 77


def clean(raw):
    """One console line as text: escapes and control characters removed."""
    text = raw.decode("utf-8", "replace")
    text = ESCAPES.sub("", text)
    return CONTROL.sub("", text).rstrip()


def prepare(args):
    """Boot volume and a writable copy of the firmware variables."""
    workdir = os.path.abspath(args.workdir)
    esp = os.path.join(workdir, "esp")
    boot = os.path.join(esp, "EFI", "BOOT")
    if os.path.isdir(esp):
        shutil.rmtree(esp)
    os.makedirs(boot)
    shutil.copyfile(args.client, os.path.join(boot, "BOOTAA64.EFI"))
    shutil.copyfile(args.driver, os.path.join(boot, "ZelSys.efi"))
    if args.sample:
        shutil.copyfile(args.sample, os.path.join(boot, "SampleDriver.efi"))
    if args.database:
        shutil.copyfile(args.database, os.path.join(boot, "DATABASE.BIN"))
    if args.demo:
        with open(os.path.join(boot, "DEMO.TXT"), "w") as marker:
            marker.write("demo\n")
    variables = os.path.join(workdir, "vars.fd")
    shutil.copyfile(os.path.join(args.firmware_dir, "AAVMF_VARS.fd"), variables)
    return esp, variables


def command(args, esp, variables):
    return [
        args.qemu, "-M", "virt", "-cpu", "cortex-a57", "-m", "512", "-smp", "4",
        "-nographic", "-no-reboot", "-net", "none",
        "-drive", "if=pflash,format=raw,readonly=on,file="
        + os.path.join(args.firmware_dir, "AAVMF_CODE.fd"),
        "-drive", "if=pflash,format=raw,file=" + variables,
        "-drive", "file=fat:rw:" + esp + ",format=raw,if=virtio",
    ] + machine_options(args)


def machine_options(args):
    """The device options of a board's machine (--machine-options FILE, e.g.
    boards/qemu-virt.machine.json, the machine zelsys-run boots the board
    on): its "options", {workdir} being the run's work folder. Its
    processors, memory and firmware stay this client's."""
    if not args.machine_options:
        return []
    workdir = os.path.abspath(args.workdir)
    with open(args.machine_options, encoding="utf-8") as source:
        options = json.load(source).get("options", [])
    return [option.replace("{workdir}", workdir) for option in options]


class Run:
    """Reads the console line by line and keeps what decides the verdict."""

    def __init__(self, demo, log):
        self.demo = demo
        self.log = log
        self.showing = not demo
        self.result = None
        self.fatal = None
        self.last_lines = []
        self.failures = []
        self.client_started = False

    def line(self, raw):
        text = clean(raw)
        self.log.write(text + "\n")
        if text.startswith(BANNER):
            self.showing = True
            self.client_started = True
        if self.showing and text:
            print(text, flush=True)
        self.last_lines = (self.last_lines + [text])[-20:]
        if text.startswith(FAIL_LINE):
            self.failures.append(text)
        match = RESULT.match(text)
        if match and self.result is None:
            self.result = (int(match.group(1)), int(match.group(2)))
        for needle, what in FATAL:
            if needle in text and self.fatal is None:
                self.fatal = what


def sample_problem(args):
    """Why --sample (or its absence) cannot be honoured with this client, or None."""
    with open(args.client, "rb") as client:
        has_sample_checks = SAMPLE_PATH_IN_CLIENT in client.read()
    beside_client = os.path.join(os.path.dirname(os.path.abspath(args.client)), SAMPLE_NAME)
    if args.sample is not None and not has_sample_checks:
        return ("--sample: this client was built for another board than boards/target.yaml and "
                "has no sample checks (the sample drives that board's devices only); to boot a "
                "driver of your own, use zelsys-run")
    if args.sample is None and has_sample_checks:
        return ("this client runs the sample's checks: give --sample (the %s built beside it)"
                % SAMPLE_NAME)
    if args.sample == "":
        args.sample = beside_client
    if args.sample is not None:
        if not os.path.isfile(beside_client):
            return "--sample: %s is missing; build the target images first" % beside_client
        with open(args.sample, "rb") as given, open(beside_client, "rb") as built:
            if given.read() != built.read():
                return ("--sample takes the project's sample only (%s): the client's checks "
                        "hold for it alone. To boot %s, use zelsys-run (kit/run/zelsys_run.py)"
                        % (beside_client, args.sample))
    return None


def boot(args, cmd, log, stall_limit):
    """One QEMU run, read until the result line, a fatal line, QEMU's end or
    the time limit. With stall_limit, a firmware that has not started the
    client within that many seconds ends the run early as stalled.
    Returns (Run, whether QEMU ended by itself, its exit status, whether it
    stalled)."""
    started = time.monotonic()
    run_state = Run(args.demo, log)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    selector = selectors.DefaultSelector()
    selector.register(proc.stdout, selectors.EVENT_READ)
    pending = b""
    exited = False
    stalled = False
    stop_at = started + args.timeout
    while True:
        now = time.monotonic()
        if now >= stop_at:
            break
        if (stall_limit is not None and not run_state.client_started
                and run_state.fatal is None and now - started >= stall_limit):
            stalled = True
            break
        events = selector.select(timeout=min(0.5, stop_at - now))
        if events:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                exited = True
                break
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                for piece in raw.split(b"\r"):
                    if piece:
                        run_state.line(piece)
        if run_state.result is not None:
            stop_at = min(stop_at, now + GRACE_AFTER_RESULT)
        elif run_state.fatal is not None:
            stop_at = min(stop_at, now + GRACE_AFTER_FATAL)
    if pending:
        run_state.line(pending)
    if not exited:
        proc.kill()
    proc.wait()
    selector.close()
    proc.stdout.close()
    return run_state, exited, proc.returncode, stalled


def run(args):
    for image in [args.client, args.driver] + [f for f in (args.sample, args.database) if f]:
        if not os.path.isfile(image):
            print("FAIL: %s is missing; build the target images first" % image)
            return EXIT_CRASH
    problem = sample_problem(args)
    if problem:
        print("run_qemu.py: error: " + problem, file=sys.stderr)
        return EXIT_USAGE
    if shutil.which(args.qemu) is None:
        print("SKIP: %s not found (install qemu-system-arm)" % args.qemu)
        return EXIT_SKIP
    for name in ("AAVMF_CODE.fd", "AAVMF_VARS.fd"):
        if not os.path.isfile(os.path.join(args.firmware_dir, name)):
            print("SKIP: %s not found in %s (install qemu-efi-aarch64)" % (name, args.firmware_dir))
            return EXIT_SKIP

    esp, variables = prepare(args)
    cmd = command(args, esp, variables)
    log_path = os.path.join(os.path.abspath(args.workdir), "console.log")
    if not args.demo:
        print("$ " + " ".join(cmd), flush=True)
    started = time.monotonic()
    with open(log_path, "w") as log:
        run_state, exited, returncode, stalled = boot(args, cmd, log, args.firmware_stall)
        if stalled:
            # Now and then the firmware's first boot on an empty variable
            # store hangs before it starts the boot option. Nothing of ours
            # has run yet: boot once more on a fresh copy of the store.
            print("the firmware hung before starting the client (a first boot on an empty "
                  "variable store now and then does); booting once more", flush=True)
            log.write("---- booting once more: the firmware hung before starting the client\n")
            shutil.copyfile(os.path.join(args.firmware_dir, "AAVMF_VARS.fd"), variables)
            run_state, exited, returncode, _ = boot(args, cmd, log, None)
    elapsed = time.monotonic() - started

    result = run_state.result
    if result is None:
        if run_state.fatal is not None:
            print("CRASH: %s (no result line; console in %s)" % (run_state.fatal, log_path))
            return EXIT_CRASH
        if exited:
            print("CRASH: QEMU ended with status %d after %.0f s without the result line "
                  "(console in %s)" % (returncode, elapsed, log_path))
            return EXIT_CRASH
        print("HANG: no result line within %d s (console in %s); last lines:"
              % (args.timeout, log_path))
        for text in run_state.last_lines:
            print("  | " + text)
        return EXIT_HANG
    passed, failed = result
    if not exited:
        print("FAIL: the client reported its result but the machine did not power off")
        return EXIT_FAILED
    if failed > 0:
        # The FAIL lines again, so that they are the last thing seen.
        print("FAIL: %d of %d checks failed:" % (failed, passed + failed))
        for text in run_state.failures:
            print("  " + text)
        return EXIT_FAILED
    if passed == 0:
        print("FAIL: the client ran no checks")
        return EXIT_FAILED
    print("PASS: %d checks passed in %.0f s" % (passed, elapsed))
    return EXIT_PASS


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", required=True, help="ZelSysClient.efi")
    parser.add_argument("--driver", required=True, help="ZelSys.efi")
    parser.add_argument("--sample", nargs="?", const="", metavar="SampleDriver.efi",
                        help="boot the project's sample device driver too and run its checks "
                        "(required by a client built for boards/target.yaml, refused by one of "
                        "another board); only the SampleDriver.efi built beside the client, "
                        "which is also the default")
    parser.add_argument("--database",
                        help="the database the build compiled into ZelSys.efi (target_config.bin)")
    parser.add_argument("--workdir", required=True,
                        help="directory for the boot volume, the variables copy and console.log")
    parser.add_argument("--demo", action="store_true",
                        help="readable run: client and driver lines only")
    parser.add_argument("--timeout", type=int, default=60, help="seconds until a run is a hang")
    parser.add_argument("--firmware-stall", type=float, default=FIRMWARE_STALL,
                        help="seconds the firmware may take to start the client before the "
                        "boot counts as a firmware hang and starts once more, on a fresh "
                        "variable store (default %(default)s)")
    parser.add_argument("--qemu", default="qemu-system-aarch64")
    parser.add_argument("--firmware-dir", default="/usr/share/AAVMF",
                        help="directory holding AAVMF_CODE.fd and AAVMF_VARS.fd")
    parser.add_argument("--machine-options", metavar="FILE",
                        help="add the device options of a board's machine (JSON, as "
                        "zelsys-run's --machine takes it)")
    args = parser.parse_args()
    sys.exit(run(args))


if __name__ == "__main__":
    main()
