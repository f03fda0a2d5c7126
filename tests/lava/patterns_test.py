#!/usr/bin/env python3
"""The LAVA job's result patterns against every line format of docs/output-format.md.

  patterns_test.py --bench-report PATH --source DIR

The patterns are made from `bench-report formats`; each line of the doc's
table (its placeholders filled in) goes through them as LAVA's monitors
follow a console: one monitor after another, each waiting for its start,
then taking matches of its pattern (compiled as pexpect compiles it, with
re.DOTALL) or its end, whichever starts first, consuming the text up to the
match; the text arrives one character at a time, and again all at once, so
that a pattern that would take half a line is caught.  A match is recorded
as LAVA records it (the fixupdict, the case id lowered with non-word runs
made "_").  Needs no LAVA.
"""

import argparse
import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True

from case_runner import Failed, check  # noqa: E402

TOKEN = "ab12cd"
START = "bench-vm-%s: start" % TOKEN
DELTA = "[bench][ram-delta] before=1000 kB after=988 kB delta=-12 kB"
DELTA_CASE = ("ram_delta", "pass", "-12", "kB")
EXIT_OK = ("bench_elf_exit", "pass", None, "")
CLOSED = ("closing-line", "pass", None, "")
NOT_CLOSED = ("closing-line", "fail", None, "")
PROMPT = "stand-in# "
SYNC_FAILED = "[bench][disk] sync failed"
SYNC_CASE = ("disk_sync", "fail", None, "")
STRESS_SYNC_FAILED = "[bench][disk-stress] sync failed files=3"
STRESS_SYNC_CASE = ("disk_stress_sync", "fail", None, "")


def exit_mark(status):
    return "bench-vm-%s: bench.elf exit=%d" % (TOKEN, status)


class Waiting(Exception):
    """LAVA would wait here for more text, until the action's timeout or the end of the console."""


def lava_record(match, fixupdict):
    """What LAVA's monitor records for a match of a pattern with a result group."""
    groups = match.groupdict()
    result = groups["result"]
    result = fixupdict.get(result, result)
    if result not in ("pass", "fail", "skip", "unknown"):
        raise Failed("LAVA would refuse the result %r of %r" % (result, match.group(0)))
    case = re.sub(r"\W+", "_", groups["test_case_id"].strip().lower())
    if groups.get("units") is None:
        # The lab's database holds no null units: the case would never reach its results.
        raise Failed("case %s has units null: %r" % (case, match.group(0)))
    return (case, result, groups.get("measurement"), groups["units"])


class Console:
    """The console as it arrives, and what is left of it to match: pexpect's buffer."""

    def __init__(self, text, chunk):
        self.text, self.chunk, self.arrived, self.buffer = text, chunk, 0, ""

    def more(self, what):
        if self.arrived == len(self.text):
            raise Waiting("%s: %r" % (what, self.buffer[-80:]))
        self.buffer += self.text[self.arrived:self.arrived + self.chunk]
        self.arrived = min(len(self.text), self.arrived + self.chunk)

    def expect(self, patterns, what):
        """Index of the pattern whose match starts first (the first of a tie), after consuming it."""
        compiled = [re.compile(p, re.DOTALL) for p in patterns]
        while True:
            found = [(m.start(), i, m) for i, m in enumerate(c.search(self.buffer) for c in compiled) if m]
            if found:
                _, index, match = min(found, key=lambda f: (f[0], f[1]))
                self.buffer = self.buffer[match.end():]
                return index, match
            self.more(what)


def follow(steps, console, chunk):
    """The records of the test actions over the console, fed `chunk` characters at a time."""
    records = []
    c = Console(console, chunk)
    for n, step in enumerate(steps):
        for m in step.get("monitors", []):
            c.expect([m["start"]], "monitor %d waiting" % n)
            while True:
                index, match = c.expect([m["end"], m["pattern"]], "monitor %d running" % n)
                if index == 0:
                    break
                if match.end() == match.start():
                    raise Failed("a match of no text would repeat for ever: %r" % c.buffer[:60])
                records.append(lava_record(match, m["fixupdict"]))
        for script in step.get("interactive", []):
            for cmd in script["script"]:
                check(cmd["command"] is None and not cmd["wait_for_prompt"], "an interactive step that types")
                successes = [s["message"] for s in cmd["successes"]]
                index, _ = c.expect(script["prompts"] + successes, "interactive %d" % n)
                records.append((cmd["name"], "fail" if index < len(script["prompts"]) else "pass", None, ""))
    return records


