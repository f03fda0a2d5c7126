#!/usr/bin/env python3
"""bench-vm lava-compare against a stand-in lab: an XML-RPC server on 127.0.0.1 with canned job logs.

  compare_test.py --bench-vm PATH --build DIR --work DIR

No LAVA and no guest: the stand-in answers scheduler.jobs.submit, show,
logs and cancel, and scheduler.devices and workers, as a lab does, checks
the Authorization header, and hands out logs of the server's form.  The
cases: jobs submitted A B A B with the side and run in their provenance; a
job that finished and one that did not boot (no provenance of its own:
lava-compare writes one before its log, and bench-report counts a run that
did not finish); jobs Incomplete after a whole run, counted as
bench-report counts them; guests printing provenance lines of their own;
two jobs' logs of 64 MiB in less memory than one; the token from
lavacli's configuration and from the environment, and never in anything
printed or written; a lab that refuses the token, a lab that is not there,
a job the lab gives no id for; a lab whose answers are not its calls', or
that stops answering; one id for every job, logs swapped; jobs the lab
fails rather than the kernel (a cancel, an infrastructure error before the
kernel started, a dead worker), resubmitted and then undecided, and a
panic that LAVA calls an infrastructure error, the kernel's; the jobs of
each pair held to one device, and sides on devices apart left undecided;
Ctrl-C while the jobs run; lava-job's refusals and its YAML; a poll round
over hundreds of pending jobs in a few requests of system.multicall; the
three reports in DIR and the exit status theirs, none left by a comparison
stopped while it makes them; the jobs' metadata and their gzipped disks.
"""

import base64
import contextlib
import gzip
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import types
import xmlrpc.client
import xmlrpc.server

import yaml

sys.dont_write_bytecode = True

import case_runner  # noqa: E402
from case_runner import check  # noqa: E402

TOKEN = "s3cr3t-t0ken-of-the-test"
USER = "tester"


def record(level, message):
    return "- " + json.dumps({"dt": "2026-12-21T07:00:00.000000", "lvl": level, "msg": message}) + "\n"


FORGED = '[bench-meta] provenance {"format":1,"tool":"lava","side":"B","run":9,"token":"ff00"}'


def console(token, provenance, lines, forged=False):
    """A job's log; forged: the guest prints provenance lines of its own, before the tool's and inside the run."""
    out = record("info", "lava-dispatcher, installed at version: 2023.01")
    if forged:
        out += record("target", FORGED.replace('"', '\\"'))
    out += record("target", provenance.replace('"', '\\"'))
    out += record("target", "bench-vm-%s: start" % token)
    for line in lines:
        out += record("target", line)
        if forged:
            out += record("target", FORGED.replace('"', '\\"'))
    return out + record("target", "bench-vm-%s: bench.elf exit=0" % token)


def disk_lines(write_ms):
    return ["[bench][disk] write file=/disk/disk0/bench.bin size=1MiB bs=65536 elapsed=%dms "
            "throughput=%.2f MiB/s" % (write_ms, 1000.0 / write_ms),
            "[bench][ram-delta] before=1000 kB after=1000 kB delta=0 kB"]


def lab_failure(error_type):
    """The log of a job the dispatcher failed before the kernel printed anything."""
    return (record("info", "lava-dispatcher, installed at version: 2023.01")
            + record("error", "Unable to fetch the kernel")
            + "- " + json.dumps({"dt": "2026-12-21T07:00:01.000000", "lvl": "results",
                                 "msg": {"definition": "lava", "case": "job", "result": "fail",
                                         "error_msg": "download failed", "error_type": error_type}}) + "\n")


# A results record nested deeper than a recursive reader goes: the log of a job whose boot never began.
DEEP_RECORD = (record("info", "lava-dispatcher, installed at version: 2023.01")
               + '- {"lvl": "results", "msg": ' + "[" * 100000 + "]" * 100000 + "}\n")


# What becomes of a job, as the stand-in shows it: its state and health, and whether its log is the run's
# ("run"), the run cut short after the kernel started ("cut"), or a failure of the dispatcher's before it.
FATES = {
    "ok": ("Finished", "Complete", "run"),
    "broken": ("Finished", "Incomplete", "boot failed"),
    "incomplete": ("Finished", "Incomplete", "run"),   # the lab's end after a whole run
    "cancel": ("Finished", "Canceled", "cut"),
    "infrastructure": ("Finished", "Incomplete", lab_failure("Infrastructure")),
    "panic": ("Finished", "Incomplete", "cut"),   # QEMU exits after the panic: LAVA says Infrastructure
    "dead worker": ("Running", "Unknown", "cut"),
    "running": ("Running", "Unknown", "cut"),
    "deep record": ("Finished", "Complete", DEEP_RECORD),
}


