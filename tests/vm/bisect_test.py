#!/usr/bin/env python3
"""bench-vm's bisection on a real git repository, with boots made up: git, skips, stops, tables.

  bisect_test.py TOOL_DIR BENCH_REPORT      (TOOL_DIR: tools/bench-vm)

The boots are a stand-in that prints made-up disk runs, slower when the
tree's options throttle the disk, and fails on a kernel that is not one;
the repository, the worktrees, git bisect and bench-report are real.
"""

import io
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
TOOL_DIR = os.path.abspath(sys.argv.pop(1))
REPORT = os.path.abspath(sys.argv.pop(1))
BENCH_VM = os.path.join(TOOL_DIR, "bench-vm")

import bisect_repo  # noqa: E402
import fake_runs  # noqa: E402
from bench_vm import bisect, bisect_table, options_file, saved_baseline, sequential  # noqa: E402

THROTTLE = "throttling.bps-total=1048576"
WRITE_MS, SLOWDOWN = 50, 8
# The exact clock's disk write: 10 s of counted instructions, 3 % slower on a slow commit.
EXACT_WRITE_MS, EXACT_SLOWDOWN = 10300, 1.03


class FakeBoots:
    """bench-vm run's place: a run appended to the log, or the failure a guest would give.

    slowdown is what the throttle of the slow commits costs; drift (from,
    factor) slows every boot after the first `from` by factor, whichever
    commit boots, as a busy neighbour does; spikes {commit number: (factor,
    boots)} slow that commit's first boots alone.
    """

    def __init__(self, cpus=2, host_fails_at=None, slowdown=SLOWDOWN, drift=None, spikes=None, exact=False):
        self.count = 0
        # exact: runs timed by their instructions, as --clock exact records them, a tick or two apart.
        self.exact = exact
        self.cpus = cpus
        self.host_fails_at = host_fails_at
        self.slowdown = slowdown
        self.drift = drift
        self.spikes = dict(spikes or {})
        self.booted = []
        self.called = []         # what each boot's progress lines call it
        self.rng = random.Random(5)

    def boot(self, tree, log, called=None):
        self.count += 1
        self.called.append(called)
        with open(tree.kernel) as f:
            kernel = f.read()
        self.booted.append(kernel)
        if self.count == self.host_fails_at:
            raise bisect.HostProblem("no space left on device")
        if kernel == bisect_repo.NOT_A_KERNEL:
            raise bisect.GuestFailed("QEMU ended (status 1) before the guest printed anything")
        slow = self.slowdown if ("--disk-opt", THROTTLE) in tree.options else 1
        if self.drift and self.count > self.drift[0]:
            slow *= self.drift[1]
        number = commit_number(tree)
        if self.spikes.get(number, (1, 0))[1] > 0:
            factor, left = self.spikes[number]
            self.spikes[number] = (factor, left - 1)
            slow *= factor
        provenance = {"format": 1, "tool": "bench-vm", "side": None, "run": self.count,
                      "kernel": {"path": tree.kernel, "size": len(kernel), "sha256": "k", "release": None},
                      "cmdline": "console=ttyS0 panic=1 quiet", "accel": "tcg", "qemu": "QEMU emulator version 7.2",
                      "cpus": self.cpus, "mem_mb": 512, "guest": "initramfs",
                      "disk": {"device": "virtio-blk-pci", "options": [v for o, v in tree.options if o == "--disk-opt"],
                               "size": 256 << 20},
                      "bench_elf": {"path": "/somewhere/bench.elf", "sha256": "ab12"}, "bench_args": ["disk"],
                      "options_file": {"path": bisect_repo.OPTIONS_FILE, "options": options_file.words(tree.options)}
                      if tree.options else None}
        write_ms, read_ms, noise = (WRITE_MS, 200, 0.05)
        if self.exact:
            provenance.update(clock="exact", cpus=1)
            write_ms, read_ms, noise = (EXACT_WRITE_MS, 1200, 0.0002)
        fake_runs.append(log, fake_runs.disk_run(fake_runs.noisy(self.rng, write_ms * slow, noise),
                                                 fake_runs.noisy(self.rng, read_ms, noise), provenance))


