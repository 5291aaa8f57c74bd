#!/usr/bin/env python3
"""zelcfg import over a corpus of real device trees: every DTB of Debian's
arm64 kernel package (or of a folder) through import, compile, dts and dtc,
the round trip of each against its original, and what was lost.

  tools/dt_corpus.py                     fetch the kernel package (as root) and run
  tools/dt_corpus.py --dtbs DIR          the DTBs under DIR (any depth)

Fetching adds the arm64 architecture to dpkg, runs apt-get update, downloads
the package that linux-image-arm64:arm64 depends on (about 60 MB), unpacks
it into the work folder and removes the architecture again. Nothing is
installed. Not part of the test command: a run takes some minutes.

It prints one line per board, then the boards, the failures (import,
compile, dts or dtc refusing a board, or a difference of a kind not
allowed), the values dropped and those kept only as cells, by kind
(import's warnings, classified), the
differences by kind (import_roundtrip.py's kinds), and the check that every
property of every original is kept or named in a warning (none of the
kinds dropped-silently, node-dropped-silently, reference-as-numbers-silent). Exit status 1 when a board
fails.
"""
import argparse
import collections
import glob
import multiprocessing
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelcfg"))
import import_roundtrip  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Lost without a warning: missing, or a reference kept as a bare number
# that names nothing (pinctrl-N), with no warning naming it.
SILENT = ("dropped-silently", "node-dropped-silently", "reference-as-numbers-silent")

# import's warnings, by what was lost: (kind, pattern on the text after
# "PATH: "), the first that matches.
LOSSES = [
    ("node not kept", re.compile(r"^node not kept")),
    ("phandle not kept", re.compile(r"^(linux,)?phandle .*not kept")),
    ("reference kept as numbers", re.compile(r"^\S+: cells kept as numbers")),
    ("records kept as cells", re.compile(r"^\S+ .* kept as cells, not as records")),
    ("interrupts of no known controller", re.compile(r"^\S+ .* kept as cells of no known")),
    ("name has no form", re.compile(r"^\S+ not kept: its name has no form")),
    ("name appears twice", re.compile(r"^\S+ not kept: it appears twice")),
    ("type conflict", re.compile(r"^\S+ .*not kept: it cannot be \S+, the stored type")),
    ("no stored type holds it", re.compile(r"^\S+ .*not kept: ")),
]


# Kinds whose value is kept, in another form than its kind's (cells); the
# others are values not kept.
KEPT_OTHERWISE = ("reference kept as numbers", "records kept as cells",
                  "interrupts of no known controller")


def loss_kind(warning):
    text = warning.split(": ", 1)[1] if ": " in warning else warning
    for kind, pattern in LOSSES:
        if pattern.search(text):
            return kind
    return "other: " + " ".join(text.split()[1:5])


def fetch(work_dir):
    """The DTB folder of Debian's arm64 kernel package, unpacked in work_dir."""
    if os.geteuid() != 0:
        sys.exit("dt_corpus: fetching the kernel package needs root (dpkg, apt-get); "
                 "or give --dtbs DIR")

    def sh(*cmd):
        print("$ " + " ".join(cmd), flush=True)
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit("dt_corpus: %s failed:\n%s" % (" ".join(cmd), done.stdout))
        return done.stdout

    download = os.path.join(work_dir, "package")
    os.makedirs(download, exist_ok=True)
    added = "arm64" not in sh("dpkg", "--print-foreign-architectures").split()
    if added:
        sh("dpkg", "--add-architecture", "arm64")
    try:
        sh("apt-get", "update", "-qq")
        depends = sh("apt-cache", "depends", "linux-image-arm64:arm64")
        match = re.search(r"Depends: (linux-image-[0-9][^\s:]*-arm64)", depends)
        if not match:
            sys.exit("dt_corpus: no kernel package in what linux-image-arm64:arm64 depends "
                     "on:\n" + depends)
        package = match.group(1)
        subprocess.run(["chown", "_apt", download], stderr=subprocess.DEVNULL)
        done = subprocess.run(["apt-get", "download", package + ":arm64"], cwd=download)
        if done.returncode != 0:
            sys.exit("dt_corpus: apt-get download %s:arm64 failed" % package)
        debs = glob.glob(os.path.join(download, package + "_*.deb"))
        unpacked = os.path.join(download, "root")
        sh("dpkg-deb", "-x", debs[0], unpacked)
    finally:
        if added:
            sh("dpkg", "--remove-architecture", "arm64")
            sh("apt-get", "update", "-qq")
    folders = glob.glob(os.path.join(unpacked, "usr/lib/linux-image-*"))
    if not folders:
        sys.exit("dt_corpus: no usr/lib/linux-image-* in " + debs[0])
    return folders[0]


