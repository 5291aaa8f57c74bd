#!/usr/bin/env python3
"""The qemu-virt drivers' check after their boot with zelsys-run (--check):
what VirtProbe.efi got from each device against what QEMU was given, read
from the run's QEMU command itself (ZELSYS_RUN_QEMU):

  -rtc base=...                 the clock the probe read: at most 10 minutes on,
                                and the firmware's GetTime within a second of it;
                                an alarm 3 s ahead: fired 3 s (within 1 s) after
                                it was set on the counter, timed at the counter's
                                frequency, within the call, past its match, and
                                its callback event signalled once with the same
                                figures
  the counter (CNTPCT at CNTFRQ)
                                ZelSys's 10 ms busy-wait gives its count back
                                and lasts at least 10 ms, well under 100 ms
  -fw_cfg name=opt/zelsys/blob,file=F
                                the file the probe read by DMA and byte by byte:
                                F's size and FNV-1a digest, both ways
  -chardev file,...,path=P      the bytes the probe wrote to the virtio
                                console: P holds exactly them (size, digest)

Reads the probe's "probe: ..." lines from the console (ZELSYS_RUN_CONSOLE).
Ends 0 and prints "virt_check: ok: 5 checks" when all hold.
"""
import calendar
import os
import re
import shlex
import sys
import time

PROBE = re.compile(r"^\[(?:VirtProbe\.efi|#\d+)\] probe: (.*)$")  # console.log keeps the slot
BLOB_NAME = "opt/zelsys/blob"
RTC_SPAN = 600
ALARM_SECONDS = 3
BUSY_WAIT_SLACK = 10  # a loaded host may stop the processor's thread for a while


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def option_values(command, option):
    words = shlex.split(command)
    return [words[i + 1] for i, word in enumerate(words[:-1]) if word == option]


def fields(text):
    return dict(part.split("=", 1) for part in text.split(",") if "=" in part)


