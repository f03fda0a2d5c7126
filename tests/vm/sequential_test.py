#!/usr/bin/env python3
"""The sequential design of bench-vm compare --runs auto: boundaries, looks, the loop of boots.

  sequential_test.py BENCH_REPORT

No guest boots: the boundaries are checked against published tables and a
simulation, the loop against made-up runs judged by the real bench-report.
"""

import math
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
REPORT = os.path.abspath(sys.argv.pop(1))

import fake_runs  # noqa: E402
from bench_vm import sequential  # noqa: E402


class PublishedBoundaries(unittest.TestCase):
    """The numerical integration against the classic tables (Jennison and Turnbull, ch. 2 and 7)."""

    def crossing(self, bounds):
        b = sequential.Boundaries()
        for k, c in enumerate(bounds, 1):
            b.record(k / len(bounds), c)
        return sum(b.crossing)

    def test_constant_boundaries_of_pocock_and_obrien_fleming_spend_the_level(self):
        # One-sided, level 0.025 (the tables' two-sided 0.05), equally spaced looks; 3 decimals.
        cases = [
            ("Pocock, 2 looks", [2.178] * 2),
            ("Pocock, 5 looks", [2.413] * 5),
            ("Pocock, 10 looks", [2.555] * 10),
            ("O'Brien-Fleming, 3 looks", [2.004 * math.sqrt(3 / k) for k in (1, 2, 3)]),
            ("O'Brien-Fleming, 5 looks", [2.040 * math.sqrt(5 / k) for k in range(1, 6)]),
        ]
        for name, bounds in cases:
            with self.subTest(name):
                self.assertAlmostEqual(self.crossing(bounds), 0.025, delta=0.0001)

    def test_spending_functions_give_the_published_boundaries(self):
        # Lan and DeMets' spending, 5 equally spaced looks, one-sided 0.025.
        cases = [
            ("pocock", [2.4380, 2.4268, 2.4101, 2.3966, 2.3859]),
            ("obrien-fleming", [4.8769, 3.3569, 2.6803, 2.2898, 2.0310]),
        ]
        for spending, published in cases:
            with self.subTest(spending):
                design = sequential.Design(0.025, 10, 10, spending)
                for n in (2, 4, 6, 8, 10):
                    design.nominal_level(n, n)
                    design.record(n, n)
                for got, want in zip(design.boundaries.bounds, published):
                    self.assertAlmostEqual(got, want, delta=0.0002)
                self.assertAlmostEqual(design.spent(), 0.025, delta=1e-6)


class SpentAsDesigned(unittest.TestCase):
    """The level spent look by look, by a simulation of the statistic the design assumes."""

    PATHS = 40000

    def simulate(self, design, runs):
        """Cumulative share of paths stopped by each look, under no change."""
        rng = random.Random(7)
        fractions = design.boundaries.fractions
        stopped = [0] * len(fractions)
        for _ in range(self.PATHS):
            s, t = 0.0, 0.0
            for k, (u, c) in enumerate(zip(fractions, design.boundaries.bounds)):
                s += rng.gauss(0.0, math.sqrt(u - t))
                t = u
                if s >= c * math.sqrt(u):
                    stopped[k] += 1
                    break
        total, out = 0, []
        for n in stopped:
            total += n
            out.append(total / self.PATHS)
        return out

    def test_each_look_spends_what_the_spending_function_allows(self):
        alpha = 0.05
        schedules = [
            # compare --runs auto: a look after each pair from 3 a side to 20.
            ("pairs", lambda n: (n, n), 20, 20, range(3, 21)),
            # a bisection step: 4 saved base runs, a look after each new run.
            ("fixed base", lambda n: (4, n), 4, 20, range(3, 21)),
        ]
        for name, runs, max_base, max_new, looks in schedules:
            for spending in ("pocock", "obrien-fleming"):
                with self.subTest(name + ", " + spending):
                    design = sequential.Design(alpha, max_base, max_new, spending)
                    for n in looks:
                        self.assertGreater(design.nominal_level(*runs(n)), 0)
                        design.record(*runs(n))
                    spend = sequential.SPENDING[spending](alpha)
                    planned = [spend(t) for t in design.boundaries.fractions]
                    computed = [sum(design.boundaries.crossing[:k + 1]) for k in range(len(planned))]
                    for got, want in zip(computed, planned):
                        self.assertAlmostEqual(got, want, delta=2e-5)
                    error = math.sqrt(alpha * (1 - alpha) / self.PATHS)
                    for k, (got, want) in enumerate(zip(self.simulate(design, runs), planned)):
                        self.assertAlmostEqual(got, want, delta=4 * error + 1e-4, msg="look %d" % (k + 1))
                    self.assertAlmostEqual(planned[-1], alpha, delta=1e-12)

    def test_a_look_without_new_information_spends_nothing(self):
        design = sequential.Design(0.05, 5, 20)
        design.record(5, 10)
        self.assertEqual(design.nominal_level(5, 10), 0.0)


