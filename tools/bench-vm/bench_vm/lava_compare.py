"""bench-vm lava-compare: A and B as LAVA jobs, interleaved, through the lab's XML-RPC API.

The jobs are submitted A B A B ... so that a drift of the lab over the
comparison falls on both sides, and the lab runs them on as many devices as
it has.  Every job's log is fetched and appended to its side's log (DIR/A.log,
DIR/B.log), which bench-report reads as a capture; bench-report compare's
reports of the two go into DIR/report.txt, report.md and report.json, and
the exit status is theirs.  Run N of A and run N of B are held to one device
(by a tag that device alone holds), the pairs going round the devices.  A
job the lab failed before the kernel started (a cancel, an error of the
lab's, a worker offline, a device out of service) is resubmitted up to
--retries times; one the lab keeps failing leaves the comparison undecided
(status 2).  A job whose run did not finish (no boot, a timeout, a run
without its closing line) is named with its id.  When a job's log holds no
provenance line (a serial shell cannot print one, a guest that never
booted printed none), lava-compare writes one before it, so that
bench-report counts the run, finished or not; the provenance line a guest
printed gets the job's id and device as the log is copied.  Each log is
checked against its job (the boot's token, side, run and id): a lab that
mixes up its jobs or their logs ends the comparison, as does an answer
that is not the call's.  A job's log stays in the temporary file it
arrives in, never held whole: bench-report lava-facts reads what it shows
a piece at a time, by the rules bench-report reads its runs by.

At a farm's scale: --baseline takes side A from a side's log of an
earlier comparison (side B's jobs go to the devices it ran on, while the
lab holds them); --runs auto submits a pair a round until the sequential
design of bench-vm compare decides; --timeout bounds the whole
comparison, after which the jobs still open are cancelled and it is
undecided, the logs keeping the jobs that finished.

The lab's token comes from $LAVA_TOKEN (with $LAVA_USER), else from
lavacli's configuration (~/.config/lavacli.yaml, the identity given); it is
sent in an Authorization header and never printed or logged: the URI in
messages is the one given, without credentials.
"""

import codecs
import contextlib
import copy
import http.client
import json
import os
import re
import shutil
import subprocess
import time
import types
import urllib.parse
import xml.parsers.expat
import xmlrpc.client

from bench_vm import compare_reports, lava_job, lava_patterns, lava_rpc, marks, provenance, saved_baseline, sequential, stopping
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, EXIT_UNDECIDED, Failure, say

FINISHED = "Finished"
# Beyond the jobs' own timeouts: the queue, the downloads, the boots.
WAIT_MARGIN_S = 300
PROVENANCE = provenance.TAG
# The dispatcher writes no record of a million characters or more.
LONGEST_RECORD = 1 << 20
# What a lab may answer that is not an answer of the call made.
NOT_AN_ANSWER = (xmlrpc.client.ResponseError, xml.parsers.expat.ExpatError, http.client.HTTPException,
                 lava_rpc.AnswerError)
