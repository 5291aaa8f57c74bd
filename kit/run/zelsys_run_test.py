#!/usr/bin/env python3
"""zelsys-run's own logic without QEMU: the arguments it takes or refuses,
the machine file and the QEMU command built from it, the variable-store
cache, the order of the exit statuses and the result record. The boots
themselves are the zelsys_run_* tests of run.cmake."""
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zelsys_run  # noqa: E402


def parse(*argv):
    """parse_args, with its usage error as the exception's code."""
    with mock.patch("sys.stderr", io.StringIO()) as err:
        try:
            return zelsys_run.parse_args(list(argv))
        except SystemExit as exit_:
            raise AssertionError("status %s: %s" % (exit_.code, err.getvalue())) from None


def refused(*argv):
    """The usage error's message of argv (fails when argv is taken)."""
    with mock.patch("sys.stderr", io.StringIO()) as err:
        with unittest.TestCase().assertRaises(SystemExit) as caught:
            zelsys_run.parse_args(list(argv))
    assert caught.exception.code == zelsys_run.EXIT_USAGE, caught.exception.code
    return err.getvalue()


class Arguments(unittest.TestCase):
    def test_devices_taken(self):
        for given, by_name, value in [
                ("0x02000021", False, 0x02000021), ("33", False, 33), ("0", False, 0),
                ("0xFFFFFFFF", False, 0xFFFFFFFF), ("id:0x10", False, 0x10),
                ("id:10", False, 10), ("name:0x10", True, "0x10"), ("name:id:", True, "id:"),
                ("/core/mydev", True, "/core/mydev"), ("virtio-console", True, "virtio-console"),
                ("id", True, "id"), ("name", True, "name")]:
            attach = zelsys_run.Attach(given, None)
            self.assertEqual((attach.by_name, attach.value), (by_name, value), given)

    def test_devices_refused_with_our_message(self):
        for given, says in [
                ("name:", "a device name follows name:"), ("id:", "a device ID follows id:"),
                ("010", "does not start with 0"), ("id:010", "does not start with 0"),
                ("00", "does not start with 0"), ("id:ten", "is not a number"),
                ("0x100000000", "not a 32-bit number"), ("4294967296", "not a 32-bit number"),
                ("name:a b", "one word"), ("x" * 128, "one word")]:
            message = refused("--attach", given)
            self.assertIn(says, message, given)
            self.assertNotIn("invalid literal", message, given)

    def test_interface_version_as_a_device_id(self):
        self.assertEqual(parse("--interface-version", "0x00010002").interface_version, 0x10002)
        self.assertIn("does not start with 0", refused("--interface-version", "010"))
        self.assertIn("not a 32-bit number", refused("--interface-version", "0x100000000"))

    def test_at_most_64_attaches(self):
        self.assertEqual(len(parse(*["--attach=%d" % n for n in range(64)]).attaches), 64)
        self.assertIn("at most 64 --attach",
                      refused(*["--attach=%d" % n for n in range(65)]))

    def test_qemu_arg_takes_a_word_that_starts_with_a_dash(self):
        args = parse("D.efi", "--qemu-arg", "-device", "--qemu-arg", "virtio-rng-device",
                     "--qemu-arg=-smp", "--qemu-arg", "2")
        self.assertEqual(args.qemu_arg, ["-device", "virtio-rng-device", "-smp", "2"])
        self.assertEqual(args.drivers, ["D.efi"])


    def test_gdb_port_never_swallows_a_driver(self):
        for argv, port, drivers in [
                (["--gdb", "D.efi"], 1234, ["D.efi"]),
                (["D.efi", "--gdb"], 1234, ["D.efi"]),
                (["--gdb", "5000", "D.efi"], 5000, ["D.efi"]),
                (["--gdb=5001", "D.efi"], 5001, ["D.efi"]),
                (["--gdb", "--attach", "0x10", "D.efi"], 1234, ["D.efi"])]:
            args = parse(*argv)
            self.assertEqual((args.gdb, args.drivers), (port, drivers), argv)

    def test_options_belong_to_the_driver_before_them(self):
        for argv, drivers, options in [
                (["A.efi", "--options", "x=1 y", "B.efi"], ["A.efi", "B.efi"], {2: "x=1 y"}),
                (["A.efi", "B.efi", "--options=-v"], ["A.efi", "B.efi"], {3: "-v"}),
                (["--attach", "A.efi", "B.efi", "--options", ""], ["B.efi"], {2: ""}),
                (["--qemu-arg", "-s", "A.efi", "--options", "--gdb", "--gdb"], ["A.efi"],
                 {2: "--gdb"}),
                (["--then", "T.efi", "--options", "t", "A.efi", "--options", "a"], ["A.efi"],
                 {2: "a", 3: "t"})]:
            args = parse(*argv)
            self.assertEqual((args.drivers, args.driver_options), (drivers, options), argv)
        for argv, says in [
                (["--options", "x", "A.efi"], "right after the driver image"),
                (["--attach", "0x1", "--options", "x"], "right after the driver image"),
                (["A.efi", "--options", "x", "--options", "y"], "right after the driver image"),
                (["A.efi", "--options", "caf\u00e9"], "printable ASCII"),
                (["A.efi", "--options", "a\nb"], "printable ASCII"),
                (["A.efi", "--options", "x" * 201], "at most 200"),
                (["A.efi", "--options"], "needs its text")]:
            self.assertIn(says, refused(*argv), argv)

    def test_options_written_for_the_boot_application(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("A.efi", "B.efi", "Z.efi", zelsys_run.PLATFORM_IMAGE, zelsys_run.APP_IMAGE):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(b"MZ")
        args = parse("--run-images", folder, "--zelsys", os.path.join(folder, "Z.efi"),
                     os.path.join(folder, "A.efi"), "--then", os.path.join(folder, "B.efi"),
                     "--options", "n=2")
        esp = zelsys_run.prepare_volume(args, folder, 3)
        with open(os.path.join(esp, "zelsys", "request.txt")) as request:
            self.assertEqual(request.read(), "images 3\nthen 3\noptions 3 6e3d32\n")
        self.assertTrue(os.path.isfile(os.path.join(esp, "zelsys", "d03.efi")))


class Machine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def machine_file(self, content):
        path = os.path.join(self.folder, "m.json")
        with open(path, "w") as out:
            out.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def test_command_of_the_machine_then_the_arguments(self):
        path = self.machine_file({"machine": "virt,gic-version=3", "smp": 2, "memory": "1G",
                                  "firmware": {"dir": "/fw"},
                                  "options": ["-chardev", "file,id=c,path={workdir}/c.txt"]})
        args = parse("--machine", path, "--qemu-arg", "-device", "--qemu-arg", "x,p={workdir}")
        command = zelsys_run.qemu_command(args, "/w/esp", "/w/vars.fd")
        self.assertEqual(command[1:9], ["-M", "virt,gic-version=3", "-cpu", "cortex-a57",
                                        "-m", "1G", "-smp", "2"])
        self.assertIn("if=pflash,format=raw,readonly=on,file=/fw/AAVMF_CODE.fd", command)
        self.assertEqual(command[-4:], ["-chardev", "file,id=c,path=/w/c.txt",
                                        "-device", "x,p=/w"])
        self.assertEqual(zelsys_run.qemu_command(parse("--machine", path, "--smp", "4"),
                                                 "/w/esp", "/w/v")[8], "4")

    def test_bad_machine_files(self):
        for content, says in [
                ("{", "not JSON"), ("[]", "a JSON object"), ({"cpus": 2}, "unknown key 'cpus'"),
                ({"smp": "2"}, "'smp' has the wrong type"), ({"smp": True}, "wrong type"),
                ({"smp": 0}, "smp is at least 1"), ({"options": ["-s", 1]}, "list of strings"),
                ({"firmware": {"code": 3}}, "firmware")]:
            self.assertIn(says, refused("--machine", self.machine_file(content)), content)
        self.assertIn("No such file", refused("--machine", os.path.join(self.folder, "none")))


class VariableStoreCache(unittest.TestCase):
    def test_no_temporary_file_left_when_a_step_fails(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        variables = os.path.join(folder, "vars.fd")
        with open(variables, "wb") as out:
            out.write(b"store")
        cache = os.path.join(folder, "cache")
        cached = os.path.join(cache, "vars-x.fd")
        for step in ("shutil.copyfile", "os.replace"):
            with mock.patch(step, side_effect=OSError("no room")):
                zelsys_run.save_store(variables, cached)
            self.assertEqual(os.listdir(cache), [], step)
        zelsys_run.save_store(variables, cached)
        self.assertEqual(os.listdir(cache), ["vars-x.fd"])

    def test_a_store_prepared_on_one_machine_is_not_used_on_another(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in (zelsys_run.APP_IMAGE, "AAVMF_CODE.fd", "AAVMF_VARS.fd"):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(b"MZ")

        def key(*argv):
            args = parse("--run-images", folder, "--firmware-dir", folder, *argv)
            return zelsys_run.store_key(args, 2)
        plain = key()
        self.assertEqual(key(), plain)
        for argv in (["--qemu-arg", "-device", "--qemu-arg", "virtio-blk-device,drive=d"],
                     ["--smp", "2"]):
            self.assertNotEqual(key(*argv), plain, argv)

    def test_kept_with_the_run_or_its_project_by_default(self):
        home = os.path.expanduser("~")
        for argv, folder in [
                (["--workdir", "/w/run", "/p/build/D.efi"], "/w/run/vars"),
                (["/p/build/D.efi", "/q/E.efi"], "/p/build/zelsys-run-vars"),
                ([], None),
                (["--vars-cache", "/c", "/p/build/D.efi"], "/c")]:
            cache = parse(*argv).vars_cache
            self.assertEqual(cache, folder, argv)
            self.assertFalse((cache or "").startswith(home), argv)


def console_of(lines, attaches=()):
    log = io.StringIO()
    labels = ["platform", "ZelSys.efi", "D.efi"]
    console = zelsys_run.Console(labels, [zelsys_run.Attach(a, None) for a in attaches],
                                 False, log)
    with mock.patch("sys.stdout", io.StringIO()):
        for line in lines:
            console.line(line.encode())
    return console


class Verdict(unittest.TestCase):
    def test_an_image_that_did_not_start_comes_before_the_attach(self):
        # ZelSys's entry fails: nothing to attach through, and that is 3.
        console = console_of(["ZRUN start 1", "ZRUN time 1 625 62500000",
                              "ZRUN returned 1 0x8000000000000007", "ZRUN start 2",
                              "ZRUN returned 2 0x0", "ZRUN app", "ZRUN image 1 returned "
                              "0x8000000000000007", "ZRUN image 2 returned 0x0",
                              "ZRUN error no-zelsys", "ZRUN end"], attaches=["0x10"])
        status, reason = zelsys_run.verdict(console, 3, False, True)
        self.assertEqual(status, zelsys_run.EXIT_IMAGE, reason)
        self.assertIn("ZelSys.efi", reason)
        # A driver that did not start, and an attach that failed: 3 as well.
        console = console_of(["ZRUN returned 1 0x0", "ZRUN returned 2 0x8000000000000003",
                              "ZRUN app", "ZRUN attach 0 -82 0x0", "ZRUN end"],
                             attaches=["0x10"])
        self.assertEqual(zelsys_run.verdict(console, 3, False, True)[0], zelsys_run.EXIT_IMAGE)

    def test_record_of_a_run(self):
        console = console_of(["ZRUN time 0 625 62500000", "ZRUN start 1",
                              "ZRUN time 1 6250 62500000", "ZRUN returned 1 0x0",
                              "ZRUN start 2", "ZRUN time 2 125000 62500000",
                              "ZRUN returned 2 0x8000000000000007", "ZRUN app",
                              "ZRUN attach 0 -82 0x0", "ZRUN end"], attaches=["name:dev"])
        args = parse("D.efi", "--attach", "name:dev")
        record = zelsys_run.run_record(args, console, 3, 3, "why", [("true", 0)], 1, 2.0, "/w")
        json.dumps(record)
        self.assertEqual([(i["name"], i["state"], i.get("microseconds")) for i in record["images"]],
                         [("platform", "started", 10), ("ZelSys.efi", "started", 100),
                          ("D.efi", "entry-failed", 2000)])
        self.assertEqual(record["images"][2]["entry_status"], "0x8000000000000007")
        self.assertEqual(record["attaches"], [{"device": "dev", "by_name": True,
                                               "interface_version": None,
                                               "attach_result": -82, "detach_result": None}])
        self.assertEqual((record["status"], record["checks"]),
                         (3, [{"command": "true", "status": 0}]))


class GdbScript(unittest.TestCase):
    """The script --gdb writes, read by GDB itself: every name is one
    argument of one command."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def image(self, name):
        """An image and its twin, in a folder whose name GDB would split."""
        folder = os.path.join(self.folder, "my drivers", "it's \"ours\" \\ too")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        for each in (path, path + zelsys_run.DEBUG_SUFFIX):
            with open(each, "wb") as out:
                out.write(b"MZ not a real image")
        return path

    def script(self, *argv):
        args = parse(*argv)
        self.assertIsNone(zelsys_run.check_debugging(args))
        with mock.patch("zelsys_run.pe_layout", return_value=(0x1000, 0x40, [])):
            return zelsys_run.gdb_script(args, zelsys_run.labels_of(args), 0x40000000)

    def test_paths_with_blanks_and_quotes_reach_gdb_whole(self):
        gdb = shutil.which("gdb-multiarch")
        if gdb is None:
            self.skipTest("gdb-multiarch not found")
        platform = self.image(zelsys_run.PLATFORM_IMAGE)
        driver = self.image("My Driver.efi")
        script = self.script("--gdb", "--run-images", os.path.dirname(platform),
                             "--zelsys", self.image("ZelSys.efi"), driver)
        loads = [line.strip().replace("$x1", "0x40000000") for line in script.splitlines()
                 if "add-symbol-file" in line]
        self.assertEqual(len(loads), 3, script)
        command = [gdb, "-batch", "-nx"]
        for line in loads:
            command += ["-ex", line]
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=60).stdout
        # GDB opened each twin by its whole name (and found no symbols in it).
        for path in (platform, driver):
            self.assertIn("`%s%s': can't read symbols" % (path, zelsys_run.DEBUG_SUFFIX), out)
        self.assertNotIn("No such file", out)

    def test_line_breaks_refused_before_the_run(self):
        platform = self.image(zelsys_run.PLATFORM_IMAGE)
        folder = os.path.dirname(platform)
        for argv in (["--break", "Init\nshell touch pwned"],
                     [os.path.join(folder, "D\nshell touch pwned.efi")],
                     ["--break", " "]):
            args = parse("--gdb", "--run-images", folder, *argv)
            self.assertRegex(zelsys_run.check_debugging(args) or "",
                             "control character|needs a function name", argv)

    def test_each_driver_stops_at_its_entry_where_it_was_loaded(self):
        # The platform driver calls RunImageLoaded(slot in x0, load base in
        # x1) before an entry runs: the stop is the loaded base plus the
        # entry's offset, for the drivers after ZelSys and for no other.
        platform = self.image(zelsys_run.PLATFORM_IMAGE)
        first, second = self.image("A.efi"), self.image("B.efi")
        script = self.script("--gdb", "--run-images", os.path.dirname(platform),
                             "--zelsys", self.image("ZelSys.efi"), first, second)
        blocks = re.findall(r"^if \$x0 == (\d+)\n(.*?)^end$", script, re.M | re.S)
        stops = {int(slot): re.findall(r"tbreak (.*)", body) for slot, body in blocks}
        self.assertEqual(stops, {1: [], 2: ["*($x1+0x40)"], 3: ["*($x1+0x40)"]}, script)
        script = self.script("--gdb", "--run-images", os.path.dirname(platform),
                             "--zelsys", self.image("ZelSys.efi"), first, "--break", "Init")
        self.assertNotIn("tbreak", script)
        self.assertIn("\nbreak Init\n", script)


class WholeRun(unittest.TestCase):
    """run() from the arguments to the status and the record, with the
    boot played from console lines instead of QEMU."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def run_with(self, lines, *argv):
        def file(name, content=b"MZ"):
            path = os.path.join(self.folder, name)
            with open(path, "wb") as out:
                out.write(content)
            return path
        for name in ("ZelSys.efi", "D.efi", zelsys_run.PLATFORM_IMAGE, zelsys_run.APP_IMAGE,
                     "AAVMF_CODE.fd", "AAVMF_VARS.fd"):
            file(name)

        def boot(command, console, timeout):
            for line in lines:
                console.line(line.encode())
            return True, False
        record = os.path.join(self.folder, "run.json")
        args = parse("--zelsys", file("ZelSys.efi"), "--run-images", self.folder,
                     "--firmware-dir", self.folder, "--vars-cache", self.folder,
                     "--workdir", os.path.join(self.folder, "work"), "--json", record,
                     os.path.join(self.folder, "D.efi"), *argv)
        with mock.patch("zelsys_run.boot", side_effect=boot), \
                mock.patch("zelsys_run.firmware_missing", return_value=None), \
                mock.patch("sys.stdout", io.StringIO()):
            status = zelsys_run.run(args)
        with open(record) as source:
            return status, json.load(source)

    GOOD_RUN = ["ZRUN start 1", "[ZelSys] ZELLOG Device [0x0]: up", "ZRUN returned 1 0x0",
                "ZRUN start 2", "[#2] hello from D", "ZRUN returned 2 0x0", "ZRUN app",
                "ZRUN image 1 returned 0x0", "ZRUN image 2 returned 0x0", "ZRUN end"]

    def test_a_failed_check_ends_the_run_with_9(self):
        status, record = self.run_with(self.GOOD_RUN, "--check", "true", "--check", "exit 1")
        self.assertEqual(status, zelsys_run.EXIT_CHECK)
        self.assertEqual((record["status"], record["status_text"]), (9, "a check failed"))
        self.assertIn("exit 1", record["reason"])
        self.assertEqual(record["checks"], [{"command": "true", "status": 0},
                                            {"command": "exit 1", "status": 1}])
        status, record = self.run_with(self.GOOD_RUN, "--check", "true")
        self.assertEqual((status, record["status"]), (0, 0))

    def test_the_record_carries_the_lines_of_the_images(self):
        _, record = self.run_with(self.GOOD_RUN)
        self.assertEqual(record["lines"], [{"image": "ZelSys", "text": "ZELLOG Device [0x0]: up"},
                                           {"image": "D.efi", "text": "hello from D"}])


class Wording(unittest.TestCase):
    def test_first_boot_counts_the_drivers_given(self):
        text = zelsys_run.first_boot_text(3, "/c")
        self.assertIn("with 1 driver:", text)
        self.assertNotIn("3 images", text)
        self.assertIn("with 2 drivers:", zelsys_run.first_boot_text(4, "/c"))


if __name__ == "__main__":
    unittest.main()
