#!/usr/bin/env python3
"""bench-vm's bisection on a real git repository, with boots made up: git, skips, stops, tables.

  bisect_test.py TOOL_DIR BENCH_REPORT      (TOOL_DIR: tools/bench-vm)

The boots are a stand-in that prints made-up disk runs, slower when the
tree's options throttle the disk, and fails on a kernel that is not one;
the repository, the worktrees, git bisect and bench-report are real.
"""

import json
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, sys.argv.pop(1))
REPORT = os.path.abspath(sys.argv.pop(1))

import bisect_repo  # noqa: E402
import fake_runs  # noqa: E402
from bench_vm import bisect, bisect_table, options_file, saved_baseline  # noqa: E402

THROTTLE = "throttling.bps-total=1048576"
WRITE_MS, SLOWDOWN = 50, 8


class FakeBoots:
    """bench-vm run's place: a run appended to the log, or the failure a guest would give."""

    def __init__(self, cpus=2, host_fails_at=None):
        self.count = 0
        self.cpus = cpus
        self.host_fails_at = host_fails_at
        self.booted = []
        self.rng = random.Random(5)

    def boot(self, tree, log):
        self.count += 1
        with open(tree.kernel) as f:
            kernel = f.read()
        self.booted.append(kernel)
        if self.count == self.host_fails_at:
            raise bisect.HostProblem("no space left on device")
        if kernel == bisect_repo.NOT_A_KERNEL:
            raise bisect.GuestFailed("QEMU ended (status 1) before the guest printed anything")
        slow = SLOWDOWN if ("--disk-opt", THROTTLE) in tree.options else 1
        provenance = {"format": 1, "tool": "bench-vm", "side": None, "run": self.count,
                      "kernel": {"path": tree.kernel, "size": len(kernel), "sha256": "k", "release": None},
                      "cmdline": "console=ttyS0 panic=1 quiet", "accel": "tcg", "qemu": "QEMU emulator version 7.2",
                      "cpus": self.cpus, "mem_mb": 512, "guest": "initramfs",
                      "disk": {"device": "virtio-blk-pci", "options": [v for o, v in tree.options if o == "--disk-opt"],
                               "size": 256 << 20},
                      "bench_elf": {"path": "/somewhere/bench.elf", "sha256": "ab12"}, "bench_args": ["disk"],
                      "options_file": {"path": bisect_repo.OPTIONS_FILE, "options": options_file.words(tree.options)}
                      if tree.options else None}
        fake_runs.append(log, fake_runs.disk_run(fake_runs.noisy(self.rng, WRITE_MS * slow, 0.05),
                                                 fake_runs.noisy(self.rng, 200, 0.05), provenance))


