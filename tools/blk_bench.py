#!/usr/bin/env python3
"""Block read throughput side by side: the firmware's own virtio block
driver against a driver of ours, on the same disk image in one boot.

usage: blk_bench.py [--mib N] [--reps R] [--driver IMAGE [--attach DEVICE]]
                    [--trace] [--json FILE] [--workdir DIR]
                    --bench BlkBench.efi -- ZELSYS-RUN-COMMAND ...

Writes a disk image of N+1 MiB of seeded pseudo-random bytes, attaches it
twice to QEMU's virt machine on two virtio-mmio transports (read-only
drives, -device virtio-blk-device), and boots it with the zelsys-run
command given after "--", BlkBench.efi started after the attaches
(--then). Without --driver the firmware's virtio driver serves both
transports; with --driver (our block driver, attached with --attach when it
starts its device at the attach) one of them is ours. BlkBench reads the
first N MiB of every disk in 4 KiB and in 64 KiB requests, R passes each,
timed on the counter, and digests the bytes of every pass.

Prints, for each request size and disk, the median and the spread of the
passes (MB/s, 10^6 bytes a second) and the ratio of the medians (window /
firmware when both kinds are there); with --trace, from QEMU's virtqueue
trace events, the largest request each disk's queue carried and how many
requests it held at once (its queue depth). Exits 0 when the run succeeded
and every pass of every disk read the same bytes, 77 when zelsys-run
skipped (no QEMU), 1 otherwise. It times nothing itself and checks no speed:
a benchmark, not a test.
"""
import argparse
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

KIB = 1024
MIB = 1024 * KIB


def write_disk(path, mib):
    """N+1 MiB of bytes from a fixed seed: the same disk every run."""
    generator = random.Random(20261218)
    with open(path, "wb") as out:
        for _ in range(mib + 1):
            out.write(generator.randbytes(MIB))


def drive_args(disk, count):
    words = []
    for index in range(count):
        words += ["--qemu-arg", "-drive", "--qemu-arg",
                  "file=%s,if=none,id=bench%d,format=raw,readonly=on" % (disk, index),
                  "--qemu-arg", "-device", "--qemu-arg", "virtio-blk-device,drive=bench%d" % index]
    return words


def bench_lines(record):
    """The BLKBENCH lines of BlkBench.efi in the run's record, as word lists."""
    return [line["text"].split()[1:] for line in record.get("lines", [])
            if line["text"].startswith("BLKBENCH ")]


def summarise(lines, mib):
    """({base: kind}, {(request, base): [MB/s of each pass]}, frequency,
    digests agree)."""
    frequency, disks, passes, digests, agree = None, {}, {}, set(), False
    for words in lines:
        if words[0] == "counter":
            frequency = int(words[1])
        elif words[0] == "disk":
            disks[int(words[1], 16)] = words[2]
        elif words[0] == "pass" and frequency:
            request, base, ticks = int(words[1]), int(words[3], 16), int(words[4])
            passes.setdefault((request, base), []).append(
                mib * MIB / (ticks / frequency) / 1e6)
            digests.add(words[5])
        elif words[0] == "agree":
            agree = words[1] == "yes"
    return disks, passes, frequency, agree and len(digests) == 1


