#!/usr/bin/env python3
"""zelcfg as a user runs it: help and version, usage and file errors, and
where outputs go (never half-written, links and FIFOs written in place,
- for standard output), failed writes and signals that leave every output as
it was, standard output that takes nothing. Works in a temporary directory;
of device files it writes only /dev/full."""
import argparse
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

GOOD = "devices:\n  - id: 0\n    properties:\n      - [A, u32, 7]\n"
BAD = "devices:\n  - id: 0\n    properties:\n      - [A, u32, 1]\n      - [A, u32, 2]\n"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}")


def run(zelcfg, *args):
    return subprocess.run([zelcfg, *args], capture_output=True, text=True)


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


def read(path):
    with open(path) as src:
        return src.read()


def help_and_usage(zelcfg, version):
    for args in (["--help"], ["-h"], ["help"]):
        out = run(zelcfg, *args)
        check(out.returncode == 0 and out.stderr == "", f"{args}: exit 0, nothing on stderr")
        for command in ("compile", "dump", "dts", "list", "get", "import", "help"):
            check(f"zelcfg {command}" in out.stdout, f"{args} lists {command}")
    for command in ("compile", "dump", "dts", "list", "get", "import", "help"):
        for args in (["help", command], [command, "--help"]):
            out = run(zelcfg, *args)
            check(out.returncode == 0 and out.stdout.startswith(f"usage: zelcfg {command}")
                  and "example:\n  zelcfg " in out.stdout, f"{args}: usage and an example")
    out = run(zelcfg, "--version")
    check(out.returncode == 0 and out.stdout == f"zelcfg {version}\n",
          f"--version prints the project's version: {out.stdout!r}")
    for args in ([], ["frobnicate"], ["get", "x.yaml"], ["compile", "x.yaml"],
                 ["dump", "x.yaml", "--bogus"], ["help", "nothing"], ["help", "get", "list"]):
        out = run(zelcfg, *args)
        check(out.returncode == 2 and "zelcfg help" in out.stderr and out.stdout == "",
              f"{args}: usage error naming the help command: {out.stderr!r}")
    out = run(zelcfg, "help", "get", "list")
    check("help takes one command, not 2 ('get', 'list')" in out.stderr,
          f"help of two commands says so: {out.stderr!r}")


def file_errors(zelcfg, work):
    out_cpp = os.path.join(work, "out.cpp")
    out_bin = os.path.join(work, "out.bin")
    good = os.path.join(work, "good.yaml")
    bad = os.path.join(work, "bad.yaml")
    write(good, GOOD)
    write(bad, BAD)
    write(out_cpp, "old source\n")
    write(out_bin, "old blob\n")
    cases = [
        ("a directory", [work], 2, "it is a directory"),
        ("a missing file", [os.path.join(work, "missing.yaml")], 2, "No such file or directory"),
        ("a faulty description", [bad], 1, "bad.yaml:5:10: error: duplicate key 'A'"),
    ]
    for what, inputs, status, message in cases:
        result = run(zelcfg, "compile", *inputs, "-o", out_cpp, "--blob", out_bin)
        check(result.returncode == status, f"{what}: exit {status}, got {result.returncode}")
        check(message in result.stderr, f"{what}: message {message!r} in {result.stderr!r}")
        check(read(out_cpp) == "old source\n" and read(out_bin) == "old blob\n",
              f"{what}: the existing outputs are untouched")
    # A blob that cannot be written: the source, written first, stays too.
    result = run(zelcfg, "compile", good, "-o", out_cpp, "--blob",
                 os.path.join(work, "no-such-dir", "out.bin"))
    check(result.returncode == 2 and read(out_cpp) == "old source\n",
          "an output that cannot be written leaves the others untouched")
    leftovers = [name for name in os.listdir(work) if ".cpp." in name or ".bin." in name]
    check(not leftovers, f"no temporary files left: {leftovers}")
    # A regular file is replaced, keeping its mode.
    os.chmod(out_cpp, 0o640)
    result = run(zelcfg, "compile", good, "-o", out_cpp)
    check(result.returncode == 0 and "gPropertyDatabase" in read(out_cpp),
          "a regular output is replaced")
    check(stat.S_IMODE(os.stat(out_cpp).st_mode) == 0o640, "the replaced file keeps its mode")


