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
of good against bad.  As in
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))

import bisect_repo  # noqa: E402
import case_runner  # noqa: E402
from case_runner import check  # noqa: E402
from vm_test import Case, missing_host_tools, nothing_left  # noqa: E402

# 1 MiB/s: the 1 MiB write of the runs below takes about a second throttled,
# some 80 ms without, under TCG.
THROTTLE = "throttling.bps-total=1048576"
BENCH = ["--", "disk", "--size", "1M"]
MAX_RUNS = "6"
# Measured commits: good, bad and at most five steps (git's path after the
# two skips), and two boots of the corrupt kernel (a guest that fails is tried twice).
MEASURED_AT_MOST = 7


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
    # them apart; a step, against all of the good runs, needs at most one run more.
    check_runs = rows[1]["runs"]
    boots = int(re.search(r"^boots: (\d+)$", stdout, re.M).group(1))
    bound = MEASURED_AT_MOST * (check_runs + 1) + 2
    print("boots: %d (bound %d), %.0f s" % (boots, bound, seconds))
    check(boots == report["boots"] and boots <= bound, "%d boots, more than %d" % (boots, bound))
    with open(os.path.join(out, "bisect.log")) as f:
        check("# first bad commit: [%s]" % first in f.read(), "no first bad commit in the git bisect log")
    check(bisect_repo.state(repo) == before, "the user's checkout was touched")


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
