"""The command lines of bench-vm bisect and bench-vm bisect-step.

Both take bench-vm run's options for the guest (all but --kernel, --runs
and --out), which they hand to every boot as given: those are checked
once, by run's own parser, before anything is built or booted.
"""

import os
import subprocess
import sys

from bench_vm import arguments, bisect, bisect_table, guest_setup, host_files
from bench_vm.arguments import LEVEL_RANGE, THRESHOLD_RANGE, Parser, positive, within
from bench_vm.messages import (EXIT_BAD_USAGE, EXIT_HOST, EXIT_OK, STEP_BAD, STEP_GOOD, STEP_SKIP, STEP_STOP,
                               Failure, say)

STEP_EXIT = {bisect.GOOD: STEP_GOOD, bisect.BAD: STEP_BAD, bisect.SKIP: STEP_SKIP}
# bench-vm itself, which each boot runs as `bench-vm run`.
BENCH_VM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench-vm")


def common_options(p, step):
    p.add_argument("--repo", default="." if step else None, required=not step, metavar="DIR",
                   help="the kernel's git repository" + (" (default: here)" if step else ""))
    p.add_argument("--build-command", required=True, metavar="CMD",
                   help="the build, a shell command run at the top of each commit's tree")
    p.add_argument("--kernel-file", required=True, metavar="PATH",
                   help="the kernel image the build leaves, relative to the top of the tree")
    p.add_argument("--options-file", metavar="PATH",
                   help="a file of the tree with more bench-vm options for its commit's boots")
    p.add_argument("--figure", action="append", metavar="NAME",
                   help="judge this figure (repeatable; default: those the bad commit is slower in)")
    p.add_argument("--out", required=True, metavar="DIR", help="where every capture is kept")
    p.add_argument("--max-runs", type=positive(int), default=20, metavar="N",
                   help="boots of a commit before it counts as undecided (default 20)")
    p.add_argument("--threshold", type=within(*THRESHOLD_RANGE), metavar="PCT",
                   help="the slowdown that makes a commit bad" + (
                       " (default 5)" if step else " (default: half the bad commit's, in log scale)"))
    p.add_argument("--level", type=within(*LEVEL_RANGE), default=0.05, metavar="ALPHA",
                   help="the level of each commit's sequential test (default 0.05)")


# bench-report compare's threshold for two sides of the exact clock (its kExactThresholdPercent).
EXACT_THRESHOLD_PCT = 0.5


def parser(step):
    """The parser of bisect's or (step) bisect-step's own options."""
    name = "bisect-step" if step else "bisect"
    p = Parser(usage_status=STEP_STOP if step else EXIT_BAD_USAGE, allow_abbrev=False, prog="bench-vm " + name,
               usage="bench-vm %s [options] [run options] -- BENCH-ARGS..." % name,
               epilog="run options: every option of bench-vm run but --kernel, --runs and --out.")
    common_options(p, step)
    if step:
        good = p.add_mutually_exclusive_group(required=True)
        good.add_argument("--good", metavar="REV",
                          help="the good commit, built once into --out and booted beside every step")
        good.add_argument("--good-kernel", metavar="IMAGE", help="the good commit's kernel, booted beside every step")
        good.add_argument("--baseline", metavar="LOG", help="the good commit's capture, made apart")
    else:
        p.add_argument("--good", required=True, metavar="REV", help="a commit that is not slower")
        p.add_argument("--bad", required=True, metavar="REV", help="a later commit that is slower")
        p.add_argument("--baseline", metavar="LOG", help="the good commit's capture, instead of booting it")
        p.add_argument("--format", choices=("text", "markdown", "json"), default="text",
                       help="the report printed (all three are written into --out; default text)")
    return p


def parse(argv, step):
    """(bisect's own options, run's options as words, run's parsed options, BENCH-ARGS)."""
    p = parser(step)
    split = argv.index("--") if "--" in argv else len(argv)
    own, words = p.parse_known_args(argv[:split])
    bench_args = argv[split + 1:]
    for word in words:
        if word in ("--kernel", "--runs", "--out") or word.split("=")[0] in ("--kernel", "--runs", "--out"):
            p.error("%s is bisect's to set" % word.split("=")[0])
    try:
        run = arguments.parse_run(["--kernel", "-", "--out", "-"] + words + ["--"] + bench_args)
    except SystemExit:
        sys.exit(p.usage_status)
    check_paths(p, own)
    return own, words, run, bench_args


def check_paths(p, own):
    for option, path in (("--kernel-file", own.kernel_file), ("--options-file", own.options_file)):
        if path is None:
            continue
        parts = os.path.normpath(path).split(os.sep)
        if os.path.isabs(path) or parts[0] == ".." or not path.strip():
            p.error("%s %s: a path inside the tree, relative to its top" % (option, path))