# Poll rounds a stopped comparison waits for the jobs it cancelled to end.
CANCEL_POLLS = 15
# Calls of a poll round sent in one request of system.multicall: a few
# requests a round at a farm's hundreds of jobs, each answer small.
CALLS_PER_REQUEST = 100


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
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except UnicodeDecodeError:
        raise Failure("%s is not UTF-8 text" % path, EXIT_BAD_USAGE)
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
    kernels = 1 if args.baseline else 2
    if len(args.kernel) != kernels:
        raise Failure("lava-compare takes --kernel once with --baseline (side B)" if args.baseline
                      else "lava-compare takes --kernel twice (A, then B)", EXIT_BAD_USAGE)
    if args.retries < 0:
        raise Failure("--retries takes a count, 0 or more", EXIT_BAD_USAGE)
    if args.runs != "auto" and args.max_runs is not None:
        raise Failure("--max-runs belongs to --runs auto", EXIT_BAD_USAGE)
    parsed = urllib.parse.urlsplit(args.lab)
    if parsed.scheme not in ("http", "https") or not parsed.hostname or parsed.username or parsed.password:
        raise Failure("--lab takes the API's URI, http(s)://HOST[:PORT]/RPC2, without credentials", EXIT_BAD_USAGE)
    user, token = credentials(args.identity)
    if not token:
        raise Failure("no token for the lab: set $LAVA_TOKEN (and $LAVA_USER), or add an identity "
                      "with lavacli identities add", EXIT_BAD_USAGE)
    user = args.user or user
    # The whole comparison's end, from here on: its submissions, its waits and its calls.
    args.ends = time.monotonic() + args.timeout if args.timeout else None
    # Each job's log is read by the bench-report its reports come from.
    args.bench_report = bench_report
    setups = [None if args.baseline and i == 0 else setup_from(
        args, args.kernel[i - (kernels == 1)], args.disk_opt + (args.disk_opt_a if i == 0 else args.disk_opt_b))
        for i in range(2)]
    baseline = (read_baseline(args.baseline, expected_fields(args, setups[1]), bench_report) if args.baseline
                else None)
    formats = lava_patterns.formats(bench_report)
    os.makedirs(args.out, exist_ok=True)
    logs = {name: os.path.join(args.out, name + ".log") for name in ("A", "B")}
    if baseline and any(os.path.exists(log) and os.path.samefile(args.baseline, log) for log in logs.values()):
        # Its runs would be lost as the new logs are begun.
        raise Failure("--baseline %s is a log this comparison writes: copy it elsewhere first" % args.baseline,
                      EXIT_BAD_USAGE)
    for log in logs.values():
        open(log, "w").close()
    # A report left from an earlier comparison would pass for this one's.
    reports = compare_reports.paths(args.out)
    compare_reports.remove(reports)
    if baseline:
        try:
            shutil.copyfile(args.baseline, logs["A"])
        except OSError as e:
            for log in logs.values():
                os.remove(log)
            raise Failure("cannot copy the baseline %s into %s: %s" % (args.baseline, logs["A"], e.strerror),
                          EXIT_HOST)
    artifacts = args.artifact_dir or os.path.join(args.out, "artifacts")
    transport = (lava_rpc.SafeLabTransport if parsed.scheme == "https" else lava_rpc.LabTransport)(
        user, token, args.call_timeout)
    proxy = xmlrpc.client.ServerProxy(args.lab, allow_none=True, transport=transport)
    lab = types.SimpleNamespace(proxy=proxy, transport=transport, args=args, formats=formats, artifacts=artifacts,
                                setups=dict(zip("AB", setups)), logs=logs, baseline=baseline, devices=[], jobs=[],
                                unfinished=0, bench_report=bench_report)
    whole = False   # whether A.log and B.log hold every job's log
    done = ""       # what became of the jobs of a comparison that stopped, said with its failure
    try:
        try:
            lab.devices = paired_devices(proxy, args.device_type)
            if baseline:
                lab.devices = baseline_devices(lab.devices, baseline)
                saved_baseline.warn_made_apart(baseline[0], say)
            if args.runs == "auto":
                outcome = run_until_decided(lab, bench_report)
            else:
                for i in range(args.runs):
                    submit_run(lab, i + 1, "B" if baseline else "AB")
                run_jobs(lab, lab.jobs)
        except Spent:
            # The comparison's time is spent: what finished is kept, what did not is cancelled, and no verdict
            # is given on the runs that happen to have finished.
            still = open_jobs(lab.jobs)
            done = cancel_and_wait(proxy, transport, args, still, after="")
            kept = keep_finished(lab)
            whole = True
            raise Failure("; ".join(
                ["undecided: the comparison's --timeout of %g s was spent with %s open" % (
                    args.timeout, ", ".join("job %d (side %s run %d)" % (job["id"], job["side"], job["run"])
                                            for job in still) or "no job")]
                + ([done] if done else [])
                + ["A.log and B.log hold the %d jobs that finished" % kept, "no verdict on the kernels"]),
                EXIT_UNDECIDED) from None
        except BaseException as e:
            # The jobs of a comparison that will not be made are of no use to the lab.
            done = cancel_and_wait(proxy, transport, args, open_jobs(lab.jobs))
            if isinstance(e, stopping.Stopped):
                e.what = done or "no job submitted; A.log and B.log removed"
            elif isinstance(e, Failure) and done:
                raise Failure("%s; %s" % (e, done), e.status) from None
            raise
        transport.deadline = None
        if args.runs != "auto":
            collect_new(lab)
        whole = True
        check_devices(lab.jobs)
    except (OSError, xmlrpc.client.ProtocolError) as e:
        raise Failure(with_done("the lab at %s: %s" % (args.lab, describe(e)), done), EXIT_HOST)
    except NOT_AN_ANSWER as e:
        raise Failure(with_done("the lab at %s gave no answer of XML-RPC's: %s" % (args.lab, describe(e)), done),
                      EXIT_HOST)
    except xmlrpc.client.Fault as e:
        raise Failure(with_done("the lab at %s refused: %s" % (args.lab, e.faultString), done), EXIT_HOST)
    except stopping.Stopped as e:
        # Stopped once every job had ended: nothing to cancel, the logs half-written.
        e.what = e.what or "A.log and B.log removed"
        raise
    finally:
        for job in lab.jobs:
            if job.get("log"):
                job["log"].close()
        if not args.artifact_dir:
            shutil.rmtree(artifacts, ignore_errors=True)
        if not whole:
            # Logs of a comparison that stopped would pass for one that was made.
            for log in logs.values():
                if os.path.exists(log):
                    os.remove(log)
    if lab.unfinished:
        say("%d of %d jobs' runs did not finish; bench-report counts them as unfinished runs"
            % (lab.unfinished, len(lab.jobs)))
    # The jobs' runs carry no time of their own, so nothing shows that the
    # lab ran A and B interleaved: bench-report judges them as made apart.
    say("warning: the jobs' runs carry no times, so bench-report cannot tell that A and B ran interleaved: "
        "it judges a slowdown against its drift allowance for LAVA jobs")
    last = outcome.last() if args.runs == "auto" else None
    options = ["--level", repr(last.level)] if last else []
    try:
        status = compare_reports.write(bench_report, logs["A"], logs["B"], reports, options=options)
    except OSError as e:
        raise Failure("cannot write %s: %s" % (e.filename or args.out, e.strerror or e), EXIT_HOST)
    if args.runs != "auto":
        return status
    say(outcome.summary())
    return outcome.status()


