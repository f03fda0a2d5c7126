#!/usr/bin/env python3
"""bench-vm's readers of outside text, under a small seeded mutation loop.

  fuzz_python_readers.py TARGET [-max_total_time=S] [-seed=N] [-artifact_prefix=P] [CORPUS_DIR...]
  fuzz_python_readers.py TARGET -runs=0 CORPUS_DIR|FILE...   (each seed once: a finding replayed)

Takes libFuzzer's options that fuzz-all gives, so that it runs as one more
target: each input is a seed of the corpus directories, mutated (bytes
flipped, inserted, deleted, repeated, pieces of other seeds and of the
target's words spliced in); an input that breaks a check, or raises what the
reader does not promise, is written to ARTIFACT_PREFIX-crash-SHA1 and the
run exits 1. The last line says "stat::number_of_executed_units: N".

Targets and what each must hold:
  options_file    parse and read raise only OptionsFileError; every option
                  taken is one a tree may set, with no control character in
                  its value
  saved_baseline  records and read raise only BaselineError; every record is
                  a JSON object that differences can compare with the first
  console         lines cover the bytes in order, each ending at a newline
                  but the last; bench_lines keeps every line but those that
                  claim bench-vm's tag, and ends with a newline; echo_end and
                  closing_line_end give None or a place inside the bytes
  lava_answers    lavacli.yaml's reader gives a mapping of texts for any
                  bytes; wait and collect, on a lab answering anything,
                  raise only what lava-compare turns into its host status
"""

import hashlib
import io
import json
import os
import random
import sys
import tempfile
import time
import traceback
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "bench-vm"))
sys.dont_write_bytecode = True

from bench_vm import console, lava_compare, messages, options_file, saved_baseline  # noqa: E402

WORDS = {
    "options_file": [b"--cpus", b"--mem", b"--disk-size", b"--disk-opt", b"--append", b"--disk-device", b"=",
                     b"'", b'"', b"\\", b"#", b"\n", b"\x7f", b"\x1b"],
    "saved_baseline": [b"[bench-meta] provenance ", b"{", b"}", b"[", b"]", b'"cpus":', b'"options_file":',
                       b'{"options":["--append","a b"]}', b'"disk":{"options":[]}', b"null", b"\n", b"\xff"],
    "console": [b"[bench][ram-delta] ", b"[bench-meta]", b"\r", b"\n", b"\x1b[", b"\x1b]0;", b"\x07", b"\x1b",
                b"bench-vm-ab12: start", b"~ # "],
    "lava_answers": [b'"state":', b'"Finished"', b'"health":', b'"Complete"', b'"device":', b"null", b"[]",
                     b"{}", b'"log":', b'"msg": "[bench][ram-delta] ', b"token:", b"username:", b"\n  ", b"\xff"],
}


class Broken(Exception):
    """A check that failed."""


def check(condition, what):
    if not condition:
        raise Broken(what)


def with_file(data, suffix):
    fd, path = tempfile.mkstemp(suffix=suffix)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def fuzz_options_file(data):
    try:
        found = options_file.parse(data.decode("utf-8", "replace"))
    except options_file.OptionsFileError:
        found = []
    for option, value in found:
        check(option in options_file.ALLOWED, "an option a tree may not set: %r" % option)
        check(not any(ord(c) < 0x20 or ord(c) == 0x7F for c in value), "a control character in %r" % value)
    path = with_file(data, ".options")
    try:
        options_file.read(path)
    except options_file.OptionsFileError:
        pass
    finally:
        os.unlink(path)


def fuzz_saved_baseline(data):
    # The key table comes from bench-report ($BENCH_REPORT, or the tree's
    # build): read outside the loop's catch, so that a missing one stops the
    # run instead of passing every input as refused.
    saved_baseline.provenance_keys()
    path = with_file(data, ".log")
    try:
        found = saved_baseline.records(path)
        for record in found:
            check(isinstance(record, dict), "a record that is not an object")
            saved_baseline.differences(found[0], record)
        saved_baseline.read(path)
    except saved_baseline.BaselineError:
        pass
    finally:
        os.unlink(path)


def fuzz_console(data):
    at = 0
    spans = list(console.lines(data))
    for start, text, stop in spans:
        check(start == at and start <= text <= stop and start < stop, "lines out of order")
        check(data[start:stop].find(b"\n") in (-1, stop - start - 1), "a line holding a line end")
        at = stop
    check(at == len(data), "lines do not cover the bytes")
    for _, _, stop in spans[:-1]:
        check(data[stop - 1:stop] == b"\n", "a line before the last without its line end")
    kept, dropped = console.bench_lines(data)
    check(not kept or kept.endswith(b"\n"), "bench_lines does not end with a line end")
    check(len(kept) + sum(len(d) for d in dropped) in (len(data), len(data) + 1), "bench_lines lost bytes")
    for _, text, stop in console.lines(kept):
        check(not kept.startswith(console.META_TAG, text, stop), "a kept line claims the tools' tag")
    end = console.closing_line_end(data)
    check(end is None or 0 < end <= len(data), "closing_line_end outside the bytes")
    typed = data[:8].replace(b"\n", b"").replace(b"\r", b"").replace(b"\x1b", b"")
    try:
        end = console.echo_end(data, 0, typed)
        check(end is None or 0 < end <= len(data), "echo_end outside the bytes")
    except console.EchoMismatch:
        pass


