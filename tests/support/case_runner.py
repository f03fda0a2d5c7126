"""What the Python test programs share: a failed check, their cases, the run of one, the processes it left.

A program runs its cases in a directory of its own under --work, prints
"FAILED: ..." or "ok" and exits 1 or 0; a host that cannot run it makes it
print "skipped: ..." and exit 77, which ctest takes for a skip.
"""

import argparse
import contextlib
import os
import re
import shutil
import types

SKIP = 77


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def cases_of(names):
    """The case_ functions among a module's globals, by their names without case_ (this module is no case)."""
    return {name[len("case_"):]: f for name, f in list(names.items())
            if name.startswith("case_") and isinstance(f, types.FunctionType)}


def arguments(cases=None):
    """--bench-vm and --build made absolute, --work, and the case to run where the program has several."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-vm", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    if cases is not None:
        parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    args.bench_vm, args.build = os.path.abspath(args.bench_vm), os.path.abspath(args.build)
    return args


def skipped(reason):
    print("skipped: " + reason)
    return SKIP


def fresh_dir(path, inside=""):
    """path made anew and empty but for the directory inside; its absolute path."""
    path = os.path.abspath(path)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, inside))
    return path


def run(body, remove=(), parent=None):
    """body(), then the directories remove removed; prints how it went and returns the exit status.

    parent, the directory of all the cases, goes once empty: the last case to end removes it.
    """
    try:
        body()
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        for path in remove:
            shutil.rmtree(path, ignore_errors=True)
        if parent:
            with contextlib.suppress(OSError):
                os.rmdir(parent)
    print("ok")
    return 0


def main(cases, missing_tools, make_case, left_behind, inside="", keep=False, remove_all=False):
    """The main of a program that runs the case named on its command line:

      PROGRAM --bench-vm PATH --build DIR --work DIR CASE

    make_case(bench_vm, build, work) is what the case is given; left_behind(case)
    checks after it that it left nothing running.  inside: a directory the
    case's own starts with.  keep: the case's directory stays after it.
    remove_all: the last case to end removes --work.
    """
    args = arguments(cases)
    reason = missing_tools()
    if reason:
        return skipped(reason)
    work = fresh_dir(os.path.join(args.work, args.case), inside)
    case = make_case(args.bench_vm, args.build, work)

    def body():
        cases[args.case](case)
        left_behind(case)

    return run(body, remove=() if keep else (work,), parent=args.work if remove_all else None)


def command_lines():
    """(pid, command line with spaces between its words) of each process but this one."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        yield pid, cmdline


def holds(cmdline, name):
    """Whether cmdline holds name; a directory (a name from / on) only as itself or with more of
    its path after it, so that a case's .../work/all is not found in another's .../work/alloc_failed."""
    if not name.startswith("/") or name.endswith("/"):
        return name in cmdline
    return re.search(re.escape(name) + r"(?![^/\s])", cmdline) is not None


def processes_of(names, program):
    """The processes whose command line holds one of names, but program's own, as "PID: command line"."""
    return ["%s: %s" % (pid, cmdline.strip()) for pid, cmdline in command_lines()
            if any(holds(cmdline, name) for name in names) and program not in cmdline]
