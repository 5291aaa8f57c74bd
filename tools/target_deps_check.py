#!/usr/bin/env python3
"""Checks that the target tree rebuilds what includes an edited header.

Copies the sources into a scratch folder, configures and builds a target
tree over the copy (kit/cmake/aarch64-uefi.toolchain.cmake, the host tree's
generated database), then:

  deps     every object of the tree (driver, client and sample; C, C++ and
           assembly) has its dependencies recorded by Ninja, its own source
           among them;
  dirty    after a header of each kind of object is edited (the CPU
           primitives for the driver, the client's and the sample's own
           headers), Ninja counts the objects that include it out of date;
  rebuild  a code change planted in the lock try of platform/cpu.h rebuilds
           the shared area's object and changes ZelSys.efi (its link time
           stamp aside); the client, whose header changed by a comment
           only, links to the same bytes.

The real sources are never touched. Needs Ninja (ninja -t deps).

Usage: target_deps_check.py --source DIR --work-dir DIR --config-source FILE
                            --config-include-dir DIR --board-settings FILE
                            [--default-board ON|OFF]
                            [--cmake PATH] [--ninja PATH]
Exit status 0 when every check passes, 1 otherwise."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

# (header edited, an object that includes it): one per kind of object.
DIRTY_CASES = [
    ("platform/include/platform/cpu.h", "shared/CMakeFiles/zelsys_shared.dir/context_area.cpp.obj"),
    ("qemu/client.h", "CMakeFiles/zelsys_client_efi.dir/qemu/client_main.c.obj"),
    ("samples/sample_driver/sample_driver.h",
     "CMakeFiles/zelsys_sample_efi.dir/samples/sample_driver/sample_driver.c.obj"),
]
SAMPLE_ONLY = "samples/sample_driver/"
# The planted change: one more instruction at the start of the lock try.
LOCK_TRY = re.compile(r"(inline bool LockWordTryAcquire\([^)]*\)\s*\{)")
LOCK_TRY_OBJECT = "shared/CMakeFiles/zelsys_shared.dir/context_area.cpp.obj"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        print(result.stdout)
        raise SystemExit("error: %s exited with %d" % (" ".join(command), result.returncode))
    return result.stdout


def copy_sources(source, dest):
    """The repository without its build trees and history."""
    def ignore(directory, names):
        if os.path.samefile(directory, source):
            return [n for n in names if n == ".git" or (n.startswith("build") and n != "build.sh")]
        return []
    shutil.copytree(source, dest, ignore=ignore, symlinks=True)


def recorded_deps(ninja, tree):
    """{object: [inputs]} from ninja -t deps."""
    deps = {}
    current = None
    for line in run([ninja, "-C", tree, "-t", "deps"]).splitlines():
        if not line.strip():
            continue
        if line.startswith(" "):
            deps[current].append(line.strip())
        else:
            current = line.split(":", 1)[0]
            deps[current] = []
    return deps


def tree_objects(ninja, tree):
    found = []
    for line in run([ninja, "-C", tree, "-t", "targets", "all"]).splitlines():
        target = line.split(":", 1)[0]
        if target.endswith(".obj"):
            found.append(target)
    return found


def out_of_date(ninja, tree, target="all"):
    """The objects a build of target would compile now."""
    stale = set()
    for line in run([ninja, "-C", tree, "-n", target]).splitlines():
        match = re.search(r"Building \w+ object (\S+\.obj)", line)
        if match:
            stale.add(match.group(1))
    return stale


def image_bytes(path):
    """The image with the link time stamp of its file header zeroed."""
    data = bytearray(open(path, "rb").read())
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    data[pe_offset + 8:pe_offset + 12] = b"\0\0\0\0"
    return bytes(data)


def edit(path, transform):
    with open(path) as f:
        text = f.read()
    changed = transform(text)
    if changed == text:
        raise SystemExit("error: the edit of %s changed nothing" % path)
    with open(path, "w") as f:
        f.write(changed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--config-source", required=True)
    parser.add_argument("--config-include-dir", required=True)
    parser.add_argument("--board-settings", required=True)
    parser.add_argument("--default-board", default="ON")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--jobs", default=str(os.cpu_count() or 2))
    args = parser.parse_args()

    work = os.path.abspath(args.work_dir)
    src = os.path.join(work, "src")
    tree = os.path.join(work, "target")
    images = os.path.join(work, "images")
    shutil.rmtree(work, ignore_errors=True)
    copy_sources(os.path.abspath(args.source), src)
    run([args.cmake, "-S", src, "-B", tree, "-G", "Ninja", "-Wno-dev",
         "-DCMAKE_MAKE_PROGRAM=" + args.ninja,
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(src, "kit/cmake/aarch64-uefi.toolchain.cmake"),
         "-DCMAKE_BUILD_TYPE=Release", "-DZELSYS_CONFIG_SOURCE=" + args.config_source,
         "-DZELSYS_CONFIG_INCLUDE_DIR=" + args.config_include_dir,
         "-DZELSYS_BOARD_SETTINGS_SOURCE=" + args.board_settings,
         "-DZELSYS_DEFAULT_BOARD=" + args.default_board, "-DZELSYS_IMAGE_DIR=" + images,
         # No step that re-runs CMake: a dry run (ninja -n) would stop at
         # it and show no object. Header dependencies do not involve it.
         "-DCMAKE_SUPPRESS_REGENERATION=ON"])
    run([args.ninja, "-C", tree, "-j", args.jobs])

    # deps: every object, its own source among its inputs.
    deps = recorded_deps(args.ninja, tree)
    objects = tree_objects(args.ninja, tree)
    if not any(o.endswith(".S.obj") for o in objects) or not any(o.endswith(".c.obj") for o in objects):
        fail("the tree has no assembly or no C object: %d objects" % len(objects))
    unrecorded = 0
    for obj in objects:
        inputs = deps.get(obj, [])
        source = obj.split(".dir/", 1)[-1][:-len(".obj")]
        # Inputs are as Ninja recorded them: relative to the tree, or absolute.
        if not any(os.path.normpath(os.path.join(tree, i)).endswith("/" + source) for i in inputs):
            fail("%s: no dependencies recorded (%d inputs)" % (obj, len(inputs)))
            unrecorded += 1
    if not unrecorded:
        print("deps: %d objects, each with its inputs recorded" % len(objects))

    # dirty: an edited header makes the objects that include it stale.
    # The headers are edited one after the other, with no build between:
    # each object is checked current before its header changes.
    driver = os.path.join(images, "ZelSys.efi")
    client = os.path.join(images, "ZelSysClient.efi")
    driver_before, client_before = image_bytes(driver), image_bytes(client)
    for header, obj in DIRTY_CASES:
        if header.startswith(SAMPLE_ONLY) and args.default_board != "ON":
            continue
        if obj in out_of_date(args.ninja, tree):
            fail("%s is out of date before %s changes" % (obj, header))
            continue
        edit(os.path.join(src, header), lambda text: text + "\n/* edited */\n")
        stale = out_of_date(args.ninja, tree)
        if obj not in stale:
            fail("%s edited, yet %s is not rebuilt" % (header, obj))
        else:
            print("dirty: %s edited, %s out of date" % (header, os.path.basename(obj)))

    # rebuild: a code change planted in an inline function reaches the
    # image; the client, whose header changed by a comment only, links the
    # same (the comparison sees code, not the time stamp).
    cpu_h = os.path.join(src, "platform/include/platform/cpu.h")
    if not LOCK_TRY.search(open(cpu_h).read()):
        raise SystemExit("error: no LockWordTryAcquire definition in %s to plant a change in" % cpu_h)
    edit(cpu_h, lambda text: LOCK_TRY.sub(r'\1\n  __asm__ volatile("nop");', text, count=1))
    output = run([args.ninja, "-C", tree, "-j", args.jobs])
    if LOCK_TRY_OBJECT not in output:
        fail("the lock try changed in cpu.h, yet %s was not rebuilt" % LOCK_TRY_OBJECT)
    if image_bytes(driver) == driver_before:
        fail("the lock try changed in cpu.h, yet ZelSys.efi is the same")
    else:
        print("rebuild: cpu.h's lock try changed, ZelSys.efi changed with it")
    if image_bytes(client) != client_before:
        fail("ZelSysClient.efi changed, though only a comment of its header did")

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("the target tree rebuilds what includes an edited header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
