"""Sequential comparison: boot until the evidence decides, with the false alarms of a single test.

A comparison that looks at its verdict after every pair of boots and stops
at the first "slower" would raise far more false alarms than its level:
every look is another chance for noise to pass the test.  A group-sequential
design keeps the level over all looks.  Its boundaries come from an alpha
spending function (Lan and DeMets): by information fraction t (the share of
the final precision reached so far) the looks together may spend at most
alpha(t) of the level, and each look gets the part of it that is left,
computed exactly for the looks made before it.  The default spends as
Pocock's design does, evenly over the looks, so that a large change stops
at the first look; O'Brien and Fleming's spends little early and keeps
nearly the whole level for the last look.

The design is one-sided, as bench-report's test is: it bounds the chance
of calling a span slower.  Each look's boundary becomes a nominal level,
which bench-report compare is given as --level: the look calls "slower"
only where the report does at that level (after its own Holm correction
over the figures), and the upper ends of its intervals, drawn at that
level, are the design's repeated confidence bounds, which hold over all
looks at once.  So a look may also stop with "no regression" when every
judged interval excludes a slowdown of the threshold: the chance of that
for a slowdown of the threshold or more is again at most the level.  That
stop only ends paths early, so it is left out of the boundaries' sums
(which then hold whether it is taken or not).  The statistics of the report are t tests, not the
normal ones the boundaries are computed for; the nominal level carries the
boundary over (the usual practice for an unknown variance), and the
measurements in docs/sequential-runs.md show what it gives.
"""

import json
import math
import subprocess
from dataclasses import dataclass, field

from bench_vm.messages import EXIT_OK, EXIT_REGRESSION, EXIT_UNDECIDED

SQRT2 = math.sqrt(2.0)
# The smallest --level bench-report takes.  A look whose boundary is
# stricter could not decide anything (O'Brien and Fleming's first looks):
# it is not made, and its share of the level is left to the looks after it.
MIN_LEVEL = 1e-9
DEFAULT_LEVEL = 0.05
DEFAULT_MAX_RUNS = 20
# Points per standard deviation of the step between two looks: the
# integrals below are then exact to about 1e-6.
POINTS_PER_SD = 8
# Beyond this many standard deviations no probability is left to integrate:
# above, on a look that cannot stop, and below, where a path would have to
# climb as far again to stop at all.
FAR_SD = 10.0
LOW_SD = 6.0


def upper_tail(z):
    """P(Z > z) for a standard normal Z, without the cancellation of 1 - cdf."""
    return 0.5 * math.erfc(z / SQRT2)


def normal_quantile(p):
    """z with P(Z > z) = p, by bisection on upper_tail (exact in its tails)."""
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if upper_tail(mid) > p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def pocock_spending(alpha):
    """Lan and DeMets' Pocock-type spending: alpha ln(1 + (e - 1) t)."""
    return lambda t: alpha * math.log(1 + (math.e - 1) * min(t, 1.0))


def obrien_fleming_spending(alpha):
    """Lan and DeMets' O'Brien-Fleming-type spending: 2 - 2 Phi(z(alpha/2) / sqrt(t))."""
    z = normal_quantile(alpha / 2)
    return lambda t: 0.0 if t <= 0 else 2 * upper_tail(z / math.sqrt(min(t, 1.0)))


SPENDING = {"pocock": pocock_spending, "obrien-fleming": obrien_fleming_spending}


