#!/usr/bin/env python3
"""lab-up warns when its devices outnumber the cores it may run on: no LAVA needed.

  lab_up_cores_test.py TOOLS_LAVA_DIR

lab-up is run with its affinity cut to one or two of this host's cores and
a --dir that is not empty, so that it gives up before it starts anything:
the warning comes first, whatever lab-up then says of the lab.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
TOOLS_LAVA = os.path.abspath(sys.argv.pop(1))


def lab_up(devices, cores, lab_dir):
    """lab-up's standard error, run on the first cores of this process's."""
    allowed = set(sorted(os.sched_getaffinity(0))[:cores])
    done = subprocess.run([sys.executable, os.path.join(TOOLS_LAVA, "lab-up"), "--devices", str(devices),
                           "--dir", lab_dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, allowed), timeout=60)
    return done.returncode, done.stderr


class SharedCores(unittest.TestCase):
    def test_devices_against_cores(self):
        rows = [
            # devices, cores, the warning's line (None: no warning)
            (2, 1, "lab: warning: 2 devices on 1 core of this host: the emulated boards will share cores and "
                   "their figures will not be worth comparing (--devices 1 or fewer)"),
            (3, 2, "lab: warning: 3 devices on 2 cores of this host: the emulated boards will share cores and "
                   "their figures will not be worth comparing (--devices 2 or fewer)"),
            (1, 1, None),
            (2, 2, None),
        ]
        with tempfile.TemporaryDirectory() as top:
            # Not empty: lab-up refuses it (or, not as root, refuses at once) and starts nothing.
            with open(os.path.join(top, "kept"), "w") as f:
                f.write("the user's\n")
            for devices, cores, warning in rows:
                if cores > len(os.sched_getaffinity(0)):
                    continue
                with self.subTest(devices=devices, cores=cores):
                    status, stderr = lab_up(devices, cores, top)
                    self.assertNotEqual(status, 0, stderr)
                    warned = [line for line in stderr.splitlines() if "warning" in line]
                    self.assertEqual(warned, [warning] if warning else [], stderr)
                    self.assertEqual(os.listdir(top), ["kept"])


if __name__ == "__main__":
    unittest.main()
