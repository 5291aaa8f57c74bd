#!/usr/bin/env python3
"""Builds, tests and boots a driver project outside the ZelSys tree against
the installed package, as a driver author does (docs/driver-guide.md,
"Building the image", "Testing a driver on the host", "Booting your
driver"):

  1. install     cmake --install BUILD --prefix <tmp>/prefix
  2. copy        the example project (samples/out_of_tree/) to <tmp>/<name>,
                 outside the source tree
  3. image       configure it in build-efi with the installed toolchain file
                 and CMAKE_PREFIX_PATH, then build it
  4. check       the image with tools/pe_check.py (PE32+ AArch64, subsystem 11)
  4b. debug      (the hello driver) a Debug build folder, build-efi-debug: the
                 driver's own sources compiled at -O0 there, at -O2 in
                 build-efi (the last -O of each compile command)
  5. host_test   configure it in build-host with CMAKE_PREFIX_PATH alone,
                 build it and run its test with ctest: status 0
  6. boot        <prefix>/bin/zelsys-run <image> --attach 0: status 0, the
                 image started and its Init's line is in the output
  7. planted     plants a fault in the project's copy (the substitution
                 must hit exactly once), rebuilds both folders: the host
                 test must fail on its checks, and the boot must end with
                 status 4 (ATTACH) and the driver's failure line; the source
                 is then restored

Each example has its profile (PROFILES, by the folder's name): the lines its
boot must show and the fault planted. samples/out_of_tree (the default
profile) misspells the property its Init reads. samples/virtio_rng, a
driver of a qemu-virt device tested against the kit's virtio-mmio model,
marks its request buffer device-readable, so the device never fills it;
its boot is left to the board's qemu_virt_drivers, which boots the same
sources (--no-boot).

With --guide, first checks that the guide quotes the example's
CMakeLists.txt as it is: the code block after the line
"<!-- kit: <path relative to the source root> -->" must equal the file
without its leading comment lines.

Each command is printed before it runs, with its time after it, and the
end shows the time of each of the driver author's three commands (image,
host test, boot). A step that fails stops the run and the exit status is 1.
When zelsys-run finds no QEMU (its status 77) the boots are skipped and,
everything else having passed, the status is 77.

zelsys-run keeps its prepared variable stores in --vars-cache (default
BUILD/zelsys-run/vars, beside the build's own zelsys-run tests), so that a
fresh clone runs as a used one does.

Usage: kit_check.py --build BUILD --example DIR [--guide GUIDE] [--no-boot] [--keep]
                    [--generator G] [--vars-cache DIR]
"""
import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)


# zelsys-run's statuses that this check expects or understands.
RUN_OK = 0
RUN_ATTACH = 4
RUN_NO_QEMU = 77

# The driver author's three commands, each the sum of its shell lines:
# name -> [seconds, lines].
AUTHOR_TIMES = collections.OrderedDict()


class StepFailed(Exception):
    pass


class BootSkipped(Exception):
    pass


def run(command, cwd=None, expect=0, author=None):
    """Runs one command, shown as a shell line; its output goes through.
    Returns (status, output). A status other than expect (None: any) fails
    the step. author names the driver's command this line belongs to."""
    print("$ " + " ".join(command), flush=True)
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
    output = []
    for line in process.stdout:
        sys.stdout.write(line)
        output.append(line)
    status = process.wait()
    elapsed = time.monotonic() - start
    print("  (%.1f s, status %d)" % (elapsed, status), flush=True)
    if author:
        entry = AUTHOR_TIMES.setdefault(author, [0.0, []])
        entry[0] += elapsed
        entry[1].append("$ " + " ".join(command) + "   # %.1f s" % elapsed)
    if expect is not None and status != expect:
        raise StepFailed("'%s' ended with status %d, expected %d"
                         % (" ".join(command[:2]), status, expect))
    return status, "".join(output)