class Boundaries:
    """One-sided boundaries of a test whose statistic grows with independent increments.

    With the information I_k of look k as a fraction t_k of the final one,
    the score S_k = Z_k sqrt(t_k) is a Brownian motion under no change, and a
    look stops when Z_k reaches its boundary c_k.  The probability of
    stopping first at each look is integrated numerically, one look after
    the other, over the paths that went on (Armitage, McPherson and Rowe's
    recursion): the sub-density of S on the region that went on is kept as
    quadrature points.
    """

    def __init__(self):
        self.fractions = []
        self.bounds = []             # c_k on the Z scale; math.inf for a look that cannot stop
        self.crossing = []           # P(first stop at look k) under no change
        self._before = [(0.0, 1.0)]  # (s, mass): S at the look before the last, on its going-on region
        self._before_t = 0.0
        self._cache = None           # (t, points) of the last look tried

    def exit_probability(self, t, c):
        """P(not stopped before, and Z >= c at a look at t)."""
        points, step = self._points_for(t)
        sd = math.sqrt(step)
        b = c * math.sqrt(t)
        return sum(m * upper_tail((b - s) / sd) for s, m in points)

    def record(self, t, c):
        """Makes a look at t with boundary c; returns its crossing probability."""
        p = self.exit_probability(t, c)
        points, _ = self._points_for(t)
        if self.fractions:
            self._before, self._before_t = points, self.fractions[-1]
        self.fractions.append(t)
        self.bounds.append(c)
        self.crossing.append(p)
        self._cache = None
        return p

    def _points_for(self, t):
        """Quadrature points of S at the last look, on its going-on region, for a look at t."""
        last_t = self.fractions[-1] if self.fractions else 0.0
        if t <= last_t or t > 1.0 + 1e-12:
            raise ValueError("looks must come at growing fractions up to 1, not %r after %r" % (t, last_t))
        if not self.fractions:
            return self._before, t
        if self._cache and self._cache[0] == t:
            return self._cache[1], t - last_t
        came = last_t - self._before_t
        spread = math.sqrt(min(came, t - last_t))
        low = -LOW_SD * math.sqrt(last_t)
        high = min(self.bounds[-1], FAR_SD) * math.sqrt(last_t)
        intervals = max(2, 2 * math.ceil((high - low) * POINTS_PER_SD / (2 * spread)))
        h = (high - low) / intervals
        sd = math.sqrt(came)
        norm = 1.0 / (sd * math.sqrt(2 * math.pi))
        points = []
        for i in range(intervals + 1):
            s = low + i * h
            weight = h / 3 * (1 if i in (0, intervals) else 4 if i % 2 else 2)
            density = norm * sum(m * math.exp(-0.5 * ((s - u) / sd) ** 2) for u, m in self._before)
            points.append((s, weight * density))
        self._cache = (t, points)
        return points, t - last_t


class Design:
    """The looks of one sequential comparison, and the nominal level of each.

    The information at n base and n new runs is 1 / (1/n_base + 1/n_new) (the
    precision of a difference of means); its fraction is taken of the
    information at the last possible look, max_new new runs against
    max_base base runs.
    """

    def __init__(self, alpha, max_base, max_new, spending="pocock"):
        self.alpha = alpha
        self.spend = SPENDING[spending](alpha)
        self.final = information(max_base, max_new)
        self.boundaries = Boundaries()
        self._last_bound = None      # (t, c): a look is tried before it is recorded

    def fraction(self, n_base, n_new):
        return min(1.0, information(n_base, n_new) / self.final)

    def nominal_level(self, n_base, n_new):
        """The level of a look at these runs, after the looks recorded so far.

        0 when these runs add no information to the last look's.
        """
        t = self.fraction(n_base, n_new)
        b = self.boundaries
        if b.fractions and t <= b.fractions[-1]:
            return 0.0
        c = self._bound(t)
        return 0.0 if math.isinf(c) else upper_tail(c)

    def record(self, n_base, n_new):
        t = self.fraction(n_base, n_new)
        self.boundaries.record(t, self._bound(t))

    def spent(self):
        """The level spent by the looks recorded so far (under no change, computed)."""
        return sum(self.boundaries.crossing)

    def _bound(self, t):
        if self._last_bound and self._last_bound[0] == t:
            return self._last_bound[1]
        c = self._solve(t)
        self._last_bound = (t, c)
        return c

    def _solve(self, t):
        b = self.boundaries
        target = self.spend(t) - self.spend(b.fractions[-1] if b.fractions else 0.0)
        if target <= 0:
            return math.inf
        lo, hi = 0.0, 40.0
        if b.exit_probability(t, lo) <= target:
            return lo
        for _ in range(80):
            mid = (lo + hi) / 2
            if b.exit_probability(t, mid) > target:
                lo = mid
            else:
                hi = mid
        return hi


def information(n_base, n_new):
    return 1.0 / (1.0 / n_base + 1.0 / n_new)


# ---------------------------------------------------------------------------
# What one look of bench-report says.

REGRESSION = "regression"
NO_REGRESSION = "no regression"
GO_ON = "go on"            # a look that decided nothing: boot more
NOT_YET = "not yet"        # too few runs for the test: not a look at all
UNDECIDABLE = "undecidable"  # more runs cannot help (different work, a figure missing)


class ReportError(Exception):
    pass