class StandInLab:
    """The jobs as submitted, and what each is made to look like when it is shown.

    devices: {hostname: tags}, each on a worker of its own (by default one
    device tagged with its name, as lab-up makes them); a job that requires
    a tag runs on the device that holds it, else on the first device (on
    the second for side B, with apart).  fate(side, run, attempt) names the
    job's FATES entry.  A broken lab: answers in place of the job's "show"
    or "logs", every job given id 1 (one_id), each job's log the next
    one's (swapped), guests that print provenance lines of their own
    (forged).
    """

    def __init__(self, broken=(), no_id=False, refuse_after=None, devices=None, apart=False, fate=None,
                 stuck_cancel=(), answers=None, one_id=False, swapped=False, incomplete=(), forged=False,
                 write_ms=None):
        self.refuse_after = refuse_after
        self.jobs = []          # (id, provenance line, side, run, attempt, device)
        self.metadata = []      # each job's metadata, as submitted
        self.answers = answers or {}
        self.one_id = one_id
        self.swapped = swapped
        self.incomplete = set(incomplete)
        self.forged = forged
        self.broken = set(broken)
        self.no_id = no_id
        self.auth = []
        self.requests = 0       # HTTP requests, each one XML-RPC call
        self.shows = 0          # jobs shown, a request of many or one each
        self.cancelled = []
        self.devices = devices or {"bench-qemu-01": ["bench-qemu-01"]}
        self.apart = apart
        self.fate = fate or (lambda side, run, attempt: "ok")
        self.offline = set()
        self.stuck_cancel = set(stuck_cancel)   # jobs a cancel leaves Canceling
        # The disk write's span of a run: by default a little longer each job.
        self.write_ms = write_ms or (lambda side, run, job_id: 80 + job_id)
        self.events = []        # ("submit" or "logs", job id), in order

    def submit(self, definition):
        if self.refuse_after is not None and len(self.jobs) == self.refuse_after:
            raise xmlrpc.client.Fault(400, "job refused")
        # The job's files are lava-compare's, removed when it ends: read the
        # provenance line its init prints now.
        provenance = next(line.strip()[len("echo '"):-1] for line in initramfs_script(definition)
                          if "[bench-meta] provenance" in line)
        self.metadata.append(yaml.safe_load(definition).get("metadata"))
        meta = json.loads(provenance[len("[bench-meta] provenance "):])
        side, run = meta["side"], meta["run"]
        attempt = sum(1 for j in self.jobs if j[2:4] == (side, run))
        names = sorted(self.devices)
        tags = required_tags(definition)
        held = [name for name in names if tags and tags <= set(self.devices[name])]
        device = held[0] if held else names[1 if self.apart and side == "B" else 0]
        self.jobs.append((len(self.jobs) + 1, provenance, side, run, attempt, device))
        self.events.append(("submit", len(self.jobs)))
        return [] if self.no_id else 1 if self.one_id else len(self.jobs)

    def fate_name(self, job_id):
        _, _, side, run, attempt, _ = self.jobs[job_id - 1]
        if job_id in self.broken:
            return "broken"
        return "incomplete" if job_id in self.incomplete else self.fate(side, run, attempt)

    def fate_of(self, job_id):
        return FATES[self.fate_name(job_id)]

    def show(self, job_id):
        self.shows += 1
        if "show" in self.answers:
            return self.answers["show"]
        state, health, _ = self.fate_of(job_id)
        device = self.jobs[job_id - 1][5]
        if job_id in self.cancelled:
            state, health = ("Canceling", "Unknown") if job_id in self.stuck_cancel else ("Finished", "Canceled")
        if self.fate_name(job_id) == "dead worker":
            self.offline.add("worker-" + device)
        return {"state": state, "health": health, "device": device}

    def logs(self, job_id):
        if "logs" in self.answers:
            return self.answers["logs"]
        self.events.append(("logs", job_id))
        if self.swapped:
            job_id = job_id % len(self.jobs) + 1
        _, provenance, side, run, _, _ = self.jobs[job_id - 1]
        _, _, log = self.fate_of(job_id)
        token = json.loads(provenance[len("[bench-meta] provenance "):])["token"]
        lines = disk_lines(self.write_ms(side, run, job_id))
        if log == "run":
            return True, xmlrpc.client.Binary(console(token, provenance, lines, self.forged).encode())
        if log == "cut":
            cut = console(token, provenance, lines[:1]).rsplit("- ", 1)[0]
            return True, xmlrpc.client.Binary((cut + lab_failure("Infrastructure")).encode())
        if log == "boot failed":
            return True, xmlrpc.client.Binary(record("info", "lava-dispatcher, installed at version: 2023.01").encode()
                                              + record("error", "boot failed").encode())
        return True, xmlrpc.client.Binary(log.encode())

    def cancel(self, job_id):
        self.cancelled.append(job_id)
        return True

    def devices_list(self):
        return [{"hostname": name, "type": "bench-qemu", "health": "Good", "state": "Idle"} for name in self.devices]

    def devices_show(self, name):
        return {"hostname": name, "tags": self.devices[name], "worker": "worker-" + name, "health": "Good"}

    def workers_show(self, name):
        return {"hostname": name, "state": "Offline" if name in self.offline else "Online"}


def required_tags(definition):
    """The device tags a job definition requires (a top-level tags list)."""
    lines = definition.splitlines()
    if "tags:" not in lines:
        return set()
    tags = set()
    for line in lines[lines.index("tags:") + 1:]:
        if not line.startswith("  - "):
            break
        tags.add(line[len("  - "):].strip("'"))
    return tags


def initramfs_script(definition):
    """The init script inside the job's initramfs, found through the job's initrd URL."""
    url = [line.split("'")[1] for line in definition.splitlines() if "initramfs.cpio" in line][0]
    with open(url[len("file://"):], "rb") as f:
        data = f.read()
    # The init is the archive's last file (busybox holds the same first line).
    start = data.rindex(b"#!/bin/busybox sh")
    return data[start:data.rindex(b"poweroff -f")].decode().splitlines()


def serve(lab, refuse=False):
    class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
        rpc_paths = ("/RPC2",)

        def parse_request(self):
            if not super().parse_request():
                return False
            lab.requests += 1
            header = self.headers.get("Authorization", "")
            lab.auth.append(header)
            if refuse or header != "Basic " + base64.b64encode(("%s:%s" % (USER, TOKEN)).encode()).decode():
                self.send_error(401, "Unauthorized")
                return False
            return True

        def log_message(self, *args):
            pass

    server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=Handler, allow_none=True,
                                              logRequests=False)
    server.register_function(lab.submit, "scheduler.jobs.submit")
    server.register_function(lab.show, "scheduler.jobs.show")
    server.register_function(lab.logs, "scheduler.jobs.logs")
    server.register_function(lab.cancel, "scheduler.jobs.cancel")
    server.register_function(lab.devices_list, "scheduler.devices.list")
    server.register_function(lab.devices_show, "scheduler.devices.show")
    server.register_function(lab.workers_show, "scheduler.workers.show")
    if "multicall" in lab.answers:
        server.register_function(lambda calls: lab.answers["multicall"], "system.multicall")
    else:
        server.register_multicall_functions()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/RPC2" % server.server_address[1]