class Spent(Exception):
    """The whole comparison's --timeout has passed."""


def spent(args):
    return args.ends is not None and time.monotonic() >= args.ends


def open_jobs(jobs):
    """The jobs the lab has not ended (nor lava-compare given up on)."""
    return [job for job in jobs if "health" not in job]


def submit_run(lab, number, sides):
    """Submits run number of each of sides ("AB", "BA" or "B"), on the pair's device; the jobs join lab.jobs."""
    device = lab.devices[(number - 1) % len(lab.devices)] if lab.devices else None
    for side in sides:
        if spent(lab.args):
            raise Spent()
        lab.transport.deadline = lab.args.ends
        with in_time(lab.args):
            job = submit_on(lab.proxy, lab.args, lab.setups[side], side, number, lab.formats, lab.artifacts, device)
        lab.jobs.append(job)
        check_new_id(lab.jobs[:-1], job)


@contextlib.contextmanager
def in_time(args):
    """A call that ran out of time because the comparison's did: Spent."""
    try:
        yield
    except TimeoutError:
        if spent(args):
            raise Spent() from None
        raise


def run_jobs(lab, jobs):
    """Waits for the jobs (the last of lab.jobs) and settles them: fetched, and resubmitted where the lab failed
    them; lab.jobs holds the resubmitted ones in their place."""
    at = len(lab.jobs) - len(jobs)
    try:
        with in_time(lab.args):
            wait(lab.proxy, lab.transport, lab.args, jobs)
            settle(lab.proxy, lab.transport, lab.args, jobs, lambda job: submit_on(
                lab.proxy, lab.args, job["setup"], job["side"], job["run"], lab.formats, lab.artifacts,
                job["paired"]))
    finally:
        # The jobs resubmitted so far, whatever ended the wait: a comparison that stops cancels them too.
        lab.jobs[at:] = jobs
    for job in jobs:
        # settle checks a resubmitted job's id against this round's jobs; the rounds before hold the rest.
        check_new_id(lab.jobs[:at], job)
    if lab.baseline:
        for job in jobs:
            check_like_baseline(lab.args.baseline, lab.baseline[0], job, lab.bench_report)


def collect_new(lab):
    """Appends the logs of the settled jobs not yet in their sides' logs."""
    new = [job for job in lab.jobs if job.get("facts") and not job.get("collected")]
    lab.unfinished += collect(new, lab.logs)
    for job in new:
        job["collected"] = True


def run_until_decided(lab, bench_report):
    """--runs auto: a pair of jobs (a job of side B against a baseline) at a time, until the sequential design
    decides or --max-runs; the sequential.Outcome."""
    args = lab.args

    def look(n_base, n_new, level):
        try:
            status, report = sequential.compare_logs(bench_report, lab.logs["A"], lab.logs["B"], level)
        except sequential.ReportError as e:
            raise Failure(str(e), EXIT_HOST)
        return sequential.judge(status, report)

    def shown(look):
        say("look after %d and %d runs, level %.3g: %s (%s)" % (look.base_runs, look.new_runs, look.level,
                                                               look.judgement.kind, look.judgement.reason))

    def boot(side):
        def submitted(number):
            # The round's second job (its only one against a baseline) completes it: both are run, then looked at.
            submit_run(lab, number, side)
            if lab.baseline or sum(1 for job in lab.jobs if job["run"] == number) == 2:
                run_jobs(lab, lab.jobs[-(1 if lab.baseline else 2):])
                collect_new(lab)
        return submitted

    return sequential.run(look, None if lab.baseline else boot("A"), boot("B"), sequential.DEFAULT_LEVEL,
                          args.max_runs or sequential.DEFAULT_MAX_RUNS, base_runs=len(lab.baseline or []),
                          on_look=shown)