@dataclass
class Figure:
    """One judged span of a compare report, its change told as a slowdown factor."""
    name: str
    verdict: str               # as bench-report words it, for people
    regression: bool
    slowdown: float            # the estimate: above 1 is slower
    slowdown_interval: tuple   # (low, high) of the slowdown factor; inf where open
    level: float = None
    base_runs: int = None
    new_runs: int = None
    base_span_ms: float = None    # the base side's median span
    span: str = None              # the span's own name, which --figure may give too
    status: str = ""              # bench-report's word for it: judged, too_few_runs, different_work, ...

    def excludes(self, threshold_pct):
        return self.slowdown_interval[1] < 1 + threshold_pct / 100.0

    def resolves(self, threshold_pct):
        """Whether the clock can show a change of the threshold on these spans at all.

        bench-report counts a change only beyond what one tick on each side
        explains, (b + 1) / (b - 1) for spans of b ms: on shorter spans no
        number of runs can show the threshold, and none is asked for.
        """
        b = self.base_span_ms
        if b is None:
            return True
        return b > 1 and (b + 1) / (b - 1) < 1 + threshold_pct / 100.0


@dataclass
class Judgement:
    kind: str
    reason: str
    figures: list = field(default_factory=list)


def figures_of(report):
    """Every span figure of a compare report (one row per span and work), as Figure."""
    return [_figure(row) for mode in report.get("modes", []) for row in mode.get("figures", [])]


def _figure(row):
    """A row of the report: its ratio is new over base of the spans, above 1 slower."""
    low, high = (row.get("interval") or [None, None])[:2]
    ratio = row.get("ratio")
    base = row.get("base") or {}
    verdict = row.get("verdict", "")
    status = row.get("status", "")
    if row.get("different_work") and status != "different_work":
        verdict = "different work: " + str(row["different_work"].get("text", ""))
    return Figure(name=row.get("figure"), verdict=verdict, regression=bool(row.get("regression")),
                  slowdown=ratio if ratio is not None else math.nan,
                  slowdown_interval=(low if low is not None else 0.0, high if high is not None else math.inf),
                  level=row.get("interval_level"), base_runs=base.get("runs"),
                  new_runs=(row.get("new") or {}).get("runs"), base_span_ms=base.get("median_ms"),
                  span=row.get("span"), status=status)


def judge(status, report, threshold_pct=None, names=None, whole=True):
    """The judgement of one look from bench-report compare's exit status and JSON.

    names limits it to those figures (None: every span figure).  whole adds
    the report's own result for the rest (counters, the memory delta, runs
    that did not finish), as compare --runs auto judges; a bisection judges
    its figures alone.
    """
    if threshold_pct is None:
        threshold_pct = report.get("threshold_pct", 5.0)
    figures = figures_of(report)
    if names is not None:
        by_name = {f.name: f for f in figures}
        by_name.update({f.span: f for f in figures if f.span and f.span not in by_name})
        missing = [n for n in names if n not in by_name]
        if missing:
            return Judgement(UNDECIDABLE, "no figure %s in both logs" % ", ".join(missing), figures)
        figures = [by_name[n] for n in names]
    whole = whole and names is None
    nothing = _nothing_finished(report)
    if nothing:
        # More boots of a side that never finished a run would not decide it.
        return Judgement(UNDECIDABLE, nothing, figures)
    if any(f.status == TOO_FEW_RUNS for f in figures) or (whole and _too_few_anywhere(report)):
        return Judgement(NOT_YET, "too few runs for the test", figures)
    different = [f for f in figures if f.status == "different_work"]
    if different:
        return Judgement(UNDECIDABLE, "; ".join("%s: %s" % (f.name, f.verdict) for f in different), figures)
    slower = [f for f in figures if f.regression]
    if slower:
        return Judgement(REGRESSION, "slower: " + ", ".join(f.name for f in slower), figures)
    if whole and status == 1:
        return Judgement(REGRESSION, "bench-report found a regression", figures)
    if whole and status != 0:
        return Judgement(GO_ON, "bench-report left it undecided", figures)
    judged = [f for f in figures if f.resolves(threshold_pct)]
    if not judged:
        return Judgement(UNDECIDABLE, "no span is long enough for the clock to show a change of %g %%"
                         % threshold_pct, figures)
    open_ = [f for f in judged if not f.excludes(threshold_pct)]
    if not open_:
        return Judgement(NO_REGRESSION, "every interval excludes a slowdown of %g %%" % threshold_pct, figures)
    return Judgement(GO_ON, "; ".join("%s could still be %s slower" % (f.name, _factor(f.slowdown_interval[1]))
                                      for f in open_), figures)


def _factor(x):
    return "any factor" if math.isinf(x) else "%.3gx" % x