class Case:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.kernel = subprocess.run([args.bench_vm, "stand-in-kernel"], stdout=subprocess.PIPE, text=True,
                                     check=True).stdout.strip()

    def compare(self, uri, name, env, runs=2, extra=(), timeout=None, baseline=None):
        out = os.path.join(self.work, name)
        sides = ["--baseline", baseline, "--kernel", self.kernel] if baseline else ["--kernel", self.kernel] * 2
        done = subprocess.run([self.args.bench_vm, "lava-compare", "--build", self.args.build, "--lab", uri,
                               "--device-type", "bench-qemu"] + sides + [
                               "--runs", str(runs), "--disk-size", "16M", "--poll", "0.1", "--out", out]
                              + list(extra) + ["--", "disk", "--size", "1M"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, timeout=timeout)
        check(TOKEN not in done.stdout + done.stderr, "%s: the token was printed" % name)
        for base, _, files in os.walk(out):
            for f in files:
                with open(os.path.join(base, f), "rb") as fh:
                    check(TOKEN.encode() not in fh.read(), "%s: the token is in %s" % (name, f))
        return done, out


REPORTS = (("text", "report.txt"), ("markdown", "report.md"), ("json", "report.json"))


def check_reports(c, name, done, out):
    """DIR holds bench-report compare's three reports of A.log and B.log, the text one shown, and the exit
    status is theirs."""
    report = os.path.join(c.args.build, "tools", "bench-report", "bench-report")
    for fmt, file_name in REPORTS:
        made = subprocess.run([report, "compare", "--format", fmt, os.path.join(out, "A.log"),
                               os.path.join(out, "B.log")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        path = os.path.join(out, file_name)
        check(os.path.exists(path), "%s: no %s in DIR: %s" % (name, file_name, sorted(os.listdir(out))))
        with open(path, "rb") as f:
            check(f.read() == made.stdout, "%s: %s is not bench-report compare --format %s's" % (name, file_name, fmt))
        check(done.returncode == made.returncode, "%s: status %d, %s's %d" % (
            name, done.returncode, file_name, made.returncode))
        if fmt == "text":
            check(done.stdout == made.stdout.decode(), "%s: standard output is not report.txt" % name)
    check(not [f for f in os.listdir(out) if f.endswith(".part")], "%s: parts left in DIR" % name)


def stale_reports(out):
    """A comparison's reports from before in DIR, which a comparison that stops must not leave behind."""
    os.makedirs(out, exist_ok=True)
    for _, file_name in REPORTS:
        with open(os.path.join(out, file_name), "w") as f:
            f.write("result: no regression (from an earlier comparison)\n")


def env_with_token():
    env = {k: v for k, v in os.environ.items() if not k.startswith("LAVA_")}
    env.update(LAVA_USER=USER, LAVA_TOKEN=TOKEN)
    return env


def case_interleaved_and_unfinished(c):
    lab = StandInLab(broken={4})
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "unfinished", env_with_token())
    finally:
        server.shutdown()
    sides = []
    for _, provenance, *_ in lab.jobs:
        meta = json.loads(provenance[len("[bench-meta] provenance "):])
        sides.append((meta["side"], meta["run"]))
    check(sides == [("A", 1), ("B", 1), ("A", 2), ("B", 2)], "jobs not submitted A B A B: %s" % sides)
    # The lab holds what each job ran, for its users to query.
    with open(c.kernel, "rb") as f:
        kernel_sha256 = hashlib.sha256(f.read()).hexdigest()
    for (side, run), meta in zip(sides, lab.metadata):
        check(meta.get("side") == side and meta.get("run") == run and meta.get("bench_args") == "disk --size 1M"
              and meta.get("kernel_sha256") == kernel_sha256, "side %s run %d: metadata %s" % (side, run, meta))
    check("job 4 (side B run 2) did not finish" in done.stderr, "job 4 not named:\n" + done.stderr)
    with open(os.path.join(out, "B.log")) as f:
        b_log = f.read()
    check(b_log.count("[bench-meta] provenance") == 2, "B.log: the unfinished job has no provenance line")
    check('"id":4' in b_log, "B.log: the written provenance line does not name job 4")
    # One of B's two runs did not finish: never a pass.
    check(done.returncode != 0, "compare with an unfinished run on B: status 0\n" + done.stdout)
    check_reports(c, "unfinished", done, out)
    check(not os.path.exists(os.path.join(out, "artifacts")), "the jobs' files were left in DIR")


def case_token_from_lavacli(c):
    lab = StandInLab()
    server, uri = serve(lab)
    config = os.path.join(c.work, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "lavacli.yaml"), "w") as f:
        f.write("other:\n  token: wrong\n  username: nobody\nlab:\n  uri: %s\n  username: %s\n  token: '%s'\n"
                % (uri, USER, TOKEN))
    env = {k: v for k, v in os.environ.items() if not k.startswith("LAVA_")}
    env["XDG_CONFIG_HOME"] = config
    try:
        done, _ = c.compare(uri, "lavacli", env)
        check(done.returncode == 2 and not lab.jobs, "no identity 'default': status %d, not 2" % done.returncode)
        done = subprocess.run(done.args[:2] + ["--identity", "lab"] + done.args[2:], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    finally:
        server.shutdown()
    # Two runs a side of made-up figures: whatever compare decides, it decided on the lab's logs.
    check(done.returncode in (0, 1, 2) and len(lab.jobs) == 4 and "result:" in done.stdout,
          "with lavacli's identity: status %d\n%s" % (done.returncode, done.stderr))
    check(TOKEN not in done.stdout + done.stderr, "the token was printed")


def case_refused(c):
    for name, lab, refuse in (("refused token", StandInLab(), True), ("no job id", StandInLab(no_id=True), False)):
        server, uri = serve(lab, refuse=refuse)
        try:
            done, _ = c.compare(uri, name.replace(" ", "-"), env_with_token())
        finally:
            server.shutdown()
        check(done.returncode == 5, "%s: status %d, not 5\n%s" % (name, done.returncode, done.stderr))
        check(len(done.stderr.strip().splitlines()) <= 2, "%s: more than a line or two:\n%s" % (name, done.stderr))
    # The third job refused: the two before it are cancelled, and nothing is left in DIR but the logs.
    lab = StandInLab(refuse_after=2)
    server, uri = serve(lab)
    stale_reports(os.path.join(c.work, "refused-third"))
    try:
        done, out = c.compare(uri, "refused-third", env_with_token())
    finally:
        server.shutdown()
    check(done.returncode == 5 and "refused: job refused" in done.stderr, "third job refused: status %d\n%s" % (
        done.returncode, done.stderr))
    check(sorted(lab.cancelled) == [1, 2], "cancelled %s, not jobs 1 and 2" % lab.cancelled)
    check("cancelled jobs 1, 2; A.log and B.log removed" in done.stderr, "the cancels not said:\n" + done.stderr)
    check(os.listdir(out) == [], "left in DIR: %s" % os.listdir(out))
    done, _ = c.compare("http://127.0.0.1:1/RPC2", "no-lab", env_with_token())
    check(done.returncode == 5 and "127.0.0.1:1" in done.stderr, "no lab: status %d\n%s" % (
        done.returncode, done.stderr))
    done, _ = c.compare("http://u:p@127.0.0.1:1/RPC2", "uri-with-credentials", env_with_token())
    check(done.returncode == 2, "a URI with credentials: status %d" % done.returncode)
    # A mistyped mode is refused before the lab is called, as a job of it would print only the usage text.
    out = os.path.join(c.work, "mistyped-mode")
    done = subprocess.run([c.args.bench_vm, "lava-compare", "--build", c.args.build,
                           "--lab", "http://127.0.0.1:1/RPC2", "--device-type", "bench-qemu",
                           "--kernel", c.kernel, "--kernel", c.kernel, "--out", out, "--", "dsk"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env_with_token())
    check(done.returncode == 2 and "bench.elf runs no mode dsk" in done.stderr and not os.path.exists(out),
          "a mistyped mode: status %d\n%s" % (done.returncode, done.stderr))


def case_lab_failures(c):
    """A job the lab fails, not the kernel, is resubmitted; one it keeps failing leaves the comparison undecided.

    Side B's second run fails each time, or once; a panic after the kernel
    started is the kernel's whatever LAVA calls it: never resubmitted.
    """
    rows = [
        # name, fate of B's run 2 on each attempt, the retries, status, B run 2's submissions
        ("cancelled", lambda attempt: "cancel", 2, {2}, 3),
        ("infrastructure error", lambda attempt: "infrastructure", 2, {2}, 3),
        ("dead worker", lambda attempt: "dead worker", 1, {2}, 2),
        ("infrastructure error once", lambda attempt: "infrastructure" if attempt == 0 else "ok", 2, {0, 1}, 2),
        ("panic after the kernel started", lambda attempt: "panic", 2, {1, 2}, 1),
    ]
    for name, fate, retries, statuses, submissions in rows:
        lab = StandInLab(fate=lambda side, run, attempt: fate(attempt) if (side, run) == ("B", 2) else "ok")
        server, uri = serve(lab)
        try:
            done, out = c.compare(uri, name.replace(" ", "-"), env_with_token(), runs=3,
                                   extra=["--retries", str(retries)])
        finally:
            server.shutdown()
        b2 = [j[0] for j in lab.jobs if j[2:4] == ("B", 2)]
        check(done.returncode in statuses, "%s: status %d, not %s\n%s%s" % (
            name, done.returncode, sorted(statuses), done.stdout, done.stderr))
        check(len(b2) == submissions, "%s: B run 2 submitted %d times, not %d" % (name, len(b2), submissions))
        if statuses == {2}:
            # Undecided for the lab's sake: every failed job named, and no verdict printed.
            check("undecided" in done.stderr and all("job %d (side B run 2)" % i in done.stderr for i in b2),
                  "%s: the failed jobs not named:\n%s" % (name, done.stderr))
            check("regression" not in done.stdout.lower(), "%s: a verdict:\n%s" % (name, done.stdout))
        if name == "dead worker":
            check(set(b2) <= set(lab.cancelled), "%s: the jobs held by the dead worker not cancelled" % name)
        if name == "infrastructure error once":
            ids = [job_id for _, job_id, _, _ in provenance_jobs(os.path.join(out, "B.log"))]
            check(b2[0] not in ids and b2[1] in ids and len(ids) == 3, "%s: B.log holds jobs %s" % (name, ids))


def provenance_jobs(path):
    """The job facts of each provenance line of a side's log, as bench-report reads them."""
    facts = []
    with open(path) as f:
        for line in f:
            # A record of the job's log (its double quotes escaped), or a line lava-compare wrote.
            text = json.loads(line[2:])["msg"].replace('\\"', '"') if line.startswith("- {") else line
            if text.startswith("[bench-meta] provenance "):
                meta = json.loads(text[len("[bench-meta] provenance "):])
                job = meta.get("job", {})   # none in a line a guest forged
                facts.append((meta["run"], job.get("id"), job.get("device"), job.get("device_type")))
    return facts


def case_device_pairs(c):
    """With two devices, each holding a tag of its own, A and B of a pair run on one device, the pairs spread."""
    lab = StandInLab(devices={"bench-qemu-01": ["bench-qemu-01", "fast"], "bench-qemu-02": ["bench-qemu-02", "fast"]})
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "pairs", env_with_token(), runs=4)
    finally:
        server.shutdown()
    check(done.returncode in (0, 1), "pairs: status %d\n%s" % (done.returncode, done.stderr))
    ran = {(side, run): (job_id, device) for job_id, _, side, run, _, device in lab.jobs}
    for run in range(1, 5):
        check(ran[("A", run)][1] == ran[("B", run)][1], "pair %d on %s and %s" % (
            run, ran[("A", run)][1], ran[("B", run)][1]))
    check({d for _, d in ran.values()} == {"bench-qemu-01", "bench-qemu-02"}, "the pairs not spread: %s" % ran)
    for side in ("A", "B"):
        got = provenance_jobs(os.path.join(out, side + ".log"))
        want = [(run, ran[(side, run)][0], ran[(side, run)][1], "bench-qemu") for run in range(1, 5)]
        check(got == want, "%s.log's provenance: %s, not %s" % (side, got, want))
    # No tag of a device's own: the lab put each side on a device of its own, which decides nothing.
    lab = StandInLab(devices={"bench-qemu-01": [], "bench-qemu-02": []}, apart=True)
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "apart", env_with_token())
    finally:
        server.shutdown()
    check(done.returncode == 2 and "side A ran only on bench-qemu-01, side B only on bench-qemu-02" in done.stderr,
          "sides on devices apart: status %d\n%s" % (done.returncode, done.stderr))
    check("result:" not in done.stdout, "sides on devices apart: a verdict\n" + done.stdout)


def case_stopped(c):
    """Ctrl-C while the jobs run: every job cancelled, those the lab leaves Canceling named after a bounded wait,
    nothing left in DIR, and the message says what lava-compare did."""
    lab = StandInLab(fate=lambda side, run, attempt: "running", stuck_cancel={3})
    server, uri = serve(lab)
    out = os.path.join(c.work, "stopped")
    stale_reports(out)
    try:
        p = subprocess.Popen([c.args.bench_vm, "lava-compare", "--build", c.args.build, "--lab", uri, "--device-type",
                              "bench-qemu", "--kernel", c.kernel, "--kernel", c.kernel, "--runs", "2",
                              "--disk-size", "16M", "--poll", "0.1", "--out", out, "--", "disk", "--size", "1M"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env_with_token())
        while len(lab.jobs) < 4 and p.poll() is None:
            time.sleep(0.1)
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
    finally:
        server.shutdown()
    check(p.returncode == 128 + signal.SIGINT, "stopped: status %d\n%s" % (p.returncode, err))
    check(sorted(lab.cancelled) == [1, 2, 3, 4], "stopped: cancelled %s" % lab.cancelled)
    check("cancelled jobs 1, 2, 3, 4; jobs 3 still not ended (Canceling)" in err and "QEMU" not in err,
          "stopped: the message:\n" + err)
    check(os.listdir(out) == [], "stopped: left in DIR: %s" % os.listdir(out))


# A bench-report that stops lava-compare, as Ctrl-C would, while it makes the markdown report.
STOPPING_REPORT = """#!/bin/sh
case " $* " in *" --format markdown "*) kill -INT $PPID; sleep 10; exit 0 ;; esac
exec %s "$@"
"""


def case_stopped_writing_reports(c):
    """Ctrl-C while the reports are made: no report at all is left, not half of one, nor an earlier one."""
    build = os.path.join(c.work, "stopping-build")
    os.makedirs(os.path.join(build, "tools", "bench-report"))
    fake = os.path.join(build, "tools", "bench-report", "bench-report")
    with open(fake, "w") as f:
        f.write(STOPPING_REPORT % shlex.quote(os.path.join(c.args.build, "tools", "bench-report", "bench-report")))
    os.chmod(fake, 0o755)
    bench_elf = os.path.join(c.args.build, "userspace", "apps", "bench", "bench.elf")
    out = os.path.join(c.work, "stopped-reports")
    stale_reports(out)
    lab = StandInLab()
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "stopped-reports", env_with_token(), extra=["--build", build, "--bench-elf",
                                                                                bench_elf], timeout=60)
    finally:
        server.shutdown()
    check(done.returncode == 128 + signal.SIGINT, "stopped writing the reports: status %d\n%s" % (
        done.returncode, done.stderr))
    left = sorted(f for f in os.listdir(out) if f.startswith("report."))
    check(left == [], "stopped writing the reports: left %s" % left)


def case_whole_timeout(c):
    """--timeout bounds the whole comparison: the job still open is cancelled (one the lab leaves Canceling named),
    the comparison is undecided naming it, and the sides' logs keep the jobs that finished."""
    lab = StandInLab(fate=lambda side, run, attempt: "running" if (side, run) == ("B", 2) else "ok", stuck_cancel={4})
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "whole-timeout", env_with_token(), extra=["--timeout", "3"], timeout=60)
    finally:
        server.shutdown()
    check(done.returncode == 2, "timeout spent: status %d, not 2\n%s" % (done.returncode, done.stderr))
    check("--timeout of 3 s was spent with job 4 (side B run 2) open" in done.stderr
          and "jobs 4 still not ended (Canceling)" in done.stderr, "the open job not named:\n" + done.stderr)
    check(lab.cancelled == [4], "cancelled %s, not job 4 alone" % lab.cancelled)
    check("result:" not in done.stdout, "a verdict on the runs that finished:\n" + done.stdout)
    kept = {side: [job_id for _, job_id, _, _ in provenance_jobs(os.path.join(out, side + ".log"))]
            for side in ("A", "B")}
    check(kept == {"A": [1, 3], "B": [2]}, "the logs keep jobs %s, not A 1, 3 and B 2" % kept)


