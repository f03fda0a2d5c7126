"""bench-vm lava-compare: A and B as LAVA jobs, interleaved, through the lab's XML-RPC API.

The jobs are submitted A B A B ... so that a drift of the lab over the
comparison falls on both sides, and the lab runs them on as many devices as
it has.  Every job's log is fetched and appended to its side's log (DIR/A.log,
DIR/B.log), which bench-report reads as a capture; the exit status is
bench-report compare's.  A job whose run did not finish (no boot, a
timeout, a run without its closing line) is named with its id.  When a
job's log holds no provenance line (a serial shell cannot print one, a
guest that never booted printed none), lava-compare writes one before it,
so that bench-report counts the run, finished or not.  Each log is checked
against its job (the boot's token, side, run and id): a lab that mixes up
its jobs or their logs ends the comparison, as does an answer that is not
the call's.

The lab's token comes from $LAVA_TOKEN (with $LAVA_USER), else from
lavacli's configuration (~/.config/lavacli.yaml, the identity given); it is
sent in an Authorization header and never printed or logged: the URI in
messages is the one given, without credentials.
"""

import codecs
import copy
import http.client
import json
import os
import shutil
import subprocess
import time
import urllib.parse
import xml.parsers.expat
import xmlrpc.client

from bench_vm import lava_job, lava_patterns, lava_rpc, marks
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, Failure, say

FINISHED = "Finished"
# Beyond the jobs' own timeouts: the queue, the downloads, the boots.
WAIT_MARGIN_S = 300
PROVENANCE = "[bench-meta] provenance "
CLOSING = "[bench][ram-delta]"
# The dispatcher writes no record of a million characters or more.
LONGEST_RECORD = 1 << 20
# What a lab may answer that is not an answer of the call made.
NOT_AN_ANSWER = (xmlrpc.client.ResponseError, xml.parsers.expat.ExpatError, http.client.HTTPException,
                 lava_rpc.AnswerError)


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
    transport = (lava_rpc.SafeLabTransport if parsed.scheme == "https" else lava_rpc.LabTransport)(
        user, token, args.call_timeout)
    proxy = xmlrpc.client.ServerProxy(args.lab, allow_none=True, transport=transport)
    jobs = []
    try:
        try:
            for i in range(args.runs):
                for side, setup in (("A", setups[0]), ("B", setups[1])):
                    job = submit(proxy, args, setup, side, i + 1, formats, artifacts)
                    same = [other for other in jobs if other["id"] == job["id"]]
                    jobs.append(job)
                    if same:
                        raise Failure("the lab gave job id %d to side %s run %d and to side %s run %d"
                                      % (job["id"], same[0]["side"], same[0]["run"], side, i + 1), EXIT_HOST)
            wait(proxy, transport, args, jobs)
        except BaseException:
            # The jobs of a comparison that will not be made are of no use to the
            # lab; a lab that has stopped answering is given one call's time for all.
            transport.deadline = time.monotonic() + args.call_timeout
            cancel(proxy, [job for job in jobs if "health" not in job])
            raise
        transport.deadline = None
        unfinished = collect(proxy, jobs, logs)
    except (OSError, xmlrpc.client.ProtocolError) as e:
        raise Failure("the lab at %s: %s" % (args.lab, describe(e)), EXIT_HOST)
    except NOT_AN_ANSWER as e:
        raise Failure("the lab at %s gave no answer of XML-RPC's: %s" % (args.lab, describe(e)), EXIT_HOST)
    except xmlrpc.client.Fault as e:
        raise Failure("the lab at %s refused: %s" % (args.lab, e.faultString), EXIT_HOST)
    finally:
        if not args.artifact_dir:
            shutil.rmtree(artifacts, ignore_errors=True)
    if unfinished:
        say("%d of %d jobs' runs did not finish; bench-report counts them as unfinished runs"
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
            "provenance": lava_job.provenance_line(setup, "")}


def wait(proxy, transport, args, jobs):
    deadline = time.monotonic() + len(jobs) * (args.timeout + WAIT_MARGIN_S)
    # No call outlasts the wait: a lab that stops answering meets it inside the call.
    transport.deadline = deadline
    pending = {job["id"] for job in jobs}
    while pending:
        for job in jobs:
            if job["id"] not in pending:
                continue
            state, health, device = job_state(proxy.scheduler.jobs.show(job["id"]), job["id"])
            if state == FINISHED:
                job.update(health=health, device=device)
                pending.discard(job["id"])
                say("job %d (side %s run %d) on %s: %s" % (job["id"], job["side"], job["run"], job["device"],
                                                            job["health"]))
        if pending:
            if time.monotonic() > deadline:
                raise Failure("jobs %s did not finish in time; cancelled" % sorted(pending), EXIT_HOST)
            time.sleep(args.poll)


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


