#!/usr/bin/env python3
"""bench-vm compare --runs auto, --baseline, bisect and bisect-step booting real guests.

  sequential_vm_test.py --bench-vm PATH --build DIR --work DIR CASE

compare_auto throttles one side's disk and stops at the first look that
tells the two apart, then compares against a saved baseline.  For
bisect, the test makes a repository of 16 commits whose build copies the stand-in kernel; from
commit 11 on its options file throttles the guest's disk, commit 8's build
fails and commit 9's kernel is not one (see bisect_repo.py).  Each case
checks that the bisection names commit 11, skips 8 and 9, leaves the
user's checkout as it was, and uses few boots: the throttle makes the
change so large that every commit is decided within a run of the check
of good against bad.  bisect_drift does the same on a repository of 12
commits while a busy neighbour (a wrapper of QEMU) slows every boot down
from some time on, on both sides alike: bench-vm bisect and git bisect
run with bisect-step --good must still name the first slow commit and
mark no good one bad.  bisect_exact bisects with --clock exact commits whose
options file adds a kernel boot option in place of the throttle, which only
counted instructions see.  As in
vm_test.py, no process of a case may be left, nor a file in its TMPDIR.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import bisect_repo  # noqa: E402
import case_runner  # noqa: E402
from case_runner import check  # noqa: E402
from vm_test import Case, missing_host_tools, nothing_left  # noqa: E402

# 1 MiB/s: the 1 MiB write of the runs below takes about a second throttled,
# some 80 ms without, under TCG.
THROTTLE = "throttling.bps-total=1048576"
BENCH = ["--", "disk", "--size", "1M"]
MAX_RUNS = "6"
# Compared pairs of commits: good against bad, at most five steps (git's
# path after the two skips) each beside the good commit, and the answer
# beside its parent; and the corrupt kernel's two tries beside a boot of the good one.
COMPARED_AT_MOST = 7
# The drift repository: 12 commits, slow from commit 7 on, commit 4 not
# building.  From the 7th boot on (after the check's first three pairs) a
# neighbour throttles every boot's disk to 4 MiB/s besides its own throttle:
# a 1 MiB write of some 30 ms takes 180 ms then, six times as long.
DRIFT_COMMITS, DRIFT_FIRST_SLOW, DRIFT_BUILD_FAILS = 12, 7, 4
DRIFT_FROM_BOOT, DRIFT_BPS = 6, 4 << 20
QEMU_WRAPPER = """#!/usr/bin/env python3
# QEMU with a busy neighbour: after the first %(after)d boots, or once
# %(flag)s exists, every boot's disk is throttled to %(bps)d bytes/s besides
# any throttle of its own (the two rates combined as two waits one after the other).
import os, sys
args = sys.argv[1:]
if "-drive" in args:
    with open(%(count)r, "a") as f:
        f.write("boot\\n")
    with open(%(count)r) as f:
        booted = len(f.readlines())
    if booted > %(after)d or os.path.exists(%(flag)r):
        i = args.index("-drive") + 1
        opts = [o for o in args[i].split(",") if not o.startswith("throttling.bps-total=")]
        own = [int(o.split("=")[1]) for o in args[i].split(",") if o.startswith("throttling.bps-total=")]
        rate = %(bps)d if not own else int(1 / (1 / own[0] + 1 / %(bps)d))
        args[i] = ",".join(opts + ["throttling.bps-total=%%d" %% rate])