def special_outputs(zelcfg, work):
    good = os.path.join(work, "good.yaml")
    write(good, GOOD)
    expected = run(zelcfg, "dump", good).stdout
    check(expected.startswith("# zelcfg dump"), "dump to standard output")

    # A symbolic link keeps pointing at its target, which gets the output.
    target = os.path.join(work, "target.yaml")
    link = os.path.join(work, "link.yaml")
    write(target, "old\n")
    os.symlink("target.yaml", link)
    result = run(zelcfg, "dump", good, "-o", link)
    check(result.returncode == 0, f"dump through a link: {result.stderr}")
    check(os.path.islink(link) and os.readlink(link) == "target.yaml", "the link stays a link")
    check(read(target) == expected, "the link's target holds the output")

    # A FIFO stays a FIFO; its reader gets the output.
    fifo = os.path.join(work, "pipe")
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(read(fifo)), daemon=True)
    reader.start()
    result = run(zelcfg, "dump", good, "-o", fifo)
    reader.join(timeout=30)
    check(result.returncode == 0, f"dump into a FIFO: {result.stderr}")
    check(stat.S_ISFIFO(os.stat(fifo).st_mode), "the FIFO stays a FIFO")
    check(received == [expected], "the FIFO's reader gets the output")

    # - is standard output, not a file named -.
    result = subprocess.run([zelcfg, "dump", good, "-o", "-"], capture_output=True, text=True,
                            cwd=work)
    check(result.returncode == 0 and result.stdout == expected, "-o - writes standard output")
    check(not os.path.exists(os.path.join(work, "-")), "-o - makes no file named -")
    result = subprocess.run([zelcfg, "compile", good, "-o", "-"], capture_output=True,
                            text=True, cwd=work)
    check(result.returncode == 0 and "gPropertyDatabase" in result.stdout,
          "compile -o - writes the source to standard output")


ENDING_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGPIPE, signal.SIGTERM)


def default_signals():
    for each in ENDING_SIGNALS:
        signal.signal(each, signal.SIG_DFL)


def failed_writes(zelcfg, work):
    """A failure to write any output, or a signal while writing, leaves every
    existing output as it was and no temporary file behind."""
    good = os.path.join(work, "good.yaml")
    out_cpp = os.path.join(work, "out.cpp")
    header = os.path.join(work, "out.h")
    write(good, GOOD)

    def reset():
        write(out_cpp, "old source\n")
        write(header, "old header\n")

    def untouched(what):
        check(read(out_cpp) == "old source\n" and read(header) == "old header\n",
              f"{what}: the existing outputs are untouched")
        leftovers = [name for name in os.listdir(work) if name.startswith("out.")
                     and name not in ("out.cpp", "out.h")]
        check(not leftovers, f"{what}: no temporary files left: {leftovers}")

    with open("/dev/full", "w") as full:
        cases = [
            ("a header on a full device", ["-o", out_cpp, "--header", "/dev/full"], {}),
            ("a header to a full standard output", ["-o", out_cpp, "--header", "-"],
             {"stdout": full}),
            ("the source to a full standard output", ["-o", "-", "--header", header],
             {"stdout": full}),
            ("the source to a closed standard output", ["-o", "-", "--header", header],
             {"preexec_fn": lambda: os.close(1)}),
        ]
        for what, args, how in cases:
            reset()
            result = subprocess.run([zelcfg, "compile", good, *args], stderr=subprocess.PIPE,
                                    text=True, **how)
            check(result.returncode == 2 and "zelcfg: error: cannot write" in result.stderr,
                  f"{what}: exit 2 with the reason, got {result.returncode}: {result.stderr!r}")
            untouched(what)

    # A reader that has gone: the process ends of SIGPIPE, as it would
    # without temporaries, and takes them with it.
    reset()
    reader, writer = os.pipe()
    os.close(reader)
    result = subprocess.run([zelcfg, "compile", good, "-o", "-", "--header", header],
                            stdout=writer, stderr=subprocess.PIPE, preexec_fn=default_signals)
    os.close(writer)
    check(result.returncode == -signal.SIGPIPE,
          f"a closed pipe ends the run by SIGPIPE, got {result.returncode}")
    untouched("a closed pipe")

    # A signal while a FIFO waits for its reader, the source's temporary
    # written already.
    fifo = os.path.join(work, "header.fifo")
    os.mkfifo(fifo)
    for each in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        reset()
        proc = subprocess.Popen([zelcfg, "compile", good, "-o", out_cpp, "--header", fifo],
                                stderr=subprocess.DEVNULL, preexec_fn=default_signals)
        deadline = time.monotonic() + 30
        while (time.monotonic() < deadline and
               not any(name.startswith("out.cpp.") for name in os.listdir(work))):
            time.sleep(0.01)
        proc.send_signal(each)
        try:
            status = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        check(status == -each, f"{each.name} ends the run, got {status}")
        untouched(each.name)
    os.unlink(fifo)


