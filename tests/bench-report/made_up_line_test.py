#!/usr/bin/env python3
"""A line entered in bench-report's line catalogue alone reaches every reader.

  made_up_line_test.py TOOL_DIR BENCH_REPORT     (TOOL_DIR: tools/bench-vm)

BENCH_REPORT is a build whose catalogue holds the made-up line
"[bench][cpu] spin rounds=N elapsed=Nms rate=R Mops/s" with its figures
"cpu spin rate" and "cpu spin elapsed"; no other file knows it.  The line
is parsed, its figures are summarised with their work, and the LAVA job's
result pattern, made from `bench-report formats` as bench-vm lava-job makes
it, records its rate as a measurement.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
TOOL_DIR = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, TOOL_DIR)
REPORT = os.path.abspath(sys.argv.pop(1))

from bench_vm import lava_patterns  # noqa: E402

SPIN = "[bench][cpu] spin rounds=5000000 elapsed=400ms rate=12.50 Mops/s"
RUN = [
    "[bench][cpu] iterations=200000000 elapsed=360ms throughput=555.56 Mops/s sink=2934142446422608207",
    SPIN,
    "[bench][ram-delta] before=1000 kB after=1000 kB delta=0 kB",
]


def report(*args, text):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "made-up.log")
        with open(log, "w") as f:
            f.write(text)
        done = subprocess.run([REPORT] + list(args) + [log], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, check=True)
    return done.stdout


class MadeUpLine(unittest.TestCase):
    def test_parsed(self):
        records = [json.loads(line) for line in report("parse", "--format", "json", text=SPIN + "\n").splitlines()]
        self.assertEqual([(r["tag"], r["kind"]) for r in records], [("cpu", "spin")])

    def test_summarised_with_its_work(self):
        summary = json.loads(report("summary", "--format", "json", text="\n".join(RUN * 3) + "\n"))
        figures = {f["figure"]: f for m in summary["modes"] for f in m["figures"]}
        self.assertEqual((figures["cpu spin rate"]["median"], figures["cpu spin rate"]["unit"],
                          figures["cpu spin rate"]["better"], figures["cpu spin rate"]["work"]),
                         (12.5, "Mops/s", "higher", {"rounds": "5000000"}))
        self.assertEqual(figures["cpu spin elapsed"]["median"], 400)

    def test_lava_pattern_records_its_rate(self):
        formats = lava_patterns.formats(REPORT)
        monitor = lava_patterns.initramfs_steps(formats, "t0ken")[0]["monitors"][0]
        console = "".join(line + "\r\r\n" for line in RUN)
        found = [(m.group("test_case_id"), m.group("measurement"), m.group("units"))
                 for m in re.finditer(monitor["pattern"], console, re.DOTALL)]
        self.assertIn(("cpu] spin", "12.50", "Mops/s"), found)


if __name__ == "__main__":
    unittest.main()
