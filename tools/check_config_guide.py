#!/usr/bin/env python3
"""Checks the examples of docs/configuration.md against zelcfg.

The guide's examples are of three kinds:

- a file: a ```yaml (or ```dts) block after the line "<!-- file: NAME -->" is written
  to NAME in a fresh working folder;
- commands: in a ```console block, a line "$ COMMAND" is run in that
  folder (its first word "zelcfg" is the zelcfg under test; no shell), and
  the lines up to the next "$ " line or the block's end are its output,
  standard output then standard error, compared line for line;
- an excerpt: any other ```yaml or ```c block must be a run of consecutive
  lines of a file of the working folder (after every command has run) or
  of boards/target.yaml.

Blocks are taken in the order of the guide. Exit status: 0 when every
example holds, 1 otherwise.
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

FILE_MARKER = re.compile(r"^<!-- file: ([A-Za-z0-9_.-]+) -->$")
FENCE = re.compile(r"^```(\w*)\s*$")


def blocks(lines):
    """(line number, language, file name or None, lines) per fenced block."""
    found = []
    index = 0
    pending = None
    while index < len(lines):
        marker = FILE_MARKER.match(lines[index])
        if marker:
            pending = marker.group(1)
            index += 1
            continue
        fence = FENCE.match(lines[index])
        if not fence:
            if lines[index].strip():
                pending = None
            index += 1
            continue
        start = index + 1
        end = start
        while end < len(lines) and not FENCE.match(lines[end]):
            end += 1
        found.append((start, fence.group(1), pending, lines[start:end]))
        pending = None
        index = end + 1
    return found


def run_console(body, start, zelcfg, work, problems):
    """Runs the commands of one console block and compares their output."""
    index = 0
    while index < len(body):
        line = body[index]
        if not line.startswith("$ "):
            problems.append(f"line {start + index + 1}: output without a command")
            return
        expected = []
        index += 1
        while index < len(body) and not body[index].startswith("$ "):
            expected.append(body[index])
            index += 1
        argv = shlex.split(line[2:])
        if argv and argv[0] == "zelcfg":
            argv[0] = zelcfg
        done = subprocess.run(argv, cwd=work, capture_output=True, text=True)
        actual = (done.stdout + done.stderr).splitlines()
        if actual != expected:
            diff = "\n".join(difflib.unified_diff(expected, actual, "guide", "actual",
                                                  lineterm=""))
            problems.append(f"line {start + index - len(expected)}: {line}\n{diff}")


def is_excerpt(body, text_lines):
    """True when body is a run of consecutive lines of text_lines."""
    if not body:
        return False
    for first in range(len(text_lines) - len(body) + 1):
        if text_lines[first:first + len(body)] == body:
            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("guide")
    args = parser.parse_args()
    zelcfg = os.path.abspath(args.zelcfg)
    with open(args.guide, encoding="utf-8") as stream:
        lines = stream.read().splitlines()

    problems = []
    excerpts = []
    with tempfile.TemporaryDirectory() as work:
        for start, language, name, body in blocks(lines):
            if name is not None:
                if language not in ("yaml", "dts"):
                    problems.append(f"line {start}: a file block must be yaml or dts")
                with open(os.path.join(work, name), "w", encoding="utf-8") as out:
                    out.write("\n".join(body) + "\n")
            elif language == "console":
                run_console(body, start, zelcfg, work, problems)
            elif language in ("yaml", "c"):
                excerpts.append((start, body))
        sources = [os.path.join(args.root, "config", "target.yaml")]
        sources += [os.path.join(work, entry) for entry in sorted(os.listdir(work))]
        texts = []
        for path in sources:
            if os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as stream:
                    texts.append(stream.read().splitlines())
        for start, body in excerpts:
            if not any(is_excerpt(body, text) for text in texts):
                problems.append(f"line {start}: this block is no excerpt of an example file, "
                                "a generated file or boards/target.yaml")

    for problem in problems:
        print(f"{args.guide}:{problem}")
    if problems:
        print(f"FAIL: {len(problems)} problem(s)")
        return 1
    print(f"the examples of {os.path.basename(args.guide)} hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