def commit_number(tree):
    """Which commit of bisect_repo a tree holds (None for a kernel outside the repository's trees)."""
    try:
        with open(os.path.join(tree.path, "source.c")) as f:
            return int(f.read().split("version ")[1].split()[0])
    except (OSError, IndexError, ValueError):
        return None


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
        good, bad = bisect.endpoints_of(self.repo, self.commits[0], self.commits[-1])
        result = bisect.bisect(plan, boots, good, bad, baseline)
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
        # The write span alone, by the name bench-report gives it.
        self.assertEqual(len(result.figures), 1)
        self.assertTrue(result.figures[0].startswith("disk write"), result.figures)
        # Half the slowdown in log scale: sqrt(8) - 1.
        self.assertAlmostEqual(result.threshold_pct, 183, delta=25)
        self.assertEqual(result.boots, boots.count)
        # The check, five steps and the confirmation, each at the first look (3 a side), and the
        # corrupt kernel's two tries beside one boot of the good commit.
        self.assertLessEqual(result.boots, 7 * 6 + 3, "boots: %d" % result.boots)
        with open(os.path.join(plan.out, "bisect.log")) as f:
            log = f.read()
        self.assertIn("first bad commit: [%s]" % result.first_bad, log)
        for row in result.tested:
            if row.verdict != bisect.SKIP:
                self.assertEqual(len(saved_baseline.records(row.log)), row.runs, row.log)
        # Every measured step was judged beside runs of the good commit's kernel made with its own.
        for row in result.tested:
            if row.role == "step" and row.verdict != bisect.SKIP:
                beside = saved_baseline.records(row.good_log)
                self.assertEqual(len(beside), row.good_runs, row.good_log)
                self.assertTrue(all("tree-good" in r["kernel"]["path"] for r in beside), row.good_log)
                self.assertEqual(row.good_runs, row.runs)
        c = result.confirmation
        self.assertEqual((c.commit, c.parent, c.confirmed), (result.first_bad, self.commits[9], True), c.reason)
        self.check_progress(result, boots.called)
        doc = json.loads(bisect_table.render(result, "json", plan.out))
        self.assertEqual((doc["result"], doc["first_bad"], doc["boots"]), ("found", result.first_bad, result.boots))
        self.assertEqual(len(doc["commits"]), len(result.tested))
        self.assertEqual((doc["confirmation"]["parent"], doc["confirmation"]["confirmed"]), (self.commits[9], True))
        text = bisect_table.render(result, "text", plan.out)
        self.assertIn("the first bad commit is %s commit %d" % (result.first_bad[:12], bisect_repo.FIRST_SLOW), text)
        self.assertIn("\nconfirmed: %s beside its parent %s, +" % (result.first_bad[:12], self.commits[9][:12]), text)
        self.assertIn("\nboots: %d\n" % result.boots, text)
        markdown = bisect_table.render(result, "markdown", plan.out)
        rows = [line for line in markdown.splitlines() if line.startswith("| `")]
        self.assertEqual(len(rows), len(result.tested))
        self.assertTrue(all(row.count(" | ") == 6 for row in rows), markdown)

    def check_progress(self, result, called):
        """Each boot's progress lines name its stage (the ends, step N and its commit, the confirmation),
        count its boots from 1 and say which side it is; a step's sides add up to its row's runs."""
        steps = [t for t in result.tested if t.role == "step"]
        good, bad = result.tested[0].commit[:12], result.tested[1].commit[:12]
        named = ["step %d (%s)" % (n, t.commit[:12]) for n, t in enumerate(steps, 1)]
        stages = {}
        for words in called:
            stage, _, boot = words.partition(": boot ")
            number, _, side = boot.partition(", ")
            stages.setdefault(stage, []).append((int(number), side))
        # A step whose build failed boots nothing.
        expected = ["ends (%s..%s)" % (good, bad)] + [s for s in named if s in stages]
        self.assertEqual(list(stages), expected + ["confirming (%s)" % result.confirmation.commit[:12]], called)
        for stage, boots in stages.items():
            self.assertEqual([n for n, _ in boots], list(range(1, len(boots) + 1)), stage)
        self.assertEqual({side for _, side in stages[expected[0]]}, {"good", "bad"})
        self.assertEqual({side for _, side in stages[list(stages)[-1]]}, {"parent", "first bad"})
        for stage, t in zip(named, steps):
            sides = [side for _, side in stages.get(stage, [])]
            if t.runs:
                self.assertEqual((sides.count("step"), sides.count("good")), (t.runs, t.good_runs), t.commit)

    def test_the_host_slowing_down_after_the_check(self):
        cases = [
            # name, the slow commits' slowdown, (boots before the drift, the drift's factor)
            ("8 times slower, then every boot 3 times", 8, (6, 3.0)),
            ("1.5 times slower, then every boot 1.4 times", 1.5, (6, 1.4)),
        ]
        for name, slowdown, drift in cases:
            with self.subTest(name):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.make_repo()
                result, _ = self.bisect(self.plan(name.replace(" ", "-")),
                                        FakeBoots(slowdown=slowdown, drift=drift))
                self.assertEqual((result.status, result.first_bad), (0, self.commits[bisect_repo.FIRST_SLOW - 1]),
                                 result.message)
                wrong = [self.number(t.commit) for t in result.tested if t.role == "step" and t.verdict == bisect.BAD
                         and self.number(t.commit) < bisect_repo.FIRST_SLOW]
                self.assertEqual(wrong, [], "good commits marked bad")
                self.assertTrue(result.confirmation.confirmed, result.confirmation.reason)

    def test_a_commit_slowed_alone(self):
        cases = [
            # name, repository, {commit: (factor, its first boots)}, status, the commit's verdict, its reason says
            ("a good step far slower than the bad commit is measured again", {}, {10: (100, 3)}, 0, bisect.GOOD,
             "measured again beside both ends (first +"),
            ("the commit git names, not slower beside its parent", dict(first_slow=12), {11: (8, 3)}, 2, bisect.BAD,
             "slower: disk write"),
        ]
        for name, repo, spikes, status, verdict, reason in cases:
            with self.subTest(name):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.make_repo(**repo)
                result, _ = self.bisect(self.plan(name.replace(" ", "-")), FakeBoots(spikes=spikes))
                self.assertEqual(result.status, status, result.message)
                number = next(iter(spikes))
                row = next(t for t in result.tested if t.role == "step" and self.number(t.commit) == number)
                self.assertEqual(row.verdict, verdict, row.reason)
                self.assertIn(reason, row.reason)
                if status == 0:
                    self.assertEqual(result.first_bad, self.commits[bisect_repo.FIRST_SLOW - 1])
                    continue
                # Never a plain answer: the commit git named is doubtful, beside its parent's runs.
                self.assertEqual((result.first_bad, result.candidates), (None, [row.commit]))
                self.assertIn("doubtful: git names %s commit 11" % row.commit[:12], result.message)
                self.assertFalse(result.confirmation.confirmed)
                text = bisect_table.render(result, "text", self.dir)
                self.assertIn("\nnot confirmed: %s beside its parent %s" % (row.commit[:12], self.commits[9][:12]),
                              text)
                self.assertEqual(json.loads(bisect_table.render(result, "json", self.dir))["result"], "doubtful")

    def test_exact_steps_take_one_or_two_boots(self):
        cases = [
            # name, {commit: (factor, its first boots)}: an odd first boot of a good commit
            ("every boot alike", {}),
            ("an odd first boot of a good step", {4: (1.03, 1)}),
        ]
        for name, spikes in cases:
            with self.subTest(name):
                shutil.rmtree(self.repo, ignore_errors=True)
                self.make_repo()
                plan = self.plan(name.replace(" ", "-"), exact=True, default_threshold_pct=0.5)
                result, boots = self.bisect(plan, FakeBoots(slowdown=EXACT_SLOWDOWN, spikes=spikes, exact=True))
                self.assertEqual((result.status, result.first_bad), (0, self.commits[bisect_repo.FIRST_SLOW - 1]),
                                 result.message)
                good_log = result.tested[0].log
                check_runs = len(saved_baseline.records(good_log))
                self.assertEqual(check_runs, bisect.EXACT_BASE_RUNS)
                steps = {self.number(t.commit): t for t in result.tested if t.role == "step" and t.runs}
                for number, row in steps.items():
                    # Judged against the check's runs of the good commit, which no step boots again.
                    self.assertEqual((row.good_log, row.good_runs), (good_log, check_runs), number)
                    self.assertEqual(row.verdict, bisect.BAD if number >= bisect_repo.FIRST_SLOW else bisect.GOOD)
                    # A good step decides from one boot, a slower one from two; an odd first boot is
                    # not trusted: more boots follow it.
                    if number in spikes:
                        self.assertGreaterEqual(row.runs, 2, number)
                    else:
                        self.assertEqual(row.runs, 2 if row.verdict == bisect.BAD else 1, number)
                self.assertEqual(len(saved_baseline.records(good_log)), check_runs, "a step booted the good commit")
                for number in spikes:
                    self.assertIn(number, steps, "the commit with the odd boot was not a step")
                    self.assertEqual(steps[number].verdict, bisect.GOOD, steps[number].reason)
                self.assertTrue(result.confirmation.confirmed, result.confirmation.reason)
                # The check (3 good, 2 bad), the steps' own boots, the kernel that is none (one boot
                # here) and the confirmation (3 of the parent, 2 of the first bad).
                measured = sum(t.runs for t in steps.values())
                self.assertEqual(result.boots, 5 + measured + 1 + 5, [(n, t.runs) for n, t in steps.items()])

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