def keep_finished(lab):
    """After the comparison's time is spent: the logs of the jobs that ended with a run of the kernel's appended to
    their sides' logs, each fetch given one call's time at most; their number."""
    for job in lab.jobs:
        if not job.get("health") or job.get("collected"):
            continue
        if job.get("lab_cause") or job["health"] == "Canceled":
            job.pop("facts", None)
            continue
        if not job.get("facts"):
            lab.transport.deadline = time.monotonic() + lab.args.call_timeout
            try:
                fetch_log(lab.proxy, job)
            except (OSError, xmlrpc.client.Error) + NOT_AN_ANSWER:
                job.pop("facts", None)
                continue
        if lab_cause(job, job["facts"]):
            job.pop("facts")
    collect_new(lab)
    return sum(1 for job in lab.jobs if job.get("collected"))


def expected_fields(args, setup):
    """The provenance record a job of setup prints, as lava_job writes it."""
    held = copy.copy(setup)
    held.device_type, held.side, held.run, held.lab = args.device_type, "B", 1, args.lab
    return json.loads(lava_job.provenance_line(held, "")[len(PROVENANCE):])


def read_baseline(path, expected, bench_report):
    """The provenance records of the runs of a side's log of lava-compare, checked to be of one setup and of the
    setup side B's jobs will have; Failure (bad usage) otherwise."""
    found = capture_records(path, bench_report)
    if not found:
        raise Failure("%s has no provenance lines: not a side's log of lava-compare (or of an older one)" % path,
                      EXIT_BAD_USAGE)
    for later in found[1:]:
        diff = saved_baseline.differences(found[0], later, bench_report=bench_report)
        if diff:
            raise Failure("the runs of %s were not all made alike: %s" % (path, "; ".join(diff)), EXIT_BAD_USAGE)
    diff = saved_baseline.differences(found[0], expected, bench_report=bench_report)
    if diff:
        raise Failure("the baseline %s was made otherwise: %s" % (path, "; ".join(diff)), EXIT_BAD_USAGE)
    return found


def check_like_baseline(path, base, job, bench_report):
    """Failure (the lab's) when a job's run was made otherwise than the baseline's, by its own provenance."""
    said = job["facts"].provenance
    diff = saved_baseline.differences(base, said, bench_report=bench_report) if said else []
    if diff:
        raise Failure("job %d (side B run %d) ran otherwise than the baseline %s: %s" % (
            job["id"], job["run"], path, "; ".join(diff)), EXIT_HOST)


def capture_records(path, bench_report):
    """The provenance record of each run of a side's log of lava-compare, in order: the line lava-compare wrote
    before a job's log, or the one the job's guest printed right before its start mark."""
    try:
        with open(path, "rb") as f:
            facts = read_job_log(f, bench_report)
    except OSError as e:
        raise Failure("cannot read the baseline %s: %s" % (path, e.strerror), EXIT_BAD_USAGE)
    return [provenance_fields(line) for line in facts.runs]


def baseline_devices(devices, baseline):
    """The devices (hostname, tag) of devices the baseline's runs were made on: side B's jobs go round those.

    Where none of them is in the lab, the jobs go where the lab puts them,
    with a warning: the board may differ as well as the kernel.
    """
    made_on = sorted({record["job"]["device"] for record in baseline if isinstance(record.get("job"), dict)
                      and isinstance(record["job"].get("device"), str)})
    still = [device for device in devices if device[0] in made_on]
    if not still:
        say("warning: the baseline's runs were made on %s, which the lab no longer holds in service with a tag of "
            "its own: side B's jobs run where the lab puts them, and a difference between the boards may be taken "
            "for the kernels'" % (", ".join(made_on) or "no device it names"))
    elif len(still) < len(made_on):
        say("the baseline's devices %s are no longer in the lab: side B's jobs run on %s" % (
            ", ".join(sorted(set(made_on) - {name for name, _ in still})), ", ".join(name for name, _ in still)))
    return still


def with_done(message, done):
    """A failure's one line, with what became of the jobs when there were any."""
    return "%s; %s" % (message, done) if done else message


