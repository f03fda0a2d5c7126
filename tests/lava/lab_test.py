#!/usr/bin/python3
"""A whole LAVA lab on loopback, and bench-vm lava-compare over its API.

  lab_test.py --bench-vm PATH --build DIR --work DIR

tools/lava/lab-up brings the lab up with two devices; lava-compare runs the
stand-in kernel against itself (exit 0: no regression), its token taken
from lavacli's configuration, then against itself with side B's disk
throttled to 8 MiB/s (disk write slower, exit 1), its token taken from the
environment, then one exact comparison; jobs run side by side on the two
devices, A and B of each run on one, and each run's provenance names its
job and device.  The lab's results API holds a passing job's rates with
their units, and a failing job's case (submitted through the server) with
the exit case and the closing line.
The token never shows in what lava-compare prints or writes.  lab-down
must leave no process of the lab, nothing of it in /etc, and no directory.
The lab's directory is under /tmp; first, lab-up with one below a directory
that postgres and lavaserver cannot enter must be refused at once, naming
that directory, and leave nothing.
Exits 77 (skipped) where lava-server, lava-dispatcher, PostgreSQL or QEMU
is missing, or when not run as root.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True

import case_runner  # noqa: E402
from case_runner import check  # noqa: E402

LAB_UP = os.path.join(ROOT, "tools", "lava", "lab-up")
LAB_DOWN = os.path.join(ROOT, "tools", "lava", "lab-down")
THROTTLE_BPS = 8 << 20
ETC = ["/etc/lava-server", "/etc/lava-dispatcher", "/etc/postgresql"]


def tree_digest(paths):
    """A digest of the names, modes and contents of every file under paths."""
    digest = hashlib.sha256()
    for top in paths:
        for base, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files) + dirs:
                path = os.path.join(base, name)
                digest.update(path.encode())
                try:
                    st = os.lstat(path)
                    digest.update(str(st.st_mode).encode())
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            digest.update(f.read())
                except OSError:
                    digest.update(b"gone")
    return digest.hexdigest()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def group_members(pgids):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) in pgids and fields[0] != "Z":
            found.append(int(entry))
    return found


def compare(bench_vm, build, lab, kernel, out, env, extra, bench_args, runs):
    started = time.monotonic()
    done = subprocess.run([bench_vm, "lava-compare", "--build", build, "--lab", lab["uri"],
                           "--device-type", lab["device_type"], "--kernel", kernel, "--kernel", kernel,
                           "--runs", str(runs), "--disk-size", "64M", "--out", out] + extra + ["--"] + bench_args,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    sys.stderr.write(done.stderr)
    sys.stdout.write(done.stdout)
    print("lava-compare %s: status %d in %.1f s" % (" ".join(bench_args), done.returncode,
                                                     time.monotonic() - started))
    return done


def lab_proxy(lab, token):
    from bench_vm import lava_rpc
    return xmlrpc.client.ServerProxy(lab["uri"], transport=lava_rpc.LabTransport(lab["user"], token, 60))


def job_ids(stderr):
    """The jobs lava-compare submitted, in order."""
    return [int(line.rsplit(" ", 1)[1]) for line in stderr.splitlines() if re.search(r"run \d+: job \d+$", line)]


def check_pairs(proxy, stderr, out):
    """A and B of each run on one device, the pairs on both devices, each run's provenance naming job and device."""
    ran = {}
    for line in stderr.splitlines():
        m = re.search(r"side ([AB]) run (\d+): job (\d+)$", line)
        if m:
            ran[(m.group(1), int(m.group(2)))] = (int(m.group(3)), proxy.scheduler.jobs.show(int(m.group(3)))["device"])
    runs = sorted({run for _, run in ran})
    for run in runs:
        check(ran[("A", run)][1] == ran[("B", run)][1], "run %d: A on %s, B on %s" % (
            run, ran[("A", run)][1], ran[("B", run)][1]))
    check(len({device for _, device in ran.values()}) == 2, "the pairs ran on %s" % sorted(set(ran.values())))
    for side in ("A", "B"):
        with open(os.path.join(out, side + ".log")) as f:
            text = f.read()
        for run in runs:
            job_id, device = ran[(side, run)]
            # The line's quotes as the server's log escapes them.
            q = r"[\\\"']*"
            pieces = ["job", ":{", "id", ":%d," % job_id, "device", ":", device, ","]
            check(re.search(q.join(re.escape(p) for p in pieces), text),
                  "%s.log: no provenance of job %d on %s" % (side, job_id, device))


def submit_job(args, proxy, lab, kernel, out, bench_args):
    """A lava-job job submitted to the lab; its id once it has finished."""
    subprocess.run([args.bench_vm, "lava-job", "--build", args.build, "--kernel", kernel, "--device-type",
                    lab["device_type"], "--disk-size", "64M", "--out", out, "--"] + bench_args, check=True,
                   stdout=subprocess.PIPE)
    with open(os.path.join(out, "job.yaml")) as f:
        job_id = int(proxy.scheduler.jobs.submit(f.read()))
    deadline = time.monotonic() + 600
    while proxy.scheduler.jobs.show(job_id)["state"] != "Finished":
        check(time.monotonic() < deadline, "job %d did not finish" % job_id)
        time.sleep(1)
    return job_id


