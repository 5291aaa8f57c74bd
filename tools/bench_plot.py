#!/usr/bin/env python3
"""Draws lookup cost against key position from one zelsys_benchmarks run
(its JSON output) as an SVG: the position/NNN/{zelsys,libfdt,scan} rows,
NNN being the number of keys a linear search compares up to the match
(the clock list's 113 keys, then the system list's, whose rows are named
NNN_system). The absent key (NNN_absent: both lists walked) is drawn as an
open marker.

Usage: bench_plot.py BENCHMARKS.json OUT.svg
Needs matplotlib (Debian: python3-matplotlib; tools/bench.sh --plot installs it).
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_ratios import medians  # noqa: E402

SERIES = [  # (implementation, legend, marker)
    ("zelsys", "ZelSys (ZelSysGetPropertyValue, handle kept)", "o"),
    ("libfdt", "libfdt (fdt_getprop, node kept)", "s"),
    ("scan", "strcmp scan (lower bound of a linear search)", "^"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("json")
    ap.add_argument("svg")
    args = ap.parse_args()
    with open(args.json) as f:
        report = json.load(f)
    data = medians(report)
    points = sorted(((int(case.split("_")[0]), row, case.partition("_")[2])
                     for (kind, case), row in data.items() if kind == "position"),
                    key=lambda point: point[0])
    if not points:
        print("no position rows in %s" % args.json)
        return 1
    import matplotlib
    matplotlib.use("agg")
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.hashsalt"] = "zelsys"  # stable element ids

    own_keys = max([p for p, _, where in points if not where] or [0])
    fig, ax = plt.subplots(figsize=(8, 4.8))
    for impl, label, marker in SERIES:
        found = [(p, row[impl]) for p, row, where in points if impl in row and where != "absent"]
        line = ax.plot([p for p, _ in found], [t for _, t in found], marker=marker, markersize=4,
                       linewidth=1.2, label=label)[0]
        for p, row, where in points:
            if where == "absent" and impl in row:
                ax.plot([p], [row[impl]], marker=marker, markersize=6, markerfacecolor="none",
                        linestyle="none", color=line.get_color())
    ax.axvline(own_keys + 0.5, color="grey", linewidth=0.8, linestyle="--")
    ax.text(own_keys - 0.5, 0.02, "end of the clock list", transform=ax.get_xaxis_transform(),
            rotation=90, ha="right", va="bottom", fontsize=8, color="grey")
    ax.set_yscale("log")
    ax.set_xlabel("keys compared up to the match: position in the %d-key clock list of device "
                  "0x02000145,\nthen in the system list (open markers: an absent key, both "
                  "lists walked)" % own_keys, fontsize=9)
    ax.set_ylabel("median CPU time per lookup (ns, log scale)")
    context = report.get("context", {})
    ax.set_title("Property lookup cost against key position (%s CPUs at %s MHz)" %
                 (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")), fontsize=10)
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=8, loc="best")
    fig.tight_layout()
    # SVG without a date, so that a new run changes only the figures; any
    # other extension (.png for a preview) picks its own format.
    svg = args.svg.endswith(".svg")
    fig.savefig(args.svg, metadata={"Date": None} if svg else None)
    print("wrote %s (%d positions)" % (args.svg, len(points)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