class Lab:
    """A lab whose every answer comes from the input: one JSON value for
    scheduler.jobs.show (and for a device or worker asked about, one call
    or each of a system.multicall's), then the job's log."""

    def __init__(self, shown, log):
        self.shown, self.log = shown, log
        self.scheduler = self.system = self
        self.jobs = self.devices = self.workers = Calls(self)

    def multicall(self, calls):
        return [[self.shown] for _ in calls]


class Calls:
    def __init__(self, lab):
        self.lab = lab

    def show(self, _what):
        return self.lab.shown

    def logs(self, _job):
        return self.lab.log

    def cancel(self, _job):
        pass


class Transport:
    deadline = None


class Args:
    job_timeout = 0
    poll = 0
    ends = None


# What lava-compare's run turns into its host status (or says itself).
PROMISED = (OSError, xmlrpc.client.Error, messages.Failure) + lava_compare.NOT_AN_ANSWER


def fuzz_lava_answers(data):
    # A job that never finishes is given up at once.
    lava_compare.WAIT_MARGIN_S = 0
    path = with_file(data, ".yaml")
    try:
        entry = lava_compare.lavacli_identity(path, "default")
        check(isinstance(entry, dict) and all(isinstance(k, str) and isinstance(v, str) for k, v in entry.items()),
              "lavacli.yaml read as something else than texts")
    except messages.Failure:
        pass
    finally:
        os.unlink(path)
    head, _, rest = data.partition(b"\0")
    try:
        shown = json.loads(head.decode("utf-8", "replace"))
    except ValueError:
        shown = head.decode("utf-8", "replace")
    logs = [(0, xmlrpc.client.Binary(rest)), (0, rest.decode("utf-8", "replace")), None, (0, None)]
    job = {"id": 7, "side": "A", "run": 1, "device": None, "token": "ab12", "guest": "initramfs",
           "closing": "[bench][ram-delta]",
           "provenance": '[bench-meta] provenance {"format":1,"tool":"lava","job":{"id":null,"device":null}}'}
    out = tempfile.mkdtemp()
    try:
        saved = sys.stderr
        sys.stderr = io.StringIO()
        try:
            lava_compare.wait(Lab(shown, None), Transport(), Args(), [dict(job)])
        except PROMISED:
            pass
        for log in logs:
            done = dict(job, health="Complete")
            try:
                lava_compare.fetch_log(Lab(shown, log), done)
                lava_compare.collect([done], {"A": os.path.join(out, "A.log")})
            except PROMISED:
                pass
            finally:
                if done.get("log") is not None:
                    done["log"].close()
    finally:
        sys.stderr = saved
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))
        os.rmdir(out)


TARGETS = {
    "options_file": fuzz_options_file,
    "saved_baseline": fuzz_saved_baseline,
    "console": fuzz_console,
    "lava_answers": fuzz_lava_answers,
}


def mutate(rng, data, seeds, words):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(6)
        at = rng.randint(0, len(data))
        if kind == 0 and data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif kind == 1:
            data[at:at] = bytes([rng.randrange(256)])
        elif kind == 2 and data:
            del data[at:at + rng.randint(1, 16)]
        elif kind == 3 and data:
            start = rng.randrange(len(data))
            piece = data[start:start + rng.randint(1, 64)]
            data[at:at] = piece * rng.randint(1, 8)
        elif kind == 4:
            other = rng.choice(seeds)
            start = rng.randint(0, len(other))
            data[at:at] = other[start:start + rng.randint(1, 256)]
        else:
            data[at:at] = rng.choice(words)
    return bytes(data[:1 << 16])


def run_one(target, data, artifact_prefix):
    try:
        TARGETS[target](data)
        return True
    except Exception:  # noqa: BLE001 - any other exception is the finding
        name = "%scrash-%s" % (artifact_prefix, hashlib.sha1(data).hexdigest())
        with open(name, "wb") as f:
            f.write(data)
        traceback.print_exc()
        print("==%d== ERROR: %s: input written to %s" % (os.getpid(), target, name), file=sys.stderr)
        print("Test unit written to %s" % name, file=sys.stderr)
        return False


def main(argv):
    if not argv or argv[0] not in TARGETS:
        print(__doc__, file=sys.stderr)
        return 2
    target, seconds, seed, runs, prefix, dirs = argv[0], 30, 1, None, "./", []
    for arg in argv[1:]:
        name, _, value = arg.partition("=")
        if name == "-max_total_time":
            seconds = int(value)
        elif name == "-seed":
            seed = int(value)
        elif name == "-runs":
            runs = int(value)
        elif name == "-artifact_prefix":
            prefix = value
        elif not arg.startswith("-"):
            dirs.append(arg)
    seeds = []
    for d in dirs:
        names = [os.path.join(d, n) for n in sorted(os.listdir(d))] if os.path.isdir(d) else [d]
        for name in names:
            with open(name, "rb") as f:
                seeds.append(f.read())
    seeds = seeds or [b""]
    done = 0
    for data in seeds:
        done += 1
        if not run_one(target, data, prefix):
            return 1
    rng = random.Random(seed)
    end = time.monotonic() + seconds
    while (runs is None or done < runs) and time.monotonic() < end:
        done += 1
        if not run_one(target, mutate(rng, rng.choice(seeds), seeds, WORDS[target]), prefix):
            return 1
    print("stat::number_of_executed_units: %d" % done)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
