"""Runs of bench.elf's disk mode as a guest would print them, made up with a seeded noise.

The tests of the sequential design and of the bisection judge these with
the real bench-report, without booting anything.
"""

import json
import math

SIZE_MIB = 1


def disk_run(write_ms, read_ms, provenance=None):
    """One run's lines, behind its provenance line when one is given."""
    lines = []
    if provenance is not None:
        lines.append("[bench-meta] provenance " + json.dumps(provenance, separators=(",", ":")))
    for kind, ms in (("write", write_ms), ("read ", read_ms)):
        lines.append("[bench][disk] %s file=/disk/disk0/bench.bin size=%dMiB bs=65536 elapsed=%dms "
                     "throughput=%.2f MiB/s" % (kind, SIZE_MIB, ms, SIZE_MIB * 1000.0 / ms))
    lines.append("[bench][ram-delta] before=500000 kB after=500000 kB delta=0 kB")
    return "\n".join(lines) + "\n"


def noisy(rng, median_ms, sd_log):
    """A span around median_ms, log-normal with sd_log, in whole ticks."""
    return max(1, round(median_ms * math.exp(rng.gauss(0.0, sd_log))))


def append(path, text):
    with open(path, "a") as f:
        f.write(text)