def require_lines(output, what, patterns):
    """Each of patterns (regular expressions) must match in some line of
    output."""
    lines = output.splitlines()
    missing = [p for p in patterns if not any(re.search(p, line) for line in lines)]
    if missing:
        raise StepFailed("%s: no line matching %s" % (what, ", ".join(repr(m) for m in missing)))
    for pattern in patterns:
        print("  found: %s" % next(line for line in lines if re.search(pattern, line)),
              flush=True)


class Kit:
    """The folders of one run; every step reads and fills it."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.project = os.path.join(work, os.path.basename(os.path.normpath(args.example)))
        self.image_build = os.path.join(self.project, "build-efi")
        self.host_build = os.path.join(self.project, "build-host")
        self.image = None
        self.zelsys_run = os.path.join(self.prefix, "bin", "zelsys-run")
        self.vars_cache = args.vars_cache or os.path.join(args.build, "zelsys-run", "vars")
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
    for needed in (kit.toolchain, os.path.join(kit.prefix, "share", "zelsys", "ZelSys.efi"),
                   kit.zelsys_run):
        if not os.path.isfile(needed):
            raise StepFailed("the installed package lacks %s" % needed)


def step_copy(kit):
    shutil.copytree(kit.args.example, kit.project,
                    ignore=shutil.ignore_patterns("build*", ".*"))
    print("copied %s to %s" % (kit.args.example, kit.project), flush=True)


def step_image(kit):
    run(["cmake", "-S", kit.project, "-B", kit.image_build, "-G", kit.args.generator,
         "-DCMAKE_TOOLCHAIN_FILE=" + kit.toolchain, "-DCMAKE_PREFIX_PATH=" + kit.prefix],
        author="image")
    run(["cmake", "--build", kit.image_build], author="image")
    images = sorted(f for f in os.listdir(kit.image_build) if f.endswith(".efi"))
    if len(images) != 1:
        raise StepFailed("expected one .efi image in %s, found %s" % (kit.image_build, images))
    kit.image = os.path.join(kit.image_build, images[0])


def step_check(kit):
    # zelsys_add_driver() builds the image's twin with DWARF beside it.
    run([sys.executable, os.path.join(HERE, "pe_check.py"), kit.image, "--subsystem", "11",
         "--debug-twin", kit.image + ".debug"])


def last_optimisation(build, source):
    """The last -O flag of SOURCE's compile command in BUILD."""
    with open(os.path.join(build, "compile_commands.json")) as commands:
        for entry in json.load(commands):
            if os.path.basename(entry["file"]) == source:
                flags = re.findall(r"(?:^|\s)(-O[0-9sgz]?)(?=\s|$)", entry["command"])
                return flags[-1] if flags else None
    raise StepFailed("%s is not in %s/compile_commands.json" % (source, build))