def figure(slowdown, low, high):
    return sequential.Figure("disk write", "slower" if slowdown > 1.5 else "~", slowdown > 1.5, slowdown, (low, high))


def found():
    """A bisection that found its commit: both ends, a bad step, a skipped one without a subject, a good one."""
    good, bad, first, unbuilt, parent = (str(n) * 10 + "abcd" for n in range(1, 6))
    return bisect.Result(0, "the first bad commit is %s throttle the disk" % first[:12], [
        bisect.Tested(good, "commit 1", "good", bisect.GOOD, "booted beside every step", runs=3),
        bisect.Tested(bad, "commit 9", "bad", bisect.BAD, "slower: disk write", runs=3, good_runs=3,
                      figures=[figure(8.1, 7.2, 9.0)]),
        bisect.Tested(first, "throttle the disk", "step", bisect.BAD, "slower by 790 %", runs=3, good_runs=3,
                      figures=[figure(7.9, 7.1, 8.8)]),
        bisect.Tested(unbuilt, "", "step", bisect.SKIP, "the build failed (status 1)"),
        bisect.Tested(parent, "commit 2", "step", bisect.GOOD, "no slowdown of 183.0 % or more", runs=4, good_runs=4,
                      figures=[figure(1.01, 0.95, 1.07)]),
    ], first_bad=first, figures=["disk write"], threshold_pct=183.0, boots=26,
        confirmation=bisect.Confirmation(first, parent, True, "slower by 800 %", runs=3, parent_runs=3,
                                         figures=[figure(8.0, 7.0, 9.0)]))


def not_slower():
    """The bad end measured as good: nothing judged, nothing to bisect."""
    return bisect.Result(1, "the bad commit is not slower than the good one: nothing to bisect", [
        bisect.Tested("1" * 10 + "abcd", "commit 1", "good", bisect.GOOD, "booted beside every step", runs=5),
        bisect.Tested("2" * 10 + "abcd", "commit 9", "bad", bisect.GOOD, "not slower than the good commit", runs=5,
                      good_runs=5, figures=[figure(1.002, 0.98, 1.03)])], boots=10)