class RepoCase(unittest.TestCase):
    """A scratch directory with the repository, and TMPDIR inside it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        # Worktrees and work files go under TMPDIR: it must be empty again after each bisection.
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.old_tmp = tempfile.tempdir
        tempfile.tempdir = self.tmp
        self.addCleanup(setattr, tempfile, "tempdir", self.old_tmp)
        self.repo = os.path.join(self.dir, "kernel")
        self.kernel_source = os.path.join(self.dir, "vmlinuz")
        with open(self.kernel_source, "w") as f:
            f.write("a kernel\n")

    def make_repo(self, **kw):
        self.commits = bisect_repo.make(self.repo, THROTTLE, **kw)
        self.before = bisect_repo.state(self.repo)

    def plan(self, out="out", **kw):
        out = os.path.join(self.dir, out)
        os.makedirs(out, exist_ok=True)
        return bisect.Plan(repo=self.repo, build_command=bisect_repo.build_command(self.kernel_source),
                           kernel_file=bisect_repo.KERNEL_FILE, options_file=bisect_repo.OPTIONS_FILE,
                           bench_args=["disk"], out=out, report_tool=REPORT, **kw)

    def bisect(self, plan, boots=None, baseline=None):
        boots = boots or FakeBoots()
        result = bisect.bisect(plan, boots, self.commits[0], self.commits[-1], baseline)
        self.assertEqual(bisect_repo.state(self.repo), self.before, "the user's checkout was touched")
        self.assertEqual(os.listdir(self.tmp), [], "work files left")
        return result, boots

    def number(self, commit):
        return self.commits.index(commit) + 1


class Bisecting(RepoCase):
    def test_names_the_first_slow_commit_and_skips_the_two_that_cannot_be_measured(self):
        self.make_repo()
        plan = self.plan()
        result, boots = self.bisect(plan)
        self.assertEqual((result.status, result.first_bad), (0, self.commits[bisect_repo.FIRST_SLOW - 1]),
                         result.message)
        skipped = {self.number(t.commit): t.reason for t in result.tested if t.verdict == bisect.SKIP}
        self.assertEqual(sorted(skipped), [bisect_repo.BUILD_FAILS, bisect_repo.CORRUPT_KERNEL])
        self.assertIn("the build failed (status 1", skipped[bisect_repo.BUILD_FAILS])
        self.assertIn("QEMU ended", skipped[bisect_repo.CORRUPT_KERNEL])
        marks = {self.number(t.commit): t.verdict for t in result.tested if t.role == "step"}
        for n, verdict in marks.items():
            if verdict != bisect.SKIP:
                self.assertEqual(verdict, bisect.BAD if n >= bisect_repo.FIRST_SLOW else bisect.GOOD, n)
        self.assertEqual(result.figures, ["disk write elapsed"])
        # Half the slowdown in log scale: sqrt(8) - 1.
        self.assertAlmostEqual(result.threshold_pct, 183, delta=25)
        self.assertEqual(result.boots, boots.count)
        self.assertLessEqual(result.boots, 6 * 4, "boots: %d" % result.boots)
        with open(os.path.join(plan.out, "bisect.log")) as f:
            log = f.read()
        self.assertIn("first bad commit: [%s]" % result.first_bad, log)
        for row in result.tested:
            if row.verdict != bisect.SKIP:
                self.assertEqual(len(saved_baseline.records(row.log)), row.runs, row.log)
        doc = json.loads(bisect_table.render(result, "json", plan.out))
        self.assertEqual((doc["result"], doc["first_bad"], doc["boots"]), ("found", result.first_bad, result.boots))
        self.assertEqual(len(doc["commits"]), len(result.tested))
        text = bisect_table.render(result, "text", plan.out)
        self.assertIn("the first bad commit is %s commit %d" % (result.first_bad[:12], bisect_repo.FIRST_SLOW), text)
        markdown = bisect_table.render(result, "markdown", plan.out)
        rows = [line for line in markdown.splitlines() if line.startswith("| `")]
        self.assertEqual(len(rows), len(result.tested))
        self.assertTrue(all(row.count(" | ") == 5 for row in rows), markdown)

    def test_a_saved_baseline_is_not_booted_again(self):
        self.make_repo()
        first, first_boots = self.bisect(self.plan("first"))
        saved = os.path.join(self.dir, "first", "good.log")
        second, boots = self.bisect(self.plan("second"), baseline=saved)
        self.assertEqual((second.status, second.first_bad), (0, first.first_bad), second.message)
        with open(saved, "rb") as a, open(os.path.join(self.dir, "second", "good.log"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        good = second.tested[0]
        self.assertEqual((good.role, good.runs), ("good", first.tested[0].runs))
        self.assertLess(second.boots, first.boots)

    def test_a_baseline_made_otherwise_is_refused(self):
        self.make_repo()
        self.bisect(self.plan("first"), FakeBoots(cpus=4))
        saved = os.path.join(self.dir, "first", "good.log")
        with self.assertRaisesRegex(bisect.UsageError, r"made otherwise: cpus: 4 in the baseline, 2 here"):
            self.bisect(self.plan("second"), baseline=saved)

    def test_ends(self):
        cases = [
            # name, repository, plan, the boot where the host fails, status, what the message says
            ("bad no slower", dict(first_slow=99), dict(threshold_pct=25), None, 1, "not slower than the good one"),
            ("the good commit does not build", dict(build_fails=1), {}, None, 4,
             "the good commit could not be measured"),
            ("only skipped commits left", dict(build_fails=bisect_repo.FIRST_SLOW), {}, None, 2,
             "only skipped commits are left"),
            ("the host fails in a step", {}, {}, 12, 5, "stopped: no space left on device"),
        ]
        for name, repo, plan, host_fails_at, status, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.make_repo(**repo)
                plan = self.plan(name.replace(" ", "-"), **plan)
                result, boots = self.bisect(plan, FakeBoots(host_fails_at=host_fails_at))
                self.assertEqual(result.status, status, result.message)
                self.assertIn(message, result.message)
                if host_fails_at:
                    # The step the host failed in is never marked.
                    with open(os.path.join(plan.out, "bisect.log")) as f:
                        marks = [line for line in f if line.startswith("git bisect ") and "start" not in line]
                    steps = [t for t in result.tested if t.role == "step"]
                    self.assertEqual(len(marks), len(steps) - 1)
                    self.assertFalse(any(steps[-1].commit in line for line in marks))
                if name == "only skipped commits left":
                    self.assertIn(self.commits[bisect_repo.FIRST_SLOW - 1], result.candidates)


class OneStep(RepoCase):
    """bisect-step: one commit against a saved baseline, as git bisect run calls it."""

    def test_verdicts(self):
        self.make_repo()
        baseline = os.path.join(self.dir, "good.log")
        boots = FakeBoots()
        for _ in range(5):
            boots.boot(bisect.Tree(self.repo, self.kernel_source, [], None), baseline)
        for number, verdict in ((10, bisect.GOOD), (12, bisect.BAD), (bisect_repo.BUILD_FAILS, bisect.SKIP),
                                (bisect_repo.CORRUPT_KERNEL, bisect.SKIP)):
            with self.subTest(number):
                plan = self.plan("steps", threshold_pct=100)
                row = bisect.step(plan, FakeBoots(), self.commits[number - 1], baseline)
                self.assertEqual(row.verdict, verdict, row.reason)
                self.assertEqual(bisect_repo.state(self.repo), self.before)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