os.execv(%(real)r, [%(real)r] + args)
"""


def guest_options(c):
    kernel = c.stand_in()
    modules = os.path.join(os.path.dirname(os.path.dirname(kernel)), "lib", "modules",
                           os.path.basename(kernel)[len("vmlinuz-"):])
    # A boot takes some 4 s here: one that hangs is cut at a minute, and skipped.
    return kernel, ["--build", c.build, "--accel", "tcg", "--timeout", "60", "--modules", modules,
                    "--disk-size", "16M"]


def tree_options(kernel):
    return ["--build-command", bisect_repo.build_command(kernel), "--kernel-file", bisect_repo.KERNEL_FILE,
            "--options-file", bisect_repo.OPTIONS_FILE, "--max-runs", MAX_RUNS]


def case_compare_auto(c):
    """--runs auto stops once decided; --baseline refuses a capture made otherwise, and boots B alone."""
    kernel, guest = guest_options(c)
    out = c.path("auto")
    status, stdout, err = c.run("compare", "--kernel", kernel, "--kernel", kernel, "--runs", "auto",
                                "--max-runs", MAX_RUNS, "--disk-opt-b", THROTTLE, "--out", out, *guest, *BENCH)
    check(status == 1, "status %d, not 1:\n%s" % (status, stdout))
    stopped = re.search(r"runs auto: regression after (\d+) runs a side", err)
    check(stopped and int(stopped.group(1)) < int(MAX_RUNS), "did not stop early")
    sides = re.findall(r"^bench-vm: boot \d+/\d+, side ([AB])(?:,|$)", err, re.M)
    check("".join(sides) == "ABBA" * (len(sides) // 4) + "AB" * (len(sides) % 4 // 2),
          "boots in the order %s" % "".join(sides))
    # A saved baseline of 6 runs: 3 would leave the spans' test too few
    # degrees of freedom to rule out even 200 % on a loaded host.
    base = c.path("good.log")
    status, _, _ = c.run("run", "--kernel", kernel, "--runs", "6", "--out", base, *guest, *BENCH)
    check(status == 0, "the baseline's runs failed: status %d" % status)
    with open(base, "rb") as f:
        saved = f.read()

    status, _, err = c.run("compare", "--baseline", base, "--kernel", kernel, "--cpus", "1", "--out", c.path("no"),
                           *guest, *BENCH)
    check(status == 2 and "made otherwise: cpus: 2 in the baseline, 1 here" in err, "status %d: %s" % (status, err))
    check("boot 1/" not in err, "booted before refusing the baseline")

    again = c.path("again")
    # The write alone: the read's spans of 4 ms, a quarter of them one tick,
    # rule out no slowdown worth the name in a few runs.
    status, stdout, err = c.run("compare", "--baseline", base, "--kernel", kernel, "--runs", "auto",
                                "--max-runs", MAX_RUNS, "--figure", "disk write", "--threshold", "200",
                                "--out", again, *guest, *BENCH)
    check(status == 0, "status %d, not 0:\n%s" % (status, stdout))
    sides = re.findall(r"^bench-vm: boot \d+/\d+, side ([AB])(?:,|$)", err, re.M)
    check(sides and set(sides) == {"B"}, "sides booted: %s" % sides)
    with open(os.path.join(again, "A.log"), "rb") as f:
        check(f.read() == saved, "A.log is not the baseline")


def make_repo(c):
    repo = c.path("kernel")
    commits = bisect_repo.make(repo, THROTTLE)
    return repo, commits, bisect_repo.state(repo)


def case_bisect_guests(c):
    """bench-vm bisect from commit 1 to 16: commit 11 named, 8 and 9 skipped, the boots bounded."""
    kernel, guest = guest_options(c)
    repo, commits, before = make_repo(c)
    out = c.path("out")
    started = time.monotonic()
    status, stdout, _ = c.run("bisect", "--repo", repo, "--good", commits[0], "--bad", commits[-1],
                              "--out", out, *tree_options(kernel), *guest, *BENCH)
    seconds = time.monotonic() - started
    print(stdout)
    check(status == 0, "status %d, not 0" % status)
    first = commits[bisect_repo.FIRST_SLOW - 1]
    check("the first bad commit is %s commit %d" % (first[:12], bisect_repo.FIRST_SLOW) in stdout,
          "commit 11 is not named:\n" + stdout)
    with open(os.path.join(out, "report.json")) as f:
        report = json.load(f)
    rows = {commits.index(row["commit"]) + 1: row for row in report["commits"]}
    for number, said in ((bisect_repo.BUILD_FAILS, "build failed"), (bisect_repo.CORRUPT_KERNEL, "QEMU")):
        row = rows[number]
        check(row["verdict"] == "skip" and said in row["reason"], "commit %d: %s" % (number, row))
    # The check of good against bad stops where bench-report can first tell
    # them apart; a step beside the good commit needs at most one pair more.
    check_runs = rows[1]["runs"]
    boots = int(re.search(r"^boots: (\d+)$", stdout, re.M).group(1))
    bound = COMPARED_AT_MOST * 2 * (check_runs + 1) + 3
    print("boots: %d (bound %d), %.0f s" % (boots, bound, seconds))
    check(boots == report["boots"] and boots <= bound, "%d boots, more than %d" % (boots, bound))
    with open(os.path.join(out, "bisect.log")) as f:
        check("# first bad commit: [%s]" % first in f.read(), "no first bad commit in the git bisect log")
    check(bisect_repo.state(repo) == before, "the user's checkout was touched")
    check(re.search(r"^confirmed: %s beside its parent " % first[:12], stdout, re.M), "not confirmed:\n" + stdout)


def case_bisect_exact(c):
    """bench-vm bisect --clock exact on commits whose options file adds slub_debug=Z (some 3 % of
    disk-stress's counted instructions, invisible to the real clock): commit 11 named, each step decided
    in one or two boots against the check's good runs, which no step boots again."""
    kernel, guest = guest_options(c)
    # The RAM disk holds disk-stress's files: the default disk size, not the small one of the disk cases.
    guest = guest[:guest.index("--disk-size")]
    repo = c.path("kernel")
    commits = bisect_repo.make(repo, "slub_debug=Z", slow_option="--append")
    out = c.path("out")
    status, stdout, _ = c.run("bisect", "--repo", repo, "--good", commits[0], "--bad", commits[-1], "--out", out,
                              "--clock", "exact", *tree_options(kernel), *guest, "--", "disk-stress")
    print(stdout)
    first = commits[bisect_repo.FIRST_SLOW - 1]
    check(status == 0 and "the first bad commit is %s commit %d" % (first[:12], bisect_repo.FIRST_SLOW) in stdout,
          "status %d, commit 11 not named:\n%s" % (status, stdout))
    with open(os.path.join(out, "report.json")) as f:
        report = json.load(f)
    rows = {commits.index(row["commit"]) + 1: row for row in report["commits"]}
    good_log = rows[1]["log"]
    check(rows[1]["runs"] == 3, "the good commit booted %d times, not 3" % rows[1]["runs"])
    measured = [row for row in rows.values() if row["role"] == "step" and row["runs"]]
    check(len(measured) >= 3, "too few measured steps: %s" % report["commits"])
    for row in measured:
        least = 2 if row["verdict"] == "bad" else 1
        check(row["runs"] == least and (row["good_log"], row["good_runs"]) == (good_log, 3),
              "step %s: %d runs against %s: %s" % (row["commit"][:12], row["runs"], row["good_log"], row))
    # The check (3 good, 2 bad), the steps, the kernel that is none (booted twice) and the confirmation.
    bound = 5 + sum(row["runs"] for row in measured) + 2 + 5
    check(report["boots"] <= bound, "%d boots, more than %d" % (report["boots"], bound))
    check(re.search(r"^confirmed: %s beside its parent " % first[:12], stdout, re.M), "not confirmed:\n" + stdout)


def busy_neighbour(c, name, after):
    """c's boots from now on through a QEMU whose disk a neighbour slows down after `after` boots, or once
    the file it returns exists."""
    real = shutil.which("qemu-system-x86_64", path=c.env["PATH"])
    wrapper_dir = c.path(name + "-neighbour")
    os.makedirs(wrapper_dir)
    wrapper = os.path.join(wrapper_dir, "qemu-system-x86_64")
    flag = os.path.join(wrapper_dir, "busy")
    with open(wrapper, "w") as f:
        f.write(QEMU_WRAPPER % dict(after=after, bps=DRIFT_BPS, real=real, flag=flag,
                                    count=os.path.join(wrapper_dir, "boots")))
    os.chmod(wrapper, 0o755)
    c.env = dict(c.env, PATH=wrapper_dir + os.pathsep + c.env["PATH"])
    return flag


def case_bisect_drift(c):
    """The host slows every boot after the check six times: bisect and git bisect run still name commit 7."""
    kernel, guest = guest_options(c)
    repo = c.path("drift")
    commits = bisect_repo.make(repo, THROTTLE, first_slow=DRIFT_FIRST_SLOW, build_fails=DRIFT_BUILD_FAILS,
                               corrupt=None, commits=DRIFT_COMMITS)
    first = commits[DRIFT_FIRST_SLOW - 1]
    plain_path = c.env["PATH"]
    # A slowdown of 100 % or more makes a commit bad: the drift alone is
    # five times that, the throttle beside the drift more than six times.
    judged = ["--figure", "disk write elapsed", "--threshold", "100"]
    busy_neighbour(c, "bisect", DRIFT_FROM_BOOT)
    out = c.path("drift-out")
    started = time.monotonic()
    status, stdout, _ = c.run("bisect", "--repo", repo, "--good", commits[0], "--bad", commits[-1], "--out", out,
                              *judged, *tree_options(kernel), *guest, *BENCH)
    seconds = time.monotonic() - started
    print(stdout)
    check(status == 0 and "the first bad commit is %s commit %d" % (first[:12], DRIFT_FIRST_SLOW) in stdout,
          "status %d, commit %d not named:\n%s" % (status, DRIFT_FIRST_SLOW, stdout))
    with open(os.path.join(out, "report.json")) as f:
        report = json.load(f)
    wrong = [commits.index(r["commit"]) + 1 for r in report["commits"]
             if r["verdict"] == "bad" and commits.index(r["commit"]) + 1 < DRIFT_FIRST_SLOW]
    check(not wrong, "good commits marked bad: %s" % wrong)
    print("bisect with drift: %d boots, %.0f s" % (report["boots"], seconds))

    c.env = dict(c.env, PATH=plain_path)
    # Here the neighbour comes after the first step, whose good runs are the
    # nearest to a baseline that bisect-step has: one that came in the
    # middle of a step would leave its runs too spread for 6 a side.
    busy = busy_neighbour(c, "run", 10 ** 9)
    steps = c.path("drift-steps")
    bisect_repo.git(repo, "bisect", "start", commits[-1], commits[0])
    started = time.monotonic()
    then_busy = 'status=0; "$@" || status=$?; touch "$BUSY"; exit $status'
    done = subprocess.run(["git", "-C", repo, "bisect", "run", "sh", "-c", then_busy, "sh", c.bench_vm, "bisect-step",
                           "--good", commits[0], "--out", steps, *judged, *tree_options(kernel), *guest, *BENCH],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(c.env, LC_ALL="C", BUSY=busy))
    seconds = time.monotonic() - started
    said = done.stdout.decode("utf-8", "replace")
    sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    check(done.returncode == 0 and "%s is the first bad commit" % first in said,
          "git bisect run: status %d\n%s" % (done.returncode, said))
    builds = [n for n in os.listdir(steps) if n.startswith("good-") and n.endswith(".build.log")]
    check(len(builds) == 1, "the good commit built %d times" % len(builds))
    with open(os.path.join(steps, "steps.txt")) as f:
        print("steps:\n%s%.0f s" % (f.read(), seconds))
    bisect_repo.git(repo, "bisect", "reset")
    c.env = dict(c.env, PATH=plain_path)


def case_bisect_run(c):
    """git bisect run bench-vm bisect-step against a saved baseline: the same commit, the same skips."""
    kernel, guest = guest_options(c)
    repo, commits, _ = make_repo(c)
    baseline = c.path("good.log")
    status, _, err = c.run("run", "--kernel", kernel, "--runs", "5", "--out", baseline, *guest, *BENCH)
    check(status == 0, "the baseline's runs failed: status %d" % status)
    out = c.path("out")
    bisect_repo.git(repo, "bisect", "start", commits[-1], commits[0])
    started = time.monotonic()
    # The write alone, at about half the throttle's slowdown in log scale: a
    # 4 ms read span of 5 runs against 6 could not exclude any slowdown worth
    # the name, and bisect-step has no bad commit to learn either from.
    done = subprocess.run(["git", "-C", repo, "bisect", "run", c.bench_vm, "bisect-step", "--baseline", baseline,
                           "--figure", "disk write elapsed", "--threshold", "200", "--out", out,
                           *tree_options(kernel), *guest, *BENCH],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(c.env, LC_ALL="C"))
    seconds = time.monotonic() - started
    said = done.stdout.decode("utf-8", "replace")
    sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    first = commits[bisect_repo.FIRST_SLOW - 1]
    check(done.returncode == 0 and "%s is the first bad commit" % first in said,
          "git bisect run: status %d\n%s" % (done.returncode, said))
    log = bisect_repo.git(repo, "bisect", "log")
    for number in (bisect_repo.BUILD_FAILS, bisect_repo.CORRUPT_KERNEL):
        check("git bisect skip %s" % commits[number - 1] in log, "commit %d was not skipped:\n%s" % (number, log))
    with open(os.path.join(out, "steps.txt")) as f:
        steps = f.read()
    print("steps:\n%s%.0f s" % (steps, seconds))
    bisect_repo.git(repo, "bisect", "reset")
    check(not os.path.exists(os.path.join(repo, "out")), "a build ran in the user's checkout")
    check(bisect_repo.git(repo, "status", "--porcelain", "--ignored") == "", "the checkout is not clean")


CASES = case_runner.cases_of(globals())


def missing_tools():
    return missing_host_tools() or (None if shutil.which("git") else "git is not installed")


def main():
    # The repository and the captures are large; nothing of a case outlives it.
    return case_runner.main(CASES, missing_tools, Case, nothing_left, inside="tmp")


if __name__ == "__main__":
    sys.exit(main())