class Tables(unittest.TestCase):
    """The table of a bisection as text and markdown, byte for byte: header, aligned columns, no empty cells."""

    def test_rendered(self):
        cases = [
            ("found", found, "text", (
                'the first bad commit is 3333333333ab throttle the disk\n'
                'judged: disk write; a commit is bad at 183.0 % slower than the good one\n'
                '\n'
                'commit        subject            runs  good runs  change   interval            verdict\n'
                '1111111111ab  commit 1           3     -          -        -                   good end (given): booted beside every step\n'
                '2222222222ab  commit 9           3     3          +710.0%  [+620.0%, +800.0%]  bad end (given): slower: disk write\n'
                '3333333333ab  throttle the disk  3     3          +690.0%  [+610.0%, +780.0%]  bad: slower by 790 %\n'
                '4444444444ab  -                  0     -          -        -                   skip: the build failed (status 1)\n'
                '5555555555ab  commit 2           4     4          +1.0%    [-5.0%, +7.0%]      good: no slowdown of 183.0 % or more\n'
                '\n'
                'first bad commit: 3333333333ab throttle the disk\n'
                'confirmed: 3333333333ab beside its parent 5555555555ab, +700.0% [+600.0%, +800.0%] (3 runs and 3 of the parent): slower by 800 %\n'
                'boots: 26\n'
                '\n'
                'captures, build outputs and the git bisect log: /out\n')),
            ("found", found, "markdown", (
                '**the first bad commit is 3333333333ab throttle the disk**\n'
                '\n'
                'judged: disk write; a commit is bad at 183.0 % slower than the good one  \n'
                '\n'
                '| commit | subject | runs | good runs | change | interval | verdict |\n'
                '|---|---|---|---|---|---|---|\n'
                '| `1111111111ab` | commit 1 | 3 | - | - | - | good end (given): booted beside every step |\n'
                '| `2222222222ab` | commit 9 | 3 | 3 | +710.0% | \\[+620.0%, +800.0%] | bad end (given): slower: disk write |\n'
                '| `3333333333ab` | throttle the disk | 3 | 3 | +690.0% | \\[+610.0%, +780.0%] | bad: slower by 790 % |\n'
                '| `4444444444ab` | - | 0 | - | - | - | skip: the build failed (status 1) |\n'
                '| `5555555555ab` | commit 2 | 4 | 4 | +1.0% | \\[-5.0%, +7.0%] | good: no slowdown of 183.0 % or more |\n'
                '\n'
                'first bad commit: 3333333333ab throttle the disk  \n'
                'confirmed: 3333333333ab beside its parent 5555555555ab, +700.0% \\[+600.0%, +800.0%] (3 runs and 3 of the parent): slower by 800 %  \n'
                'boots: 26  \n')),
            ("not slower", not_slower, "text", (
                'the bad commit is not slower than the good one: nothing to bisect\n'
                '\n'
                'commit        subject   runs  good runs  change  interval        verdict\n'
                '1111111111ab  commit 1  5     -          -       -               good end (given): booted beside every step\n'
                '2222222222ab  commit 9  5     5          +0.2%   [-2.0%, +3.0%]  bad end (given), measured good: not slower than the good commit\n'
                '\n'
                'boots: 10\n'
                '\n'
                'captures, build outputs and the git bisect log: /out\n')),
            ("not slower", not_slower, "markdown", (
                '**the bad commit is not slower than the good one: nothing to bisect**\n'
                '\n'
                '| commit | subject | runs | good runs | change | interval | verdict |\n'
                '|---|---|---|---|---|---|---|\n'
                '| `1111111111ab` | commit 1 | 5 | - | - | - | good end (given): booted beside every step |\n'
                '| `2222222222ab` | commit 9 | 5 | 5 | +0.2% | \\[-2.0%, +3.0%] | bad end (given), measured good: not slower than the good commit |\n'
                '\n'
                'boots: 10  \n')),
        ]
        for name, result, fmt, expected in cases:
            with self.subTest(name, fmt=fmt):
                self.assertEqual(bisect_table.render(result(), fmt, "/out"), expected)


