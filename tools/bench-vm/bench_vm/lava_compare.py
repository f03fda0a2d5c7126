"""bench-vm lava-compare: A and B as LAVA jobs, interleaved, through the lab's XML-RPC API.

The jobs are submitted A B A B ... so that a drift of the lab over the
comparison falls on both sides, and the lab runs them on as many devices as
it has.  Every job's log is fetched and appended to its side's log (DIR/A.log,
DIR/B.log), which bench-report reads as a capture; the exit status is
bench-report compare's.  A job that did not finish (no boot, a timeout, an
incomplete job, a run without its closing line) is named with its id.  When
a job's log holds no provenance line (a serial shell cannot print one, a
guest that never booted printed none), lava-compare writes one before it,
so that bench-report counts the run, finished or not.

The lab's token comes from $LAVA_TOKEN (with $LAVA_USER), else from
lavacli's configuration (~/.config/lavacli.yaml, the identity given); it is
sent in an Authorization header and never printed or logged: the URI in
messages is the one given, without credentials.
"""

import base64
import copy
import json
import os
import re
import shutil
import subprocess
import time
import urllib.parse
import xmlrpc.client

from bench_vm import lava_job, lava_patterns, stopping
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, Failure, say

FINISHED = "Finished"
EXIT_UNDECIDED = 2
# Beyond the jobs' own timeouts: the queue, the downloads, the boots.
WAIT_MARGIN_S = 300
# Poll rounds a stopped comparison waits for the jobs it cancelled to end.
CANCEL_POLLS = 15


class _AuthHeader:
    """Basic authentication in a header, so that no URL (nor error message) holds the token."""

    def __init__(self, user, token):
        super().__init__()
        self._header = "Basic " + base64.b64encode(("%s:%s" % (user, token)).encode()).decode()

    def send_headers(self, connection, headers):
        super().send_headers(connection, headers)
        connection.putheader("Authorization", self._header)


class AuthTransport(_AuthHeader, xmlrpc.client.Transport):
    pass


class SafeAuthTransport(_AuthHeader, xmlrpc.client.SafeTransport):
    pass


def credentials(identity):
    """(user, token): from the environment, else from lavacli's configuration."""
    if os.environ.get("LAVA_TOKEN"):
        return os.environ.get("LAVA_USER", ""), os.environ["LAVA_TOKEN"]
    path = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config"), "lavacli.yaml")
    entry = lavacli_identity(path, identity)
    if not entry.get("token"):
        return None, None
    return entry.get("username", ""), entry["token"]


