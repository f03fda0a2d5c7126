#!/usr/bin/env python3
"""The test programs' scan for what a case left running: a directory is found only whole.

Cases run side by side, each in a directory named for it, and one case's
name may begin another's (all, alloc_failed): the scan of one must not find
the other's processes.
"""

import sys
import unittest

sys.dont_write_bytecode = True

import case_runner  # noqa: E402


class Holds(unittest.TestCase):
    def test_a_directory_only_whole(self):
        cases = [
            ("another case's directory that begins alike", "run --out /b/work/alloc_failed/a.log", False),
            ("a file in the directory", "run --out /b/work/all/a.log", True),
            ("the directory last on the line", "run --dir /b/work/all", True),
            ("the directory before another word", "run --dir /b/work/all -v", True),
            ("a directory named with its slash", "run /t/123401/job.yaml", True),
            ("a program's name, anywhere", "/usr/bin/qemu-system-x86_64 -m 128", True),
        ]
        names = {"/b/work/all": cases[:4], "/t/123401/": cases[4:5], "qemu": cases[5:]}
        for name, table in names.items():
            for what, cmdline, found in table:
                with self.subTest(what):
                    self.assertEqual(case_runner.holds(cmdline, name), found)


if __name__ == "__main__":
    unittest.main()