class OneStep(RepoCase):
    """bisect-step: one commit beside the good one, as git bisect run calls it."""

    def test_verdicts(self):
        self.make_repo()
        baseline = os.path.join(self.dir, "good.log")
        boots = FakeBoots()
        for _ in range(5):
            boots.boot(bisect.Tree(self.repo, self.kernel_source, [], None), baseline)
        goods = [
            # name, the good side, the boots (every boot after the baseline 3 times slower beside a good kernel)
            ("a saved baseline", lambda plan: bisect.Good(log=baseline), {}),
            ("the good kernel's image", lambda plan: bisect.Good(tree=bisect.Tree(self.dir, self.kernel_source, [],
                                                                                   None)), dict(drift=(0, 3.0))),
            ("the good commit", lambda plan: bisect.Good(tree=bisect.good_kernel(plan, self.commits[0])),
             dict(drift=(0, 3.0))),
        ]
        for name, good, boots in goods:
            for number, verdict in ((10, bisect.GOOD), (12, bisect.BAD), (bisect_repo.BUILD_FAILS, bisect.SKIP),
                                    (bisect_repo.CORRUPT_KERNEL, bisect.SKIP)):
                with self.subTest(name=name, commit=number):
                    plan = self.plan("steps-" + name.replace(" ", "-"), threshold_pct=100)
                    row = bisect.step(plan, FakeBoots(**boots), self.commits[number - 1], good(plan))
                    self.assertEqual(row.verdict, verdict, row.reason)
                    if verdict != bisect.SKIP and not name.startswith("a saved"):
                        self.assertEqual(len(saved_baseline.records(row.good_log)), row.good_runs)
                        self.assertEqual(row.good_runs, row.runs)
                    self.assertEqual(bisect_repo.state(self.repo), self.before)
                    self.assertEqual(os.listdir(self.tmp), [])
        # The good commit was built once, into --out, for all four steps.
        kept = os.path.join(self.dir, "steps-the-good-commit")
        builds = [n for n in os.listdir(kept) if n.startswith("good-") and n.endswith(".build.log")]
        self.assertEqual(builds, ["good-%s.build.log" % self.commits[0][:12]])
        self.assertEqual(os.listdir(os.path.join(kept, "good-" + self.commits[0][:12])), ["kernel"])

    def test_exact_steps_boot_the_good_kernel_once(self):
        self.make_repo()
        plan = self.plan("exact-steps", exact=True, default_threshold_pct=0.5)
        boots = FakeBoots(slowdown=EXACT_SLOWDOWN, exact=True)
        good = bisect.Good(tree=bisect.good_kernel(plan, self.commits[0]))
        cases = [
            # commit, verdict, boots of the good kernel, boots of the commit
            (10, bisect.GOOD, bisect.EXACT_BASE_RUNS, 1),
            (12, bisect.BAD, 0, 2),
            (4, bisect.GOOD, 0, 1),
        ]
        kept = None
        for number, verdict, good_boots, own_boots in cases:
            with self.subTest(commit=number):
                before = len(boots.booted)
                row = bisect.step(plan, boots, self.commits[number - 1], bisect.Good(tree=good.tree))
                self.assertEqual((row.verdict, row.runs), (verdict, own_boots), row.reason)
                self.assertEqual(len(boots.booted) - before, good_boots + own_boots)
                kept = kept or row.good_log
                self.assertEqual((row.good_log, row.good_runs), (kept, bisect.EXACT_BASE_RUNS))
        self.assertEqual(len(saved_baseline.records(kept)), bisect.EXACT_BASE_RUNS)
        # Another good kernel is booted anew, not judged by the runs of the first.
        other = os.path.join(self.dir, "other-vmlinuz")
        with open(other, "w") as f:
            f.write("another kernel\n")
        row = bisect.step(plan, boots, self.commits[9], bisect.Good(tree=bisect.Tree(self.dir, other, [], None)))
        self.assertNotEqual(row.good_log, kept)
        self.assertEqual((row.verdict, row.good_runs), (bisect.GOOD, bisect.EXACT_BASE_RUNS), row.reason)

    def test_the_good_commit_built_once(self):
        self.make_repo()
        plan = self.plan("once")
        first = bisect.good_kernel(plan, self.commits[0])
        made = os.stat(first.kernel).st_mtime_ns
        os.unlink(os.path.join(plan.out, "good-%s.build.log" % self.commits[0][:12]))
        again = bisect.good_kernel(plan, self.commits[0])
        self.assertEqual((again.kernel, os.stat(again.kernel).st_mtime_ns), (first.kernel, made))
        self.assertFalse(os.path.exists(os.path.join(plan.out, "good-%s.build.log" % self.commits[0][:12])))
        # A slow good commit keeps its tree's options beside its kernel.
        slow = bisect.good_kernel(plan, self.commits[-1])
        self.assertEqual(slow.options, [("--disk-opt", THROTTLE)])
        with self.assertRaisesRegex(bisect.HostProblem, "the good commit %s could not be built: the build failed"
                                    % self.commits[bisect_repo.BUILD_FAILS - 1][:12]):
            bisect.good_kernel(plan, self.commits[bisect_repo.BUILD_FAILS - 1])
        self.assertEqual(os.listdir(self.tmp), [])


FAKE_RUN = """#!/usr/bin/env python3
# bench-vm run's place: each call takes the next status of STATUSES; a
# failure says so and leaves LOG.failed, a success appends a run to LOG.
import os, sys
out = sys.argv[sys.argv.index("--out") + 1]
calls = os.path.join(os.path.dirname(sys.argv[0]), "calls")
with open(calls, "a") as f:
    f.write(" ".join(sys.argv[1:]) + "\\n")
with open(calls) as f:
    n = len(f.readlines())
status = int(os.environ["STATUSES"].split()[n - 1])
if status:
    with open(out + ".failed", "w") as f:
        f.write("console of call %d\\n" % n)
    sys.stderr.write("bench-vm: boot 1/1 failed: the guest printed nothing in 60 s\\n--- the console ---\\nx\\n")
    sys.exit(status)
with open(out, "a") as f:
    f.write("[bench][ram-delta] before=1 kB after=1 kB delta=0 kB\\n")
"""