def baseline_log(c):
    """Side A's log of a comparison of three runs a side on two tagged devices: runs 1 and 3 on bench-qemu-01."""
    lab = StandInLab(devices={"bench-qemu-01": ["bench-qemu-01"], "bench-qemu-02": ["bench-qemu-02"]})
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "baseline-made", env_with_token(), runs=3)
    finally:
        server.shutdown()
    check(done.returncode in (0, 1), "the baseline's comparison: status %d\n%s" % (done.returncode, done.stderr))
    path = os.path.join(c.work, "baseline-A.log")
    os.replace(os.path.join(out, "A.log"), path)
    return path


def in_lab(path, uri):
    """The baseline at path made in the lab at uri: each stand-in lab answers on a port of its own, and the lab a
    run was made in is part of its setup."""
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(re.sub(rb"http://127\.0\.0\.1:\d+/RPC2", uri.encode(), text))


def case_baseline(c):
    """--baseline LOG: only side B's jobs, on the baseline's devices while the lab holds them, else where the lab
    puts them with a warning; a baseline made otherwise, or not a side's log, refused before any job."""
    baseline = baseline_log(c)
    empty = os.path.join(c.work, "no-provenance.log")
    with open(empty, "w") as f:
        f.write(record("target", "[bench][cpu] nothing else"))
    both = {"bench-qemu-01": ["bench-qemu-01"], "bench-qemu-02": ["bench-qemu-02"]}
    rows = [
        # name, the lab's devices, the baseline, more options, statuses, the devices side B's jobs ran on, said
        ("devices still there", both, baseline, [], {0, 1}, ["bench-qemu-01", "bench-qemu-02", "bench-qemu-01"],
         "made apart from the new side's"),
        ("one device gone", {"bench-qemu-02": ["bench-qemu-02"], "bench-qemu-03": ["bench-qemu-03"]}, baseline, [],
         {0, 1}, ["bench-qemu-02"] * 3, "devices bench-qemu-01 are no longer in the lab"),
        ("every device gone", {"bench-qemu-03": ["bench-qemu-03"]}, baseline, [], {0, 1, 2}, ["bench-qemu-03"] * 3,
         "which the lab no longer holds"),
        ("made otherwise", both, baseline, ["--mem", "256"], {2}, [], "mem_mb: 512 in the baseline, 256 here"),
        ("not a side's log", both, empty, [], {2}, [], "has no provenance lines"),
        ("the log about to be written", both, os.path.join(c.work, "the-log-about-to-be-written", "A.log"), [], {2},
         [], "is a log this comparison writes"),
    ]
    os.makedirs(os.path.join(c.work, "the-log-about-to-be-written"), exist_ok=True)
    shutil.copyfile(baseline, rows[-1][2])
    for name, devices, path, extra, statuses, ran_on, said in rows:
        lab = StandInLab(devices=devices)
        server, uri = serve(lab)
        in_lab(path, uri)
        try:
            done, out = c.compare(uri, name.replace(" ", "-").replace("'", ""), env_with_token(), runs=3,
                                  baseline=path, extra=extra, timeout=60)
        finally:
            server.shutdown()
        check(done.returncode in statuses, "%s: status %d, not %s\n%s" % (name, done.returncode, sorted(statuses),
                                                                          done.stderr))
        check([j[2] for j in lab.jobs] == ["B"] * len(ran_on) and [j[5] for j in lab.jobs] == ran_on,
              "%s: jobs %s, not side B's on %s" % (name, [(j[2], j[5]) for j in lab.jobs], ran_on))
        check(said in done.stderr, "%s: %r not said:\n%s" % (name, said, done.stderr))
        if ran_on:
            check(len(provenance_jobs(os.path.join(out, "A.log"))) == 3 and "result:" in done.stdout,
                  "%s: the baseline's runs not compared:\n%s" % (name, done.stdout))
    check(len(provenance_jobs(rows[-1][2])) == 3, "the baseline given as the log to write was not kept")


