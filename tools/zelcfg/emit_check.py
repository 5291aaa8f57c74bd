#!/usr/bin/env python3
"""Compiles the C++ that zelcfg emits for each description given, as the
build compiles the target's: a description that zelcfg accepts must give
C++ that builds without a warning."""
import argparse
import pathlib
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--includes", default="", help="include directories, '|'-separated")
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("descriptions", nargs="+")
    args = parser.parse_args()
    work = pathlib.Path(args.work_dir)
    work.mkdir(parents=True, exist_ok=True)
    failures = 0
    for description in args.descriptions:
        path = pathlib.Path(description)
        out = work / (path.stem + ".cpp")
        compiled = subprocess.run([args.zelcfg, "compile", str(path), "-o", str(out)],
                                  capture_output=True, text=True)
        if compiled.returncode == 1 and path.name.startswith("error_"):
            continue  # a seed of a faulty description
        if compiled.returncode != 0:
            print(f"{path}: zelcfg failed ({compiled.returncode}):\n{compiled.stderr}")
            failures += 1
            continue
        command = [args.cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"]
        command += [f"-I{each}" for each in args.includes.split("|") if each]
        built = subprocess.run(command + [str(out)], capture_output=True, text=True)
        if built.returncode != 0:
            print(f"{path}: the emitted C++ does not compile:\n{built.stderr}")
            failures += 1
        else:
            print(f"{path}: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