def lavacli_identity(path, identity):
    """The keys of one identity of lavacli's configuration (a mapping of mappings of plain values)."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    entry, inside = {}, False
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if not line[0].isspace():
            inside = line.rstrip().rstrip(":").strip("'\"") == identity
            continue
        if inside:
            key, _, value = line.strip().partition(":")
            entry[key.strip()] = value.strip().strip("'\"")
    return entry


def run(args, setup_from, bench_report):
    if len(args.kernel) != 2:
        raise Failure("lava-compare takes --kernel twice (A, then B)", EXIT_BAD_USAGE)
    if args.retries < 0:
        raise Failure("--retries takes a count, 0 or more", EXIT_BAD_USAGE)
    parsed = urllib.parse.urlsplit(args.lab)
    if parsed.scheme not in ("http", "https") or not parsed.hostname or parsed.username or parsed.password:
        raise Failure("--lab takes the API's URI, http(s)://HOST[:PORT]/RPC2, without credentials", EXIT_BAD_USAGE)
    user, token = credentials(args.identity)
    if not token:
        raise Failure("no token for the lab: set $LAVA_TOKEN (and $LAVA_USER), or add an identity "
                      "with lavacli identities add", EXIT_BAD_USAGE)
    user = args.user or user
    setups = [setup_from(args, args.kernel[i], args.disk_opt + (args.disk_opt_a if i == 0 else args.disk_opt_b))
             for i in range(2)]
    formats = lava_patterns.formats(bench_report)
    os.makedirs(args.out, exist_ok=True)
    logs = {name: os.path.join(args.out, name + ".log") for name in ("A", "B")}
    for log in logs.values():
        open(log, "w").close()
    artifacts = args.artifact_dir or os.path.join(args.out, "artifacts")
    transport = (SafeAuthTransport if parsed.scheme == "https" else AuthTransport)(user, token)
    proxy = xmlrpc.client.ServerProxy(args.lab, allow_none=True, transport=transport)
    jobs = []
    whole = False   # whether A.log and B.log hold every job's log
    try:
        try:
            devices = paired_devices(proxy, args.device_type)
            for i in range(args.runs):
                device = devices[i % len(devices)] if devices else None
                for side, setup in (("A", setups[0]), ("B", setups[1])):
                    jobs.append(submit_on(proxy, args, setup, side, i + 1, formats, artifacts, device))
            wait(proxy, args, jobs)
            settle(proxy, args, jobs, lambda job: submit_on(proxy, args, job["setup"], job["side"], job["run"],
                                                            formats, artifacts, job["paired"]))
        except BaseException as e:
            # The jobs of a comparison that will not be made are of no use to the lab.
            done = cancel_and_wait(proxy, args, [job for job in jobs if "health" not in job])
            if isinstance(e, stopping.Stopped):
                e.what = done or "no job submitted; A.log and B.log removed"
            elif done:
                say(done)
            raise
        unfinished = collect(proxy, jobs, logs)
        whole = True
        check_devices(jobs)
    except (OSError, xmlrpc.client.ProtocolError) as e:
        raise Failure("the lab at %s: %s" % (args.lab, describe(e)), EXIT_HOST)
    except xmlrpc.client.Fault as e:
        raise Failure("the lab at %s refused: %s" % (args.lab, e.faultString), EXIT_HOST)
    finally:
        if not args.artifact_dir:
            shutil.rmtree(artifacts, ignore_errors=True)
        if not whole:
            # Logs of a comparison that stopped would pass for one that was made.
            for log in logs.values():
                if os.path.exists(log):
                    os.remove(log)
    if unfinished:
        say("%d of %d jobs did not finish their run; bench-report counts them as unfinished runs"
            % (unfinished, len(jobs)))
    done = subprocess.run([bench_report, "compare", logs["A"], logs["B"]])
    return done.returncode


def describe(error):
    if isinstance(error, xmlrpc.client.ProtocolError):
        return "HTTP %d %s" % (error.errcode, error.errmsg)
    return str(error)


def submit(proxy, args, setup, side, number, formats, artifacts):
    setup = copy.copy(setup)
    setup.device_type, setup.side, setup.run, setup.lab = args.device_type, side, number, args.lab
    setup.job_name = "bench %s run %d: %s" % (side, number, " ".join(setup.bench_args))
    out = os.path.join(artifacts, "%s-%d" % (side, number))
    url = args.artifact_url.rstrip("/") + "/" + "%s-%d" % (side, number) if args.artifact_url else None
    text = lava_job.write(setup, formats, out, url)
    job_id = proxy.scheduler.jobs.submit(text)
    # A refused job comes back as no id at all rather than as an error, with some clients.
    ids = job_id if isinstance(job_id, list) else [job_id]
    if not ids or not all(isinstance(i, int) or str(i).isdigit() for i in ids):
        raise Failure("the lab gave no job id for side %s run %d" % (side, number), EXIT_HOST)
    say("side %s run %d: job %s" % (side, number, ids[0]))
    return {"id": int(ids[0]), "side": side, "run": number, "provenance": lava_job.provenance_line(setup, "")}


def wait(proxy, args, jobs):
    deadline = time.monotonic() + len(jobs) * (args.timeout + WAIT_MARGIN_S)
    pending = {job["id"] for job in jobs}
    while pending:
        devices = {}    # what the lab said of each device this round
        for job in jobs:
            if job["id"] not in pending:
                continue
            shown = proxy.scheduler.jobs.show(job["id"])
            trouble = lab_trouble(proxy, job, shown, devices) if shown["state"] != FINISHED else None
            if trouble:
                abandon(proxy, job, shown, trouble)
                pending.discard(job["id"])
            elif shown["state"] == FINISHED:
                job.update(health=shown["health"], device=shown.get("device"))
                pending.discard(job["id"])
                say("job %d (side %s run %d) on %s: %s" % (job["id"], job["side"], job["run"], job["device"],
                                                            job["health"]))
        if pending:
            if time.monotonic() > deadline:
                raise Failure("jobs %s did not finish in time; cancelled" % sorted(pending), EXIT_HOST)
            time.sleep(args.poll)


def cancel(proxy, jobs):
    for job in jobs:
        try:
            proxy.scheduler.jobs.cancel(job["id"])
        except (OSError, xmlrpc.client.Error):
            pass


def collect(proxy, jobs, logs):
    """Appends each job's log to its side's log; the number of jobs whose run did not finish."""
    unfinished = 0
    for job in jobs:
        _, data = proxy.scheduler.jobs.logs(job["id"])
        text = data.data.decode("utf-8", "replace") if isinstance(data, xmlrpc.client.Binary) else str(data)
        if text and not text.endswith("\n"):
            text += "\n"
        finished = job.get("health") == "Complete" and run_finished(text)
        if not finished:
            unfinished += 1
            say("job %d (side %s run %d) did not finish its run (%s)" % (job["id"], job["side"], job["run"],
                                                                       job.get("health")))
        with open(logs[job["side"]], "a") as f:
            if "[bench-meta] provenance " not in text:
                # No line of the guest's says what made the run (a serial shell
                # cannot print one; a guest that did not boot printed none): say
                # it before the job's log, so that its run counts, finished or not.
                record = json.loads(job["provenance"][len("[bench-meta] provenance "):])
                record["job"].update(id=job["id"], device=job.get("device"))
                f.write("[bench-meta] provenance %s\n" % json.dumps(record, separators=(",", ":")))
            f.write(with_job_facts(text, job))
    return unfinished


def run_finished(text):
    """Whether the job's console holds bench.elf's closing line."""
    return re.search(r"\"msg\": \"\[bench\]\[ram-delta\] ", text) is not None


# LAVA's error types that say the lab failed the job before the kernel had a
# chance to: it could not deploy, boot or run it (Infrastructure, Bug), or
# could not take its definition (Job, Configuration).  A timeout before the
# kernel's first output may be a kernel that hangs silently: the kernel's.
LAB_ERROR_TYPES = ("Infrastructure", "Bug", "Job", "Configuration")
# The health of a device that takes no jobs.
OUT_OF_SERVICE = ("Bad", "Maintenance", "Retired")


def paired_devices(proxy, device_type):
    """(hostname, tag) of each device of the type in service that holds a tag no other of them holds.

    A pair of jobs, A and B, requires one such tag, so that both run on one
    device: a difference between two boards is then never the kernels'.
    """
    names = sorted(d["hostname"] for d in proxy.scheduler.devices.list()
                   if d.get("type") == device_type and d.get("health") not in OUT_OF_SERVICE)
    tags = {name: set(proxy.scheduler.devices.show(name).get("tags") or []) for name in names}
    devices = []
    for name in names:
        own = sorted(tags[name].difference(*[tags[other] for other in names if other != name]))
        if own:
            devices.append((name, own[0]))
    if not devices:
        say("no device of type %s holds a tag of its own: a side's jobs may run on other devices than the "
            "other side's" % device_type)
    elif len(devices) < len(names):
        say("devices %s hold no tag of their own: no pair runs there" % ", ".join(
            sorted(set(names) - {name for name, _ in devices})))
    return devices


def submit_on(proxy, args, setup, side, number, formats, artifacts, device):
    """submit, the job held to device (hostname, tag) when given; the job remembers how to be resubmitted."""
    held = copy.copy(setup)
    if device:
        held.device, held.tags = device[0], [device[1]]
    job = submit(proxy, args, held, side, number, formats, artifacts)
    job.update(setup=setup, paired=device, device=device[0] if device else None)
    return job


def log_text(proxy, job_id):
    _, data = proxy.scheduler.jobs.logs(job_id)
    return data.data.decode("utf-8", "replace") if isinstance(data, xmlrpc.client.Binary) else str(data)


def kernel_started(text):
    """Whether the job's log holds the guest's console output (a line of the target's) or the start mark.

    QEMU's own complaints reach the console too; they are not the kernel's.
    """
    for m in re.finditer(r"[\"']lvl[\"']: *[\"']target[\"'], *[\"']msg[\"']: *[\"'](.*)", text):
        if not m.group(1).startswith("qemu-system"):
            return True
    return re.search(r"bench-vm-[0-9a-f]+: start", text) is not None


def error_type(text):
    """The error type of the job's failure, as the dispatcher's closing result gives it; "" when none."""
    found = ""
    for line in text.splitlines():
        if re.search(r"[\"']lvl[\"']: *[\"']results[\"']", line):
            m = re.search(r"[\"']error_type[\"']: *[\"']?([A-Za-z]*)", line)
            found = m.group(1) if m else found
    return found


def lab_cause(job, text):
    """Why the job failed for the lab's sake and not the kernel's, or None where the kernel may be at fault."""
    if job.get("lab_cause"):
        return job["lab_cause"]
    if job.get("health") == "Canceled":
        return "cancelled"
    if job.get("health") == "Complete" or kernel_started(text):
        return None
    kind = error_type(text)
    if kind in LAB_ERROR_TYPES:
        return "%s error before the kernel started" % kind
    return None


def lab_trouble(proxy, job, shown, devices):
    """Why a job that has not finished never will: its device's worker is offline, or its device out of service.

    devices: {hostname: (health, whether its worker is offline)}, filled in
    as the devices are asked about, once each per poll round.
    """
    device = shown.get("device") or job.get("device")
    if not device:
        return None
    if device not in devices:
        try:
            facts = proxy.scheduler.devices.show(device)
            worker = facts.get("worker")
            offline = bool(worker) and proxy.scheduler.workers.show(worker).get("state") == "Offline"
        except xmlrpc.client.Fault:
            # A device or worker the lab does not show this user: nothing to tell of it.
            facts, worker, offline = {}, None, False
        devices[device] = (facts.get("health"), worker if offline else None)
    health, offline_worker = devices[device]
    if offline_worker:
        return "worker %s of device %s is offline" % (offline_worker, device)
    if shown["state"] == "Submitted" and health in OUT_OF_SERVICE:
        return "device %s is %s" % (device, health)
    return None


def abandon(proxy, job, shown, cause):
    """Gives up on a job the lab will not finish: cancelled, and its cause kept."""
    cancel(proxy, [job])
    job.update(health=shown.get("health") or "Unknown", device=shown.get("device") or job.get("device"),
               lab_cause=cause)
    say("job %d (side %s run %d): %s; cancelled" % (job["id"], job["side"], job["run"], cause))


def settle(proxy, args, jobs, resubmit):
    """Resubmits, up to --retries times each, the jobs that failed for the lab's sake; jobs is updated in place.

    A job the lab still fails after that leaves no verdict to give: the
    comparison is undecided (status 2), naming every such job and its cause.
    """
    failures = []   # (job, cause) of every job the lab failed
    tries = {}
    while True:
        failed = []
        for job in jobs:
            if job.get("settled"):
                continue
            job["settled"] = True
            cause = lab_cause(job, log_text(proxy, job["id"]))
            if cause:
                failed.append((job, cause))
                say("job %d (side %s run %d) failed for the lab's sake, not the kernel's: %s" % (
                    job["id"], job["side"], job["run"], cause))
        failures += failed
        if not failed:
            return
        spent = [job for job, _ in failed if tries.get((job["side"], job["run"]), 0) >= args.retries]
        if spent:
            raise Failure("undecided: the lab failed %s; no verdict on the kernels" % "; ".join(
                "job %d (side %s run %d): %s" % (job["id"], job["side"], job["run"], cause)
                for job, cause in failures), EXIT_UNDECIDED)
        again = []
        for job, _ in failed:
            key = (job["side"], job["run"])
            tries[key] = tries.get(key, 0) + 1
            say("side %s run %d: resubmitting job %d (retry %d of %d)" % (job["side"], job["run"], job["id"],
                                                                         tries[key], args.retries))
            new = resubmit(job)
            jobs[jobs.index(job)] = new
            again.append(new)
        wait(proxy, args, again)


def check_devices(jobs):
    """The device is a factor of its own: a side that ran only on devices the other never used is not compared."""
    used = {side: sorted({job["device"] for job in jobs if job["side"] == side and job.get("device")})
            for side in ("A", "B")}
    if not used["A"] or not used["B"]:
        return
    if not set(used["A"]) & set(used["B"]):
        raise Failure("undecided: side A ran only on %s, side B only on %s: the boards may differ, not the "
                      "kernels (the runs are in A.log and B.log)" % (", ".join(used["A"]), ", ".join(used["B"])),
                      EXIT_UNDECIDED)
    if used["A"] != used["B"]:
        say("warning: side A ran on %s, side B on %s" % (", ".join(used["A"]), ", ".join(used["B"])))


def with_job_facts(text, job):
    """The job's log with its id and device in the provenance line its guest printed, which could not know them.

    The line is a message inside a record of the log, its quotes escaped as
    the log escapes them: the quote as it stands before "job" is the quote
    of every key of the line.
    """
    at = text.find("[bench-meta] provenance ")
    if at < 0:
        return text
    end = text.find("\n", at)
    end = len(text) if end < 0 else end
    device = job.get("device") if re.fullmatch(r"[A-Za-z0-9_.-]+", job.get("device") or "") else None
    pattern = re.compile(r"(?P<q>[\\\"']+)job(?P=q):\{(?P=q)id(?P=q):null,(?P=q)device(?P=q):(?P<device>null)?")

    def fill(m):
        q = m.group("q")
        known = "%sjob%s:{%sid%s:%d,%sdevice%s:" % (q, q, q, q, job["id"], q, q)
        if m.group("device") is None:
            return known
        return known + (q + device + q if device else "null")

    return text[:at] + pattern.sub(fill, text[at:end], count=1) + text[end:]


def cancel_and_wait(proxy, args, jobs):
    """Cancels the jobs and waits, CANCEL_POLLS poll rounds at most, for them to end; says what became of them."""
    if not jobs:
        return ""
    cancel(proxy, jobs)
    ids = sorted(job["id"] for job in jobs)
    left = list(ids)
    for _ in range(CANCEL_POLLS):
        try:
            left = [i for i in left if proxy.scheduler.jobs.show(i)["state"] != FINISHED]
        except (OSError, xmlrpc.client.Error):
            break
        if not left:
            break
        time.sleep(args.poll)
    text = "cancelled jobs %s" % ", ".join(str(i) for i in ids)
    if left:
        text += "; jobs %s still not ended (Canceling) after %g s" % (", ".join(str(i) for i in left),
                                                                     CANCEL_POLLS * args.poll)
    return text + "; A.log and B.log removed"