def case_runs_auto(c):
    """--runs auto: a pair of jobs at a time (a job of side B against a baseline), each submitted once the jobs
    before it have ended and been read, until the sequential design decides or --max-runs."""
    baseline = baseline_log(c)

    def slower(side, run, job_id):
        return (160 if side == "B" else 80) + run % 3

    def alike(side, run, job_id):
        return 100 + (run + (side == "B")) % 2

    rows = [
        # name, the span of each run, baseline, statuses, "runs auto:" said, jobs at most
        ("a slower side", slower, None, {1}, "runs auto: regression", 20),
        ("alike", alike, None, {0, 2}, "runs auto: ", 20),
        ("against a baseline", slower, baseline, {1}, "runs auto: regression", 10),
    ]
    for name, spans, path, statuses, said, most in rows:
        lab = StandInLab(write_ms=spans)
        server, uri = serve(lab)
        if path:
            in_lab(path, uri)
        try:
            done, _ = c.compare(uri, name.replace(" ", "-"), env_with_token(), runs="auto", baseline=path,
                                extra=["--max-runs", "10"], timeout=120)
        finally:
            server.shutdown()
        check(done.returncode in statuses and said in done.stderr, "%s: status %d\n%s" % (
            name, done.returncode, done.stderr))
        check(0 < len(lab.jobs) <= most and (path is None) == ("A" in {j[2] for j in lab.jobs}),
              "%s: %d jobs, sides %s" % (name, len(lab.jobs), sorted({j[2] for j in lab.jobs})))
        # Each round's jobs are all read before the next round's first is submitted.
        per_round = 1 if path else 2
        for k in range(per_round, len(lab.jobs), per_round):
            submitted = lab.events.index(("submit", k + 1))
            check(all(lab.events.index(("logs", i)) < submitted for i in range(k - per_round + 1, k + 1)),
                  "%s: job %d submitted before the round before it was read: %s" % (name, k + 1, lab.events))
        pairs = [sorted(j[2] for j in lab.jobs if j[3] == run) for run in range(1, len(lab.jobs) // per_round + 1)]
        check(all(p == (["B"] if path else ["A", "B"]) for p in pairs), "%s: rounds %s" % (name, pairs))


def case_job_refusals(c):
    """lava-job refuses what cannot go into a job, with one line and status 2, before writing anything."""
    made = os.path.join(c.work, "made")
    done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", c.kernel,
                           "--disk-size", "16M", "--out", made, "--", "disk"], stdout=subprocess.PIPE)
    check(done.returncode == 0, "lava-job: status %d" % done.returncode)
    rows = [
        ("control character", ["--", "disk", "--file", "/disk/disk0/a\nb"]),
        ("C1 control in a word", ["--", "disk", "--file", "/disk/disk0/a\u009bb"]),
        ("next-line control in a word", ["--", "disk", "--file", "/disk/disk0/a\u0085b"]),
        ("C1 control in the command line", ["--append", "foo\u009bbar", "--", "disk"]),
        ("next-line control in the command line", ["--append", "foo\u0085bar", "--", "disk"]),
        ("prompt matching nothing", ["--guest", "serial-shell", "--prompt", "x*", "--", "disk"]),
        ("quote in the command line", ["--append", 'a"b', "--", "disk"]),
        ("the job's own drive option", ["--disk-opt", "file=/etc/passwd", "--", "disk"]),
        ("a drive option with a space", ["--disk-opt", "cache=none x", "--", "disk"]),
        ("prompt of the initramfs guest", ["--prompt", "# ", "--", "disk"]),
        ("a mode bench.elf does not run", ["--", "dsk"]),
    ]
    for name, extra in rows:
        out = os.path.join(c.work, "refused")
        done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", c.kernel,
                               "--out", out] + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(done.returncode == 2, "%s: status %d, not 2" % (name, done.returncode))
        check(len(done.stderr.strip().splitlines()) == 1, "%s: not one line:\n%s" % (name, done.stderr))
        check(not os.path.exists(out), "%s: %s was written" % (name, out))
    # A comma in a drive option's value is doubled: it cannot add a drive option of its own.
    commas = os.path.join(c.work, "commas")
    subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", c.kernel, "--disk-size", "16M",
                    "--disk-opt", "cache=none,file=/etc/passwd", "--out", commas, "--", "disk"],
                   stdout=subprocess.PIPE, check=True)
    with open(os.path.join(commas, "job.yaml")) as f:
        check("format=raw,cache=none,,file=/etc/passwd -device" in f.read(), "a drive option's comma kept single")
    with open(os.path.join(made, "job.yaml")) as f:
        job = f.read()
    done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel",
                           os.path.join(made, "kernel"), "--out", made, "--", "disk"], stderr=subprocess.PIPE,
                          text=True)
    check(done.returncode == 2, "the kernel as an output: status %d" % done.returncode)
    with open(os.path.join(made, "job.yaml")) as f:
        check(f.read() == job, "the job was written over its own kernel")
    # A job that fails as its disk is packed leaves no raw disk (256 MiB) and no part of the packed one.
    stuck = os.path.join(c.work, "stuck")
    os.makedirs(os.path.join(stuck, "disk0.img.gz"))
    done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", c.kernel,
                           "--out", stuck, "--", "disk"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(done.returncode == 5 and not os.path.exists(os.path.join(stuck, "disk0.img")),
          "a failed packing: status %d, left %s\n%s" % (done.returncode, sorted(os.listdir(stuck)), done.stderr))


