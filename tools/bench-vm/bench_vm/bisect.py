"""Which commit made the kernel slower: git bisect, each step a sequential comparison.

First the bad commit is shown to be slower than the good one, booted in
pairs; the figures found slower there are the ones every step judges.
Then each step boots the commit under test beside the good commit's
kernel, built once for the whole bisection: good, step, step, good, ...,
so that a change of the host's load falls on both sides alike and never
on the step alone.  A saved baseline of the good commit is a capture made
apart: steps are judged against it as it is, with a warning that the host
may have changed since.  Each commit is checked out into a worktree of its
own (the user's checkout is never touched), built there with the user's
command, and booted with the kernel that the build left at the given path
and with the options its tree gives in its options file.  git bisect
itself runs in a worktree of bench-vm's, so that its state never mixes
with a bisection the user may be running.

A step marks a commit good or bad only on a decision of the sequential
test; a commit whose build, kernel, options file or guest fails, or whose
runs leave the test undecided, is skipped, and said so.  A step far slower
than the bad commit was is measured again beside both ends before it is
marked.  The commit git names is booted beside its parent once more: only
when it is slower there is it the answer.  A problem of the host stops the
whole bisection instead: no mark is ever made on it.
"""

import contextlib
import ctypes
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from bench_vm import options_file, provenance, saved_baseline, sequential, stopping
from bench_vm.messages import EXIT_END_UNMEASURED, EXIT_HOST, EXIT_NOT_SLOWER, EXIT_OK, EXIT_UNDECIDED, say

GOOD, BAD, SKIP = "good", "bad", "skip"
STOP_GRACE_S = 5
PR_SET_CHILD_SUBREAPER = 36
GIT_ENV = dict(os.environ, LC_ALL="C", GIT_TERMINAL_PROMPT="0")


class HostProblem(Exception):
    """The host failed (QEMU, the disk, git): nothing about the commit may be concluded."""


class UsageError(Exception):
    pass


class Skipped(Exception):
    """The commit cannot be measured: its build, kernel, options file or guest failed."""


class SetupChanged(Exception):
    """A boot's provenance differs from the baseline's in more than the kernel and its tree's options."""


@dataclass
class Plan:
    """Everything the command line fixes for the whole bisection."""
    repo: str
    build_command: str
    kernel_file: str                 # relative to the top of the tree
    options_file: str                # relative to the top of the tree, or None
    bench_args: list
    out: str
    report_tool: str                 # bench-report
    figures: list = None             # None: those the check finds slower
    threshold_pct: float = None      # None: half the check's slowdown, in log scale
    default_threshold_pct: float = 5.0
    level: float = 0.05
    max_runs: int = 20
    spending: str = "pocock"
    expected_setup: dict = None      # provenance keys known before any boot, for a saved baseline
    exact: bool = False              # the guests timed by their instructions (--clock exact)


@dataclass
class Tested:
    """One commit the bisection measured (or tried to), a row of its table."""
    commit: str
    subject: str
    role: str                # "good", "bad" or "step"
    verdict: str             # GOOD, BAD or SKIP
    reason: str
    runs: int = 0
    figures: list = field(default_factory=list)   # sequential.Figure of the deciding look
    log: str = None
    good_runs: int = None    # the good commit's runs it was judged against
    good_log: str = None     # where they are: booted beside it, or the saved baseline


@dataclass
class Result:
    status: int
    message: str
    tested: list
    first_bad: str = None
    candidates: list = field(default_factory=list)
    figures: list = field(default_factory=list)
    threshold_pct: float = None
    boots: int = 0
    confirmation: "Confirmation" = None
    doubtful: bool = False


@dataclass
class Confirmation:
    """The first bad commit booted beside its parent once more, after git named it."""
    commit: str
    parent: str
    confirmed: bool
    reason: str
    runs: int = 0
    parent_runs: int = 0
    figures: list = field(default_factory=list)
    log: str = None
    parent_log: str = None


# ---------------------------------------------------------------------------
# git

def git(repo, *args, check=True):
    """git -C repo ARGS: its standard output; HostProblem with git's message when it fails."""
    done = subprocess.run(["git", "-C", repo] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=GIT_ENV)
    out = done.stdout.decode("utf-8", "replace")
    if check and done.returncode != 0:
        err = done.stderr.decode("utf-8", "replace").strip()
        said = err.splitlines()[-1] if err else "status %d" % done.returncode
        raise HostProblem("git %s failed: %s" % (args[0], said))
    return out if check else (done.returncode, out + done.stderr.decode("utf-8", "replace"))


def resolve(repo, rev):
    status, out = git(repo, "rev-parse", "--verify", "--quiet", "--end-of-options", rev + "^{commit}", check=False)
    if status != 0:
        raise UsageError("%s is not a commit of %s" % (rev, repo))
    return out.strip()


def subject(repo, commit):
    return git(repo, "log", "-1", "--format=%s", commit).strip()


def check_repo(repo):
    status, out = git(repo, "rev-parse", "--git-dir", check=False)
    if status != 0:
        raise UsageError("%s is not a git repository: %s" % (repo, out.strip().splitlines()[-1] if out.strip() else ""))