def describe(error):
    if isinstance(error, xmlrpc.client.ProtocolError):
        return "HTTP %d %s" % (error.errcode, error.errmsg)
    return " ".join(str(error).split())[:200] or type(error).__name__


def submit(proxy, args, setup, side, number, formats, artifacts):
    setup = copy.copy(setup)
    setup.device_type, setup.side, setup.run, setup.lab = args.device_type, side, number, args.lab
    setup.job_name = "bench %s run %d: %s" % (side, number, " ".join(setup.bench_args))
    out = os.path.join(artifacts, "%s-%d" % (side, number))
    url = args.artifact_url.rstrip("/") + "/" + "%s-%d" % (side, number) if args.artifact_url else None
    token = marks.new_token()
    text = lava_job.write(setup, formats, out, url, token=token)
    job_id = proxy.scheduler.jobs.submit(text)
    # A refused job comes back as no id at all rather than as an error, with some clients.
    ids = job_id if isinstance(job_id, list) else [job_id]
    if not ids or not all(isinstance(i, int) and not isinstance(i, bool) or str(i).isdigit() for i in ids):
        raise Failure("the lab gave no job id for side %s run %d" % (side, number), EXIT_HOST)
    say("side %s run %d: job %s" % (side, number, ids[0]))
    return {"id": int(ids[0]), "side": side, "run": number, "token": token, "guest": setup.guest,
            "provenance": lava_job.provenance_line(setup, ""), "bench_report": args.bench_report}


def wait(proxy, transport, args, jobs):
    """Polls until every job has ended; Spent when the whole comparison's time passes first."""
    deadline = time.monotonic() + len(jobs) * (args.job_timeout + WAIT_MARGIN_S)
    whole = args.ends is not None and args.ends <= deadline
    if whole:
        deadline = args.ends
    # No call outlasts the wait: a lab that stops answering meets it inside the call.
    transport.deadline = deadline
    pending = {job["id"] for job in jobs}
    try:
        poll_until_ended(proxy, args, jobs, pending, deadline)
    except TimeoutError:
        if whole and spent(args):
            raise Spent() from None
        raise
    if pending and whole:
        raise Spent()


def poll_until_ended(proxy, args, jobs, pending, deadline):
    """The poll rounds of wait, until no job is pending (their ids, taken out as they end) or the deadline."""
    while pending:
        # One round asks after every pending job, and after the devices that hold them, in a few requests
        # whatever their number: a farm's hundreds of jobs are not hundreds of calls every poll.
        waiting = [job for job in jobs if job["id"] in pending]
        states = jobs_states(proxy, [job["id"] for job in waiting])
        devices = devices_facts(proxy, [states[job["id"]][2] or job.get("device") for job in waiting
                                        if states[job["id"]][0] != FINISHED])
        for job in waiting:
            state, health, device = states[job["id"]]
            trouble = lab_trouble(job, state, device, devices) if state != FINISHED else None
            if trouble:
                abandon(proxy, job, health, device, trouble)
                pending.discard(job["id"])
            elif state == FINISHED:
                job.update(health=health, device=device)
                pending.discard(job["id"])
                say("job %d (side %s run %d) on %s: %s" % (job["id"], job["side"], job["run"], job["device"],
                                                            job["health"]))
        if pending:
            if time.monotonic() > deadline:
                if args.ends is not None and deadline >= args.ends:
                    return
                raise Failure("jobs %s did not finish in time" % sorted(pending), EXIT_HOST)
            time.sleep(min(args.poll, max(0.0, deadline - time.monotonic())))


def multicall(proxy, method, params):
    """The answers of method called with each of params, CALLS_PER_REQUEST calls to a request of system.multicall.

    Each answer is the call's value, or the xmlrpc.client.Fault the lab
    gave for that call; AnswerError for an answer that is not the request's.
    """
    answers = []
    for at in range(0, len(params), CALLS_PER_REQUEST):
        batch = params[at:at + CALLS_PER_REQUEST]
        got = proxy.system.multicall([{"methodName": method, "params": list(p)} for p in batch])
        if not isinstance(got, list) or len(got) != len(batch):
            raise lava_rpc.AnswerError("system.multicall answered %d calls of %s with %s" % (
                len(batch), method, "%d answers" % len(got) if isinstance(got, list) else type(got).__name__))
        for one in got:
            if isinstance(one, list) and len(one) == 1:
                answers.append(one[0])
            elif isinstance(one, dict) and isinstance(one.get("faultCode"), int) and isinstance(
                    one.get("faultString"), str):
                answers.append(xmlrpc.client.Fault(one["faultCode"], one["faultString"]))
            else:
                raise lava_rpc.AnswerError("system.multicall answered a call of %s with neither a value nor a fault"
                                           % method)
    return answers


