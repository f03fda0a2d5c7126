"""bench.elf's command line in a guest: its words quoted for a POSIX shell, the words and modes refused.

A guest runs bench.elf from a shell, bench-vm's own init or the guest's
shell on the serial line, so each word is quoted where it needs it and
reaches bench.elf as given.  A word with a control character is refused in
every guest: typed at a shell, a newline or a carriage return would end
the command; in a script it would let an argument print a line of its own
into the capture (bench.elf prints its --file in its result lines).
"""

import shlex
import subprocess

from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, Failure


# bench.elf's options that take the next word as their value, whatever it is.
VALUE_OPTIONS = frozenset(("--file", "--size", "--bs", "--files", "--iters", "--fsize", "--workers", "--secs",
                           "--report"))
HELP_WORDS = ("-h", "--help")


class BadWord(ValueError):
    pass


def is_control(c):
    """C0 and C1 controls and DEL: a terminal or a line reader may act on any of them (U+0085 ends a line)."""
    return ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F


def check_words(words):
    """Raises BadWord for the first word that holds a control character."""
    for word in words:
        if any(is_control(c) for c in word):
            raise BadWord("the word %r holds a control character, which no guest can be given" % word)


def command_line(program, args):
    """program and args as one line of POSIX shell, each word quoted where it needs it."""
    words = [program] + list(args)
    check_words(words)
    return " ".join(shlex.quote(w) for w in words)


def help_word(args):
    """The help word that would make bench.elf print its usage text and run nothing, or None.

    As the mode word (the first) it is a mode bench.elf does not know.
    Among the option words bench.elf reads them one at a time: a value
    option followed by a word takes that word as its value (so --file
    --help names a file), and a help word ends the run.
    """
    if args and args[0] in HELP_WORDS:
        return args[0]
    i = 1
    while i < len(args):
        if args[i] in VALUE_OPTIONS and i + 1 < len(args):
            i += 2
            continue
        if args[i] in HELP_WORDS:
            return args[i]
        i += 1
    return None


def bench_mode(bench_args):
    """The mode bench.elf runs: its first word, all without one."""
    return bench_args[0] if bench_args and bench_args[0] else "all"


def recommended_runs(report, mode, clock="real", runs_given=False):
    """The runs a side that bench-report recommends for the mode and clock.

    With runs_given (--runs), only a mode bench.elf does not run is refused:
    every boot would end in its usage text, and the comparison on nothing.
    """
    clock_words = ["--clock", clock] if clock != "real" else []
    done = subprocess.run([report, "recommended-runs"] + clock_words + [mode], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    answer = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode == 0 and answer.isdigit() and int(answer) > 0:
        return int(answer)
    said = done.stderr.decode("utf-8", "replace").strip().splitlines()
    # bench-report's status 2 is a mode it does not know: a bad value, as a mistyped mode is.
    if done.returncode == 2:
        raise Failure("bench.elf runs no mode %s (%s)" % (mode, said[0] if said else "status 2"), EXIT_BAD_USAGE)
    if runs_given:
        return None
    raise Failure("bench-report recommended-runs %s gave no number of runs (%s); give --runs"
                  % (mode, said[0] if said else "status %d" % done.returncode), EXIT_HOST)


def refuse_unknown_mode(report, bench_args, clock="real"):
    """Failure (bad usage) for a mode bench.elf does not run, asked of bench-report before anything is made."""
    recommended_runs(report, bench_mode(bench_args), clock, runs_given=True)
