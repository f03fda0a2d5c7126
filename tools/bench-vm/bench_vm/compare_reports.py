"""A comparison's reports: bench-report compare in each of its formats, each file written whole.

bench-vm compare and lava-compare both leave report.txt, report.md and
report.json in their output directory, and exit with the status of the
report they show.  Each report goes into a file of its own beside its
place first and takes its name only once all three are made, so that a
report stopped half-way (Ctrl-C, a full disk) is never left behind under
the name of a whole one.
"""

import os
import subprocess
import sys

from bench_vm import log_files, stopping

REPORTS = (("text", "report.txt"), ("markdown", "report.md"), ("json", "report.json"))
PART = ".part"


def paths(out_dir):
    """The reports' files in out_dir, in the order of REPORTS."""
    return [os.path.join(out_dir, name) for _, name in REPORTS]


def remove(report_paths):
    """The reports of an earlier comparison, gone before a new one starts."""
    for path in report_paths:
        log_files.remove(path)
        log_files.remove(path + PART)


def write(report, base_log, new_log, report_paths, shown="text", options=()):
    """bench-report compare of the two logs in every format into report_paths; the shown format also to
    standard output.  Returns the shown report's exit status.

    options: bench-report compare's options (--threshold, --level) for every format alike.
    """
    status, text = None, b""
    parts = [path + PART for path in report_paths]
    try:
        for (fmt, _), part in zip(REPORTS, parts):
            is_shown = fmt == shown
            argv = [report, "compare", "--format", fmt] + list(options) + ["--", base_log, new_log]
            # bench-report's warnings are the same in every format: shown once.
            done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=None if is_shown else subprocess.DEVNULL)
            log_files.new_file(part)
            log_files.append(part, done.stdout)
            if is_shown:
                status, text = done.returncode, done.stdout
        with stopping.held():
            for part, path in zip(parts, report_paths):
                os.replace(part, path)
    finally:
        for part in parts:
            log_files.remove(part)
    sys.stdout.buffer.write(text)
    sys.stdout.flush()
    return status