def report(*figures):
    """A compare report of span rows (figure, ratio, interval, status, regression[, base median ms]).

    The verdict is worded apart from the status word, as a later bench-report
    may word it: the judgement must read the word.
    """
    rows = []
    for name, ratio, interval, status, regression, *span in figures:
        rows.append({"figure": name, "span": name + " elapsed", "unit": "ms", "ratio": ratio, "interval": interval,
                     "status": status, "verdict": "(%s, worded for people)" % status, "regression": regression,
                     "base": {"runs": 5, "median_ms": span[0] if span else 1000.0}})
    return {"schema_version": 2, "threshold_pct": 5.0,
            "modes": [{"mode": "disk", "unfinished": {"status": "judged", "verdict": "all finished"},
                       "figures": rows}]}


class Judging(unittest.TestCase):
    """One look of bench-report's output, read as the design needs it."""

    def test_cases(self):
        w, r = "disk write", "disk read"
        mixed = [(w, 1.0, [0.97, 1.04], "judged", False)]
        cases = [
            ("slower stops", 1, report((w, 2.0, [1.5, 2.6], "judged", True)), None, True, sequential.REGRESSION),
            ("every interval below the threshold stops", 0,
             report(*mixed, (r, 1.0, [0.97, 1.03], "judged", False)), None, True, sequential.NO_REGRESSION),
            ("an interval reaching the threshold goes on", 0,
             report(*mixed, (r, 1.0, [0.8, 1.05], "judged", False)), None, True, sequential.GO_ON),
            ("an open interval goes on", 0, report((w, 1.0, [0.5, None], "judged", False)), None, True,
             sequential.GO_ON),
            ("too few runs is no look", 2, report((w, None, None, "too_few_runs", False)), None, True,
             sequential.NOT_YET),
            ("a memory row of too few runs is no look", 2,
             dict(report(*mixed), memory=[{"status": "too_few_runs", "verdict": "not enough runs"}]), None, True,
             sequential.NOT_YET),
            ("a memory verdict worded as too few runs is not read", 0,
             dict(report(*mixed, (r, 1.0, [0.97, 1.03], "judged", False)),
                  memory=[{"status": "judged", "verdict": "too few runs, said a person"}]), None, True,
             sequential.NO_REGRESSION),
            ("no base run finished cannot be decided", 2,
             dict(report(*mixed), modes=[{"mode": "disk", "figures": [],
                                          "unfinished": {"status": "not_finished", "verdict": "no base run"}}]),
             None, True, sequential.UNDECIDABLE),
            ("the report's regression counts for the whole", 1, report(*mixed), None, True, sequential.REGRESSION),
            ("the report's undecided goes on", 2, report(*mixed), None, True, sequential.GO_ON),
            ("figures alone: the report's regression elsewhere does not count", 1, report(*mixed), [w], False,
             sequential.NO_REGRESSION),
            ("figures alone: another figure's slowdown does not count", 1,
             report(*mixed, (r, 3.0, [2, 4], "judged", True)), [w], False, sequential.NO_REGRESSION),
            ("a figure named by its span", 1, report((w, 2.0, [1.5, 2.6], "judged", True)), [w + " elapsed"], False,
             sequential.REGRESSION),
            ("a span too short to show the threshold is not waited for", 0,
             report(*mixed, (r, 1.0, [0.7, 1.4], "judged", False, 40)), None, True,
             sequential.NO_REGRESSION),
            ("a span just long enough is", 0, report(*mixed, (r, 1.0, [0.7, 1.4], "judged", False, 42)), None,
             True, sequential.GO_ON),
            ("no span long enough cannot be decided", 0,
             report((r, 1.0, [0.7, 1.4], "judged", False, 4)), None, True, sequential.UNDECIDABLE),
            ("a figure missing cannot be decided", 0, report((r, 1.0, [0.97, 1.01], "judged", False)), [w],
             False, sequential.UNDECIDABLE),
            ("different work cannot be decided", 2, report((w, None, None, "different_work", False)), None, True,
             sequential.UNDECIDABLE),
            ("unknown work waits as the report's undecided", 2, report((w, None, None, "work_unknown", False)),
             None, True, sequential.GO_ON),
        ]
        for name, status, doc, names, whole, kind in cases:
            with self.subTest(name):
                self.assertEqual(sequential.judge(status, doc, 5.0, names, whole).kind, kind)

    def test_the_reports_own_threshold_by_default(self):
        doc = report(("disk write", 1.0, [0.97, 1.08], "judged", False))
        self.assertEqual(sequential.judge(0, doc).kind, sequential.GO_ON)
        doc["threshold_pct"] = 10.0
        self.assertEqual(sequential.judge(0, doc).kind, sequential.NO_REGRESSION)