def case_job_yaml(c):
    """Whatever text a job holds, its job.yaml loads, and each value reads back as given."""
    import yaml
    rows = [
        ("a noncharacter", "qemu\ufffex", "a\ufffeb"),
        ("line separators", "qemu\u2028x", "a\u2029b"),
        ("a byte order mark", "\ufeffqemu", "\ufeffb"),
        ("quotes and backslashes", "q'e\"m\\u", "it's \"quoted\" \\"),
        ("beyond the basic plane", "qemu\U0001f600", "\U0001f600"),
    ]
    for name, device_type, word in rows:
        out = os.path.join(c.work, "yaml")
        done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", c.kernel,
                               "--disk-size", "16M", "--device-type", device_type, "--out", out, "--",
                               "disk", "--file", "/disk/disk0/" + word],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(done.returncode == 0, "%s: status %d\n%s" % (name, done.returncode, done.stderr))
        with open(os.path.join(out, "job.yaml"), encoding="utf-8") as f:
            try:
                job = yaml.safe_load(f)
            except yaml.YAMLError as e:
                raise case_runner.Failed("%s: job.yaml does not load: %s" % (name, e))
        check(job["device_type"] == device_type, "%s: device_type read back as %r" % (name, job["device_type"]))
        check(job["job_name"] == "bench disk --file /disk/disk0/" + word,
              "%s: job_name read back as %r" % (name, job["job_name"]))


def kernel_image(path, release):
    """A file whose setup header names release as a Linux x86 image's does (None: no header at all)."""
    head = bytearray(0x1000)
    if release is not None:
        head[0x202:0x206] = b"HdrS"
        head[0x206:0x208] = (0x020F).to_bytes(2, "little")
        head[0x20E:0x210] = (0x400).to_bytes(2, "little")
        text = (release + " (builder@host) #1 SMP").encode() + b"\0"
        head[0x600:0x600 + len(text)] = text
    with open(path, "wb") as f:
        f.write(head)