def _nothing_finished(report):
    """bench-report's reason when a mode's base finished no run ("no run finished on either side: ..."), else ""."""
    reasons = ["mode %s: %s" % (m.get("mode"), (m.get("unfinished") or {}).get("verdict"))
               for m in report.get("modes", []) if (m.get("unfinished") or {}).get("status") == "not_finished"]
    if not reasons:
        return ""
    return reasons[0].split(": ", 1)[1] if len(reasons) == 1 else "; ".join(reasons)


TOO_FEW_RUNS = "too_few_runs"


def _too_few_anywhere(node):
    """Whether any row of the report (a figure, the memory delta) has too few runs to be tested."""
    if isinstance(node, dict):
        if node.get("status") == TOO_FEW_RUNS:
            return True
        return any(_too_few_anywhere(v) for v in node.values())
    if isinstance(node, list):
        return any(_too_few_anywhere(v) for v in node)
    return False


def compare_logs(report_tool, base_log, new_log, level, threshold_pct=None):
    """bench-report compare of two logs at a level: (exit status, parsed JSON).

    Both go as repr(), which reads back as the same double: a look judges at
    exactly the level and threshold the final reports are drawn at.
    """
    argv = [report_tool, "compare", "--format", "json", "--level", repr(level)]
    if threshold_pct is not None:
        argv += ["--threshold", repr(threshold_pct)]
    argv += ["--", base_log, new_log]
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        report = json.loads(done.stdout.decode("utf-8", "replace"))
    except ValueError:
        message = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise ReportError("bench-report compare could not judge %s against %s: %s" % (
            new_log, base_log, message[-1] if message else "status %d" % done.returncode))
    return done.returncode, report


# ---------------------------------------------------------------------------
# The loop of boots and looks.

@dataclass
class Look:
    base_runs: int
    new_runs: int
    level: float
    judgement: Judgement


@dataclass
class Outcome:
    decision: str            # REGRESSION, NO_REGRESSION or "undecided"
    reason: str
    looks: list
    base_runs: int
    new_runs: int
    boots: int

    def last(self):
        return self.looks[-1] if self.looks else None

    def summary(self):
        """The line that closes a comparison of --runs auto."""
        last = self.last()
        return "runs auto: %s after %d runs a side%s: %s" % (
            self.decision, self.new_runs,
            " (look %d at level %.3g)" % (len(self.looks), last.level) if last else "", self.reason)

    def status(self):
        """The comparison's exit status: 1 for a regression, 0 for none, 2 undecided."""
        return {REGRESSION: EXIT_REGRESSION, NO_REGRESSION: EXIT_OK}.get(self.decision, EXIT_UNDECIDED)


UNDECIDED = "undecided"


def run(look, boot_base, boot_new, alpha, max_runs, base_runs=0, spending="pocock", on_look=None):
    """Boots and looks until a decision or max_runs new runs.

    look(n_base, n_new, level) judges the runs so far at a nominal level.
    With boot_base, both sides boot in pairs, A B, B A, A B, ..., so that a
    drift of the host falls on both, and the design looks after each pair;
    without it the base is fixed (base_runs runs of a saved baseline) and
    the design looks after each new run.
    """
    fixed = boot_base is None
    if fixed and base_runs < 1:
        raise ValueError("a fixed baseline needs runs")
    design = Design(alpha, base_runs if fixed else max_runs, max_runs, spending)
    n_base, n_new, boots, looks = base_runs if fixed else 0, 0, 0, []
    while n_new < max_runs:
        if fixed:
            boot_new(n_new + 1)
            n_new += 1
            boots += 1
        else:
            order = ((boot_base, "base"), (boot_new, "new"))
            for boot, side in (order if n_new % 2 == 0 else order[::-1]):
                boot(n_new + 1)
            n_base += 1
            n_new += 1
            boots += 2
        level = design.nominal_level(n_base, n_new)
        if level < MIN_LEVEL:
            continue
        judgement = look(n_base, n_new, level)
        if judgement.kind == NOT_YET:
            continue
        design.record(n_base, n_new)
        looks.append(Look(n_base, n_new, level, judgement))
        if on_look:
            on_look(looks[-1])
        if judgement.kind in (REGRESSION, NO_REGRESSION):
            return Outcome(judgement.kind, judgement.reason, looks, n_base, n_new, boots)
        if judgement.kind == UNDECIDABLE:
            return Outcome(UNDECIDED, judgement.reason, looks, n_base, n_new, boots)
    reason = looks[-1].judgement.reason if looks else "too few runs for the test"
    return Outcome(UNDECIDED, "undecided after %d runs: %s" % (n_new, reason), looks, n_base, n_new, boots)