class Boots(unittest.TestCase):
    """One boot through bench-vm run: what is retried, what skips the commit, what stops the bisection."""

    def test_statuses(self):
        cases = [
            ("a boot that works", "0", None, 1),
            ("a failed guest booted once more", "4 0", None, 2),
            ("a guest that fails twice", "4 4", bisect.GuestFailed, 2),
            ("bench.elf failing is not retried", "3", bisect.GuestFailed, 1),
            ("the host failing is not retried", "5", bisect.HostProblem, 1),
            ("bad usage is the host's", "2", bisect.HostProblem, 1),
        ]
        for name, statuses, raised, calls in cases:
            with self.subTest(name):
                d = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, d)
                fake = os.path.join(d, "bench-vm")
                with open(fake, "w") as f:
                    f.write(FAKE_RUN)
                os.chmod(fake, 0o755)
                os.environ["STATUSES"] = statuses
                self.addCleanup(os.environ.pop, "STATUSES", None)
                log = os.path.join(d, "commit.log")
                tree = bisect.Tree(d, os.path.join(d, "kernel"), [], None)
                with bisect.Booter(fake, ["--cpus", "2"], "tcg", ["disk"]) as booter:
                    if raised:
                        with self.assertRaises(raised) as caught:
                            booter.boot(tree, log)
                        if raised is bisect.GuestFailed:
                            self.assertEqual(str(caught.exception), "the guest printed nothing in 60 s")
                    else:
                        booter.boot(tree, log)
                    work = booter.work
                self.assertFalse(os.path.exists(work))
                self.assertEqual(booter.count, calls)
                with open(os.path.join(d, "calls")) as f:
                    self.assertEqual(len(f.readlines()), calls)
                failures = sorted(n for n in os.listdir(d) if n.endswith(".failed"))
                self.assertEqual(failures, ["commit.log.%d.failed" % i for i in range(1, calls + 1)
                                            if statuses.split()[i - 1] != "0"])
                self.assertEqual(os.path.exists(log), raised is None)


class ProgressLines(unittest.TestCase):
    """bench-vm run's own "boot 1/1" in its progress lines becomes the bisection's name for the boot."""

    def test_called(self):
        child = ("import sys; sys.stderr.write('bench-vm: boot 1/1\\nbench-vm: boot 1/1: 9.5 s under TCG\\n"
                 "bench-vm: boot 1/1 failed: /scratch/boot.log.failed\\nbench-vm: boot 1/10\\nboot 1/1\\n')")
        cases = [
            ("named", "step 3 (4f2a9c1e0b7d): boot 2, good",
             "bench-vm: step 3 (4f2a9c1e0b7d): boot 2, good\n"
             "bench-vm: step 3 (4f2a9c1e0b7d): boot 2, good: 9.5 s under TCG\n"
             "bench-vm: step 3 (4f2a9c1e0b7d): boot 2, good failed: /kept/commit.log.1.failed\n"
             "bench-vm: boot 1/10\nboot 1/1\n"),
            ("not named", None,
             "bench-vm: boot 1/1\nbench-vm: boot 1/1: 9.5 s under TCG\n"
             "bench-vm: boot 1/1 failed: /kept/commit.log.1.failed\nbench-vm: boot 1/10\nboot 1/1\n"),
        ]
        for name, called, expected in cases:
            with self.subTest(name):
                err = io.TextIOWrapper(io.BytesIO())
                old, sys.stderr = sys.stderr, err
                try:
                    status, last = bisect.run_passing_stderr(
                        [sys.executable, "-c", child], {"/scratch/boot.log": "/kept/commit.log.1"}, called)
                finally:
                    sys.stderr = old
                self.assertEqual(err.buffer.getvalue().decode(), expected)
                # The last message is bench-vm run's own, for the reason of a failure.
                self.assertEqual((status, last), (0, "boot 1/10"))