def alarm_faults(figures, counter):
    """What is wrong with the probe's alarm line (see VirtProbe.efi)."""
    (seconds, armed, fired, delay, frequency, around, calls, seen_seconds, seen_delay,
     seen_fired) = (int(figure) for figure in figures)
    faults = []
    if seconds != ALARM_SECONDS:
        faults.append("asked %d s, not %d" % (seconds, ALARM_SECONDS))
    if frequency != counter or not frequency:
        faults.append("timed at %d Hz; the counter runs at %s Hz" % (frequency, counter))
    elif not (ALARM_SECONDS - 1) * 1000 <= delay * 1000 // frequency <= (ALARM_SECONDS + 1) * 1000:
        faults.append("fired %d ms after it was set, not %d s within 1 s" % (
            delay * 1000 // frequency, ALARM_SECONDS))
    if delay > around:
        faults.append("%d ticks measured, more than the %d the call took" % (delay, around))
    if fired < armed + ALARM_SECONDS:
        faults.append("fired at %d s, before its match (armed at %d s)" % (fired, armed))
    if (calls, seen_seconds, seen_delay, seen_fired) != (1, seconds, delay, fired):
        faults.append("the callback event was signalled %d times with %d s, %d ticks, fired "
                      "at %d" % (calls, seen_seconds, seen_delay, seen_fired))
    return faults


def main():
    command = os.environ.get("ZELSYS_RUN_QEMU")
    console = os.environ.get("ZELSYS_RUN_CONSOLE")
    if not command or not console:
        print("virt_check: run me as zelsys-run --check (ZELSYS_RUN_QEMU, ZELSYS_RUN_CONSOLE)")
        return 2
    with open(console, encoding="utf-8", errors="replace") as log:
        lines = [m.group(1) for m in map(PROBE.match, log.read().splitlines()) if m]
    problems = [line for line in lines if line.startswith("FAILED")]

    def probe(kind):
        found = [line.split()[1:] for line in lines if line.split()[0] == kind]
        if not found:
            problems.append("the probe wrote no %s line" % kind)
        return found

    # The busy-wait against the counter; its frequency is the alarm's too.
    counter = None
    for asked, returned, ticks, frequency in probe("busywait")[:1]:
        asked, returned, ticks, counter = int(asked), int(returned), int(ticks), int(frequency)
        lasted = ticks * 1000000 // counter if counter else -1
        if returned != asked or not asked <= lasted < asked * BUSY_WAIT_SLACK:
            problems.append("busy-wait: %d us asked, %d given back, lasted %d us on the "
                            "counter (%d ticks at %d Hz)" % (asked, returned, lasted, ticks,
                                                             counter))
        else:
            print("virt_check: busy-wait: %d us lasted %d us on the counter at %d Hz" % (
                asked, lasted, counter))

    # The clock against -rtc base.
    bases = [fields(value).get("base") for value in option_values(command, "-rtc")]
    base = calendar.timegm(time.strptime(bases[-1], "%Y-%m-%dT%H:%M:%S")) if bases else None
    for seconds, firmware in probe("rtc")[:1]:
        seconds, firmware = int(seconds), int(firmware)
        if base is None or not 0 <= seconds - base < RTC_SPAN:
            problems.append("rtc: the probe read %d s; QEMU's -rtc base is %s" % (seconds, base))
        elif abs(seconds - firmware) > 1:
            problems.append("rtc: the driver read %d s, the firmware's GetTime %d s" % (
                seconds, firmware))
        else:
            print("virt_check: rtc: %d s, -rtc base + %d s, GetTime %+d s" % (
                seconds, seconds - base, firmware - seconds))
    for figures in probe("alarm")[:1]:
        problems.extend("rtc: alarm: " + fault for fault in alarm_faults(figures, counter))
        if not any(problem.startswith("rtc: alarm") for problem in problems):
            print("virt_check: rtc: alarm %d s ahead fired after %d ms on the counter, its "
                  "callback event signalled" % (ALARM_SECONDS, int(figures[3]) * 1000 //
                                                 int(figures[4])))

    # The fw_cfg file, both ways.
    files = [fields(value) for value in option_values(command, "-fw_cfg")]
    given = [f["file"] for f in files if f.get("name") == BLOB_NAME and "file" in f]
    if not given:
        problems.append("QEMU was given no -fw_cfg name=%s,file=..." % BLOB_NAME)
    else:
        with open(given[-1], "rb") as source:
            blob = source.read()
        expected = [BLOB_NAME, str(len(blob)), "0x%x" % fnv1a(blob)]
        reads = probe("fw_cfg")
        for how in ("dma", "bytes"):
            if expected + [how] not in reads:
                problems.append("fw_cfg: no read by %s of %s (%d bytes, fnv1a %s); the probe "
                                "wrote %s" % (how, BLOB_NAME, len(blob), expected[2], reads))
        if not problems:
            print("virt_check: fw_cfg: %s read by DMA and byte by byte: %d bytes, fnv1a %s"
                  % (BLOB_NAME, len(blob), expected[2]))

    # The virtio console's host file.
    paths = [fields(value).get("path") for value in option_values(command, "-chardev")
             if value.startswith("file,")]
    for size, digest in probe("virtio")[:1]:
        try:
            with open(paths[-1], "rb") as host_file:
                received = host_file.read()
        except (IndexError, OSError) as error:
            problems.append("virtio: the console's -chardev file: %s" % error)
            continue
        if (str(len(received)), "0x%x" % fnv1a(received)) != (size, digest):
            problems.append("virtio: the console's file holds %d bytes, fnv1a 0x%x; the probe "
                            "sent %s bytes, fnv1a %s" % (len(received), fnv1a(received), size,
                                                         digest))
        else:
            print("virt_check: virtio: %s holds the %s bytes sent" % (paths[-1], size))

    for problem in problems:
        print("virt_check: FAIL: " + problem)
    if problems:
        return 1
    print("virt_check: ok: 5 checks against what QEMU was given and the counter")
    return 0


if __name__ == "__main__":
    sys.exit(main())