def jobs_states(proxy, ids):
    """{id: (state, health, device)} of the jobs, as scheduler.jobs.show tells them; the lab's fault is raised."""
    states = {}
    for job_id, shown in zip(ids, multicall(proxy, "scheduler.jobs.show", [(i,) for i in ids])):
        if isinstance(shown, xmlrpc.client.Fault):
            raise shown
        states[job_id] = job_state(shown, job_id)
    return states


def devices_facts(proxy, names):
    """{hostname: (health, its worker when that is offline)} of the devices named (None among them ignored).

    A device or worker the lab does not show this user (a fault) has
    nothing to tell of it.
    """
    names = sorted({name for name in names if name})
    if not names:
        return {}
    shown = [facts if isinstance(facts, dict) else {} for facts in
             multicall(proxy, "scheduler.devices.show", [(name,) for name in names])]
    workers = {name: facts.get("worker") if isinstance(facts.get("worker"), str) else None
               for name, facts in zip(names, shown)}
    asked = sorted({worker for worker in workers.values() if worker})
    offline = {worker for worker, facts in zip(asked, multicall(proxy, "scheduler.workers.show",
                                                                 [(worker,) for worker in asked]))
               if isinstance(facts, dict) and facts.get("state") == "Offline"}
    return {name: (facts.get("health"), workers[name] if workers[name] in offline else None)
            for name, facts in zip(names, shown)}


def job_state(shown, job_id):
    """(state, health, device) of an answer of scheduler.jobs.show; AnswerError for another answer."""
    if not isinstance(shown, dict) or not isinstance(shown.get("state"), str):
        raise lava_rpc.AnswerError("scheduler.jobs.show(%d) answered with no job state" % job_id)
    health, device = shown.get("health"), shown.get("device")
    if shown["state"] == FINISHED and not isinstance(health, str):
        raise lava_rpc.AnswerError("scheduler.jobs.show(%d) answered a finished job with no health" % job_id)
    return shown["state"], health, device if isinstance(device, str) else None


def cancel(proxy, jobs):
    for job in jobs:
        try:
            proxy.scheduler.jobs.cancel(job["id"])
        except Exception:  # noqa: BLE001 - the lab may be what failed; the command ends either way
            pass


def collect(jobs, logs):
    """Appends each job's log (fetched by settle) to its side's log; the number of jobs whose run did not finish."""
    unfinished = 0
    for job in jobs:
        facts, log = job["facts"], job["log"]
        if not facts.finished:
            unfinished += 1
            say("job %d (side %s run %d) did not finish its run (%s)" % (
                job["id"], job["side"], job["run"], job.get("health")))
        elif job.get("health") != "Complete":
            say("job %d (side %s run %d) ended %s after its run had finished: bench-report counts the run"
                % (job["id"], job["side"], job["run"], job.get("health")))
        log.seek(0)
        with open(logs[job["side"]], "a", encoding="utf-8") as f:
            if facts.provenance is None:
                # No line of the guest's says what made the run (a serial shell
                # cannot print one; a guest that did not boot printed none): say
                # it before the job's log, so that its run counts, finished or not.
                record = json.loads(job["provenance"][len(PROVENANCE):])
                record["job"].update(id=job["id"], device=job.get("device"))
                f.write(PROVENANCE + json.dumps(record, separators=(",", ":")) + "\n")
            copy_text(log, f, facts.provenance_at, lambda line: with_job_facts(line, job))
    return unfinished


def fetch_log(proxy, job):
    """The job's log into job["log"] (a temporary file) and what it shows into job["facts"]; Failure when the
    log is not the job's own."""
    job["log"] = job_log(proxy.scheduler.jobs.logs(job["id"]), job["id"])
    job["facts"] = read_job_log(job["log"], job.get("bench_report") or saved_baseline.default_bench_report())
    check_own(job, job["facts"])


def job_log(answer, job_id):
    """The log file of an answer of scheduler.jobs.logs; AnswerError for another answer."""
    if not isinstance(answer, (list, tuple)) or len(answer) != 2:
        raise lava_rpc.AnswerError("scheduler.jobs.logs(%d) answered with no log" % job_id)
    data = answer[1]
    if isinstance(data, lava_rpc.LogFile):
        return data.file
    if isinstance(data, str):
        log = lava_rpc.LogFile().file
        log.write(data.encode("utf-8", "surrogateescape"))
        log.seek(0)
        return log
    raise lava_rpc.AnswerError("scheduler.jobs.logs(%d) answered with %s for its log" % (
        job_id, type(data).__name__))