def step_debug(kit):
    # A debug build is what GDB reads parameters and steps lines in.
    if profile_of(kit) is not PROFILES["out_of_tree"]:
        print("(the hello driver's check only)")
        return
    debug_build = kit.image_build + "-debug"
    for build, build_type in ((kit.image_build, None), (debug_build, "Debug")):
        command = ["cmake", "-S", kit.project, "-B", build, "-G", kit.args.generator,
                   "-DCMAKE_TOOLCHAIN_FILE=" + kit.toolchain, "-DCMAKE_PREFIX_PATH=" + kit.prefix,
                   "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
        run(command + (["-DCMAKE_BUILD_TYPE=" + build_type] if build_type else []))
    run(["cmake", "--build", debug_build])
    source = profile_of(kit).plant_source
    found = (last_optimisation(kit.image_build, source), last_optimisation(debug_build, source))
    if found != ("-O2", "-O0"):
        raise StepFailed("%s compiled with %s, and %s in the Debug build: expected -O2 and -O0"
                         % (source, found[0], found[1]))
    print("%s: -O2 in %s, -O0 in the Debug build" % (source, os.path.basename(kit.image_build)))


def step_host_test(kit):
    run(["cmake", "-S", kit.project, "-B", kit.host_build, "-G", kit.args.generator,
         "-DCMAKE_PREFIX_PATH=" + kit.prefix], author="host test")
    run(["cmake", "--build", kit.host_build], author="host test")
    run(["ctest", "--test-dir", kit.host_build, "--output-on-failure"], author="host test")


def boot(kit, image, name, expect, author=None):
    """Boots ZelSys and image with zelsys-run, attaching device 0; returns
    its output. Raises BootSkipped when zelsys-run finds no QEMU."""
    status, output = run([kit.zelsys_run, image, "--attach", "0",
                          "--workdir", os.path.join(kit.work, "run-" + name),
                          "--vars-cache", kit.vars_cache], expect=None, author=author)
    if status == RUN_NO_QEMU:
        raise BootSkipped()
    if status != expect:
        raise StepFailed("zelsys-run ended with status %d, expected %d" % (status, expect))
    return output


class Profile:
    """What one example's check expects: its boot's lines and the fault
    planted, with what the failed host test and boot must show."""

    def __init__(self, boot_lines, plant_source, plant_from, plant_to, host_fail_lines,
                 broken_boot_lines, boots=True):
        self.boot_lines = boot_lines
        self.plant_source = plant_source
        self.plant_from = plant_from
        self.plant_to = plant_to
        self.host_fail_lines = host_fail_lines
        self.broken_boot_lines = broken_boot_lines
        self.boots = boots


PROFILES = {
    # The hello driver: a broken Init, the property it reads misspelt.
    "out_of_tree": Profile(
        boot_lines=[
            r"^\[ZelSys\] .*hello: module registered$",
            r"^\[ZelSys\] .*hello: device up$",
            r"^\[ZelSys\] .*hello: ZelEnv 0x[0-9a-f]{8}$",  # formatted by the kit's layer
            r"attach by ID 0x00000000: RES_OK ",
            r"^\[ZelSys\] .*hello: device down$",
            r"^zelsys-run: OK",
        ],
        plant_source="hello_driver.c",
        plant_from='GetPropertyValue(&Props, "ZelEnv", 0, &Value)',
        plant_to='GetPropertyValue(&Props, "ZelEnw", 0, &Value)',
        # Failed on its checks, not by a crash: the report line counts them.
        host_fail_lines=[r"^FAIL ", r"^\d+ passed, [1-9]\d* failed$"],
        broken_boot_lines=[
            r"^\[ZelSys\] .*hello: no ZelEnv word, device not started$",
            r"attach by ID 0x00000000: RES_NOT_FOUND ",
            r"^zelsys-run: FAILED with status 4 ",
        ]),
    # The virtio entropy driver: its request buffer handed over as
    # device-readable, so the kit's entropy device never writes into it.
    "virtio_rng": Profile(
        boot_lines=[],
        plant_source="virtio_rng_driver.c",
        plant_from="{&gRng.Data, 0, Asked, 1}; /* the device writes it */",
        plant_to="{&gRng.Data, 0, Asked, 0}; /* the device writes it */",
        # GoogleTest's verdict on the reading test, and the driver's line.
        host_fail_lines=[r"\[  FAILED  \] VirtioRngTest\.ReadsTheDevicesBytesInOrder",
                         r"requests in a row came back empty",
                         r"tests failed out of \d+"],
        broken_boot_lines=[],
        boots=False),
    # The virtio block driver: each request one sector off, so reads bring
    # the wrong bytes and writes land beside their place.
    "virtio_blk": Profile(
        boot_lines=[],
        plant_source="blk_device.c",
        plant_from="Header->Sector = Sector;",
        plant_to="Header->Sector = Sector + 1;",
        host_fail_lines=[r"\[  FAILED  \] Flows/VirtioBlkFlowTest\.ManyRequestsInFlight",
                         r"tests failed out of \d+"],
        broken_boot_lines=[],
        boots=False),
}


def profile_of(kit):
    name = os.path.basename(os.path.normpath(kit.args.example))
    return PROFILES.get(name, PROFILES["out_of_tree"])


def step_boot(kit):
    profile = profile_of(kit)
    if not profile.boots or kit.args.no_boot:
        print("not booted here: %s" % ("--no-boot" if kit.args.no_boot else
                                        "the board's own boot test boots these sources"),
              flush=True)
        return
    label = os.path.basename(kit.image)
    output = boot(kit, kit.image, "ok", RUN_OK, author="boot")
    require_lines(output, "zelsys-run",
                  [re.escape("%s started: its entry returned 0x0 " % label)] + profile.boot_lines)


def step_planted(kit):
    profile = profile_of(kit)
    source = os.path.join(kit.project, profile.plant_source)
    with open(source, encoding="utf-8") as f:
        original = f.read()
    if original.count(profile.plant_from) != 1:
        raise StepFailed("%s holds %r %d times, not once: the planted failure would not "
                         "happen" % (profile.plant_source, profile.plant_from,
                                     original.count(profile.plant_from)))
    good_image = os.path.join(kit.work, os.path.basename(kit.image))
    shutil.copyfile(kit.image, good_image)
    with open(source, "w", encoding="utf-8") as f:
        f.write(original.replace(profile.plant_from, profile.plant_to))
    print("planted in %s: %s -> %s" % (profile.plant_source, profile.plant_from,
                                       profile.plant_to), flush=True)
    try:
        run(["cmake", "--build", kit.host_build])
        status, output = run(["ctest", "--test-dir", kit.host_build, "--output-on-failure"],
                             expect=None)
        if status == 0:
            raise StepFailed("the host test passed with the planted fault")
        require_lines(output, "the host test", profile.host_fail_lines)
        if profile.boots and not kit.args.no_boot:
            run(["cmake", "--build", kit.image_build])
            output = boot(kit, kit.image, "broken", RUN_ATTACH)
            require_lines(output, "zelsys-run", profile.broken_boot_lines)
    finally:
        with open(source, "w", encoding="utf-8") as f:
            f.write(original)
        shutil.copyfile(good_image, kit.image)
        print("restored %s and %s (the build folders still hold the broken build)"
              % (profile.plant_source, os.path.basename(kit.image)), flush=True)


STEPS = [step_guide, step_install, step_copy, step_image, step_check, step_debug, step_host_test,
         step_boot, step_planted]


def print_author_times():
    print("The driver author's commands:")
    for name, (seconds, lines) in AUTHOR_TIMES.items():
        print("  %-9s %5.1f s" % (name, seconds))
        for line in lines:
            print("    " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the ZelSys host build folder")
    parser.add_argument("--example", required=True, help="the example driver project")
    parser.add_argument("--guide", help="the guide that quotes the example's CMakeLists.txt")
    parser.add_argument("--generator", default="Ninja", help="CMake generator (default Ninja)")
    parser.add_argument("--no-boot", action="store_true",
                        help="build and test only; leave the boots to another test")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--vars-cache", help="zelsys-run's store of prepared variable stores "
                        "(default BUILD/zelsys-run/vars)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.example = os.path.abspath(args.example)
    if args.vars_cache:
        args.vars_cache = os.path.abspath(args.vars_cache)
    if args.guide:
        args.guide = os.path.abspath(args.guide)

    work = tempfile.mkdtemp(prefix="zelsys-kit-")
    if os.path.commonpath([work, SOURCE_ROOT]) == SOURCE_ROOT:
        print("FAIL: the temporary folder %s lies inside the source tree" % work)
        return 1
    start = time.monotonic()
    skipped = False
    try:
        kit = Kit(args, work)
        for step in STEPS:
            print("== %s" % step.__name__[len("step_"):], flush=True)
            try:
                step(kit)
            except BootSkipped:
                print("SKIP: zelsys-run found no QEMU; the boots are skipped", flush=True)
                skipped = True
    except StepFailed as error:
        print("FAIL: %s (folder %s kept)" % (error, work))
        return 1
    print_author_times()
    booted = profile_of(kit).boots and not args.no_boot
    print("%s: %s built and tested on the host%s, outside the tree, in %.1f s"
          % ("SKIP" if skipped else "PASS", os.path.basename(kit.image),
             " (not booted: no QEMU)" if skipped else " and booted" if booted else "",
             time.monotonic() - start))
    if args.keep:
        print("kept %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return RUN_NO_QEMU if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