class Loop(unittest.TestCase):
    """The boots and looks of run(), with made-up looks."""

    def test_pairs_alternate_and_stop_at_the_first_decision(self):
        booted = []
        answers = iter([sequential.NOT_YET, sequential.GO_ON, sequential.REGRESSION])
        levels = []

        def look(n_base, n_new, level):
            levels.append(level)
            return sequential.Judgement(next(answers), "")

        outcome = sequential.run(look, lambda n: booted.append("A"), lambda n: booted.append("B"), 0.05, 20)
        self.assertEqual("".join(booted), "ABBAAB")
        self.assertEqual((outcome.decision, outcome.base_runs, outcome.new_runs, outcome.boots),
                         (sequential.REGRESSION, 3, 3, 6))
        self.assertEqual([(k.base_runs, k.new_runs) for k in outcome.looks], [(2, 2), (3, 3)])
        # The look that was too early spent nothing: the first real look gets its level anew.
        fresh = sequential.Design(0.05, 20, 20)
        self.assertAlmostEqual(levels[1], fresh.nominal_level(2, 2), places=12)

    def test_a_fixed_base_boots_the_new_side_alone_up_to_max_runs(self):
        booted = []
        outcome = sequential.run(lambda *a: sequential.Judgement(sequential.GO_ON, "open"), None,
                                 lambda n: booted.append(n), 0.05, 6, base_runs=5)
        self.assertEqual(booted, [1, 2, 3, 4, 5, 6])
        self.assertEqual((outcome.decision, len(outcome.looks)), (sequential.UNDECIDED, 6))
        self.assertIn("undecided after 6 runs", outcome.reason)


class WithBenchReport(unittest.TestCase):
    """The loop on made-up disk runs, judged by the real bench-report: its JSON read right."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def sequence(self, base_write, new_write, sd, threshold, max_runs):
        rng = random.Random(3)
        logs = {side: os.path.join(self.dir, side + ".log") for side in ("A", "B")}
        for log in logs.values():
            open(log, "w").close()

        def boot(side, write_ms):
            return lambda n: fake_runs.append(logs[side], fake_runs.disk_run(
                fake_runs.noisy(rng, write_ms, sd), fake_runs.noisy(rng, 300, sd)))

        def look(n_base, n_new, level):
            status, doc = sequential.compare_logs(REPORT, logs["A"], logs["B"], level, threshold)
            return sequential.judge(status, doc, threshold)

        return sequential.run(look, boot("A", base_write), boot("B", new_write), 0.05, max_runs)

    def test_outcomes(self):
        max_runs = 10
        cases = [
            ("4 times slower stops early", 100, 400, 0.05, 5, sequential.REGRESSION, True),
            ("no change and a wide threshold stop early", 100, 100, 0.02, 25, sequential.NO_REGRESSION, True),
            ("noise against a narrow threshold stays undecided", 100, 100, 0.3, 5, sequential.UNDECIDED, False),
        ]
        for name, base, new, sd, threshold, decision, early in cases:
            with self.subTest(name):
                outcome = self.sequence(base, new, sd, threshold, max_runs)
                self.assertEqual(outcome.decision, decision, outcome.reason)
                self.assertEqual(outcome.new_runs < max_runs, early, outcome.new_runs)
                self.assertEqual(outcome.boots, 2 * outcome.new_runs)

    def test_boots_that_never_finish_a_run_stop_with_their_reason(self):
        # A guest that never boots: each boot leaves its provenance line and nothing else.
        logs = {side: os.path.join(self.dir, side + ".log") for side in ("A", "B")}
        for log in logs.values():
            open(log, "w").close()
        cases = [
            ("neither side", ("A", "B"), "no run finished on either side: 2 runs did not finish"),
            ("only the base", ("A",), "no base run finished: 1 of 1 runs did not finish"),
        ]
        for name, silent, reason in cases:
            with self.subTest(name):
                for log in logs.values():
                    open(log, "w").close()

                def boot(side):
                    line = '[bench-meta] provenance {"format":1,"tool":"bench-vm","run":1,"bench_args":["disk"]}\n'
                    return lambda n: fake_runs.append(logs[side], line if side in silent else fake_runs.disk_run(
                        100, 30))

                def look(n_base, n_new, level):
                    return sequential.judge(*sequential.compare_logs(REPORT, logs["A"], logs["B"], level))

                outcome = sequential.run(look, boot("A"), boot("B"), 0.05, 10)
                self.assertEqual((outcome.decision, outcome.reason, outcome.boots), (sequential.UNDECIDED, reason, 2))

    def test_a_look_is_drawn_at_the_exact_level_and_threshold(self):
        # The final reports carry the exact values: a look must judge at them too.
        logs = [os.path.join(self.dir, side + ".log") for side in ("A", "B")]
        for log in logs:
            fake_runs.append(log, fake_runs.disk_run(100, 300) * 3)
        cases = [
            ("a pocock look's level", sequential.Design(0.05, 20, 20).nominal_level(3, 3), 2.718281828459045),
            ("an o'brien-fleming look's level", sequential.Design(0.05, 20, 20, "obrien-fleming").nominal_level(5, 5),
             5.000000000000001),
            ("sums that print short", 0.1 + 0.2, 0.1 + 0.7),
        ]
        for name, level, threshold in cases:
            with self.subTest(name):
                _, doc = sequential.compare_logs(REPORT, logs[0], logs[1], level, threshold)
                self.assertEqual((doc["level"], doc["threshold_pct"]), (level, threshold))


if __name__ == "__main__":
    unittest.main()