def case_job_metadata(c):
    """job.yaml's metadata: the kernel's release, hash and commit where its release names one, and bench.elf's
    arguments, in the texts and numbers the lab takes."""
    rows = [
        ("a release from a git tree", "6.8.0-rc3-00042-g1a2b3c4d5e6f", "1a2b3c4d5e6f"),
        ("a tree with changes", "6.8.0-rc3-00042-g1a2b3c4-dirty", "1a2b3c4"),
        ("a distribution's release", "6.1.0-28-amd64", None),
        ("a word that is no commit's", "6.1.0-gcc-ok", None),
        ("an image without a release", None, None),
    ]
    words = ["disk", "--file", "/disk/disk0/it's a file", "--size", "1M"]
    for name, release, commit in rows:
        out = os.path.join(c.work, "metadata")
        kernel = os.path.join(c.work, "metadata-kernel")
        kernel_image(kernel, release)
        done = subprocess.run([c.args.bench_vm, "lava-job", "--build", c.args.build, "--kernel", kernel,
                               "--disk-size", "16M", "--out", out, "--"] + words,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(done.returncode == 0, "%s: status %d\n%s" % (name, done.returncode, done.stderr))
        with open(os.path.join(out, "job.yaml")) as f:
            meta = yaml.safe_load(f)["metadata"]
        with open(kernel, "rb") as f:
            expected = {"kernel_sha256": hashlib.sha256(f.read()).hexdigest(), "bench_args": shlex.join(words)}
        if release is not None:
            expected["kernel_release"] = release
        if commit is not None:
            expected["kernel_commit"] = commit
        check(meta == expected, "%s: metadata %s, not %s" % (name, meta, expected))
        check(all(isinstance(v, (str, int)) for v in meta.values()), "%s: a value the lab refuses" % name)
    check_packed_disk(out, 16 << 20)


def check_packed_disk(out, size):
    """The job ships its fresh disk gzipped, for the dispatcher to unpack: an ext4 image of the size asked."""
    with open(os.path.join(out, "job.yaml")) as f:
        job = yaml.safe_load(f)
    disk = next(a["deploy"]["images"]["disk"] for a in job["actions"] if "deploy" in a)
    check(disk.get("compression") == "gz" and disk["url"].endswith("/disk0.img.gz"), "the disk's image: %s" % disk)
    check(not os.path.exists(os.path.join(out, "disk0.img")), "the raw disk left beside the packed one")
    with gzip.open(os.path.join(out, "disk0.img.gz")) as f:
        head = f.read(0x43A)
        unpacked = len(head) + sum(len(b) for b in iter(lambda: f.read(1 << 20), b""))
    check(unpacked == size and head[0x438:0x43A] == b"\x53\xef", "the packed disk: %d bytes, magic %r" % (
        unpacked, head[0x438:0x43A]))


def one_line_failure(name, done, status=5):
    check(done.returncode == status, "%s: status %d, not %d\n%s" % (name, done.returncode, status, done.stderr))
    check("Traceback" not in done.stderr, "%s: a traceback\n%s" % (name, done.stderr))
    # Less the progress lines: a job submitted, a job finished.
    said = [line for line in done.stderr.splitlines()
            if not re.match(r"bench-vm: (side [AB] run \d+: job \d+|job \d+ \(side [AB] run \d+\) on )", line)]
    check(len(said) == 1, "%s: not one line:\n%s" % (name, done.stderr))


def case_broken_answers(c):
    """A lab whose answers are not what its calls return: one line and the host's status, never a verdict."""
    rows = [
        ("an empty job", dict(show={})),
        ("a job that is a word", dict(show="Finished")),
        ("a job with no state", dict(show={"health": "Complete"})),
        ("a finished job with no health", dict(show={"state": "Finished"})),
        ("no log at all", dict(logs=None)),
        ("a log that is None", dict(logs=[True, None])),
        ("a log that is a number", dict(logs=[True, 7])),
        ("a log of one value", dict(logs=[True])),
        ("fewer answers than calls", dict(multicall=[])),
        ("an answer neither a value nor a fault", dict(multicall=[[{"state": "Finished"}, "more"], "x"])),
    ]
    for name, broken in rows:
        server, uri = serve(StandInLab(answers=broken))
        try:
            done, _ = c.compare(uri, "broken", env_with_token(), runs=1, timeout=60)
        finally:
            server.shutdown()
        one_line_failure(name, done)


class RawLab:
    """A lab that answers every call alike, with raw bytes: a page, bad XML, nothing at all, a trickle."""

    def __init__(self, answer=None, trickle=False):
        self.answer, self.trickle = answer, trickle
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.uri = "http://127.0.0.1:%d/RPC2" % self.sock.getsockname()[1]
        self.held = []
        self.stop = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.sock.settimeout(0.1)
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.held.append(conn)
            if self.answer is None:
                continue     # accepted, never answered
            conn.settimeout(5)
            try:
                conn.recv(65536)
                body = self.answer
                head = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body)
                if not self.trickle:
                    conn.sendall(head + body)
                    conn.close()
                    continue
                conn.sendall(head)
                for byte in body:
                    if self.stop.is_set():
                        break
                    conn.sendall(bytes([byte]))
                    time.sleep(0.2)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        for conn in self.held:
            conn.close()
        self.sock.close()


def case_broken_servers(c):
    """A lab that is not one, or stops answering: the call's time limit holds inside a call, too."""
    response = (b"<?xml version='1.0'?><methodResponse><params><param><value><int>1</int></value>"
                b"</param></params></methodResponse>")
    rows = [
        ("an HTML page with status 200", RawLab(b"<html><body><h1>Welcome</h1><p>Log in<br></body></html>")),
        ("XML that is not XML-RPC", RawLab(b"<?xml version='1.0'?><page><title>lab</title></page>")),
        ("XML cut short", RawLab(b"<?xml version='1.0'?><methodResponse><params><param><value><int>1</int>")),
        ("accepts and never answers", RawLab()),
        ("answers a byte at a time", RawLab(response, trickle=True)),
    ]
    for name, lab in rows:
        try:
            done, _ = c.compare(lab.uri, "broken-server", env_with_token(), runs=1,
                                extra=["--call-timeout", "1"], timeout=60)
        except subprocess.TimeoutExpired:
            raise case_runner.Failed("%s: lava-compare still waiting after 60 s" % name)
        finally:
            lab.close()
        one_line_failure(name, done)


