#!/usr/bin/env python3
"""run_qemu.py's verdicts against a stand-in QEMU that plays a console.

Each case gives the consoles of the boots the stand-in plays, one per start,
and the status and line run_qemu.py must end with. The firmware stands in
as empty files: nothing boots for real.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIRMWARE = "UEFI firmware (version  built at 13:10:49 on Nov  5 2024)"
BANNER = "[client] ZelSys QEMU client"

# A boot's console: the lines it prints, then "exit" (QEMU powers off) or
# "hang" (it prints nothing more).
STALLS = ([FIRMWARE], "hang")
PASSES = ([FIRMWARE, BANNER, "[check] ok   one", "1 passed, 0 failed"], "exit")
CLIENT_HANGS = ([FIRMWARE, BANNER, "[check] ok   one"], "hang")
QEMU_ENDS_EARLY = ([FIRMWARE], "exit")

STAND_IN = textwrap.dedent("""\
    #!%s
    import json, os, sys, time
    state = os.path.join(os.path.dirname(os.path.abspath(__file__)), "boots.json")
    with open(state) as f:
        boots = json.load(f)
    count = os.path.join(os.path.dirname(state), "count")
    n = int(open(count).read()) if os.path.exists(count) else 0
    open(count, "w").write(str(n + 1))
    lines, end = boots[min(n, len(boots) - 1)]
    for line in lines:
        print(line, flush=True)
    if end == "hang":
        time.sleep(60)
    """) % sys.executable


class RunQemuTest(unittest.TestCase):
    def run_boots(self, boots, *options):
        with tempfile.TemporaryDirectory() as work:
            qemu = os.path.join(work, "qemu")
            with open(qemu, "w") as f:
                f.write(STAND_IN)
            os.chmod(qemu, 0o755)
            with open(os.path.join(work, "boots.json"), "w") as f:
                json.dump(boots, f)
            firmware = os.path.join(work, "fw")
            os.mkdir(firmware)
            for name in ("AAVMF_CODE.fd", "AAVMF_VARS.fd", "client.efi", "ZelSys.efi"):
                open(os.path.join(firmware, name), "wb").close()
            proc = subprocess.run(
                [sys.executable, os.path.join(HERE, "run_qemu.py"), "--qemu", qemu,
                 "--firmware-dir", firmware, "--client", os.path.join(firmware, "client.efi"),
                 "--driver", os.path.join(firmware, "ZelSys.efi"),
                 "--workdir", os.path.join(work, "run")] + list(options),
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            count = os.path.join(work, "count")
            started = int(open(count).read()) if os.path.exists(count) else 0
            return proc.returncode, proc.stdout, started

    def test_verdicts(self):
        retry_note = "booting once more"
        cases = [
            # boots played, exit status, QEMU starts, a line the output holds
            ([PASSES], 0, 1, "PASS: 1 checks passed"),
            # A firmware that never starts the client: once more, and the
            # second boot passes.
            ([STALLS, PASSES], 0, 2, retry_note),
            # Stalled twice: the second boot is a hang like any other.
            ([STALLS, STALLS], 3, 2, "HANG: no result line"),
            # Once the client has started, a hang is ours: no second boot.
            ([CLIENT_HANGS, PASSES], 3, 1, "HANG: no result line"),
            ([QEMU_ENDS_EARLY, PASSES], 2, 1, "CRASH: QEMU ended"),
        ]
        # The cases wait out their time limits side by side.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda case: self.run_boots(case[0], "--timeout", "7",
                                                             "--firmware-stall", "3"), cases))
        for (boots, status, starts, line), (code, output, started) in zip(cases, runs):
            with self.subTest(boots=boots):
                self.assertEqual(code, status, output)
                self.assertEqual(started, starts, output)
                self.assertIn(line, output)
                if starts == 1:
                    self.assertNotIn(retry_note, output)


if __name__ == "__main__":
    unittest.main()
