#!/usr/bin/env python3
"""Runs one zelsys-run command for a test and checks its exit status and lines.

usage: run_check.py --expect STATUS [--expect-line REGEX ...] -- COMMAND ...

Passes when the command exits with STATUS and every REGEX matches one of its
output lines; exits 77 (skipped) when the command does (QEMU or the firmware
missing) and 77 was not expected; otherwise fails and says why.
"""
import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", type=int, required=True, help="the exit status expected")
    parser.add_argument("--expect-line", action="append", default=[], metavar="REGEX",
                        help="a line of the output that must match (re.search)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(proc.stdout)
    if proc.returncode == 77 and args.expect != 77:
        return 77
    problems = []
    if proc.returncode != args.expect:
        problems.append("exit status %d, expected %d" % (proc.returncode, args.expect))
    lines = proc.stdout.splitlines()
    for pattern in args.expect_line:
        if not any(re.search(pattern, line) for line in lines):
            problems.append("no line matches %r" % pattern)
    for problem in problems:
        print("run_check: FAIL: " + problem)
    if not problems:
        print("run_check: ok: exit status %d%s" % (
            proc.returncode, ", every expected line seen" if args.expect_line else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