def case_poll_round_calls(c):
    """A poll round asks after hundreds of pending jobs, and the devices holding them, in a few requests."""
    from bench_vm import lava_compare, lava_rpc
    pending, rounds = 400, 3
    devices = {"bench-qemu-%02d" % i: ["bench-qemu-%02d" % i] for i in range(1, 5)}
    # Every job runs for the first rounds, then all are finished.
    lab = StandInLab(devices=devices, fate=lambda side, run, attempt: "running" if lab.shows <= pending * rounds
                     else "ok")
    names = sorted(devices)
    lab.jobs = [(i, "", "AB"[i % 2], i // 2, 0, names[i % len(names)]) for i in range(1, pending + 1)]
    jobs = [{"id": i, "side": side, "run": run, "device": None} for i, _, side, run, _, _ in lab.jobs]
    server, uri = serve(lab)
    transport = lava_rpc.LabTransport(USER, TOKEN, 30)
    proxy = xmlrpc.client.ServerProxy(uri, allow_none=True, transport=transport)
    args = types.SimpleNamespace(job_timeout=600, poll=0.01, ends=None)
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            lava_compare.wait(proxy, transport, args, jobs)
    finally:
        server.shutdown()
    check(all(job["health"] == "Complete" for job in jobs), "not every job finished")
    per_round = lab.requests / (rounds + 1)
    print("poll rounds over %d pending jobs on %d devices: %d requests in %d rounds, %.1f a round" % (
        pending, len(devices), lab.requests, rounds + 1, per_round))
    # A request per 100 jobs shown, one for their devices and one for those devices' workers.
    check(lab.requests <= (rounds + 1) * (pending // 100 + 2), "%d requests in %d poll rounds of %d jobs" % (
        lab.requests, rounds + 1, pending))


def case_lavacli_not_utf8(c):
    config = os.path.join(c.work, "config-latin1")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "lavacli.yaml"), "wb") as f:
        f.write(b"default:\n  username: j\xf6rg\n  token: abc\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LAVA_")}
    env["XDG_CONFIG_HOME"] = config
    done, _ = c.compare("http://127.0.0.1:1/RPC2", "latin1", env, runs=1)
    one_line_failure("a lavacli.yaml in Latin-1", done, status=2)


def case_logs_not_the_jobs(c):
    """A lab that mixes up its jobs: each log's boot checked against the job it came from."""
    for name, lab, said in (("one id for every job", StandInLab(one_id=True), "gave job id 1"),
                            ("the logs swapped", StandInLab(swapped=True), "is not its own")):
        server, uri = serve(lab)
        try:
            done, _ = c.compare(uri, name.replace(" ", "-"), env_with_token(), timeout=60)
        finally:
            server.shutdown()
        one_line_failure(name, done)
        check(said in done.stderr, "%s: %r not said:\n%s" % (name, said, done.stderr))


def case_messages_agree_with_the_report(c):
    """A job the lab calls Incomplete after its run finished: the run counts, and the messages say so."""
    lab = StandInLab(incomplete={1, 2})
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "incomplete-after-run", env_with_token(), timeout=60)
    finally:
        server.shutdown()
    check("did not finish" not in done.stderr, "finished runs called unfinished:\n" + done.stderr)
    check(done.stderr.count("after its run had finished") == 2, "not told of the two jobs:\n" + done.stderr)
    check("2 of 2 runs" in done.stdout or "unfinished" not in done.stdout,
          "the report counts unfinished runs:\n" + done.stdout)
    check_reports(c, "incomplete-after-run", done, out)


def case_guest_provenance(c):
    """Provenance lines the guest prints (before the tool's, inside the run) are not the runs' provenance."""
    lab = StandInLab(forged=True)
    server, uri = serve(lab)
    try:
        done, out = c.compare(uri, "forged-provenance", env_with_token(), timeout=60)
    finally:
        server.shutdown()
    check(done.returncode in (0, 1, 2) and "did not finish" not in done.stderr,
          "status %d:\n%s" % (done.returncode, done.stderr))
    check("base 2 runs, new 2 runs" in done.stdout, "not two whole runs a side:\n" + done.stdout)
    # The job's id and device go into the tool's line, the one that counts, not into the first one the guest printed.
    for job_id, _, side, run, _, device in lab.jobs:
        check((run, job_id, device, "bench-qemu") in provenance_jobs(os.path.join(out, side + ".log")),
              "%s.log: the tool's provenance line does not name job %d on %s" % (side, job_id, device))


def case_deep_record(c):
    """A record nested without end is read, not recursed into: the job is one whose run did not finish."""
    server, uri = serve(StandInLab(fate=lambda side, run, attempt: "deep record"))
    try:
        done, _ = c.compare(uri, "deep-record", env_with_token(), runs=1, timeout=60)
    finally:
        server.shutdown()
    check(done.returncode == 2 and "Traceback" not in done.stderr, "status %d:\n%s" % (done.returncode, done.stderr))
    check(done.stderr.count("did not finish its run") == 2, "the unfinished jobs not named:\n" + done.stderr)


def case_log_memory(c):
    """A job's log is decoded into a file as it comes: lava-compare's memory stays below the log's size
    (it held 8.6 times its size when the answer was parsed whole)."""
    measure = os.path.join(os.path.dirname(c.args.bench_vm), "measure-lava-log-memory")
    done = subprocess.run([measure, "--mib", "64", "--build", c.args.build, "--kernel", c.kernel],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    peak = re.search(r"peak resident ([\d.]+) MiB", done.stdout)
    check(done.returncode == 0 and peak, "measure-lava-log-memory: status %d\n%s%s" % (
        done.returncode, done.stdout, done.stderr))
    # bench-report's undecided (the logs hold no run): the logs were fetched and copied whole; the lab's
    # failures are status 5.
    check("lava-compare exit 2," in done.stdout, "the logs never reached bench-report: " + done.stdout.strip())
    check(float(peak.group(1)) < 64, "two jobs' logs of 64 MiB: " + done.stdout.strip())


CASES = [case_poll_round_calls, case_log_memory, case_guest_provenance, case_broken_answers, case_broken_servers,
         case_lavacli_not_utf8, case_logs_not_the_jobs, case_messages_agree_with_the_report,
         case_interleaved_and_unfinished, case_token_from_lavacli, case_refused, case_lab_failures, case_device_pairs,
         case_stopped, case_stopped_writing_reports, case_whole_timeout, case_baseline, case_runs_auto,
         case_job_refusals, case_job_yaml, case_job_metadata, case_deep_record]


def run_cases(args, work):
    c = Case(args, work)
    for case in CASES:
        case(c)


def main():
    args = case_runner.arguments()
    work = case_runner.fresh_dir(os.path.join(args.work, "compare"))
    return case_runner.run(lambda: run_cases(args, work), remove=(work,))


if __name__ == "__main__":
    sys.exit(main())