def collect(proxy, jobs, logs):
    """Appends each job's log to its side's log; the number of jobs whose run did not finish."""
    unfinished = 0
    for job in jobs:
        log = job_log(proxy.scheduler.jobs.logs(job["id"]), job["id"])
        try:
            facts = read_job_log(log)
            check_own(job, facts)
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
                copy_text(log, f)
        finally:
            log.close()
    return unfinished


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


def copy_text(log, out):
    """The job's log as UTF-8 text (a byte that is not, as U+FFFD), ending in a line end, a piece at a time."""
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    last = b"\n"
    for piece in iter(lambda: log.read(lava_rpc.PIECE), b""):
        out.write(decoder.decode(piece))
        last = piece
    out.write(decoder.decode(b"", final=True))
    if not last.endswith(b"\n"):
        out.write("\n")


def log_lines(log):
    """The lines of a job's log; one longer than the longest record the dispatcher writes is no record,
    and comes as an empty line without being held."""
    while True:
        line = log.readline(LONGEST_RECORD + 1)
        if not line:
            return
        if len(line) > LONGEST_RECORD and not line.endswith(b"\n"):
            while line and not line.endswith(b"\n"):
                line = log.readline(lava_rpc.PIECE)
            line = b"\n"
        yield line


class LogFacts:
    """What a job's log shows of its boot, read as bench-report reads it."""

    def __init__(self):
        self.tokens = []            # of the start marks, in order
        self.provenance = None      # the provenance line the tool that started bench.elf printed, parsed
        self.provenance_text = None
        self.finished = False       # bench.elf's closing line printed in its run


def read_job_log(log):
    """The LogFacts of a job's log (a binary file), a line at a time.

    A provenance line counts where the tool that starts bench.elf printed it:
    the start mark of the same token follows it.  Inside a run (from a start
    mark to its exit mark) only bench.elf's lines count, and a line of the
    guest's is one line: a carriage return inside it starts no other.
    """
    facts = LogFacts()
    held, run_token, typed = None, None, False
    for raw in log_lines(log):
        record = lava_record(raw)
        if record is None:
            continue
        level, message = record
        if level == "input" and run_token is None:
            typed = True
            continue
        if level != "target":
            if level == "info" and message.startswith("lava-dispatcher, installed at version"):
                held, run_token, typed = None, None, False
            continue
        line = message.replace('\\"', '"').split("\n")[0].split("\r")[0].rstrip(" ")
        if run_token is not None:
            if line.startswith(marks.mark(run_token, marks.EXIT)):
                run_token = None
            elif line.startswith(CLOSING):
                facts.finished = True
            continue
        token = start_mark_token(line)
        if token is not None:
            facts.tokens.append(token)
            if held is not None and held[0].get("token") == token and facts.provenance is None:
                facts.provenance, facts.provenance_text = held
            held, run_token, typed = None, token, False
        elif typed:
            facts.finished = facts.finished or line.startswith(CLOSING)
        elif line.startswith(PROVENANCE):
            held = (provenance_fields(line), line)
    return facts


def lava_record(raw):
    """(level, message) of a line of a job's log, or None for a line that is no record of text."""
    text = raw.decode("utf-8", "replace").rstrip("\r\n")
    body = text[2:] if text.startswith("- ") else text
    if not body.startswith("{"):
        return None
    try:
        record = json.loads(body)
    except ValueError:
        record = yaml_record(body)
    if not isinstance(record, dict) or not isinstance(record.get("lvl"), str) or not isinstance(
            record.get("msg"), str):
        return None
    return record["lvl"], record["msg"]


def yaml_record(body):
    """A record the dispatcher wrote in YAML's flow style rather than JSON's, where PyYAML is there."""
    if "bench" not in body:
        return None
    try:
        import yaml
        return yaml.safe_load(body)
    except Exception:  # noqa: BLE001 - no PyYAML, or no YAML: no record
        return None


def start_mark_token(line):
    """The token of a start mark, or None."""
    head, _, what = line.partition(": ")
    token = head[len("bench-vm-"):]
    if head.startswith("bench-vm-") and token.isalnum() and token.isascii() and what.rstrip() == marks.START:
        return token
    return None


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
