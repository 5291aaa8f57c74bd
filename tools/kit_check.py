#!/usr/bin/env python3
"""Builds a driver project outside the ZelSys tree against the installed
package, as a driver author does (docs/driver-guide.md, "Building the image"):

  1. install   cmake --install BUILD --prefix <tmp>/prefix
  2. copy      the example project (samples/out_of_tree/) to <tmp>/hello,
               outside the source tree
  3. image     configure it with the installed toolchain file and
               CMAKE_PREFIX_PATH, then build it
  4. check     the image with tools/pe_check.py (PE32+ AArch64, subsystem 11)

With --guide, first checks that the guide quotes the example's
CMakeLists.txt as it is: the code block after the line
"<!-- kit: <path relative to the source root> -->" must equal the file
without its leading comment lines.

Each command is printed before it runs, with its time after it. A step
that fails stops the run and the exit status is 1. Further steps (the
example's host test, booting its image) are functions of the same form
added to STEPS.

Usage: kit_check.py --build BUILD --example DIR [--guide GUIDE] [--keep] [--generator G]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)


class StepFailed(Exception):
    pass


def run(command, cwd=None):
    """Runs one command, shown as a shell line; its output goes through."""
    print("$ " + " ".join(command), flush=True)
    start = time.monotonic()
    result = subprocess.run(command, cwd=cwd)
    print("  (%.1f s, status %d)" % (time.monotonic() - start, result.returncode), flush=True)
    if result.returncode != 0:
        raise StepFailed("'%s' ended with status %d" % (command[0], result.returncode))


class Kit:
    """The folders of one run; every step reads and fills it."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.project = os.path.join(work, os.path.basename(os.path.normpath(args.example)))
        self.image_build = os.path.join(self.project, "build-efi")
        self.image = None
        self.toolchain = os.path.join(self.prefix, "lib", "cmake", "ZelSys",
                                      "aarch64-uefi.toolchain.cmake")


def step_guide(kit):
    if not kit.args.guide:
        return
    cmake_lists = os.path.join(kit.args.example, "CMakeLists.txt")
    marker = "<!-- kit: %s -->" % os.path.relpath(cmake_lists, SOURCE_ROOT)
    with open(cmake_lists, encoding="utf-8") as f:
        lines = f.read().splitlines()
    while lines and (lines[0].startswith("#") or not lines[0].strip()):
        lines.pop(0)
    with open(kit.args.guide, encoding="utf-8") as f:
        guide = f.read().splitlines()
    if marker not in guide:
        raise StepFailed("%s has no line %s" % (kit.args.guide, marker))
    start = guide.index(marker) + 1
    end = next((i for i in range(start + 1, len(guide)) if guide[i].startswith("```")), None)
    if not guide[start].startswith("```") or end is None:
        raise StepFailed("%s: no code block after %s" % (kit.args.guide, marker))
    if guide[start + 1:end] != lines:
        raise StepFailed("%s quotes %s otherwise than it reads now:\n%s"
                         % (kit.args.guide, cmake_lists, "\n".join(lines)))
    print("%s quotes %s as it is" % (os.path.basename(kit.args.guide), marker[10:-4]), flush=True)


def step_install(kit):
    run(["cmake", "--install", kit.args.build, "--prefix", kit.prefix])
    for needed in (kit.toolchain, os.path.join(kit.prefix, "share", "zelsys", "ZelSys.efi")):
        if not os.path.isfile(needed):
            raise StepFailed("the installed package lacks %s" % needed)


def step_copy(kit):
    shutil.copytree(kit.args.example, kit.project,
                    ignore=shutil.ignore_patterns("build*", ".*"))
    print("copied %s to %s" % (kit.args.example, kit.project), flush=True)


def step_image(kit):
    run(["cmake", "-S", kit.project, "-B", kit.image_build, "-G", kit.args.generator,
         "-DCMAKE_TOOLCHAIN_FILE=" + kit.toolchain, "-DCMAKE_PREFIX_PATH=" + kit.prefix])
    run(["cmake", "--build", kit.image_build])
    images = sorted(f for f in os.listdir(kit.image_build) if f.endswith(".efi"))
    if len(images) != 1:
        raise StepFailed("expected one .efi image in %s, found %s" % (kit.image_build, images))
    kit.image = os.path.join(kit.image_build, images[0])


def step_check(kit):
    run([sys.executable, os.path.join(HERE, "pe_check.py"), kit.image, "--subsystem", "11"])


STEPS = [step_guide, step_install, step_copy, step_image, step_check]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the ZelSys host build folder")
    parser.add_argument("--example", required=True, help="the example driver project")
    parser.add_argument("--guide", help="the guide that quotes the example's CMakeLists.txt")
    parser.add_argument("--generator", default="Ninja", help="CMake generator (default Ninja)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.example = os.path.abspath(args.example)
    if args.guide:
        args.guide = os.path.abspath(args.guide)

    work = tempfile.mkdtemp(prefix="zelsys-kit-")
    if os.path.commonpath([work, SOURCE_ROOT]) == SOURCE_ROOT:
        print("FAIL: the temporary folder %s lies inside the source tree" % work)
        return 1
    start = time.monotonic()
    try:
        kit = Kit(args, work)
        for step in STEPS:
            print("== %s" % step.__name__[len("step_"):], flush=True)
            step(kit)
    except StepFailed as error:
        print("FAIL: %s (folder %s kept)" % (error, work))
        return 1
    print("PASS: %s built outside the tree in %.1f s" % (os.path.basename(kit.image),
                                                         time.monotonic() - start))
    if args.keep:
        print("kept %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