def one_board(job):
    zelcfg, dtc, dtb, name, work = job
    try:
        result, warnings = import_roundtrip.round_trip(zelcfg, dtc, dtb, work)
    except import_roundtrip.RoundTripError as error:
        return name, error.step, str(error), None, []
    except import_roundtrip.DtbError as error:
        return name, "read", str(error), None, []
    except (OSError, ValueError, KeyError) as error:  # a tool missing, an odd output
        return name, "round trip", "%s: %s" % (type(error).__name__, error), None, []
    found = {kind: each for kind, each in result.found.items()}
    summary = (result.properties, result.nodes, found)
    return name, None, "", summary, warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--dtbs", help="a folder of DTBs to use instead of fetching the package")
    parser.add_argument("--zelcfg", default=os.path.join(ROOT, "build", "zelcfg"))
    parser.add_argument("--dtc", default=shutil.which("dtc") or "dtc")
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build", "dt_corpus"))
    parser.add_argument("--allow", action="append", default=[],
                        choices=sorted(import_roundtrip.KINDS), metavar="KIND",
                        help="a kind of difference that does not fail a board (repeatable)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--show", type=int, default=3,
                        help="examples shown per kind in the summary (default 3)")
    args = parser.parse_args()
    if not os.access(args.zelcfg, os.X_OK):
        sys.exit("dt_corpus: no zelcfg at %s (build it: cmake --build build --target zelcfg)"
                 % args.zelcfg)
    os.makedirs(args.work_dir, exist_ok=True)
    folder = args.dtbs or fetch(args.work_dir)
    dtbs = sorted(glob.glob(os.path.join(folder, "**", "*.dtb"), recursive=True))
    if not dtbs:
        sys.exit("dt_corpus: no .dtb under " + folder)
    jobs = []
    for dtb in dtbs:
        name = os.path.relpath(dtb, folder)
        jobs.append((args.zelcfg, args.dtc, dtb, name,
                     os.path.join(args.work_dir, "boards", name[:-len(".dtb")])))
    allowed = set(args.allow)
    failures, losses, differences = [], collections.Counter(), collections.Counter()
    examples = collections.defaultdict(list)
    loss_examples = collections.defaultdict(list)
    properties = nodes = 0
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for name, step, problem, summary, warnings in pool.imap(one_board, jobs):
            for each in warnings:
                kind = loss_kind(each)
                losses[kind] += 1
                if len(loss_examples[kind]) < args.show:
                    text = "%s: %s" % (name, each)
                    loss_examples[kind].append(text if len(text) <= 160 else text[:156] + " ...")
            if step is not None:
                failures.append((name, step))
                print("FAIL %s: %s" % (name, problem.split("\n")[0]), flush=True)
                continue
            board_properties, board_nodes, found = summary
            properties += board_properties
            nodes += board_nodes
            bad = sorted(kind for kind in found if kind not in allowed)
            for kind, each in found.items():
                differences[kind] += len(each)
                examples[kind] += ["%s: %s" % (name, e) for e in each[:args.show]]
            counts = ", ".join("%s %d" % (k, len(found[k])) for k in sorted(found))
            if bad:
                failures.append((name, "differences: " + ", ".join(bad)))
            print("%s %s: %d warnings; %s" % ("FAIL" if bad else "ok", name, len(warnings),
                                             counts or "exact"), flush=True)
    print()
    print("boards: %d (%d properties of %d nodes compared)" % (len(dtbs), properties, nodes))
    print("failures: %d" % len(failures))
    by_step = collections.Counter(step if not step.startswith("differences") else "round trip"
                                  for _, step in failures)
    for step, count in sorted(by_step.items()):
        print("  %s: %d" % (step, count))
    for title, kept in (("values dropped (not kept)", False),
                        ("values kept only as cells", True)):
        kinds = [(kind, count) for kind, count in losses.most_common()
                 if (kind in KEPT_OTHERWISE) == kept]
        print("%s, by import's warnings: %d" % (title, sum(count for _, count in kinds)))
        for kind, count in kinds:
            print("  %s: %d" % (kind, count))
            for each in loss_examples[kind]:
                print("      " + each)
    print("differences of the round trip, by kind: %d" % sum(differences.values()))
    for kind, count in differences.most_common():
        print("  %s%s: %d" % (kind, " (allowed)" if kind in allowed else "", count))
        for each in examples[kind][:args.show]:
            print("      " + each)
    silent = sum(differences[kind] for kind in SILENT)
    print("every property kept or named in a warning: %s"
          % ("yes" if silent == 0 else "NO, %d lost without a warning (%s)"
             % (silent, ", ".join(k for k in SILENT if differences[k]))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
