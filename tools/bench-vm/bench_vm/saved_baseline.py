"""A capture made earlier, as the base side of a comparison: its runs and what made them.

Every run in a capture follows its provenance line (see
docs/output-format.md), which says how the guest was set up.  A capture
may stand in for booting the base again only when it was made as the new
side is being made: the same bench arguments, bench.elf, guest, machine and
accelerator.  The kernel differs by design, and so may what a commit's own
tree sets through its options file: those options are recorded in the
provenance, and each side's own are taken out before the two are compared.
Which keys are the setup's, which the run's own or the kernel's, and what a
tree's options set, is bench-report's line catalogue (`bench-report
formats`), which bench-report's own provenance warnings follow too.
"""

import copy
import functools
import json
import os
import shlex
import subprocess

PREFIX = b"[bench-meta] provenance "

# What a comparison against a saved baseline is told: its runs were made
# apart from the new side's.
MADE_APART = ("the baseline's runs were made apart from the new side's: a drift of the host between them "
              "falls on one side only, so bench-report judges a slowdown against its drift allowance "
              "(interleaved boots of both kernels see smaller changes)")

# How the guest was timed: compared even where a setup known before any
# boot names only some keys, since no figure of one clock means anything
# on the other.
CLOCK_KEYS = ("clock", "qemu_options")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


# The format nests two levels deep; reading and comparing a record recurse
# once a level, so a record nested deeper than this is refused (bench-report
# refuses the same lines).
DEEPEST = 32


class BaselineError(Exception):
    pass


def default_bench_report():
    """$BENCH_REPORT, or the tree's build's bench-report."""
    return os.environ.get("BENCH_REPORT") or os.path.join(ROOT, "build", "tools", "bench-report", "bench-report")


@functools.lru_cache(maxsize=None)
def provenance_keys(bench_report=None):
    """The provenance line's keys from bench-report's line catalogue: [{"key", "scope", "tree_option",
    "adds", ...}], where each key is a path with "." between its levels and its scope "run", "setup" or
    "kernel"; only setup keys (and keys the catalogue does not know) are compared."""
    program = bench_report or default_bench_report()
    try:
        done = subprocess.run([program, "formats"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise BaselineError("cannot run %s: %s" % (program, e.strerror))
    if done.returncode != 0:
        raise BaselineError("%s formats failed: %s" % (program, done.stderr.decode("utf-8", "replace").strip()))
    return tuple(json.loads(done.stdout)["provenance"])


def _nesting(text):
    """How deep the JSON text's arrays and objects nest, up to DEEPEST + 1."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
            if deepest > DEEPEST:
                break
        elif c in "]}" and depth > 0:
            depth -= 1
    return deepest


def records(path):
    """The provenance records of a capture, one per run, in order."""
    found = []
    try:
        with open(path, "rb") as f:
            for number, line in enumerate(f, 1):
                if not line.startswith(PREFIX):
                    continue
                try:
                    text = line[len(PREFIX):].decode("utf-8")
                    if _nesting(text) > DEEPEST:
                        raise BaselineError("%s:%d: a provenance line nested deeper than %d levels"
                                            % (path, number, DEEPEST))
                    record = json.loads(text)
                except ValueError:
                    raise BaselineError("%s:%d: a provenance line that is not JSON" % (path, number))
                if not isinstance(record, dict):
                    raise BaselineError("%s:%d: a provenance line that is not a JSON object" % (path, number))
                found.append(record)
    except OSError as e:
        raise BaselineError("cannot read the baseline %s: %s" % (path, e.strerror))
    return found


def warn_made_apart(record, say):
    """Warns of a real-clock baseline's drift; an exact one counts instructions, which the host cannot move."""
    if record.get("clock") != "exact":
        say("warning: " + MADE_APART)


def read(path, bench_report=None):
    """The records of a baseline capture, checked to be of one setup; BaselineError otherwise."""
    found = records(path)
    if not found:
        raise BaselineError("%s has no provenance lines: not a capture of bench-vm (or of an older one)" % path)
    for later in found[1:]:
        diff = differences(found[0], later, bench_report=bench_report)
        if diff:
            raise BaselineError("the runs of %s were not all made alike: %s" % (path, "; ".join(diff)))
    return found


def tree_options(record):
    """[(option, value)] that the run's own tree gave through its options file (pairs of texts;
    a record that holds anything else there gave none)."""
    given = record.get("options_file")
    given = given.get("options") if isinstance(given, dict) else None
    if not isinstance(given, list) or not all(isinstance(word, str) for word in given):
        return []
    return list(zip(given[0::2], given[1::2]))


def differences(base, new, keys=None, bench_report=None):
    """How the setups of two provenance records differ, as "key: base X, new Y" lines.

    keys limits the comparison to those top-level keys (a setup known
    before any boot names only some); bench_report is the program whose
    catalogue says which keys are the setup's (default_bench_report()).
    """
    table = provenance_keys(bench_report)
    masked = {tuple(k["key"].split(".")) for record in (base, new) for option, _ in tree_options(record)
              for k in table if k["tree_option"] == option and not k["adds"]}
    a, b = _setup(base, masked, table), _setup(new, masked, table)
    if keys is not None:
        keys = set(keys) | set(CLOCK_KEYS)
        a = {k: v for k, v in a.items() if k in keys}
        b = {k: v for k, v in b.items() if k in keys}
    return ["%s: %s in the baseline, %s here" % (key, _shown(x), _shown(y))
            for key, x, y in _diff(a, b, "")]


def _setup(record, masked, table):
    setup = copy.deepcopy(record)
    # Everything but the setup: what tells one run from another, and the kernel.
    for k in table:
        if k["scope"] != "setup":
            _pop(setup, tuple(k["key"].split(".")))
    # A record without a clock was timed by the host's, as every one was before there was a choice.
    setup["clock"] = setup.get("clock") or "real"
    if isinstance(setup.get("cmdline"), str):
        setup["cmdline"] = setup["cmdline"].split()
    for option, value in tree_options(record):
        for k in table:
            if k["tree_option"] != option or not k["adds"]:
                continue
            holder = _holder(setup, tuple(k["key"].split(".")))
            given = holder.get(k["key"].split(".")[-1]) if holder is not None else None
            for item in (_words(value) if k["key"] == "cmdline" else [value]):
                _remove_once(given, item)
    for path in masked:
        _pop(setup, path)
    return setup


def _holder(record, path):
    """The object that holds the last key of path, or None."""
    holder = record
    for key in path[:-1]:
        holder = holder.get(key) if isinstance(holder, dict) else None
    return holder if isinstance(holder, dict) else None


def _pop(record, path):
    holder = _holder(record, path)
    if holder is not None:
        holder.pop(path[-1], None)


def _words(text):
    """The words of an --append value; one with an open quote is cut at its blanks (the kernel's
    command line was made of the text as it is)."""
    try:
        return shlex.split(text)
    except ValueError:
        return text.split()


def _remove_once(values, value):
    if isinstance(values, list) and value in values:
        values.remove(value)


def _diff(a, b, prefix):
    if isinstance(a, dict) and isinstance(b, dict):
        for key in sorted(set(a) | set(b)):
            yield from _diff(a.get(key), b.get(key), prefix + key + ".")
        return
    if a != b:
        yield prefix.rstrip("."), a, b


def _shown(value):
    return "nothing" if value is None else json.dumps(value)
