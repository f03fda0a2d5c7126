#!/usr/bin/env python3
"""Jobs written by bench-vm lava-job, validated and run by lava-run (LAVA's dispatcher, no server).

  lava_test.py --bench-vm PATH --build DIR --work DIR CASE

Each case writes its jobs with lava-job, renders the project's device type
with the job's context (as a lab's server would), runs lava-run, and checks
the test cases LAVA recorded against the run's own [bench] lines, and what
bench-report makes of the job's log.  After every case no process of it
(QEMU above all) may be left and lava-run's work directories are gone.
Exits 77 (skipped) where lava-run, the device-type templates of
lava-server, QEMU or a static busybox are missing.
"""

import importlib
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True

import case_runner  # noqa: E402
from case_runner import Failed, check  # noqa: E402

DEVICE_TYPES = [os.path.join(ROOT, "tools", "lava", "device-types"),
                "/etc/lava-server/dispatcher-config/device-types", "/usr/share/lava-server/device-types"]
DISPATCHER_TMP = "/var/lib/lava/dispatcher/tmp"
MISSING_DIR_FILE = "/no/such/dir/bench.bin"


class Case:
    def __init__(self, bench_vm, build, work):
        self.bench_vm, self.build, self.work = bench_vm, build, work
        self.report = os.path.join(build, "tools", "bench-report", "bench-report")
        self.jobs = 0
        self.job_dirs = []   # lava-run's work directories, which name the job's QEMU command line

    def path(self, name):
        return os.path.join(self.work, name)

    def stand_in(self, *args):
        done = subprocess.run([self.bench_vm, "stand-in-kernel"] + list(args), stdout=subprocess.PIPE, text=True)
        check(done.returncode == 0, "stand-in-kernel failed")
        return done.stdout.strip()

    def job(self, name, *args):
        """lava-job into work/NAME; the job's directory."""
        out = self.path(name)
        done = subprocess.run([self.bench_vm, "lava-job", "--build", self.build, "--device-type", "bench-qemu",
                               "--disk-size", "32M", "--out", out] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        sys.stderr.write(done.stderr)
        check(done.returncode == 0, "lava-job %s: status %d" % (name, done.returncode))
        return out

    def lava_run(self, job_dir):
        """Validates and runs the job; (lava-run's status, its records)."""
        import yaml
        with open(os.path.join(job_dir, "job.yaml")) as f:
            job = yaml.safe_load(f)
        device = os.path.join(job_dir, "device.yaml")
        with open(device, "w") as f:
            f.write(render_device(job["device_type"], job.get("context", {})))
        # lava-run's work directory is named by the job's id: ids of this process alone.
        self.jobs += 1
        job_id = "%d%02d" % (os.getpid(), self.jobs)
        self.job_dirs.append(os.path.join(DISPATCHER_TMP, job_id) + "/")
        base = ["lava-run", "--job-id", job_id, "--output-dir", os.path.join(job_dir, "output"),
                "--device", device, os.path.join(job_dir, "job.yaml")]
        validated = subprocess.run(base[:1] + ["--validate"] + base[1:], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        check(validated.returncode == 0, "the job does not validate:\n" + validated.stdout[-3000:])
        log = os.path.join(job_dir, "job.log")
        with open(log, "w") as f:
            done = subprocess.run(base, stdout=f, stderr=subprocess.STDOUT)
        check(not os.path.exists(os.path.join(DISPATCHER_TMP, job_id)), "lava-run left its work directory")
        return done.returncode, log, records(log)

    def bench_report(self, *args):
        done = subprocess.run([self.report] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return done.returncode, done.stdout + done.stderr


def render_device(device_type, context):
    import jinja2
    env = jinja2.Environment(autoescape=False, loader=jinja2.FileSystemLoader(DEVICE_TYPES))
    return env.from_string("{%% extends '%s.jinja2' %%}" % device_type).render(**context)


def records(log):
    """The log's records: (level, message) in order (YAML: a result's missing measurement is ! "null")."""
    import yaml
    out = []
    with open(log) as f:
        for line in f:
            if line.startswith("{"):
                record = yaml.load(line, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
                out.append((record["lvl"], record["msg"]))
    return out


def results(recs, definition="bench"):
    return [m for lvl, m in recs if lvl == "results" and m.get("definition") == definition]


def target_lines(recs):
    """The console's lines: the dispatcher writes each double quote of them as \\"."""
    return [m.replace('\\"', '"') for lvl, m in recs if lvl == "target" and isinstance(m, str)]


def case_of(results_list, name):
    found = [r for r in results_list if r["case"] == name]
    check(found, "no test case %s in %s" % (name, [r["case"] for r in results_list]))
    return found[0]


def rate_of(lines, head):
    """The throughput on the [bench] line that starts with head."""
    for line in lines:
        if line.startswith(head):
            return re.search(r"throughput=(\d+\.\d\d) ", line).group(1)
    raise Failed("no line %r in the console" % head)


def job_passed(recs):
    job = [m for m in results(recs, "lava") if m["case"] == "job"]
    return bool(job) and job[0]["result"] == "pass"


def check_disk_run(c, recs, log, size):
    """A complete disk run: each rate a measurement equal to its line's, the memory delta, exit 0."""
    lines = target_lines(recs)
    got = results(recs)
    for case, head in (("disk_write", "[bench][disk] write "), ("disk_read", "[bench][disk] read  ")):
        r = case_of(got, case)
        check(r["result"] == "pass" and r["units"] == "MiB/s", "%s: %s" % (case, r))
        check(r["measurement"] == rate_of(lines, head), "%s: measurement %s, the line says %s" % (
            case, r["measurement"], rate_of(lines, head)))
    delta = re.search(r"delta=(-?\d+) kB", [line for line in lines if line.startswith("[bench][ram-delta]")][0])
    check(case_of(got, "ram_delta")["measurement"] == delta.group(1), "ram_delta's measurement")
    check(not [r for r in got if r["result"] != "pass"], "failing cases: %s" % got)
    check(job_passed(recs), "the job did not pass")
    status, text = c.bench_report("summary", log)
    check(status == 0 and "disk write throughput" in text, "bench-report summary of the job's log:\n" + text)
    status, text = c.bench_report("parse", "--format", "json", log)
    kinds = [json.loads(line)["kind"] for line in text.splitlines() if line.startswith("{")]
    check(kinds == ["write", "read", "delta"], "bench-report parse read %s from the job's log" % kinds)
    check(size in lines[[i for i, line in enumerate(lines) if line.startswith("[bench][disk] write")][0]],
          "the disk run's size")


# ---------------------------------------------------------------------------
# The cases.

def case_initramfs(c):
    """bench-vm's initramfs in a job: provenance, marks, every rate a measurement of its line."""
    job = c.job("job", "--kernel", c.stand_in(), "--", "disk", "--size", "8M")
    status, log, recs = c.lava_run(job)
    check(status == 0, "lava-run: status %d" % status)
    check_disk_run(c, recs, log, "size=8MiB")
    check(case_of(results(recs), "bench_elf_exit")["result"] == "pass", "bench_elf_exit")
    closing = [m for lvl, m in recs if lvl == "results" and m.get("case") == "closing-line"]
    check(closing and closing[0]["result"] == "pass", "closing-line: %s" % closing)
    provenance = [line for line in target_lines(recs) if line.startswith("[bench-meta] provenance ")]
    check(len(provenance) == 1, "%d provenance lines" % len(provenance))
    meta = json.loads(provenance[0][len("[bench-meta] provenance "):])
    check(meta["tool"] == "lava" and meta["bench_args"] == ["disk", "--size", "8M"] and
          meta["guest"] == "initramfs" and len(meta["kernel"]["sha256"]) == 64, "provenance: %s" % meta)


def case_exact_clock(c):
    """--clock exact in a job: the instruction counter and the guest's fixed settings in job.yaml, the disk
    on a RAM disk in the guest, the provenance saying so."""
    job = c.job("job", "--kernel", c.stand_in(), "--clock", "exact", "--", "disk", "--size", "8M")
    with open(os.path.join(job, "job.yaml")) as f:
        text = f.read()
    for word in ("-icount shift=5,sleep=on", "-cpu max,-rdrand,-rdseed", "-smp 1 ", "nokaslr"):
        check(word in text, "job.yaml lacks %r:\n%s" % (word, text))
    status, log, recs = c.lava_run(job)
    check(status == 0, "lava-run: status %d" % status)
    check_disk_run(c, recs, log, "size=8MiB")
    provenance = [line for line in target_lines(recs) if line.startswith("[bench-meta] provenance ")]
    meta = json.loads(provenance[0][len("[bench-meta] provenance "):])
    check(meta["clock"] == "exact" and meta["accel"] == "tcg" and meta["cpus"] == 1
          and "-icount" in meta["qemu_options"], "provenance: %s" % meta)
    status, text = c.bench_report("summary", log)
    check("ran with the clock exact (instructions)" in text and "ran under TCG" not in text,
          "bench-report summary of an exact job:\n" + text)


def case_serial_shell(c):
    """The stand-in kernel's own shell: the prompt, the typed command with an odd file name, the results."""
    odd = "/disk/disk0/odd name;$(echo x)'q\"*.bin"
    job = c.job("job", "--guest", "serial-shell", "--prompt", "stand-in# ", "--kernel", c.stand_in(),
                "--initrd", c.stand_in("--shell-initrd"), "--append", "console=ttyS0 quiet",
                "--", "disk", "--size", "1M", "--file", odd)
    status, log, recs = c.lava_run(job)
    check(status == 0, "lava-run: status %d" % status)
    lines = target_lines(recs)
    check(any(line.startswith("[bench][disk] write file=%s size=1MiB " % odd) for line in lines),
          "the file name did not arrive intact")
    check_disk_run(c, recs, log, "size=1MiB")
    closing = [m for lvl, m in recs if lvl == "results" and m.get("case") == "closing-line"]
    check(closing and closing[0]["result"] == "pass", "closing-line: %s" % closing)


def case_serial_cut(c):
    """A serial-shell run cut short (bench.elf killed by the guest's memory running out): closing-line fails."""
    job = c.job("job", "--guest", "serial-shell", "--prompt", "stand-in# ", "--kernel", c.stand_in(),
                "--initrd", c.stand_in("--shell-initrd"), "--append", "console=ttyS0 quiet", "--mem", "96",
                "--", "ram")
    _, _, recs = c.lava_run(job)
    closing = [m for lvl, m in recs if lvl == "results" and m.get("case") == "closing-line"]
    check(closing and closing[0]["result"] == "fail", "closing-line: %s" % closing)
    check(not [r for r in results(recs) if r["result"] == "pass"], "passing cases in a cut run")


def case_failing_file(c):
    """A --file in a missing directory: a failing case, and compare against a good run is no pass."""
    kernel = c.stand_in()
    good = c.job("good", "--kernel", kernel, "--", "disk", "--size", "1M")
    bad = c.job("bad", "--kernel", kernel, "--", "disk", "--size", "1M", "--file", MISSING_DIR_FILE)
    _, good_log, _ = c.lava_run(good)
    _, bad_log, recs = c.lava_run(bad)
    failed = case_of(results(recs), "disk_open_write")
    check(failed["result"] == "fail", "disk_open_write: %s" % failed)
    check(not [r for r in results(recs) if r["case"] == "disk_write" and r["result"] == "pass"],
          "a disk write passed")
    status, text = c.bench_report("compare", good_log, bad_log)
    check(status not in (0,), "compare of a good run against the failing one: status 0\n" + text)


def case_killed(c):
    """bench.elf killed mid-run (the guest's memory runs out): failing cases, and no passing compare."""
    kernel = c.stand_in()
    good = c.job("good", "--kernel", kernel, "--", "ram")
    killed = c.job("killed", "--kernel", kernel, "--mem", "96", "--", "ram")
    _, good_log, good_recs = c.lava_run(good)
    check(case_of(results(good_recs), "ram_memcpy")["result"] == "pass", "the good ram run")
    _, killed_log, recs = c.lava_run(killed)
    got = results(recs)
    closing = [m for lvl, m in recs if lvl == "results" and m.get("case") == "closing-line"]
    check(closing and closing[0]["result"] == "fail", "no failing case for the missing closing line")
    check(case_of(got, "bench_elf_exit")["result"] == "fail", "bench_elf_exit passed")
    check(not [r for r in got if r["result"] == "pass"], "passing cases in a killed run: %s" % got)
    status, text = c.bench_report("compare", good_log, killed_log)
    check(status != 0, "compare of a good run against the killed one: status 0\n" + text)


CASES = case_runner.cases_of(globals())


def missing_tools():
    if not shutil.which("lava-run"):
        return "no lava-run (Debian package lava-dispatcher)"
    if not os.path.exists("/usr/share/lava-server/device-types/qemu.jinja2"):
        return "no device-type templates (Debian package lava-server)"
    if not shutil.which("qemu-system-x86_64"):
        return "no qemu-system-x86_64"
    try:
        for module in ("jinja2", "yaml"):
            importlib.import_module(module)
    except ImportError:
        return "no python3-jinja2 or python3-yaml"
    return None


def nothing_left(case):
    """No process names the case's directory or one of lava-run's work directories."""
    left = case_runner.processes_of([case.work] + case.job_dirs, "lava_test.py")
    check(not left, "left running: %s" % left)


def main():
    return case_runner.main(CASES, missing_tools, Case, nothing_left, keep=bool(os.environ.get("LAVA_TEST_KEEP")))


if __name__ == "__main__":
    sys.exit(main())