def trace_queues(path):
    """{virtqueue: (largest request in bytes, most requests held at once,
    requests)} from QEMU's virtqueue_pop / virtqueue_fill events, and the
    queues in the order their first long run of requests began (the
    benchmark reads the disks by rising base address first)."""
    held, most, largest, count, runs = {}, {}, {}, {}, []
    current, length = None, 0
    pop = re.compile(r"virtqueue_pop vq (0x[0-9a-f]+) ")
    fill = re.compile(r"virtqueue_fill vq (0x[0-9a-f]+) elem 0x[0-9a-f]+ len (\d+)")
    try:
        with open(path) as log:
            for text in log:
                found = pop.search(text)
                if found:
                    queue = found.group(1)
                    held[queue] = held.get(queue, 0) + 1
                    most[queue] = max(most.get(queue, 0), held[queue])
                    count[queue] = count.get(queue, 0) + 1
                    if queue == current:
                        length += 1
                    else:
                        current, length = queue, 1
                    if length == 64 and queue not in runs:
                        runs.append(queue)
                    continue
                found = fill.search(text)
                if found:
                    queue = found.group(1)
                    held[queue] = max(held.get(queue, 0) - 1, 0)
                    # The length written: the data and the status byte.
                    largest[queue] = max(largest.get(queue, 0), int(found.group(2)) - 1)
    except OSError:
        return {}, []
    return {queue: (largest.get(queue, 0), most[queue], count[queue]) for queue in most}, runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="BlkBench.efi")
    parser.add_argument("--mib", type=int, default=2, help="MiB read per pass (default 2)")
    parser.add_argument("--reps", type=int, default=5, help="passes per request size (default 5)")
    parser.add_argument("--driver", help="our block driver image; without it the firmware's "
                        "driver serves both transports")
    parser.add_argument("--attach", action="append", default=[], metavar="DEVICE",
                        help="a device zelsys-run attaches before the benchmark (repeatable)")
    parser.add_argument("--trace", action="store_true",
                        help="also count each queue's largest request and depth (QEMU trace)")
    parser.add_argument("--json", help="write the figures to FILE")
    parser.add_argument("--workdir", help="the run's folder (default: a new temporary one)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no zelsys-run command after --")
    if not 1 <= args.mib <= 256 or not 1 <= args.reps <= 100:
        parser.error("--mib is 1 to 256, --reps 1 to 100")
    workdir = os.path.abspath(args.workdir or tempfile.mkdtemp(prefix="blk-bench-"))
    os.makedirs(workdir, exist_ok=True)
    disk = os.path.join(workdir, "disk.img")
    write_disk(disk, args.mib)
    record_path = os.path.join(workdir, "run.json")
    run = command + ([args.driver] if args.driver else []) + drive_args(disk, 2)
    for device in args.attach:
        run += ["--attach", device]
    run += ["--then", args.bench, "--options", "mib=%d reps=%d" % (args.mib, args.reps),
            "--workdir", os.path.join(workdir, "run"), "--json", record_path,
            "--timeout", str(60 + 10 * args.mib * args.reps)]
    trace = os.path.join(workdir, "trace.log")
    if os.path.exists(trace):
        os.unlink(trace)  # QEMU adds to it
    if args.trace:
        events = os.path.join(workdir, "trace-events")
        with open(events, "w") as out:
            out.write("virtqueue_pop\nvirtqueue_fill\n")
        run += ["--qemu-arg", "-trace", "--qemu-arg", "events=%s,file=%s" % (events, trace)]
    print("blk_bench: $ " + " ".join(run), flush=True)
    status = subprocess.run(run).returncode
    if status == 77:
        return 77
    try:
        with open(record_path) as source:
            record = json.load(source)
    except (OSError, ValueError):
        print("blk_bench: FAIL: no run record (zelsys-run status %d)" % status)
        return 1
    disks, passes, frequency, agree = summarise(bench_lines(record), args.mib)
    print("blk_bench: %d MiB a pass, %d passes a request size, counter %s Hz"
          % (args.mib, args.reps, frequency))
    figures = []
    print("  request  disk        driver     median MB/s   min - max MB/s")
    for (request, base), rates in sorted(passes.items()):
        figure = {"request": request, "base": "0x%x" % base, "driver": disks.get(base),
                  "median": round(statistics.median(rates), 1), "min": round(min(rates), 1),
                  "max": round(max(rates), 1), "passes": [round(r, 1) for r in rates]}
        figures.append(figure)
        print("  %5d KiB  0x%-9x %-9s  %10.1f   %7.1f - %.1f" % (
            request // KIB, base, figure["driver"], figure["median"], figure["min"],
            figure["max"]))
    ratios = {}
    for request in sorted({request for request, _ in passes}):
        by_kind = {disks.get(base): statistics.median(rates)
                   for (size, base), rates in passes.items() if size == request}
        if "window" in by_kind and "firmware" in by_kind:
            ratios[request] = round(by_kind["window"] / by_kind["firmware"], 2)
            print("blk_bench: %d KiB requests: ours / the firmware's = %.2fx"
                  % (request // KIB, ratios[request]))
    queues = {}
    if args.trace:
        found, order = trace_queues(trace)
        bases = sorted(disks)
        for index, queue in enumerate(order[:len(bases)]):
            largest, depth, count = found[queue]
            queues["0x%x" % bases[index]] = {"driver": disks[bases[index]],
                                             "largest_request": largest,
                                             "queue_depth": depth, "requests": count}
            print("blk_bench: disk 0x%x (%s): largest request %d bytes, at most %d requests "
                  "in its queue at once" % (bases[index], disks[bases[index]], largest, depth))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"mib": args.mib, "reps": args.reps, "frequency_hz": frequency,
                       "figures": figures, "ratios": ratios, "queues": queues,
                       "agree": agree}, out, indent=2)
            out.write("\n")
    problems = []
    if status != 0:
        problems.append("zelsys-run ended with status %d" % status)
    if len(disks) < 2:
        problems.append("fewer than two disks found")
    if args.driver and sorted(disks.values()) != ["firmware", "window"]:
        problems.append("not one disk of each driver: %s" % ", ".join(
            "0x%x %s" % item for item in sorted(disks.items())))
    if not agree:
        problems.append("the disks' bytes do not agree")
    for problem in problems:
        print("blk_bench: FAIL: " + problem)
    if not problems:
        print("blk_bench: ok: %d disks read, their bytes agree in every pass" % len(disks))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