def console_of(lines):
    return "".join(line + "\r\r\n" for line in lines)


def doc_lines(path):
    """The lines of the table of docs/output-format.md, with their tag: (tag, line)."""
    out = []
    with open(path) as f:
        for row in f:
            cells = row.split(" | ")
            if len(cells) < 3 or not cells[1].startswith("`[bench]"):
                continue
            shown = re.findall(r"`([^`]+)`", cells[1])
            prefix = re.match(r"\[bench\](\[[a-z-]+\] )?", shown[0]).group(0)
            out += [shown[0]] + [prefix + s for s in shown[1:]]
    return out


def filled(template, counts="7"):
    """A doc line with values for its placeholders: N, R, PATH, NAME."""
    line = template.replace("PATH", "/disk/disk0/odd name: 1 x.bin").replace("NAME", "-")
    line = re.sub(r"=R ", "=12.50 ", line)
    line = re.sub(r"(?<=[=/ ])N(?=[a-zA-Z /]|$)", counts, line)
    return line


# What each line of the doc's table records: its start, and the records.
EXPECTED = [
    ("[bench] warning:", []),
    ("[bench][cpu] iterations=", [("cpu", "pass", "12.50", "Mops/s")]),
    ("[bench][ram] memcpy", [("ram_memcpy", "pass", "12.50", "MiB/s")]),
    ("[bench][ram] memset", [("ram_memset", "pass", "12.50", "MiB/s")]),
    ("[bench][ram] alloc failed", [("ram_alloc", "fail", None, "")]),
    ("[bench][disk] write file=", [("disk_write", "pass", "12.50", "MiB/s")]),
    ("[bench][disk] read  file=", [("disk_read", "pass", "12.50", "MiB/s")]),
    ("[bench][disk] sync failed", [("disk_sync", "fail", None, "")]),
    ("[bench][disk] alloc failed", [("disk_alloc", "fail", None, "")]),
    ("[bench][disk] open write failed", [("disk_open_write", "fail", None, "")]),
    ("[bench][disk] write failed at", [("disk_write", "fail", None, "")]),
    ("[bench][disk] open read failed", [("disk_open_read", "fail", None, "")]),
    ("[bench][disk] read error at", [("disk_read", "fail", None, "")]),
    ("[bench][disk] cleanup warning", [("disk_cleanup", "fail", None, "")]),
    ("[bench][disk-stress] files=", []),
    ("[bench][disk-stress] write=", [("disk_stress_write", "pass", "12.50", "MiB/s"),
                                     ("read", "pass", "12.50", "MiB/s")]),
    ("[bench][disk-stress] errors", [("disk_stress", "fail", None, "")]),
    ("[bench][disk-stress] sync failed", [("disk_stress_sync", "fail", None, "")]),
    ("[bench][disk-stress] alloc failed", [("disk_stress_alloc", "fail", None, "")]),
    ("[bench][smp] workers=", []),
    ("[bench][smp] progress", []),
    ("[bench][smp] timeout", [("smp", "fail", None, "")]),
    ("[bench][smp] complete", []),
    ("[bench][ram-delta] before=", [("ram_delta", "pass", "7", "kB")]),
    ("[bench][ram-delta] unavailable", [("ram_delta", "fail", None, "")]),
]


def expected_of(line):
    for head, records in EXPECTED:
        if line.startswith(head):
            return records
    raise Failed("no expectation for the doc's line %r" % line)


def check_run(monitors, console, expected, what):
    for chunk in (1, len(console)):
        got = follow(monitors, console, chunk)
        check(got == expected, "%s (fed %d at a time):\n  got      %s\n  expected %s" % (
            what, chunk, got, expected))


def table_cases(initramfs, doc):
    """Every doc line alone in a run (ended by the closing line unless it is one)."""
    lines = doc_lines(doc)
    check(len(lines) >= 25, "only %d lines found in %s" % (len(lines), doc))
    for template in lines:
        line = filled(template)
        records = expected_of(line)
        closing = line.startswith("[bench][ram-delta]")
        body = [line] if closing else [line, DELTA]
        tail = [] if closing else [DELTA_CASE]
        console = "[    0.5] boot noise\r\r\n" + console_of([START] + body + [exit_mark(0), "[    9.9] reboot"])
        check_run(initramfs, console, records + tail + [CLOSED, EXIT_OK], "doc line %r" % line)
    # A line of error counts that are all zero records nothing.
    zeros = filled("[bench][disk-stress] errors open=N write=N read=N verify=N unlink=N", counts="0")
    check_run(initramfs, console_of([START, zeros, DELTA, exit_mark(0)]), [DELTA_CASE, CLOSED, EXIT_OK],
              "zero errors")