def check_results(proxy, job_id, expected):
    """The lab's results of the job hold each (suite, case, result, unit) expected, a unit with a measurement."""
    import yaml
    got = yaml.safe_load(proxy.results.get_testjob_results_yaml(job_id))
    cases = {(r["suite"], r["name"]): r for r in got}
    for suite, name, result, unit in expected:
        r = cases.get((suite, name))
        check(r is not None, "job %d: no case %s.%s in the lab's results: %s" % (job_id, suite, name, sorted(cases)))
        check(r["result"] == result and r["unit"] == unit, "job %d: %s.%s: %s" % (job_id, suite, name, r))
        check((r["measurement"] != "None") == (unit != ""), "job %d: %s.%s measurement %s" % (
            job_id, suite, name, r["measurement"]))


def check_metadata(proxy, job_id, expected):
    """The job's metadata, read back from the lab: LAVA 2023.01 keeps it in the job's definition (its
    results.get_testjob_metadata gives nothing of it)."""
    import yaml
    got = yaml.safe_load(proxy.scheduler.jobs.definition(job_id)).get("metadata") or {}
    for key, value in expected.items():
        check(got.get(key) == value, "job %d: metadata %s is %r, not %r (all: %s)" % (job_id, key, got.get(key),
                                                                                   value, got))


def jobs_overlapped(lab, token, stderr):
    """Whether two of the jobs ran at once, on two devices, as the lab tells their times."""
    ids = job_ids(stderr)
    proxy = lab_proxy(lab, token)
    shown = [proxy.scheduler.jobs.show(i) for i in ids]
    spans = [(str(j["start_time"]), str(j["end_time"]), j["device"]) for j in shown]
    return len(ids) >= 2 and any(a[0] < b[1] and b[0] < a[1] and a[2] != b[2]
                                 for i, a in enumerate(spans) for b in spans[i + 1:])


def run_cases(args, lab, token, scratch):
    kernel = subprocess.run([args.bench_vm, "stand-in-kernel"], stdout=subprocess.PIPE, text=True,
                            check=True).stdout.strip()
    # The self comparison with the token from lavacli's configuration.
    config = os.path.join(scratch, "config")
    os.makedirs(config)
    with open(os.path.join(config, "lavacli.yaml"), "w") as f:
        f.write("default:\n  uri: %s\n  username: %s\n  token: %s\n" % (lab["uri"], lab["user"], token))
    env = {k: v for k, v in os.environ.items() if not k.startswith("LAVA_")}
    env["XDG_CONFIG_HOME"] = config
    out = os.path.join(scratch, "self")
    done = compare(args.bench_vm, args.build, lab, kernel, out, env, [], ["disk", "--size", "64K"], 5)
    check(done.returncode == 0, "self comparison: status %d, not 0" % done.returncode)
    check(jobs_overlapped(lab, token, done.stderr), "no two jobs ran at once on two devices")
    check_token_hidden(token, done, out)
    proxy = lab_proxy(lab, token)
    check_pairs(proxy, done.stderr, out)
    check_results(proxy, job_ids(done.stderr)[0], [("bench", "disk_write", "pass", "MiB/s"),
                                                   ("bench", "disk_read", "pass", "MiB/s"),
                                                   ("bench", "ram_delta", "pass", "kB"),
                                                   ("0_bench", "closing-line", "pass", ""),
                                                   ("bench", "bench_elf_exit", "pass", "")])
    check_metadata(proxy, job_ids(done.stderr)[1], {"side": "B", "run": 1, "bench_args": "disk --size 64K"})
    check(os.path.exists(os.path.join(out, "report.json")), "self comparison: no report.json")
    # A failing run through the server (bench.elf reports the file it cannot open, and exits 0): its failing case
    # and its exit reach the results too.
    failing = submit_job(args, proxy, lab, kernel, os.path.join(scratch, "failing"),
                         ["disk", "--size", "1M", "--file", "/no/such/dir/bench.bin"])
    check_results(proxy, failing, [("bench", "disk_open_write", "fail", ""), ("0_bench", "closing-line", "pass", ""),
                                   ("bench", "bench_elf_exit", "pass", "")])
    # The throttled comparison with the token from the environment.
    env = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
    env.update(LAVA_USER=lab["user"], LAVA_TOKEN=token)
    out = os.path.join(scratch, "throttled")
    done = compare(args.bench_vm, args.build, lab, kernel, out, env,
                   ["--disk-opt-b", "throttling.bps-total=%d" % THROTTLE_BPS], ["disk", "--size", "16M"], 3)
    check(done.returncode == 1, "throttled comparison: status %d, not 1" % done.returncode)
    slower = [line for line in done.stdout.splitlines() if line.startswith("disk write")]
    check(slower and all("slower" in line for line in slower), "disk write not slower:\n" + done.stdout)
    check_token_hidden(token, done, out)
    # One exact comparison: the jobs timed by their instructions, a tie at the exact clock's threshold.
    out = os.path.join(scratch, "exact")
    done = compare(args.bench_vm, args.build, lab, kernel, out, env, ["--clock", "exact"], ["disk-stress"], 3)
    check(done.returncode == 0, "exact self comparison: status %d, not 0" % done.returncode)
    check("threshold 0.5% (exact clock)" in done.stdout and "caveat: each side ran with the clock exact"
          in done.stdout, "the exact comparison's report:\n" + done.stdout)