def copy_text(log, out, line_at=None, edit=None):
    """The job's log as UTF-8 text (a byte that is not, as U+FFFD), ending in a line end, a piece at a time;
    the line that starts at byte line_at (the record of the provenance line read_job_log found) goes through
    edit, as text."""
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    last = b"\n"
    before = line_at    # bytes left before that line
    while True:
        if before == 0:
            # A line starts here: the decoder holds nothing of the bytes before.
            line = log.readline(LONGEST_RECORD + 1)
            out.write(edit(line.decode("utf-8", "replace")))
            last, before = line or last, None
            continue
        piece = log.read(lava_rpc.PIECE if before is None else min(before, lava_rpc.PIECE))
        if not piece:
            break
        out.write(decoder.decode(piece))
        last = piece
        if before is not None:
            before -= len(piece)
    out.write(decoder.decode(b"", final=True))
    if not last.endswith(b"\n"):
        out.write("\n")


class LogFacts:
    """What a job's log shows of its boot, as bench-report lava-facts reads it."""

    def __init__(self, shown):
        self.tokens = shown["tokens"]       # of the start marks, each once, in order
        line = shown["provenance"]          # the provenance line the tool that started bench.elf printed
        self.provenance = None if line is None else provenance_fields(line)
        self.provenance_text = line
        self.provenance_at = shown["provenance_at"]     # the offset of the record holding it in the log
        self.runs = shown["runs"]           # the provenance line of each run
        self.finished = shown["finished"]   # bench.elf's closing line printed in its run
        self.kernel_started = shown["kernel_started"]   # the guest's console output (not QEMU's own)
        self.error_type = shown["error_type"]           # of the dispatcher's last result naming one


