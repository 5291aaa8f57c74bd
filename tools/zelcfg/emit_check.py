#!/usr/bin/env python3
"""Compiles the C++ that zelcfg emits for each description given, as the
build compiles the target's, and its C header as C11 and as C++ beside
the public header zelsys/zelsys.h: a description that zelcfg accepts must
give sources that build without a warning."""
import argparse
import pathlib
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--cc", required=True)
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
        header = work / (path.stem + "_config.h")
        compiled = subprocess.run([args.zelcfg, "compile", str(path), "-o", str(out),
                                   "--header", str(header)], capture_output=True, text=True)
        if compiled.returncode == 1 and path.name.startswith("error_"):
            continue  # a seed of a faulty description
        if compiled.returncode != 0:
            print(f"{path}: zelcfg failed ({compiled.returncode}):\n{compiled.stderr}")
            failures += 1
            continue
        includes = [f"-I{each}" for each in args.includes.split("|") if each]
        user_c = work / (path.stem + "_user.c")
        user_c.write_text(f'#include "zelsys/zelsys.h"\n#include "{header.name}"\n'
                          f'#include "{header.name}"\n')
        user_cpp = work / (path.stem + "_user.cpp")
        user_cpp.write_text(user_c.read_text())
        builds = [
            ("the emitted C++", [args.cxx, "-std=c++17"], out),
            ("the header as C11", [args.cc, "-std=c11", "-pedantic"], user_c),
            ("the header as C++", [args.cxx, "-std=c++17", "-pedantic"], user_cpp),
        ]
        for what, compiler, source in builds:
            command = compiler + ["-fsyntax-only", "-Wall", "-Wextra", "-Werror", f"-I{work}"]
            built = subprocess.run(command + includes + [str(source)], capture_output=True,
                                   text=True)
            if built.returncode != 0:
                print(f"{path}: {what} does not compile:\n{built.stderr}")
                failures += 1
            else:
                print(f"{path}: {what}: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
