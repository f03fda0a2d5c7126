#!/usr/bin/env python3
"""lab-down on a lab of stand-in processes, no LAVA: it returns only when the lab's processes have ended.

  lab_down_test.py LAB_DOWN

Each stand-in is out of reach of a signal to its process group, as a
process that left its group is, and takes a moment to end after SIGTERM.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LAB_DOWN = os.path.abspath(sys.argv.pop(1))
# Ends half a second after SIGTERM, as a server finishing its requests does.
SLOW_TO_END = "trap 'sleep 0.5; exit 0' TERM; while :; do sleep 0.05; done"


class LabDown(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench-lab-down-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.lab = os.path.join(self.dir, "lab")
        os.mkdir(self.lab)

    def start(self, cwd):
        # Not a group leader: a signal to the group of its id reaches nothing.
        process = subprocess.Popen(["sh", "-c", SLOW_TO_END], cwd=cwd)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    def test_returns_when_the_labs_processes_have_ended(self):
        cases = [
            # name, where the process works, whether it is the lab's to end
            ("in the lab's directory", "lab", True),
            ("below it", "lab/pg", True),
            ("elsewhere: an id given to another process since", ".", False),
        ]
        os.mkdir(os.path.join(self.lab, "pg"))
        processes = {name: self.start(os.path.join(self.dir, where)) for name, where, _ in cases}
        with open(os.path.join(self.lab, "lab.json"), "w") as f:
            json.dump({"dir": self.lab, "pids": {name: p.pid for name, p in processes.items()}}, f)
        done = subprocess.run([LAB_DOWN, self.lab], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(self.lab))
        for name, _, ends in cases:
            with self.subTest(name):
                # poll() reaps it: a process that ended by lab-down's return is a zombie of ours by then.
                self.assertEqual(processes[name].poll() is not None, ends)


if __name__ == "__main__":
    unittest.main()
