#!/usr/bin/env python3
"""lab-down on labs whose lab.json no longer tells the truth: no LAVA, a sleep in the place of each service.

  lab_down_test.py

A lab.json names processes by their ids, which the system gives to other
processes once the lab's have ended (or after a reboot); lab-down signals
a process only where it is still the one lab-up started, and removes only
what lab-up made in the lab's directory.
"""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

sys.dont_write_bytecode = True

import lab  # noqa: E402

TOOLS = os.path.dirname(os.path.abspath(lab.__file__))


# The parent of a service, outside its process group: it reaps the service the seconds given after it ends,
# and lives on.
SLOW_REAPER = """
import os, subprocess, sys, time
service = subprocess.Popen(["sleep", "317"], start_new_session=True)
print(service.pid, flush=True)
os.waitid(os.P_PID, service.pid, os.WEXITED | os.WNOWAIT)
time.sleep(float(sys.argv[1]))
service.wait()
time.sleep(60)
"""


def running(proc):
    return proc.poll() is None


def group_of(pgid):
    """The live processes of a process group."""
    return [facts["pid"] for facts in map(lab.process_facts, map(int, filter(str.isdigit, os.listdir("/proc"))))
            if facts and facts["pgrp"] == pgid]


class LabDown(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if running(proc):
                proc.kill()
            proc.wait()

    def make_lab(self, name, argv=("sleep", "317")):
        """A lab directory as lab-up leaves it, with one service: a sleep in its own process group."""
        lab_dir = os.path.join(self.top, name)
        os.makedirs(os.path.join(lab_dir, "logs"))
        made = lab.new_lab(lab_dir)
        proc = lab.spawn(made, "worker", list(argv))
        self.procs.append(proc)
        with open(os.path.join(lab_dir, "token"), "w") as f:
            f.write("t\n")
        return lab_dir, made, proc

    def rewrite(self, lab_dir, change):
        path = os.path.join(lab_dir, "lab.json")
        with open(path) as f:
            record = json.load(f)
        change(record)
        with open(path, "w") as f:
            json.dump(record, f)

    def test_only_the_labs_own_processes_are_signalled(self):
        def other_boot(r):
            r["processes"]["worker"]["boot"] = "0" * 32

        def other_start(r):
            r["processes"]["worker"]["start"] -= 1

        def other_command(r):
            r["processes"]["worker"]["cmdline"] = "lava-worker\0--name\0x\0"

        cases = [
            ("the lab's own process", None, False),
            ("after a reboot", other_boot, True),
            ("its id given to another process", other_start, True),
            ("another program under its id", other_command, True),
        ]
        for name, change, survives in cases:
            with self.subTest(name):
                lab_dir, _, proc = self.make_lab(name.replace(" ", "-").replace("'", ""))
                if change:
                    self.rewrite(lab_dir, change)
                lab.down(lab_dir)
                deadline = time.monotonic() + 10
                while running(proc) and not survives and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(running(proc), survives)

    def test_a_group_without_its_leader(self):
        """The leader gone, its group's processes go when they work in the lab, and only then."""
        for name, script, survives in (("inside the lab", "sleep 318 & sleep 317", False),
                                       ("elsewhere", "cd / && sleep 318 & sleep 317", True)):
            with self.subTest(name):
                lab_dir, made, leader = self.make_lab("leaderless-" + name.split()[-1], ["sh", "-c", script])
                deadline = time.monotonic() + 10
                while len(group_of(leader.pid)) < 3 and time.monotonic() < deadline:
                    time.sleep(0.02)
                leader.kill()
                leader.wait()
                members = group_of(leader.pid)
                self.assertEqual(len(members), 2)
                lab.down(lab_dir)
                deadline = time.monotonic() + 10
                while group_of(leader.pid) and not survives and time.monotonic() < deadline:
                    time.sleep(0.05)
                left = group_of(leader.pid)
                if survives:
                    # The one that left the lab's directory stays; the other went with the lab.
                    self.assertEqual([os.readlink("/proc/%d/cwd" % pid) for pid in left], ["/"])
                    for pid in left:
                        os.kill(pid, 9)
                else:
                    self.assertEqual(left, [])

    def test_returns_once_its_processes_are_reaped(self):
        """A service that has ended stays in the process table until its parent reaps it: lab-down returns
        once it is gone, or names it when its parent has not reaped it in time."""
        cases = [
            ("reaped 1.5 s after it ended", 1.5, lab.REAP_TIMEOUT_S, True),
            ("not reaped in time", 60, 0.5, False),
        ]
        for name, reap_after_s, timeout_s, reaped in cases:
            with self.subTest(name):
                reaper = subprocess.Popen([sys.executable, "-c", SLOW_REAPER, str(reap_after_s)],
                                          stdout=subprocess.PIPE, text=True)
                self.procs.append(reaper)
                service = int(reaper.stdout.readline())
                lab_dir = os.path.join(self.top, name.replace(" ", "-"))
                os.makedirs(os.path.join(lab_dir, "logs"))
                made = lab.new_lab(lab_dir)
                made["pids"]["worker"] = service
                made["processes"]["worker"] = lab.process_facts(service)
                lab.save(made)
                said = io.StringIO()
                with unittest.mock.patch.object(lab, "REAP_TIMEOUT_S", timeout_s), \
                        contextlib.redirect_stderr(said):
                    lab.down(lab_dir)
                self.assertEqual(not os.path.exists("/proc/%d" % service), reaped)
                self.assertEqual(said.getvalue(), "" if reaped else
                                 "lab: ended but not reaped after 0.5 s: process %d\n" % service)
                self.assertTrue(running(reaper))

    def test_version(self):
        for tool in ("lab-up", "lab-down"):
            with self.subTest(tool):
                done = subprocess.run([os.path.join(TOOLS, tool), "--version"], stdout=subprocess.PIPE, text=True)
                self.assertEqual((done.returncode, done.stdout), (0, "%s %s\n" % (tool, lab.VERSION)))

    def test_only_what_lab_up_made_is_removed(self):
        lab_dir, _, _ = self.make_lab("with-a-file-of-mine")
        with open(os.path.join(lab_dir, "notes.txt"), "w") as f:
            f.write("mine\n")
        lab.down(lab_dir)
        self.assertEqual(os.listdir(lab_dir), ["notes.txt"])

        lab_dir, _, _ = self.make_lab("all-of-it")
        lab.down(lab_dir)
        self.assertFalse(os.path.exists(lab_dir))

    def test_a_lab_json_of_another_maker(self):
        cases = [
            ("no maker", {"pids": {}, "dir": "x"}),
            ("another maker", {"made_by": "someone", "processes": {}}),
            ("not a mapping", [1, 2]),
        ]
        for name, record in cases:
            with self.subTest(name):
                directory = os.path.join(self.top, name.replace(" ", "-"))
                os.makedirs(os.path.join(directory, "logs"))
                with open(os.path.join(directory, "lab.json"), "w") as f:
                    json.dump(record, f)
                with self.assertRaises(lab.LabError):
                    lab.down(directory)
                self.assertEqual(sorted(os.listdir(directory)), ["lab.json", "logs"])


if __name__ == "__main__":
    unittest.main()