def plan_of(own, run, bench_args, out):
    """The plan of a bisection, with what a boot will record of its setup."""
    plan = bisect.Plan(repo=own.repo, build_command=own.build_command, kernel_file=own.kernel_file,
                       options_file=own.options_file, bench_args=bench_args, out=out,
                       report_tool=host_files.bench_report_path(run.build),
                       figures=own.figure, threshold_pct=own.threshold, level=own.level, max_runs=own.max_runs)
    try:
        host_files.require_bench_report(plan.report_tool)
    except Failure as e:
        raise bisect.HostProblem(str(e))
    plan.expected_setup = known_setup(run)
    if run.clock == "exact":
        # Spans that count instructions repeat to 0.1 %: bench-report's own threshold for them.
        plan.default_threshold_pct = EXACT_THRESHOLD_PCT
        plan.exact = True
    return plan


def known_setup(run):
    """guest_setup.known_setup, its failures told as a bisection tells them."""
    try:
        return guest_setup.known_setup(run)
    except Failure as e:
        raise (bisect.UsageError if e.status == EXIT_BAD_USAGE else bisect.HostProblem)(str(e))


def cmd_bisect(argv):
    own, words, run, bench_args = parse(argv, step=False)
    out = os.path.abspath(own.out)
    try:
        if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
            raise bisect.UsageError("--out %s must be a new or empty directory: it keeps this bisection's captures"
                                    % own.out)
        plan = plan_of(own, run, bench_args, out)
        good, bad = bisect.endpoints_of(plan.repo, own.good, own.bad)
        if own.baseline:
            bisect.read_baseline(own.baseline, plan)
        os.makedirs(out, exist_ok=True)
        with bisect.Booter(BENCH_VM, words, run.accel, bench_args) as booter:
            result = bisect.bisect(plan, booter, good, bad, own.baseline)
    except bisect.UsageError as e:
        say(str(e))
        return EXIT_BAD_USAGE
    except bisect.HostProblem as e:
        say(str(e))
        return EXIT_HOST
    except OSError as e:
        say("%s: %s" % (e.filename or "", e.strerror))
        return EXIT_HOST
    shown = bisect_table.render(result, own.format, out)
    try:
        for fmt, name in (("text", "report.txt"), ("markdown", "report.md"), ("json", "report.json")):
            with open(os.path.join(out, name), "w") as f:
                f.write(shown if fmt == own.format else bisect_table.render(result, fmt, out))
    except OSError as e:
        say("cannot write the report into %s: %s" % (out, e.strerror))
        return EXIT_HOST
    sys.stdout.write(shown)
    say(result.message)
    return result.status


def bisected_commit(repo):
    """The commit git bisect asks about: BISECT_HEAD without a checkout, else HEAD."""
    for ref in ("BISECT_HEAD", "HEAD"):
        done = subprocess.run(["git", "-C", repo, "rev-parse", "--verify", "--quiet", ref],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=bisect.GIT_ENV)
        if done.returncode == 0:
            return done.stdout.decode().strip()
    raise bisect.UsageError("%s has no commit to test (not a git repository?)" % repo)


def cmd_bisect_step(argv):
    own, words, run, bench_args = parse(argv, step=True)
    out = os.path.abspath(own.out)
    try:
        plan = plan_of(own, run, bench_args, out)
        bisect.check_repo(plan.repo)
        commit = bisected_commit(plan.repo)
        if own.baseline:
            bisect.read_baseline(own.baseline, plan)
        elif own.good_kernel and not os.path.isfile(own.good_kernel):
            raise bisect.UsageError("--good-kernel %s: no such file" % own.good_kernel)
        os.makedirs(out, exist_ok=True)
        with bisect.Booter(BENCH_VM, words, run.accel, bench_args) as booter:
            row = bisect.step(plan, booter, commit, good_side(plan, own))
    except (bisect.UsageError, bisect.HostProblem) as e:
        say("%s (git bisect run stops here)" % e)
        return STEP_STOP
    except OSError as e:
        say("%s: %s (git bisect run stops here)" % (e.filename or "", e.strerror))
        return STEP_STOP
    line = step_line(row, own.figure)
    sys.stdout.write(line)
    try:
        with open(os.path.join(out, "steps.txt"), "a") as f:
            f.write(line)
    except OSError as e:
        say("cannot write %s: %s (git bisect run stops here)" % (os.path.join(out, "steps.txt"), e.strerror))
        return STEP_STOP
    return STEP_EXIT[row.verdict]


def good_side(plan, own):
    """What bisect-step judges the commit against: the good kernel booted beside it, or the baseline."""
    if own.baseline:
        return bisect.Good(log=own.baseline)
    if own.good_kernel:
        kernel = os.path.abspath(own.good_kernel)
        return bisect.Good(tree=bisect.Tree(os.path.dirname(kernel), kernel, [], None))
    return bisect.Good(tree=bisect.good_kernel(plan, bisect.resolve(plan.repo, own.good)))


def step_line(row, names):
    result = bisect.Result(EXIT_OK, "", [row], figures=names or [])
    cells = list(next(bisect_table.rows(result)))
    return "  ".join(cells) + "\n"
