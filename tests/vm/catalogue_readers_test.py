#!/usr/bin/env python3
"""bench-vm's readers of bench.elf's lines and of provenance agree with bench-report's line catalogue.

  catalogue_readers_test.py BENCH_REPORT

The baseline check and bench-report's provenance warnings read one key
table: each case is two sides of made-up runs, and
saved_baseline.differences either accepts every pair of their records as
made alike, and then bench-report compare must not warn that the sides
differ, or it names keys, and then the warnings name them too.  The
console reader, which works without bench-report, knows the closing line
the catalogue names.  No guest boots.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
REPORT = os.path.abspath(sys.argv.pop(1))

from bench_vm import console, lava_patterns, saved_baseline  # noqa: E402

RUN = ("[bench][cpu] iterations=1000000 elapsed=100ms throughput=10.00 Mops/s sink=1\n"
       "[bench][ram-delta] before=1000 kB after=1000 kB delta=0 kB\n")


def record(n, **changes):
    r = {"format": 1, "tool": "lava", "side": None, "run": n, "guest": "initramfs",
         "kernel": {"path": "k", "size": 1, "sha256": "ab" * 32, "release": None},
         "cmdline": "console=ttyS0 quiet", "accel": "tcg", "qemu": "QEMU emulator version 7.2.15",
         "cpus": 2, "mem_mb": 512, "disk": {"device": "virtio-blk", "options": ["cache=none"], "size": 1 << 26},
         "bench_elf": {"path": "/b/bench.elf", "sha256": "cd" * 32}, "bench_args": ["cpu"],
         "time": "2027-01-04T06:%02d:00Z" % n, "token": "t%d" % n,
         "job": {"id": 100 + n, "device": "qemu-01", "device_type": "qemu", "lab": "lab1"}}
    r.update(changes)
    return r


def job(n, device, device_type="qemu"):
    return {"id": 100 + n, "device": device, "device_type": device_type, "lab": "lab1"}


def tree(*options):
    return {"path": "/src/.bench-vm-options", "options": list(options)}


# (name, base records, new records, labels of the keys that differ)
CASES = [
    # LAVA pairs: each pair of runs shared a device, the pairs did not.
    ("pairs on different devices",
     [record(n, job=job(n, "qemu-%02d" % n)) for n in (1, 2, 3)],
     [record(n, job=job(n, "qemu-%02d" % n)) for n in (1, 2, 3)], []),
    ("words the new tree appended",
     [record(n) for n in (1, 2, 3)],
     [record(n, cmdline="console=ttyS0 quiet mitigations=off",
             options_file=tree("--append", "mitigations=off")) for n in (1, 2, 3)], []),
    ("memory the new tree chose", [record(n) for n in (1, 2, 3)],
     [record(n, mem_mb=1024, options_file=tree("--mem", "1024")) for n in (1, 2, 3)], []),
    ("another accelerator", [record(n) for n in (1, 2, 3)],
     [record(n, accel="kvm") for n in (1, 2, 3)], ["accelerator"]),
    ("another type of device", [record(n) for n in (1, 2, 3)],
     [record(n, job=job(n, "x86-01", "x86")) for n in (1, 2, 3)], ["LAVA device type"]),
    ("a command line of its own", [record(n) for n in (1, 2, 3)],
     [record(n, cmdline="console=ttyS0 quiet nosmp") for n in (1, 2, 3)], ["command line"]),
]

# saved_baseline names a key by its path, bench-report by its label.
LABELS = {k["key"]: k["label"] for k in saved_baseline.provenance_keys(REPORT)}


def capture(path, records):
    with open(path, "w") as f:
        for r in records:
            f.write("[bench-meta] provenance " + json.dumps(r, separators=(",", ":")) + "\n" + RUN)


def warned(base, new):
    """The keys, by label, that bench-report compare warns the two sides differ in."""
    with tempfile.TemporaryDirectory() as d:
        capture(os.path.join(d, "base.log"), base)
        capture(os.path.join(d, "new.log"), new)
        done = subprocess.run([REPORT, "compare", "--format", "json", os.path.join(d, "base.log"),
                               os.path.join(d, "new.log")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    warnings = json.loads(done.stdout)["provenance_warnings"]
    return sorted(w[len("the sides differ in "):].split(":")[0] for w in warnings)


class Agreement(unittest.TestCase):
    def test_alike_for_one_alike_for_both(self):
        for name, base, new, differ in CASES:
            with self.subTest(name):
                found = set()
                for b in base:
                    for n in new:
                        found |= {LABELS.get(line.split(":")[0]) for line in
                                  saved_baseline.differences(b, n, bench_report=REPORT)}
                self.assertEqual(sorted(found), differ)
                self.assertEqual(warned(base, new), differ)



class ClosingLine(unittest.TestCase):
    def test_the_console_reader_knows_the_catalogues_closing_line(self):
        self.assertEqual(console.CLOSING_TAG.decode(), lava_patterns.closing_head(lava_patterns.formats(REPORT)))


if __name__ == "__main__":
    unittest.main()
