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

from bench_vm import lava_job, lava_patterns
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, Failure, say

FINISHED = "Finished"
# Beyond the jobs' own timeouts: the queue, the downloads, the boots.
WAIT_MARGIN_S = 300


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
    try:
        try:
            for i in range(args.runs):
                for side, setup in (("A", setups[0]), ("B", setups[1])):
                    jobs.append(submit(proxy, args, setup, side, i + 1, formats, artifacts))
            wait(proxy, args, jobs)
        except BaseException:
            # The jobs of a comparison that will not be made are of no use to the lab.
            cancel(proxy, [job for job in jobs if "health" not in job])
            raise
        unfinished = collect(proxy, jobs, logs)
    except (OSError, xmlrpc.client.ProtocolError) as e:
        raise Failure("the lab at %s: %s" % (args.lab, describe(e)), EXIT_HOST)
    except xmlrpc.client.Fault as e:
        raise Failure("the lab at %s refused: %s" % (args.lab, e.faultString), EXIT_HOST)
    finally:
        if not args.artifact_dir:
            shutil.rmtree(artifacts, ignore_errors=True)
    if unfinished:
        say("%d of %d jobs did not finish their run; bench-report counts them as unfinished runs"
            % (unfinished, len(jobs)))
    # The jobs' runs carry no time of their own, so nothing shows that the
    # lab ran A and B interleaved: bench-report judges them as made apart.
    say("warning: the jobs' runs carry no times, so bench-report cannot tell that A and B ran interleaved: "
        "it judges a slowdown against its drift allowance for LAVA jobs")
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
        for job in jobs:
            if job["id"] not in pending:
                continue
            shown = proxy.scheduler.jobs.show(job["id"])
            if shown["state"] == FINISHED:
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
            f.write(text)
    return unfinished


def run_finished(text):
    """Whether the job's console holds bench.elf's closing line."""
    return re.search(r"\"msg\": \"\[bench\]\[ram-delta\] ", text) is not None