def closed_standard_output(zelcfg, work):
    """What writes to standard output fails when it takes nothing: a script
    never reads an empty answer with status 0."""
    good = os.path.join(work, "good.yaml")
    write(good, GOOD)
    commands = [["list", good], ["list", good, "0"], ["get", good, "0", "A"],
                ["get", "--raw", good, "0", "A"], ["dump", good], ["dts", good], ["help"],
                ["help", "get"], ["get", "--help"], ["--help"], ["--version"]]
    with open("/dev/full", "w") as full:
        for args in commands:
            for shown, how in (("a full", {"stdout": full}),
                               ("a closed", {"preexec_fn": lambda: os.close(1)})):
                result = subprocess.run([zelcfg, *args], stderr=subprocess.PIPE, text=True, **how)
                check(result.returncode == 2 and
                      "zelcfg: error: cannot write to standard output" in result.stderr,
                      f"{args} to {shown} standard output: exit 2, got {result.returncode}: "
                      f"{result.stderr!r}")


def symbol_warnings(zelcfg, work):
    """compile --header names each ID device that gets no constant (device 0,
    the system list, needs none); the run succeeds."""
    described = os.path.join(work, "ids.yaml")
    write(described, "devices:\n  - id: 0\n  - id: 0x21\n    symbol: I2C0\n  - id: 0x22\n"
                     "  - name: /a\n")
    result = run(zelcfg, "compile", described, "-o", os.path.join(work, "ids.cpp"), "--header",
                 os.path.join(work, "ids.h"))
    check(result.returncode == 0 and result.stderr ==
          f"{described}:5:5: warning: device 0x00000022 has no 'symbol', so the header defines "
          "no constant for it\n", f"one warning, for device 0x22: {result.stderr!r}")
    result = run(zelcfg, "compile", described, "-o", os.path.join(work, "ids.cpp"))
    check(result.returncode == 0 and result.stderr == "",
          f"no header, no warning: {result.stderr!r}")


def queries(zelcfg, work):
    good = os.path.join(work, "good.yaml")
    write(good, GOOD)
    result = run(zelcfg, "list", good)
    check(result.returncode == 0 and result.stdout.startswith("0x00000000  1 property"),
          f"list: {result.stdout!r}")
    result = run(zelcfg, "get", good, "0", "A")
    check(result.returncode == 0 and result.stdout.startswith("A of device 0x00000000: u32 7"),
          f"get: {result.stdout!r}")
    result = run(zelcfg, "get", "--raw", good, "0", "A")
    check(result.stdout == "type 2, length 4: 7 (0x7)\n", f"get --raw: {result.stdout!r}")
    result = run(zelcfg, "get", good, "0", "B")
    check(result.returncode == 1 and "-41 (RES_NOT_FOUND)" in result.stderr,
          f"get of a missing key: {result.stderr!r}")
    # A control character in a name reaches the terminal escaped.
    result = run(zelcfg, "get", good, "0", "B\x1b[2J")
    check("\x1b" not in result.stderr and "B\\x1B[2J" in result.stderr,
          f"escaped key in a message: {result.stderr!r}")


def imports(zelcfg, work):
    """import: a .dts goes through dtc; a damaged blob or source is one clear
    error line and leaves the output as it was; warnings go to stderr."""
    source = os.path.join(work, "board.dts")
    out_yaml = os.path.join(work, "board.yaml")
    write(source, "/dts-v1/;\n/ {\n\tmodel = \"m\";\n"
          "\tx { phandle = <1>; y = <1>; pinctrl-0 = <9>; };\n};\n")
    result = run(zelcfg, "import", source, "-o", out_yaml)
    check(result.returncode == 0 and result.stdout == ""
          and result.stderr == "zelcfg: warning: /x: pinctrl-0: cells kept as numbers, not as "
          "references (cell 0 (0x9) names no node)\n", f"import of a .dts: {result.stderr!r}")
    check("- [phandle, u32, 0x1]" in read(out_yaml), "import keeps the node's phandle")
    check("- [model, string, \"m\"]" in read(out_yaml), "import writes the model")
    check(run(zelcfg, "compile", out_yaml, "-o", os.path.join(work, "b.cpp")).returncode == 0,
          "what import writes compiles")
    blob = os.path.join(work, "bad.dtb")
    with open(blob, "wb") as out:
        out.write(b"\xd0\x0d\xfe\xed" + b"\0" * 60)
    broken = os.path.join(work, "bad.dts")
    write(broken, "/dts-v1/;\n/ { a = <1>\n")
    for path, message in ((blob, "bad.dtb: not a valid device tree blob"),
                          (broken, "dtc could not compile")):
        result = run(zelcfg, "import", path, "-o", out_yaml)
        check(result.returncode in (1, 2) and message in result.stderr
              and "- [model" in read(out_yaml),
              f"import {os.path.basename(path)}: {result.returncode} {result.stderr!r}")
    result = run(zelcfg, "import", blob)
    check(result.returncode == 1 and result.stdout == "", "a damaged blob: exit 1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    zelcfg = os.path.abspath(args.zelcfg)
    help_and_usage(zelcfg, args.version)
    for test in (file_errors, special_outputs, failed_writes, closed_standard_output,
                 symbol_warnings, queries, imports):
        with tempfile.TemporaryDirectory() as work:
            test(zelcfg, work)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