def check_token_hidden(token, done, out):
    check(token not in done.stdout and token not in done.stderr, "lava-compare printed the token")
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                check(token.encode() not in f.read(), "the token is in %s" % path)


def missing_tools():
    if os.geteuid() != 0:
        return "not root (the lab starts PostgreSQL and lava-server as their own users)"
    for program in ("lava-server", "lava-worker", "lava-run", "gunicorn3", "qemu-system-x86_64"):
        if not shutil.which(program):
            return "no %s" % program
    if not os.path.isdir("/usr/lib/postgresql"):
        return "no PostgreSQL server"
    return None


def main():
    args = case_runner.arguments()
    reason = missing_tools()
    if reason:
        return case_runner.skipped(reason)
    scratch = case_runner.fresh_dir(os.path.join(args.work, "lab"))
    # The lab's directory goes under /tmp: the build tree may be below one
    # that postgres and lavaserver cannot enter (a clone in mktemp -d's).
    top = tempfile.mkdtemp(prefix="bench-lab-test-", dir="/tmp")
    return case_runner.run(lambda: run_all(args, top, scratch), remove=(top, scratch))


def run_all(args, top, scratch):
    os.chmod(top, 0o755)
    etc_before = tree_digest(ETC)
    check_refused(top, etc_before)
    run_lab(args, os.path.join(top, "lab"), scratch, etc_before)


def check_refused(top, etc_before):
    """lab-up below a directory the services' users cannot enter: refused at once, naming the first such, nothing
    made."""
    closed = os.path.join(top, "closed")
    below = os.path.join(closed, "open")
    for path, mode in ((closed, 0o700), (below, 0o755)):
        os.mkdir(path)
        os.chmod(path, mode)
    done = subprocess.run([LAB_UP, "--dir", os.path.join(below, "lab")], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    print("lab-up below a closed directory: status %d: %s" % (done.returncode, done.stderr.strip()))
    check(done.returncode != 0, "lab-up below %s: status 0" % closed)
    check(done.stdout == "" and len(done.stderr.splitlines()) == 1 and "cannot enter %s:" % closed in done.stderr,
          "lab-up below %s: not refused at once with its name (above)" % closed)
    check(os.listdir(below) == [], "lab-up below %s left %s" % (closed, os.listdir(below)))
    check(not processes_in(top), "lab-up below %s left processes %s" % (closed, processes_in(top)))
    check(tree_digest(ETC) == etc_before, "lab-up below %s changed files under %s" % (closed, ", ".join(ETC)))


def processes_in(path):
    """Processes whose working directory or command line holds path, as a directory whole."""
    found = []
    for pid, cmdline in case_runner.command_lines():
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if case_runner.holds(cmdline, path) or case_runner.holds(cwd, path):
            found.append(int(pid))
    return found


def run_lab(args, lab_dir, scratch, etc_before):
    """The lab up, the comparisons over it, and lab-down leaving nothing."""
    lab = None
    try:
        started = time.monotonic()
        up = subprocess.run([LAB_UP, "--dir", lab_dir, "--devices", "2"], stdout=subprocess.PIPE, text=True)
        check(up.returncode == 0, "lab-up: status %d" % up.returncode)
        print("lab-up: %.1f s" % (time.monotonic() - started))
        with open(os.path.join(lab_dir, "lab.json")) as f:
            lab = json.load(f)
        with open(lab["token_file"]) as f:
            token = f.read().strip()
        check(token not in up.stdout, "lab-up printed the token")
        run_cases(args, lab, token, scratch)
    finally:
        pids = list(lab["pids"].values()) if lab else []
        if os.path.exists(lab_dir):
            started = time.monotonic()
            subprocess.run([LAB_DOWN, lab_dir])
            print("lab-down: %.1f s" % (time.monotonic() - started))
    left = group_members(set(pids)) + [p for p in pids if alive(p)]
    check(not left, "lab-down left processes %s" % sorted(set(left)))
    check(not os.path.exists(lab_dir), "lab-down left %s" % lab_dir)
    check(tree_digest(ETC) == etc_before, "the lab changed files under %s" % ", ".join(ETC))


if __name__ == "__main__":
    sys.exit(main())