# A test case's name as the lab shows it: lower-case words joined by single "_", nothing LAVA rewrites.
CLEAN_CASE = re.compile(r"[a-z0-9]+(?:_[a-z0-9]+)*")
SAMPLE_VALUES = {"u": "7", "i": "7", "f": "12.50", "s": "x"}


def sample_line(fmt):
    """A line of the format, every placeholder given a value of its type."""
    return re.sub(r"\{([a-z_0-9]+):([uifs])(?::[^}]*)?\}", lambda m: SAMPLE_VALUES[m.group(2)], fmt["pattern"])


def catalogue_cases(initramfs, formats):
    """Every line format of bench-report's catalogue alone in a run: what it records is named by a clean
    case, a failure fails one case, each rate is one measurement whose case no other figure has."""
    figure_cases = {}
    for fmt in formats:
        line = sample_line(fmt)
        closing = fmt["tag"] == "ram-delta"
        body = [line] if closing else [line, DELTA]
        got = follow(initramfs, console_of([START] + body + [exit_mark(0)]), len(line))
        records = [r for r in got if r[0] not in ("closing-line", "bench_elf_exit")]
        if not closing:
            check(records[-1:] == [DELTA_CASE], "%r: the closing line after it not recorded: %s" % (line, got))
            records = records[:-1]
        for case, result, measurement, _ in records:
            check(CLEAN_CASE.fullmatch(case), "%r: case %r is not a clean name" % (line, case))
        failing = fmt["failure"] or fmt["kind"] == "errors"
        if failing:
            check(len(records) == 1 and records[0][1] == "fail" and records[0][2] is None,
                  "%r: not one failing case: %s" % (line, records))
            continue
        figures = [m.group(1) for m in re.finditer(r"\{([a-z_0-9]+):[uifs]:([^}]*)\}", fmt["pattern"])
                   if m.group(2).endswith("/s") or closing]
        if closing:
            figures = [name for name in figures if name == "delta"]
        check(len(records) == len(figures) and all(r[1] == "pass" and r[2] is not None for r in records),
              "%r: figures %s recorded as %s" % (line, figures, records))
        for (case, _, _, _), name in zip(records, figures):
            other = figure_cases.setdefault(case, (fmt["tag"], fmt["kind"], name))
            check(other == (fmt["tag"], fmt["kind"], name), "case %s names %s and %s" % (
                case, other, (fmt["tag"], fmt["kind"], name)))