class Bisection:
    """git bisect in a worktree of its own, which never checks anything out."""

    def __init__(self, repo, work):
        self.repo = repo
        self.path = os.path.join(work, "bisect")
        self.started = False
        self.first_bad, self.candidates = None, []   # where git ended, once it has

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.started:
            remove_worktree(self.repo, self.path)

    def start(self, bad, good):
        # Made and recorded with the signals held: a stop never falls in between.
        with stopping.held():
            git(self.repo, "worktree", "add", "--detach", "--no-checkout", "--quiet", self.path, bad)
            self.started = True
        return self._state(*git(self.path, "bisect", "start", "--no-checkout", bad, good, check=False))

    def mark(self, commit, verdict):
        return self._state(*git(self.path, "bisect", verdict, commit, check=False))

    def log(self):
        return git(self.path, "bisect", "log")

    def _state(self, status, out):
        """(next commit to test, first bad commit, candidates): one of the three is given."""
        first = re.search(r"^([0-9a-f]{40}) is the first bad commit$", out, re.M)
        if first:
            self.first_bad = first.group(1)
            return None, self.first_bad, []
        if "only 'skip'ped commits left to test" in out:
            self.candidates = re.findall(r"^([0-9a-f]{40})$", out, re.M)
            return None, None, self.candidates
        if status != 0:
            lines = out.strip().splitlines()
            raise HostProblem("git bisect failed: %s" % (lines[-1] if lines else "status %d" % status))
        return git(self.path, "rev-parse", "BISECT_HEAD").strip(), None, []


def add_worktree(repo, path, commit):
    git(repo, "worktree", "add", "--detach", "--quiet", path, commit)


def remove_worktree(repo, path):
    status, _ = git(repo, "worktree", "remove", "--force", path, check=False)
    if status != 0 or os.path.exists(path):
        shutil.rmtree(path, ignore_errors=True)
        git(repo, "worktree", "prune", check=False)


# ---------------------------------------------------------------------------
# One commit: its tree, its build, its kernel.

@dataclass
class Tree:
    path: str
    kernel: str
    options: list            # [(option, value)] from its options file
    options_path: str        # the file, or None


class Trees:
    """The worktrees of the commits under test, in a work directory removed on every path."""

    def __init__(self, repo, work):
        self.repo = repo
        self.work = work
        self.made = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for path in self.made:
            remove_worktree(self.repo, path)

    def build(self, plan, commit, label):
        """Checks commit out, builds it and finds its kernel; Skipped when any of it fails."""
        path = os.path.join(self.work, "tree-" + label)
        with stopping.held():
            add_worktree(self.repo, path, commit)
            self.made.append(path)
        build_log = os.path.join(plan.out, label + ".build.log")
        status = run_build(plan.build_command, path, build_log)
        if status != 0:
            raise Skipped("the build failed (status %d; its output is in %s)" % (status, os.path.basename(build_log)))
        kernel = os.path.join(path, plan.kernel_file)
        if not os.path.isfile(kernel):
            raise Skipped("the build left no kernel at %s" % plan.kernel_file)
        options, options_path = [], None
        if plan.options_file and os.path.lexists(os.path.join(path, plan.options_file)):
            options_path = os.path.join(path, plan.options_file)
            try:
                options = options_file.read(options_path)
            except options_file.OptionsFileError as e:
                raise Skipped(str(e).replace(path + os.sep, ""))
        return Tree(path, kernel, options, options_path)

    def drop(self, tree):
        """Removes a tree as soon as its boots are over: a kernel tree is large."""
        if tree.path in self.made:
            self.made.remove(tree.path)
            remove_worktree(self.repo, tree.path)