def read_job_log(log, bench_report):
    """The LogFacts of a job's log (a binary file, read from its start); bench-report reads it a piece at a
    time, in bounded memory, by the rules it reads the log's runs by for its reports."""
    log.flush()
    log.seek(0)
    try:
        done = subprocess.run([bench_report, "lava-facts", "-"], stdin=log, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise Failure("cannot run %s: %s" % (bench_report, e.strerror), EXIT_HOST)
    finally:
        log.seek(0)
    try:
        shown = json.loads(done.stdout) if done.returncode == 0 else None
    except ValueError:
        shown = None
    if not isinstance(shown, dict):
        raise Failure("%s lava-facts failed (status %d): %s" % (
            bench_report, done.returncode, done.stderr.decode("utf-8", "replace").strip()), EXIT_HOST)
    return LogFacts(shown)


def provenance_fields(line):
    try:
        fields = json.loads(line[len(PROVENANCE):])
    except (ValueError, RecursionError):
        return {}
    return fields if isinstance(fields, dict) else {}


def check_own(job, facts):
    """Failure (the lab's) when the log shows a boot that is not the job's own."""
    own = job["token"]
    other = [token for token in facts.tokens if token != own]
    said = facts.provenance
    job_facts = said.get("job") if isinstance(said, dict) and isinstance(said.get("job"), dict) else {}
    if other or (said is not None and (said.get("side") != job["side"] or said.get("run") != job["run"]
                                       or job_facts.get("id") not in (None, job["id"]))):
        raise Failure("the log of job %d (side %s run %d) is not its own: it shows another job's boot; "
                      "the lab mixed up its jobs or their logs" % (job["id"], job["side"], job["run"]), EXIT_HOST)


def check_new_id(jobs, job):
    """Failure (the lab's) when job's id is one the lab gave another of the jobs already."""
    same = [other for other in jobs if other["id"] == job["id"]]
    if same:
        raise Failure("the lab gave job id %d to side %s run %d and to side %s run %d" % (
            job["id"], same[0]["side"], same[0]["run"], job["side"], job["run"]), EXIT_HOST)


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
    listed = proxy.scheduler.devices.list()
    if not isinstance(listed, list) or not all(isinstance(d, dict) for d in listed):
        raise lava_rpc.AnswerError("scheduler.devices.list answered with no list of devices")
    names = sorted(d["hostname"] for d in listed if isinstance(d.get("hostname"), str)
                   and d.get("type") == device_type and d.get("health") not in OUT_OF_SERVICE)
    tags = {}
    for name in names:
        shown = proxy.scheduler.devices.show(name)
        listed_tags = shown.get("tags") if isinstance(shown, dict) else None
        tags[name] = {t for t in listed_tags if isinstance(t, str)} if isinstance(listed_tags, list) else set()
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


def lab_cause(job, facts):
    """Why the job failed for the lab's sake and not the kernel's, or None where the kernel may be at fault.

    facts: the LogFacts of its log, None for a job given up on while it ran.
    """
    if job.get("lab_cause"):
        return job["lab_cause"]
    if job.get("health") == "Canceled":
        return "cancelled"
    if job.get("health") == "Complete" or facts.kernel_started:
        return None
    if facts.error_type in LAB_ERROR_TYPES:
        return "%s error before the kernel started" % facts.error_type
    return None


def lab_trouble(job, state, device, devices):
    """Why a job that has not finished never will: its device's worker is offline, or its device out of service.

    devices: devices_facts of this poll round.
    """
    device = device or job.get("device")
    if device not in devices:
        return None
    health, offline_worker = devices[device]
    if offline_worker:
        return "worker %s of device %s is offline" % (offline_worker, device)
    if state == "Submitted" and health in OUT_OF_SERVICE:
        return "device %s is %s" % (device, health)
    return None


def abandon(proxy, job, health, device, cause):
    """Gives up on a job the lab will not finish: cancelled, and its cause kept."""
    cancel(proxy, [job])
    job.update(health=health if isinstance(health, str) else "Unknown", device=device or job.get("device"),
               lab_cause=cause)
    say("job %d (side %s run %d): %s; cancelled" % (job["id"], job["side"], job["run"], cause))


def settle(proxy, transport, args, jobs, resubmit):
    """Fetches each finished job's log and resubmits, up to --retries times each, the jobs that failed for the
    lab's sake; jobs is updated in place.

    A job the lab still fails after that leaves no verdict to give: the
    comparison is undecided (status 2), naming every such job and its cause.
    """
    failures = []   # (job, cause) of every job the lab failed
    tries = {}
    while True:
        # A log comes whole however long the wait took: each call has its own time, within the comparison's.
        transport.deadline = args.ends
        failed = []
        for job in jobs:
            if job.get("settled"):
                continue
            job["settled"] = True
            if not job.get("lab_cause"):
                fetch_log(proxy, job)
            cause = lab_cause(job, job.get("facts"))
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
            if job.get("log"):
                job["log"].close()
            check_new_id([other for other in jobs if other is not new] + [job], new)
            again.append(new)
        wait(proxy, transport, args, again)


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


# The job's facts in a provenance line inside a record of the log, its
# quotes escaped as the log escapes them: the quote as it stands before
# "job" is the quote of every key of the line.
UNKNOWN_JOB = re.compile(r"(?P<q>[\\\"']+)job(?P=q):\{(?P=q)id(?P=q):null,(?P=q)device(?P=q):(?P<device>null)?")


def with_job_facts(line, job):
    """The record of the provenance line its guest printed (which could not know them) with the job's id and
    device."""
    device = job.get("device") if re.fullmatch(r"[A-Za-z0-9_.-]+", job.get("device") or "") else None

    def fill(m):
        q = m.group("q")
        known = "%sjob%s:{%sid%s:%d,%sdevice%s:" % (q, q, q, q, job["id"], q, q)
        if m.group("device") is None:
            return known
        return known + (q + device + q if device else "null")

    return UNKNOWN_JOB.sub(fill, line, count=1)


def cancel_and_wait(proxy, transport, args, jobs, after="A.log and B.log removed"):
    """Cancels the jobs and waits, CANCEL_POLLS poll rounds at most, for them to end; says what became of them.

    A lab that has stopped answering is given one call's time for all the
    cancels, and the wait's time for all the rest.
    """
    if not jobs:
        return ""
    transport.deadline = time.monotonic() + args.call_timeout
    cancel(proxy, jobs)
    transport.deadline = time.monotonic() + CANCEL_POLLS * args.poll
    ids = sorted(job["id"] for job in jobs)
    left, answered = list(ids), True
    for _ in range(CANCEL_POLLS):
        try:
            states = jobs_states(proxy, left)
            left = [i for i in left if states[i][0] != FINISHED]
        except (OSError, xmlrpc.client.Error) + NOT_AN_ANSWER:
            answered = False
            break
        if not left:
            break
        time.sleep(args.poll)
    text = "cancelled jobs %s" % ", ".join(str(i) for i in ids)
    if left and answered:
        text += "; jobs %s still not ended (Canceling) after %g s" % (", ".join(str(i) for i in left),
                                                                     CANCEL_POLLS * args.poll)
    elif left:
        text += "; the lab did not say whether jobs %s ended" % ", ".join(str(i) for i in left)
    return text + "; " + after if after else text