def run_cases(initramfs):
    """How a run ends, and text around it that is not bench.elf's."""
    cpu = filled("[bench][cpu] iterations=200000000 elapsed=Nms throughput=R Mops/s sink=2934142446422608207")
    cpu_case = ("cpu", "pass", "12.50", "Mops/s")
    failed_exit = ("bench_elf_exit", "fail", None, "")
    write = filled("[bench][disk] write file=PATH size=NMiB bs=N elapsed=Nms throughput=R MiB/s")
    write_case = ("disk_write", "pass", "12.50", "MiB/s")
    read = filled("[bench][disk] read  file=PATH size=NMiB bs=N elapsed=Nms throughput=R MiB/s")
    read_case = ("disk_read", "pass", "12.50", "MiB/s")
    stress = [filled("[bench][disk-stress] files=N iters=N fsize=NKiB bs=N elapsed=Nms"),
              filled("[bench][disk-stress] write=R MiB/s read=R MiB/s written=NMiB read=NMiB"),
              filled("[bench][disk-stress] errors open=N write=N read=N verify=N unlink=N", counts="0")]
    stress_rates = [("disk_stress_write", "pass", "12.50", "MiB/s"), ("read", "pass", "12.50", "MiB/s")]
    errors = filled("[bench][disk-stress] errors open=N write=N read=N verify=N unlink=N", counts="2")
    cases = [
        ("killed mid-run", [START, cpu, exit_mark(137)], [cpu_case, NOT_CLOSED, failed_exit]),
        ("killed before its first line", [START, exit_mark(139)], [NOT_CLOSED, failed_exit]),
        # The exit mark right after the cut line: the exit status tells.
        ("cut inside a line", [START, cpu, "[bench][ram] memcpy size=32MiB lo" + exit_mark(137)],
         [cpu_case, CLOSED, failed_exit]),
        ("closing line, then a failing exit", [START, cpu, DELTA, exit_mark(3)],
         [cpu_case, DELTA_CASE, CLOSED, failed_exit]),
        ("exit status of two digits", [START, DELTA, exit_mark(10)], [DELTA_CASE, CLOSED, failed_exit]),
        ("lines before the start and after the end",
         [cpu, "bench-vm-ffff: start", START, DELTA, exit_mark(0), cpu, DELTA], [DELTA_CASE, CLOSED, EXIT_OK]),
        ("another token's exit mark inside the run",
         [START, "bench-vm-ffff: bench.elf exit=0", cpu, DELTA, exit_mark(0)],
         [cpu_case, DELTA_CASE, CLOSED, EXIT_OK]),
        ("a result line not at a line start", [START, "noise " + cpu, DELTA, exit_mark(0)],
         [DELTA_CASE, CLOSED, EXIT_OK]),
        # A rate whose span timed a sync that failed is no measurement.
        ("a write whose sync failed", [START, write, SYNC_FAILED, read, DELTA, exit_mark(0)],
         [SYNC_CASE, read_case, DELTA_CASE, CLOSED, EXIT_OK]),
        ("stress rates whose syncs failed",
         [START, stress[0], stress[1], stress[2], STRESS_SYNC_FAILED, DELTA, exit_mark(0)],
         [STRESS_SYNC_CASE, DELTA_CASE, CLOSED, EXIT_OK]),
        ("stress rates, their syncs well", [START] + stress + [DELTA, exit_mark(0)],
         stress_rates + [DELTA_CASE, CLOSED, EXIT_OK]),
        ("stress errors, then syncs that failed",
         [START, stress[0], stress[1], errors, STRESS_SYNC_FAILED, DELTA, exit_mark(0)],
         [("disk_stress", "fail", None, ""), STRESS_SYNC_CASE, DELTA_CASE, CLOSED, EXIT_OK]),
        ("stress errors, their syncs well", [START, stress[0], stress[1], errors, DELTA, exit_mark(0)],
         stress_rates + [("disk_stress", "fail", None, ""), DELTA_CASE, CLOSED, EXIT_OK]),
        ("killed right after a write line", [START, write, exit_mark(137)], [write_case, NOT_CLOSED, failed_exit]),
        ("killed right after the stress rates", [START, stress[0], stress[1], exit_mark(137)],
         stress_rates + [NOT_CLOSED, failed_exit]),
    ]
    for name, lines, expected in cases:
        check_run(initramfs, console_of(lines), expected, name)


def serial_shell_cases(serial):
    write = filled("[bench][disk] write file=PATH size=NMiB bs=N elapsed=Nms throughput=R MiB/s")
    write_case = ("disk_write", "pass", "12.50", "MiB/s")
    # The interactive step has taken the command's echo up to its line end.
    cases = [
        ("serial shell", console_of([write, DELTA]) + PROMPT, [write_case, DELTA_CASE, CLOSED]),
        ("serial shell, cut", console_of([write]) + PROMPT, [write_case, NOT_CLOSED]),
        ("serial shell, the sync failed", console_of([write, SYNC_FAILED, DELTA]) + PROMPT,
         [SYNC_CASE, DELTA_CASE, CLOSED]),
        ("serial shell, the prompt's text in a file name",
         console_of([write.replace("odd name", PROMPT), DELTA]) + PROMPT,
         [("disk_write", "pass", "12.50", "MiB/s"), DELTA_CASE, CLOSED]),
    ]
    for name, text, expected in cases:
        check_run(serial, "\r\n" + text, expected, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-report", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    from bench_vm import lava_patterns
    formats = json.loads(subprocess.run([args.bench_report, "formats"], stdout=subprocess.PIPE,
                                        check=True).stdout)["lines"]
    initramfs = lava_patterns.initramfs_steps(formats, TOKEN)
    serial = lava_patterns.serial_shell_steps(formats, re.escape(PROMPT))
    try:
        table_cases(initramfs, os.path.join(args.source, "docs", "output-format.md"))
        catalogue_cases(initramfs, formats)
        run_cases(initramfs)
        serial_shell_cases(serial)
    except (Failed, Waiting) as failure:
        print("FAILED: %s" % failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