def run_build(command, cwd, log_path):
    """The user's build command in the tree, as git bisect run runs a command: through the shell.

    It runs in a session of its own, so that it can be ended with all its
    children when bench-vm is stopped, and so that what it left running in
    the background is ended when it ends: in its session whatever group each
    is in, and, while it runs, bench-vm adopts the processes it orphans (a
    setsid'd daemon too), which go with it.
    """
    before = set(children_of(os.getpid()))
    adopting = set_subreaper(True)
    try:
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(["/bin/sh", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                return proc.wait()
            finally:
                end_build(proc, before)
    except OSError as e:
        raise HostProblem("cannot run the build command: %s" % e)
    finally:
        if adopting:
            set_subreaper(False)


def set_subreaper(on):
    """Whether orphaned descendants now come to bench-vm (Linux's child subreaper), where it can be set."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1 if on else 0, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def end_build(proc, before):
    """Ends the build's shell and every process it left: SIGTERM, SIGKILL after a grace, then reaped.

    A process that appears while they end (forked by one before its signal
    came) is given the same signal.
    """
    adopted = set()
    for sig in (signal.SIGTERM, signal.SIGKILL):
        signalled = set()
        deadline = time.monotonic() + STOP_GRACE_S
        left = build_processes(proc.pid, before)
        while left and time.monotonic() < deadline:
            for pid in set(left) - signalled:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
                signalled.add(pid)
            adopted |= set(left) - {proc.pid}
            time.sleep(0.02)
            proc.poll()
            reap(adopted)
            left = build_processes(proc.pid, before)
        if not left:
            break
    proc.wait()
    reap(adopted)


def reap(pids):
    """Collects those of pids that have ended and are bench-vm's children now."""
    for pid in list(pids):
        with contextlib.suppress(ChildProcessError):
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                pids.discard(pid)


def process_table():
    """{pid: (state, ppid, session)} of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # After the command's name in parentheses: state, ppid, pgrp, session.
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 3:
            table[int(name)] = (fields[0], int(fields[1]), int(fields[3]))
    return table


def children_of(pid):
    return [child for child, (_, ppid, _) in process_table().items() if ppid == pid]


def build_processes(sid, before):
    """The live processes of the build: those of its session (which keeps the shell's id while any
    of them lives, so the id names no other session), and the ones bench-vm adopted from it since it
    started, with all their descendants."""
    table = {pid: facts for pid, facts in process_table().items() if facts[0] != b"Z"}
    me = os.getpid()
    found = {pid for pid, (_, ppid, session) in table.items()
             if session == sid or (ppid == me and pid not in before)}
    grown = True
    while grown:
        more = {pid for pid, (_, ppid, _) in table.items() if ppid in found} - found
        found |= more
        grown = bool(more)
    return sorted(found)


# ---------------------------------------------------------------------------
# Boots, through bench-vm run.

class GuestFailed(Exception):
    pass


class Booter:
    """One boot at a time with `bench-vm run`, each appended to the capture of its commit.

    The accelerator of the first boot is kept for every later one, so that
    --accel auto cannot mix KVM and TCG runs in one bisection.  A context
    manager: its scratch directory is removed on the way out.
    """

    def __init__(self, bench_vm, run_words, accel, bench_args):
        self.bench_vm = bench_vm
        self.run_words = list(run_words)
        self.accel = accel
        self.bench_args = list(bench_args)
        self.count = 0

    def __enter__(self):
        self.work = None
        try:
            with stopping.held():
                self.work = tempfile.mkdtemp(prefix="bench-vm-boot-")
        except BaseException:
            # A stop held back until here: __exit__ is not called for it.
            if self.work:
                shutil.rmtree(self.work, ignore_errors=True)
            raise
        self.scratch = os.path.join(self.work, "boot.log")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.work, ignore_errors=True)

    def boot(self, tree, log, called=None):
        """One run of tree's kernel appended to log; GuestFailed or HostProblem when it fails.

        A guest that fails is booted once more before the commit is given
        up: a hang of the emulator on a loaded host must not pass for the
        commit's own failure.  bench.elf's own failure is not retried.
        called names the boot in bench-vm run's progress lines instead of
        its "boot 1/1", which is the same for every boot of a bisection.
        """
        for attempt in (1, 2):
            status, said = self._boot_once(tree, log, called)
            if status == 0:
                return
            if status == 4 and attempt == 1:
                say("the guest failed (%s); booting it once more" % said)
                continue
            if status in (3, 4):
                raise GuestFailed(said or "the guest failed (status %d)" % status)
            if status >= 128:
                raise HostProblem("bench-vm run was stopped by signal %d" % (status - 128))
            raise HostProblem("bench-vm run failed (status %d): %s" % (status, said))

    def _boot_once(self, tree, log, called):
        for name in os.listdir(self.work):
            os.unlink(os.path.join(self.work, name))
        argv = [self.bench_vm, "run", "--kernel", tree.kernel, "--runs", "1", "--out", self.scratch]
        argv += self.run_words + ["--accel", self.accel]
        if tree.options_path:
            argv += ["--options-file", tree.options_path]
        argv += ["--"] + self.bench_args
        self.count += 1
        failed = "%s.%d.failed" % (log, self.count)
        status, said = run_passing_stderr(argv, {self.scratch + ".failed": failed, self.scratch: log}, called)
        keep_outputs(self.scratch, log, failed)
        if status == 0 and self.accel == "auto":
            records = saved_baseline.records(self.scratch)
            if records and records[-1].get("accel"):
                self.accel = records[-1]["accel"]
        # "boot 1/1 failed: " says nothing here: each boot is one run.
        return status, re.sub(r"^boot \d+/\d+ failed: ", "", said)


ONE_BOOT = re.compile(rb"^bench-vm: boot 1/1(?!\d)")


def run_passing_stderr(argv, renamed, called=None):
    """Runs argv with its standard error passed on as it comes; (status, its last message).

    renamed maps the scratch files it names to where they are kept; called,
    when given, replaces "boot 1/1" at the start of its progress lines.
    """
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    last = ""
    try:
        for line in proc.stderr:
            for old, new in renamed.items():
                line = line.replace(old.encode(), new.encode())
            text = line.decode("utf-8", "replace").strip()
            if text.startswith("bench-vm: "):
                last = text[len("bench-vm: "):]
            if called:
                line = ONE_BOOT.sub(lambda m: b"bench-vm: " + called.encode(), line, count=1)
            sys.stderr.buffer.write(line)
            sys.stderr.flush()
        return proc.wait(), last
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stderr.close()


def keep_outputs(scratch, log, failed):
    """Appends a boot's capture to its commit's log; keeps a failed capture and the console beside it."""
    pairs = ((scratch, log), (scratch + ".console", log + ".console"))
    for source, target in pairs:
        if os.path.exists(source):
            with open(source, "rb") as f, open(target, "ab") as out:
                shutil.copyfileobj(f, out)
    if os.path.exists(scratch + ".failed"):
        shutil.move(scratch + ".failed", failed)


# ---------------------------------------------------------------------------
# Measuring.

class Measure:
    """The sequential comparisons of one bisection: the check, then one per step."""

    def __init__(self, plan, booter):
        self.plan = plan
        self.booter = booter
        self.baseline = None       # the provenance of the baseline's first run
        self.stage, self.stage_boots = "", 0

    def begin(self, stage):
        """Names the boots that follow in the progress lines, e.g. "step 3 (4f2a9c1e0b7d)", counted from 1."""
        self.stage, self.stage_boots = stage, 0

    def compare(self, base_log, new_log, threshold, names):
        def look(n_base, n_new, level):
            try:
                status, report = sequential.compare_logs(self.plan.report_tool, base_log, new_log, level, threshold)
            except sequential.ReportError as e:
                raise HostProblem(str(e))
            return sequential.judge(status, report, threshold, names, whole=False)
        return look

    def boot(self, tree, log, side):
        """One boot of tree, the side it is in its stage ("good", "step", ...), checked against the first."""
        self.stage_boots += 1
        self.booter.boot(tree, log, "%s: boot %d, %s" % (self.stage, self.stage_boots, side))
        records = saved_baseline.records(log)
        if self.baseline is None:
            self.baseline = records[0] if records else {}
            return
        if records and self.baseline:
            diff = saved_baseline.differences(self.baseline, records[-1], bench_report=self.plan.report_tool)
            if diff:
                raise SetupChanged("; ".join(diff))

    def boot_good(self, tree, log):
        """A boot of the good commit's kernel beside another commit: its failure is told as the good one's."""
        try:
            self.boot(tree, log, "good")
        except GuestFailed as e:
            raise GuestFailed("the good commit's guest failed beside it: %s" % e)

    def pairs(self, boot_base, boot_new, base_log, new_log, threshold, names, on_look):
        """The two sides booted until the sequential test decides: in pairs, or with the exact clock
        the base's least runs first and then the new side alone, each run judged against them."""
        if self.plan.exact:
            for _ in range(EXACT_BASE_RUNS):
                boot_base()
            return sequential.run(self.compare(base_log, new_log, threshold, names), None, lambda n: boot_new(),
                                  self.plan.level, self.plan.max_runs, base_runs=EXACT_BASE_RUNS,
                                  spending=self.plan.spending, on_look=on_look)
        return sequential.run(self.compare(base_log, new_log, threshold, names),
                              lambda n: boot_base(), lambda n: boot_new(),
                              self.plan.level, self.plan.max_runs, spending=self.plan.spending, on_look=on_look)

    def against(self, base_log, base_runs, tree, log, side, threshold, names, on_look):
        return sequential.run(self.compare(base_log, log, threshold, names), None,
                              lambda n: self.boot(tree, log, side), self.plan.level, self.plan.max_runs,
                              base_runs=base_runs, spending=self.plan.spending, on_look=on_look)


@dataclass
class Good:
    """What a step is judged against: the good commit's kernel booted beside it, or a saved baseline."""
    tree: Tree = None
    log: str = None          # the saved baseline
    runs: int = 0


@dataclass
class Judging:
    """What every step is judged by, from the check: the good commit beside it, the figures, the threshold."""
    beside: Good
    names: list
    threshold: float


@dataclass
class Check:
    """The check that the bad commit is slower than the good one: the two ends' rows, and what the steps
    are judged by, or None with the bisection's status and message when there is nothing to bisect."""
    rows: list
    judging: Judging = None
    status: int = EXIT_OK
    message: str = ""


class EndFailed(Exception):
    """An end of the bisection could not be built or booted: its row, and why."""

    def __init__(self, row, why):
        super().__init__(str(why))
        self.row = row


def as_end(row, action):
    """action(); its commit's failure (a build, a kernel, a guest) told as row's end's."""
    try:
        return action()
    except (Skipped, GuestFailed) as e:
        raise EndFailed(row, e)


class Ends:
    """The good and the bad commit's trees, each built once, when first needed, and kept to the end."""

    def __init__(self, plan, trees, good, bad):
        self.plan = plan
        self.trees = trees
        self.commits = {"good": good, "bad": bad}
        self.built = {}
        self.bad_figures = []    # the bad commit's judged figures at the check

    def tree(self, role):
        if role not in self.built:
            self.built[role] = self.trees.build(self.plan, self.commits[role], role)
        return self.built[role]


# Spans that count instructions repeat to a tick or two and no drift of the
# host reaches them: beside bench-report compare's least runs on one side
# (its min_runs) a commit is judged from one run, two where the first shows
# a change, and the good commit's runs of the check serve every step.
EXACT_BASE_RUNS = 3


# A step this much slower than the bad commit was, in log scale (twice: the
# bad commit's slowdown squared), is a sign of the host's drift or of a
# second change: it is measured again beside both ends before it is marked.
FAR_BEYOND_BAD = 2.0


def step_threshold(plan, figures):
    """The slowdown that makes a commit bad: the user's, or half the bad commit's, in log scale.

    A commit either has the regression or has not: judged at the geometric
    midpoint between good (1) and bad (the check's factor), a step decides
    with the fewest runs that tell the two apart.
    """
    if plan.threshold_pct is not None:
        return plan.threshold_pct
    smallest = min(f.slowdown for f in figures)
    return max(plan.default_threshold_pct, (smallest ** 0.5 - 1) * 100)


def judged_figure(figures, names):
    """The first of the judged figures that a look has, or None."""
    for name in names or []:
        for figure in figures:
            if name in (figure.name, figure.span):
                return figure
    return None


def shown_look(label):
    def show(look):
        shown = ", ".join("%s %s" % (f.name, change_text(f)) for f in look.judgement.figures[:3])
        say("%s: %d base and %d new runs, level %.3g: %s (%s)" % (
            label, look.base_runs, look.new_runs, look.level, look.judgement.kind, shown))
    return show


def change_text(figure):
    low, high = figure.slowdown_interval
    return "%s [%s, %s]" % (pct(figure.slowdown), pct(low), pct(high))


def pct(factor):
    if factor is None or factor != factor:
        return "?"
    if factor == float("inf"):
        return "+inf"
    return "%+.1f%%" % ((factor - 1) * 100)


# ---------------------------------------------------------------------------
# The bisection.

def endpoints_of(repo, good_rev, bad_rev):
    """The good and the bad commit, checked before anything is written: (good, bad) as hashes."""
    check_repo(repo)
    good, bad = resolve(repo, good_rev), resolve(repo, bad_rev)
    if good == bad:
        raise UsageError("--good and --bad are the same commit")
    status, _ = git(repo, "merge-base", "--is-ancestor", good, bad, check=False)
    if status != 0:
        raise UsageError("the good commit %s is not an ancestor of the bad commit %s" % (good_rev, bad_rev))
    return good, bad


def bisect(plan, booter, good, bad, baseline_path=None):
    """The whole bisection from endpoints_of's commits; a Result whose status is bench-vm bisect's."""
    measure = Measure(plan, booter)
    result = Result(EXIT_OK, "", [])
    work = None
    try:
        with stopping.held():
            work = tempfile.mkdtemp(prefix="bench-vm-bisect-")
        with Trees(plan.repo, work) as trees:
            ends = Ends(plan, trees, good, bad)
            check = endpoints(plan, measure, ends, baseline_path)
            result.tested += check.rows
            if check.judging is None:
                result.status, result.message = check.status, check.message
                return result
            judging = check.judging
            result.figures, result.threshold_pct = judging.names, judging.threshold
            with Bisection(plan.repo, work) as bisection:
                try:
                    # Each row is kept as its step starts: a stop in the middle of one leaves it, unmarked.
                    for row in steps(plan, measure, trees, ends, bisection, judging):
                        result.tested.append(row)
                finally:
                    if bisection.started:
                        write_file(os.path.join(plan.out, "bisect.log"), bisection.log())
            result.status, result.message, result.first_bad, result.candidates = ended(plan, bisection)
            if result.first_bad:
                result.confirmation = confirm(plan, measure, trees, ends, result.first_bad, judging)
                named = result.first_bad
                doubt = doubtful(plan, result.confirmation, named)
                if doubt:
                    result.status, result.message, result.doubtful = EXIT_UNDECIDED, doubt, True
                    result.first_bad, result.candidates = None, [named]
    except HostProblem as e:
        result.status, result.message = EXIT_HOST, "stopped: %s (no commit was marked on it)" % e
    finally:
        result.boots = booter.count
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return result


def endpoints(plan, measure, ends, baseline_path):
    """The check that bad is slower than good: a Check."""
    good, bad = ends.commits["good"], ends.commits["bad"]
    good_log, bad_log = os.path.join(plan.out, "good.log"), os.path.join(plan.out, "bad.log")
    check_threshold = plan.threshold_pct if plan.threshold_pct is not None else plan.default_threshold_pct
    good_row = Tested(good, subject(plan.repo, good), "good", GOOD, "booted beside every step", log=good_log)
    bad_row = Tested(bad, subject(plan.repo, bad), "bad", BAD, "", log=bad_log)
    rows = [good_row, bad_row]
    measure.begin("ends (%s..%s)" % (good[:12], bad[:12]))
    try:
        if baseline_path:
            records = read_baseline(baseline_path, plan)
            saved_baseline.warn_made_apart(records[0], say)
            shutil.copyfile(baseline_path, good_log)
            measure.baseline = records[0]
            good_row.runs, good_row.reason = len(records), "the baseline, read from %s" % baseline_path
            beside = Good(log=good_log, runs=len(records))
            bad_tree = as_end(bad_row, lambda: ends.tree("bad"))
            outcome = as_end(bad_row, lambda: measure.against(
                good_log, len(records), bad_tree, bad_log, "bad", check_threshold, plan.figures,
                shown_look("the bad commit against the baseline")))
        else:
            good_tree = as_end(good_row, lambda: ends.tree("good"))
            bad_tree = as_end(bad_row, lambda: ends.tree("bad"))
            outcome = measure.pairs(lambda: as_end(good_row, lambda: measure.boot(good_tree, good_log, "good")),
                                    lambda: as_end(bad_row, lambda: measure.boot(bad_tree, bad_log, "bad")),
                                    good_log, bad_log, check_threshold, plan.figures, shown_look("good against bad"))
            good_row.runs = outcome.base_runs
            beside = Good(tree=good_tree)
            if plan.exact:
                # The exact clock's runs do not age with the host: every step is judged against them.
                beside = Good(log=good_log, runs=outcome.base_runs)
                good_row.reason = "booted for the check; every step judged against these runs"
    except EndFailed as e:
        e.row.verdict, e.row.reason = SKIP, str(e)
        return Check(rows, status=EXIT_END_UNMEASURED,
                     message="cannot bisect: the %s commit could not be measured: %s" % (e.row.role, e))
    except SetupChanged as e:
        if baseline_path and measure.booter.count <= 1:
            raise UsageError("the baseline %s was made otherwise: %s" % (baseline_path, e))
        raise HostProblem("the guest's setup changed between boots: %s" % e)
    bad_row.runs, bad_row.good_runs, bad_row.good_log = outcome.new_runs, outcome.base_runs, good_log
    last = outcome.last()
    bad_row.figures = last.judgement.figures if last else []
    if outcome.decision == sequential.NO_REGRESSION:
        bad_row.verdict, bad_row.reason = GOOD, "not slower than the good commit"
        return Check(rows, status=EXIT_NOT_SLOWER,
                     message="the bad commit is not slower than the good one: nothing to bisect")
    if outcome.decision != sequential.REGRESSION:
        bad_row.verdict, bad_row.reason = SKIP, outcome.reason
        return Check(rows, status=EXIT_UNDECIDED,
                     message="cannot tell whether the bad commit is slower: %s" % outcome.reason)
    names = plan.figures or [f.name for f in last.judgement.figures if f.regression]
    figures = [f for f in last.judgement.figures if f.name in names or f.span in names]
    ends.bad_figures = figures
    bad_row.reason = "slower: " + ", ".join(names)
    threshold = step_threshold(plan, figures)
    say("slower on the bad commit: %s; a step calls a commit bad at %.1f %% slower" % (", ".join(names), threshold))
    return Check(rows, Judging(beside, names, threshold))


def read_baseline(path, plan):
    """The baseline's records, refused when its setup is not the one this bisection boots."""
    try:
        records = saved_baseline.read(path, plan.report_tool)
    except saved_baseline.BaselineError as e:
        raise UsageError(str(e))
    if plan.expected_setup:
        diff = saved_baseline.differences(records[0], plan.expected_setup, keys=set(plan.expected_setup),
                                          bench_report=plan.report_tool)
        if diff:
            raise UsageError("the baseline %s was made otherwise: %s" % (path, "; ".join(diff)))
    return records


def steps(plan, measure, trees, ends, bisection, judging):
    """The steps git bisect asks for: each one's row, given as the step starts, then measured and marked.

    Where git ended is then on bisection (ended tells it).
    """
    commit, _, _ = bisection.start(ends.commits["bad"], ends.commits["good"])
    number = 0
    while commit:
        number += 1
        label = "step-%02d-%s" % (number, commit[:12])
        row = Tested(commit, subject(plan.repo, commit), "step", SKIP, "", log=os.path.join(plan.out, label + ".log"))
        yield row
        say("step %d: %s %s" % (number, commit[:12], row.subject))
        measure.begin("step %d (%s)" % (number, commit[:12]))
        try:
            measure_step(plan, measure, trees, row, label, judging, ends)
        except SetupChanged as e:
            raise HostProblem("the guest's setup changed against the baseline: %s" % e)
        say("step %d: %s %s: %s" % (number, commit[:12], row.verdict, row.reason))
        commit, _, _ = bisection.mark(commit, row.verdict)


def ended(plan, bisection):
    """(status, message, first bad commit, candidates) where git bisect ended."""
    if bisection.first_bad:
        return EXIT_OK, "the first bad commit is %s %s" % (
            bisection.first_bad[:12], subject(plan.repo, bisection.first_bad)), bisection.first_bad, []
    return EXIT_UNDECIDED, "only skipped commits are left: the first bad commit is one of %s" % (
        ", ".join(c[:12] for c in bisection.candidates)), None, bisection.candidates


def measure_step(plan, measure, trees, row, label, judging, ends=None):
    """Measures the commit of a step's row beside the good one and writes the verdict into it (a skip
    on any failure).

    With ends (a whole bisection), a bad step far slower than the bad
    commit was is measured again beside both ends, and marked on that.
    """
    tree = None
    try:
        tree = trees.build(plan, row.commit, label)
        mark(row, beside_good(plan, measure, judging, tree, row, label), judging.threshold)
        if row.verdict == BAD and ends and far_beyond_bad(row, ends, judging.names):
            measure_again(plan, measure, ends, tree, row, label, judging)
    except (Skipped, GuestFailed) as e:
        row.verdict, row.reason = SKIP, str(e)
    finally:
        if tree:
            trees.drop(tree)


def beside_good(plan, measure, judging, tree, row, label):
    """The step's runs with the good kernel's interleaved (or against the saved baseline): the outcome."""
    beside, names, threshold = judging.beside, judging.names, judging.threshold
    if beside.tree is None:
        row.good_log, row.good_runs = beside.log, beside.runs
        return measure.against(beside.log, beside.runs, tree, row.log, "step", threshold, names, shown_look(label))
    row.good_log = os.path.join(plan.out, label + ".good.log")
    outcome = measure.pairs(lambda: measure.boot_good(beside.tree, row.good_log),
                            lambda: measure.boot(tree, row.log, "step"),
                            row.good_log, row.log, threshold, names, shown_look(label + " beside the good commit"))
    row.good_runs = outcome.base_runs
    return outcome


def mark(row, outcome, threshold):
    """A step's verdict from its sequential comparison with the good commit."""
    row.runs = outcome.new_runs
    last = outcome.last()
    row.figures = last.judgement.figures if last else []
    if outcome.decision == sequential.REGRESSION:
        row.verdict, row.reason = BAD, last.judgement.reason
    elif outcome.decision == sequential.NO_REGRESSION:
        row.verdict, row.reason = GOOD, "no slowdown of %.1f %% or more" % threshold
    else:
        row.verdict, row.reason = SKIP, outcome.reason


def far_beyond_bad(row, ends, names):
    step, bad = judged_figure(row.figures, names), judged_figure(ends.bad_figures, names)
    if step is None or bad is None or not bad.slowdown > 1 or not step.slowdown > 1:
        return False
    return math.log(step.slowdown) > FAR_BEYOND_BAD * math.log(bad.slowdown)


def measure_again(plan, measure, ends, tree, row, label, judging):
    """The step booted again beside both ends, good, step, bad, ..., and marked on these runs alone."""
    names, threshold = judging.names, judging.threshold
    first = judged_figure(row.figures, names)
    logs = {side: os.path.join(plan.out, "%s.again-%s.log" % (label, side)) for side in ("good", "step", "bad")}
    good_tree, bad_tree = ends.tree("good"), ends.tree("bad")
    say("%s: %s slower than the good commit, far beyond the bad commit's %s: measured again beside both ends" % (
        label, pct(first.slowdown), pct(judged_figure(ends.bad_figures, names).slowdown)))

    def step_then_bad():
        measure.boot(tree, logs["step"], "step")
        measure.boot(bad_tree, logs["bad"], "bad")
    outcome = measure.pairs(lambda: measure.boot_good(good_tree, logs["good"]), step_then_bad, logs["good"],
                            logs["step"], threshold, names, shown_look(label + " again beside both ends"))
    bad_now = measure.compare(logs["good"], logs["bad"], threshold, names)(0, 0, plan.level)
    bad_figure = judged_figure(bad_now.figures, names)
    row.log, row.good_log = logs["step"], logs["good"]
    mark(row, outcome, threshold)
    row.good_runs = outcome.base_runs
    row.reason = "measured again beside both ends (first %s; the bad commit now %s): %s" % (
        pct(first.slowdown), pct(bad_figure.slowdown) if bad_figure else "?", row.reason)


def confirm(plan, measure, trees, ends, first_bad, judging):
    """The first bad commit git named, booted beside its parent: a Confirmation."""
    names, threshold = judging.names, judging.threshold
    parent = git(plan.repo, "rev-parse", "--verify", "--quiet", first_bad + "^").strip()
    label = "confirm-" + first_bad[:12]
    done = Confirmation(first_bad, parent, False, "", log=os.path.join(plan.out, label + ".log"),
                        parent_log=os.path.join(plan.out, label + ".parent.log"))
    say("confirming: %s beside its parent %s" % (first_bad[:12], parent[:12]))
    measure.begin("confirming (%s)" % first_bad[:12])
    made = []

    def tree_of(commit, own_label):
        for role in ("good", "bad"):
            if commit == ends.commits[role]:
                return ends.tree(role)
        made.append(trees.build(plan, commit, own_label))
        return made[-1]
    try:
        parent_tree = tree_of(parent, label + "-parent")
        first_tree = tree_of(first_bad, label)
        outcome = measure.pairs(lambda: measure.boot(parent_tree, done.parent_log, "parent"),
                                lambda: measure.boot(first_tree, done.log, "first bad"), done.parent_log, done.log,
                                threshold, names, shown_look("the first bad commit beside its parent"))
    except (Skipped, GuestFailed) as e:
        done.reason = "it could not be measured beside its parent: %s" % e
        return done
    except SetupChanged as e:
        raise HostProblem("the guest's setup changed between boots: %s" % e)
    finally:
        for tree in made:
            trees.drop(tree)
    done.runs, done.parent_runs = outcome.new_runs, outcome.base_runs
    last = outcome.last()
    done.figures = last.judgement.figures if last else []
    done.confirmed = outcome.decision == sequential.REGRESSION
    if done.confirmed:
        done.reason = last.judgement.reason
    elif outcome.decision == sequential.NO_REGRESSION:
        done.reason = "beside its parent, no slowdown of %.1f %% or more" % threshold
    else:
        done.reason = "beside its parent, %s" % outcome.reason
    return done


def doubtful(plan, confirmation, named):
    """Once the confirmation is in: None for the commit git named, or why it is doubtful."""
    say("confirmation: %s" % confirmation.reason)
    if confirmation.confirmed:
        return None
    return "doubtful: git names %s %s, but it is not confirmed: %s" % (
        named[:12], subject(plan.repo, named), confirmation.reason)


def step(plan, booter, commit, good, label=None):
    """bench-vm bisect-step: one commit beside the good commit (a Good); its row, with the verdict."""
    check_repo(plan.repo)
    measure = Measure(plan, booter)
    if good.log:
        records = read_baseline(good.log, plan)
        measure.baseline = records[0]
        good.runs = len(records)
        saved_baseline.warn_made_apart(records[0], say)
    label = label or "step-" + commit[:12]
    row = Tested(commit, subject(plan.repo, commit), "step", SKIP, "", log=os.path.join(plan.out, label + ".log"))
    for stale in os.listdir(plan.out):
        if stale.startswith(label + "."):
            os.unlink(os.path.join(plan.out, stale))
    threshold = plan.threshold_pct if plan.threshold_pct is not None else plan.default_threshold_pct
    work = None
    try:
        with stopping.held():
            work = tempfile.mkdtemp(prefix="bench-vm-bisect-")
        with Trees(plan.repo, work) as trees:
            if plan.exact and good.tree:
                try:
                    good = kept_good_runs(plan, measure, good.tree)
                except GuestFailed as e:
                    row.verdict, row.reason = SKIP, str(e)
                    return row
            measure.begin("step (%s)" % commit[:12])
            measure_step(plan, measure, trees, row, label, Judging(good, plan.figures, threshold))
    except SetupChanged as e:
        if good.log and booter.count <= 1:
            raise UsageError("the baseline %s was made otherwise: %s" % (good.log, e))
        raise HostProblem("the guest's setup changed against the baseline: %s" % e)
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return row


def kept_good_runs(plan, measure, tree):
    """With the exact clock, bisect-step's good kernel booted EXACT_BASE_RUNS times at the first step,
    into --out, and its runs kept for every later step, which is judged against them (they do not age
    with the host): the Good of those runs.  The file is named by the kernel's hash, so that another
    good kernel is booted anew.
    """
    log = os.path.join(plan.out, "good-runs-%s.log" % provenance.sha256(tree.kernel)[:12])
    records = saved_baseline.records(log) if os.path.exists(log) else []
    if records:
        measure.baseline = records[0]
    measure.begin("the good kernel's runs")
    for _ in range(EXACT_BASE_RUNS - len(records)):
        measure.boot_good(tree, log)
    return Good(log=log, runs=len(saved_baseline.records(log)))


def good_kernel(plan, commit):
    """The good commit's kernel and its tree's options, built once into plan.out and kept for later steps.

    The kernel is copied last, under its final name by a rename: a kept
    directory with a kernel is a whole build.
    """
    keep = os.path.join(plan.out, "good-" + commit[:12])
    kernel, options = os.path.join(keep, "kernel"), os.path.join(keep, "options")
    if not os.path.isfile(kernel):
        work = None
        try:
            with stopping.held():
                work = tempfile.mkdtemp(prefix="bench-vm-bisect-")
            with Trees(plan.repo, work) as trees:
                try:
                    tree = trees.build(plan, commit, "good-" + commit[:12])
                except Skipped as e:
                    raise HostProblem("the good commit %s could not be built: %s" % (commit[:12], e))
                os.makedirs(keep, exist_ok=True)
                if tree.options_path:
                    shutil.copyfile(tree.options_path, options)
                elif os.path.lexists(options):
                    os.unlink(options)
                shutil.copyfile(tree.kernel, kernel + ".part")
                os.replace(kernel + ".part", kernel)
        finally:
            if work:
                shutil.rmtree(work, ignore_errors=True)
    if not os.path.isfile(options):
        return Tree(keep, kernel, [], None)
    try:
        return Tree(keep, kernel, options_file.read(options), options)
    except options_file.OptionsFileError as e:
        raise HostProblem("the good commit's options: %s" % e)


def write_file(path, text):
    try:
        with open(path, "w") as f:
            f.write(text)
    except OSError as e:
        raise HostProblem("cannot write %s: %s" % (path, e.strerror))