class Stopped(RepoCase):
    """SIGTERM in the middle of a build: the build's processes, the worktrees and the work files all go."""

    def test_sigterm_during_a_build(self):
        if not shutil.which("qemu-system-x86_64"):
            self.skipTest("no QEMU: bisect refuses to start without it")
        self.make_repo()
        build = os.path.dirname(os.path.dirname(os.path.dirname(REPORT)))
        proc = subprocess.Popen([BENCH_VM, "bisect", "--repo", self.repo, "--good", self.commits[0],
                                 "--bad", self.commits[-1], "--build-command", "sleep 613",
                                 "--kernel-file", bisect_repo.KERNEL_FILE, "--out", os.path.join(self.dir, "out"),
                                 "--build", build, "--", "disk"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=dict(os.environ, TMPDIR=self.tmp))
        try:
            deadline = time.monotonic() + 30
            while not sleeping() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(sleeping(), "the build never started")
            proc.send_signal(signal.SIGTERM)
            proc.wait(30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM)
        self.assertEqual(sleeping(), [])
        self.assertEqual(bisect_repo.state(self.repo), self.before)
        self.assertEqual(os.listdir(self.tmp), [])


class BuildProcesses(unittest.TestCase):
    """What a build leaves running in the background ends with it, in whichever group its shell put it."""

    def test_background_processes_end_with_the_build(self):
        cases = [
            ("background job, shell exits 0", "sleep 301 & echo built", 0),
            ("background job, shell fails", "sleep 302 & exit 3", 3),
            ("job control: a group of its own", "set -m; sleep 303 & echo built", 0),
            ("a subshell's child, stdout closed", "( sleep 304 >/dev/null 2>&1 & ) ; echo built", 0),
            ("a session of its own", "setsid sleep 305 >/dev/null 2>&1 < /dev/null & echo built", 0),
            ("a daemon's child in a session of its own", "setsid sh -c 'sleep 306 & wait' >/dev/null 2>&1 &", 0),
        ]
        with tempfile.TemporaryDirectory() as work:
            for name, command, status in cases:
                with self.subTest(name):
                    word = re.search(r"sleep (\d+)", command).group(1).encode()
                    log = os.path.join(work, "build.log")
                    self.assertEqual(bisect.run_build(command, work, log), status)
                    self.assertEqual(sleeping(b"sleep\x00" + word + b"\x00"), [])


def sleeping(cmdline=b"sleep\x00613\x00"):
    """The processes of the build above."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == cmdline:
                    found.append(pid)
        except OSError:
            pass
    return found


class OptionsFiles(unittest.TestCase):
    def test_parse(self):
        cases = [
            ("words and comments", "# throttled\n--disk-opt throttling.bps-total=1048576\n--cpus=4  # more\n",
             [("--disk-opt", "throttling.bps-total=1048576"), ("--cpus", "4")]),
            ("quoted append", "--append 'a=1 b=\"two words\"'", [("--append", 'a=1 b="two words"')]),
            ("nothing", "\n# only a comment\n", []),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(options_file.parse(text), want)

    def test_refused(self):
        cases = [
            ("an option no tree may set", "--qemu-arg=-snapshot", "not an option a tree may set"),
            ("a word that is no option", "throttling.bps-total=1", "not an option a tree may set"),
            ("a value missing", "--disk-opt", "needs a value"),
            ("an open quote", "--append 'a", "No closing quotation"),
            ("a control character", "--append 'a\x1bb'", "control character"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(options_file.OptionsFileError, message):
                    options_file.parse(text)


def record(**kw):
    base = {"format": 1, "tool": "bench-vm", "side": "A", "run": 1, "kernel": {"path": "/k", "sha256": "1"},
            "cmdline": "console=ttyS0 quiet", "accel": "tcg", "cpus": 2,
            "disk": {"device": "virtio-blk-pci", "options": [], "size": 16 << 20},
            "bench_elf": {"path": "/a/bench.elf", "sha256": "ab"}, "bench_args": ["disk"], "time": "t", "token": "x"}
    for key, value in kw.items():
        if isinstance(value, dict) and isinstance(base.get(key), dict):
            base[key] = dict(base[key], **value)
        else:
            base[key] = value
    return base


def tree(*words):
    return {"path": "bench-vm.options", "options": list(words)}


class Setups(unittest.TestCase):
    """What a saved baseline must share with the boots it stands against."""

    def test_differences(self):
        throttle = "throttling.bps-total=1"
        cases = [
            ("another run of another kernel", record(), record(side="B", run=7, kernel={"sha256": "2"}, time="u"), []),
            ("bench.elf built elsewhere", record(), record(bench_elf={"path": "/b/bench.elf"}), []),
            ("another bench.elf", record(), record(bench_elf={"sha256": "cd"}), ["bench_elf.sha256"]),
            ("processors", record(), record(cpus=4), ["cpus"]),
            ("accelerator", record(), record(accel="kvm"), ["accel"]),
            ("bench arguments", record(), record(bench_args=["disk", "--size", "2M"]), ["bench_args"]),
            ("a disk option on the command line", record(), record(disk={"options": [throttle]}), ["disk.options"]),
            ("a disk option of the new tree", record(),
             record(disk={"options": [throttle]}, options_file=tree("--disk-opt", throttle)), []),
            ("a disk option of the baseline's tree", record(disk={"options": [throttle]},
                                                            options_file=tree("--disk-opt", throttle)), record(), []),
            ("the tree's option besides the user's", record(disk={"options": ["cache=none"]}),
             record(disk={"options": ["cache=none", throttle]}, options_file=tree("--disk-opt", throttle)), []),
            ("the user's option missing beside the tree's", record(disk={"options": ["cache=none"]}),
             record(disk={"options": [throttle]}, options_file=tree("--disk-opt", throttle)), ["disk.options"]),
            ("command-line words of the tree", record(),
             record(cmdline="console=ttyS0 quiet mitigations=off", options_file=tree("--append", "mitigations=off")),
             []),
            ("processors set by the tree", record(), record(cpus=4, options_file=tree("--cpus", "4")), []),
            # Records a reader of any log may meet: compared as they are, never a traceback.
            ("an --append with an open quote", record(),
             record(cmdline="console=ttyS0 quiet a='b", options_file=tree("--append", "a='b")), []),
            ("options_file that is a list", record(), record(options_file=["--cpus", "4"]), []),
            ("tree options that are not texts", record(), record(options_file={"options": ["--cpus", 4]}),
             []),
            ("a disk that is a list", record(), record(disk=["cache=none"], options_file=tree("--disk-opt", "x")),
             ["disk"]),
        ]
        for name, base, new, keys in cases:
            with self.subTest(name):
                found = saved_baseline.differences(base, new)
                self.assertEqual([line.split(":")[0] for line in found], keys, found)

    def test_known_keys_alone_before_the_boots(self):
        known = {"cpus": 2, "bench_args": ["disk"]}
        self.assertEqual(saved_baseline.differences(record(), known, keys=set(known)), [])
        self.assertEqual(len(saved_baseline.differences(record(cpus=1), known, keys=set(known))), 1)


class CommandLines(unittest.TestCase):
    """Refusals before anything is built; bisect-step's are 255, which stops git bisect run."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def run_vm(self, *args):
        done = subprocess.run([BENCH_VM] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, TMPDIR=self.dir), cwd=self.dir)
        return done.returncode, done.stderr

    def test_refusals(self):
        full = os.path.join(self.dir, "full")
        os.mkdir(full)
        open(os.path.join(full, "x"), "w").close()
        common = ["--build-command", "true", "--kernel-file", "k"]
        cases = [
            ("bisect without --good", ["bisect", "--repo", ".", "--bad", "B", *common, "--out", "o"], 2,
             "--good"),
            ("a kernel file outside the tree", ["bisect", "--repo", ".", "--good", "A", "--bad", "B",
                                                "--build-command", "true", "--kernel-file", "/boot/vmlinuz",
                                                "--out", "o"], 2, "a path inside the tree"),
            ("an out directory in use", ["bisect", "--repo", ".", "--good", "A", "--bad", "B", *common, "--out", full,
                                         "--build", os.path.dirname(os.path.dirname(os.path.dirname(REPORT)))], 2,
             "must be a new or empty directory"),
            ("bisect sets --runs itself", ["bisect", "--repo", ".", "--good", "A", "--bad", "B", *common,
                                           "--out", "o", "--runs", "3"], 2, "--runs is bisect's to set"),
            ("a bad run option", ["bisect", "--repo", ".", "--good", "A", "--bad", "B", *common, "--out", "o",
                                  "--cpus", "none"], 2, "--cpus"),
            ("bisect-step without a good commit", ["bisect-step", *common, "--out", "o"], 255,
             "one of the arguments --good --good-kernel --baseline is required"),
            ("bisect-step with two good commits", ["bisect-step", "--good", "A", "--baseline", "b", *common,
                                                   "--out", "o"], 255, "not allowed with argument"),
            ("bisect-step with a good kernel that is not there",
             ["bisect-step", "--good-kernel", "none", *common, "--out", "o", "--repo", os.path.dirname(TOOL_DIR),
              "--build", os.path.dirname(os.path.dirname(os.path.dirname(REPORT)))], 255,
             "--good-kernel none: no such"),
            ("bisect-step with a bad run option", ["bisect-step", "--baseline", "b", *common, "--out", "o",
                                                   "--mem", "-1"], 255, "--mem"),
            ("bisect-step on no repository", ["bisect-step", "--baseline", "b", *common, "--out", "o",
                                              "--build", os.path.dirname(os.path.dirname(os.path.dirname(REPORT)))],
             255, "not a git repository"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                got, err = self.run_vm(*args)
                self.assertEqual(got, status, err)
                self.assertIn(message, err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["full"])

    def test_unreadable_baselines(self):
        """A baseline no reader could take is refused by its line, with the command's usage status."""
        repo = os.path.join(self.dir, "repo")
        os.mkdir(repo)
        subprocess.run(["git", "init", "-q", repo], check=True)
        subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q",
                        "--allow-empty", "-m", "x"], check=True)
        subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q",
                        "--allow-empty", "-m", "y"], check=True)
        build = os.path.dirname(os.path.dirname(os.path.dirname(REPORT)))
        run = "\n[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n"
        limit = saved_baseline.DEEPEST
        cases = [
            ("an array 50,000 deep", '{"tool": %s%s}' % ("[" * 50000, "]" * 50000),
             ":2: a provenance line nested deeper than %d levels" % limit),
            ("objects under a key no reader knows", '{"x": %s%s}' % ('{"a":' * 300, "1" + "}" * 300),
             ":2: a provenance line nested deeper than %d levels" % limit),
            ("one level too deep", '{"tool": %s1%s}' % ("[" * limit, "]" * limit),
             ":2: a provenance line nested deeper than %d levels" % limit),
            ("not JSON", '{"tool": [', ":2: a provenance line that is not JSON"),
        ]
        for name, line, message in cases:
            for command, status in (("bisect-step", 255), ("bisect", 2)):
                with self.subTest(name, command=command):
                    baseline = os.path.join(self.dir, "baseline.log")
                    with open(baseline, "w") as f:
                        f.write("noise\n[bench-meta] provenance " + line + run)
                    args = [command, "--baseline", baseline, "--build-command", "true", "--kernel-file", "k",
                            "--out", os.path.join(self.dir, "out"), "--build", build]
                    if command == "bisect":
                        args += ["--repo", repo, "--good", "HEAD~1", "--bad", "HEAD"]
                    done = subprocess.run([BENCH_VM] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True, env=dict(os.environ, TMPDIR=self.dir), cwd=repo)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(baseline + message, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        # The deepest a line may be is still read.
        ok = os.path.join(self.dir, "ok.log")
        with open(ok, "w") as f:
            f.write('[bench-meta] provenance {"tool": %s1%s}%s' % ("[" * (limit - 1), "]" * (limit - 1), run))
        self.assertEqual(len(saved_baseline.records(ok)), 1)


if __name__ == "__main__":
    unittest.main()
