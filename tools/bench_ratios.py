#!/usr/bin/env python3
"""Prints the ratio table of one zelsys_benchmarks run from its JSON output
(--benchmark_out=FILE --benchmark_out_format=json): per lookup the medians
of each implementation and the ratios ZelSys / libfdt and ZelSys / lower
bound, then whether the performance targets are met.

Rows are named KIND/CASE/IMPLEMENTATION (see config/lookup_benchmark.cpp).
With repetitions the medians are taken from the aggregates, otherwise the
single runs are used. Times are CPU times in nanoseconds."""
import argparse
import json
import sys

VALUE_COLUMNS = ["zelsys", "zelsys_handle_each", "libfdt", "libfdt_path_each", "scan"]
HANDLE_COLUMNS = ["zelsys", "libfdt", "scan"]

# (description, case filter, numerator, denominator, limit)
TARGETS = [
    ("by-name lookup <= 0.1 x libfdt with the node kept",
     lambda kind, case: kind == "value" and not case.startswith("id_"), "zelsys", "libfdt", 0.1),
    ("last clock key <= 2 x the strcmp scan",
     lambda kind, case: kind == "value" and case == "clock_key_113", "zelsys", "scan", 2.0),
    ("handle by name <= 0.1 x fdt_path_offset",
     lambda kind, case: kind == "handle" and case == "by_name_last_device", "zelsys", "libfdt", 0.1),
]


def to_ns(value, unit):
    return value * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def medians(report):
    """{(kind, case): {implementation: median CPU ns}}"""
    aggregates = {}
    singles = {}
    for run in report["benchmarks"]:
        if run.get("error_occurred"):
            raise SystemExit("%s failed: %s" % (run["name"], run.get("error_message", "")))
        name = run.get("run_name", run["name"])
        parts = name.split("/")
        if len(parts) != 3:
            continue
        key = (parts[0], parts[1])
        ns = to_ns(run["cpu_time"], run.get("time_unit", "ns"))
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                aggregates.setdefault(key, {})[parts[2]] = ns
        else:
            singles.setdefault(key, {}).setdefault(parts[2], []).append(ns)
    if aggregates:
        return aggregates
    out = {}
    for key, impls in singles.items():
        out[key] = {impl: sorted(times)[len(times) // 2] for impl, times in impls.items()}
    return out


def fmt(value):
    if value is None:
        return "-"
    return "%.3g" % value if value < 1 else "%.1f" % value if value < 100 else "%.0f" % value


def ratio(row, numerator, denominator):
    if numerator in row and denominator in row and row[denominator] > 0:
        return row[numerator] / row[denominator]
    return None


def table(data, markdown):
    header = ["lookup", "ZelSys", "ZelSys+handle", "libfdt", "libfdt+path", "scan",
              "ZelSys/libfdt", "ZelSys/scan", "(+handle)/(+path)"]
    rows = []
    for (kind, case) in data:  # in the order the benchmark registers them
        if kind == "position":  # drawn by tools/bench_plot.py, not tabled
            continue
        row = data[(kind, case)]
        if kind == "value":
            times = [row.get(c) for c in VALUE_COLUMNS]
            extra = ratio(row, "zelsys_handle_each", "libfdt_path_each")
        else:
            times = [row.get("zelsys"), None, row.get("libfdt"), None, row.get("scan")]
            extra = None
        rows.append(["%s/%s" % (kind, case)] + [fmt(t) for t in times] +
                    [fmt(ratio(row, "zelsys", "libfdt")), fmt(ratio(row, "zelsys", "scan")),
                     fmt(extra)])
    lines = []
    if markdown:
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|")
        for r in rows:
            lines.append("| " + " | ".join(r) + " |")
    else:
        widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
        for r in [header] + rows:
            lines.append("  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i])
                                   for i, c in enumerate(r)))
    return "\n".join(lines)


def check_targets(data):
    lines = []
    missed = 0
    for text, applies, numerator, denominator, limit in TARGETS:
        for (kind, case) in data:
            if not applies(kind, case):
                continue
            value = ratio(data[(kind, case)], numerator, denominator)
            if value is None:
                lines.append("  %-52s %-24s no data" % (text, case))
                missed += 1
                continue
            ok = value <= limit
            missed += 0 if ok else 1
            lines.append("  %-52s %-24s %6.3f  %s" % (text, case, value, "met" if ok else "MISSED"))
    return lines, missed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("json", help="the benchmark binary's JSON output")
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    args = ap.parse_args()
    with open(args.json) as f:
        report = json.load(f)
    data = medians(report)
    if not data:
        print("no KIND/CASE/IMPLEMENTATION rows in %s" % args.json)
        return 1
    context = report.get("context", {})
    print("medians of CPU time in ns; %s CPUs at %s MHz" %
          (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")))
    print(table(data, args.markdown))
    print()
    print("targets (ratios of medians):")
    lines, missed = check_targets(data)
    print("\n".join(lines))
    return 1 if args.strict and missed else 0


if __name__ == "__main__":
    sys.exit(main())
