"""bench.elf's result lines for the Python tools, read by bench-report.

The line formats live in one place, bench-report's table: a script that
needs a figure from bench.elf's output gives the output to
`bench-report parse --format json` and takes the figure from the records,
never from a pattern of its own.

    runs = bench_records.Records(output)
    runs.value("disk", "write", "throughput")        # 512.0
    runs.fields("disk-stress", "errors")             # {"open": 0, ...}
    bench_records.modes()                            # ("all", "cpu", ...)
    kept = bench_records.read("base.log").runs()     # [[records of run 1], ...]

BENCH_REPORT names the program; by default it is the build tree's
(build/tools/bench-report/bench-report), built there when missing.
"""

import functools
import json
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def bench_report():
    """The bench-report program, built in the build tree when missing."""
    path = os.environ.get("BENCH_REPORT") or os.path.join(ROOT, "build/tools/bench-report/bench-report")
    if not os.path.exists(path) and not os.environ.get("BENCH_REPORT"):
        build = os.path.join(ROOT, "build")
        subprocess.run(["cmake", "-S", ROOT, "-B", build], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j6", "--target", "bench-report"], check=True,
                       stdout=subprocess.DEVNULL)
    return path


@functools.lru_cache(maxsize=None)
def modes():
    """The modes bench.elf takes, from bench-report's line catalogue ("all" first)."""
    p = subprocess.run([bench_report(), "formats"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        raise RuntimeError("bench-report formats failed (%d): %s" % (p.returncode, p.stderr.strip()))
    return tuple(json.loads(p.stdout)["modes"])


def read(path):
    """The records of a kept log file; a failed parse names the file."""
    with open(path) as f:
        text = f.read()
    try:
        return Records(text)
    except RuntimeError as e:
        raise RuntimeError("%s: %s" % (path, e))


class Records:
    """The records of one output of bench.elf, one per "[bench]" line."""

    def __init__(self, output):
        p = subprocess.run([bench_report(), "parse", "--format", "json", "-"], input=output,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            raise RuntimeError("bench-report parse failed (%d): %s" % (p.returncode, p.stderr.strip()))
        self.records = [json.loads(line) for line in p.stdout.splitlines()]
        self.output = output

    def all(self, tag, kind):
        """Every record of that tag and kind, in order."""
        return [r for r in self.records if r["tag"] == tag and r["kind"] == kind]

    def has(self, tag, kind):
        return bool(self.all(tag, kind))

    def one(self, tag, kind):
        """The one record of that tag and kind; an error when there is none
        or more than one."""
        found = self.all(tag, kind)
        if len(found) != 1:
            raise RuntimeError("%d [bench][%s] %s lines where one was due in:\n%s"
                               % (len(found), tag, kind, self.output[-600:]))
        return found[0]

    def fields(self, tag, kind):
        """{field: value} of the first record of that tag and kind (a
        number, or the text of a text field); None when there is none."""
        found = self.all(tag, kind)
        if not found:
            return None
        return {k: f["value"] if "value" in f else f["text"] for k, f in found[0]["fields"].items()}

    def value(self, tag, kind, field):
        """The number in a field of the one record of that tag and kind."""
        return self.one(tag, kind)["fields"][field]["value"]

    def runs(self):
        """The records grouped by bench-report's run number, in run order."""
        by_run = {}
        for r in self.records:
            by_run.setdefault(r["run"], []).append(r)
        return [by_run[k] for k in sorted(by_run)]
