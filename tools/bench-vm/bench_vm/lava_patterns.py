"""The result patterns of a LAVA job's monitors, made from bench-report's table of line formats.

LAVA's monitors test action follows the console with one regular expression
per monitor (pexpect's, compiled with re.DOTALL) and records one test case
per match from its named groups: test_case_id (lowered, every run of
non-word characters made "_"), result (passed through the fixupdict), and
measurement with units.  The monitors of one action run one after another,
each consuming the console up to its own end, so the result lines of a run,
which come in no fixed order, are read by one monitor with one pattern.
Python's re allows a group name once per pattern, so that pattern is built
of alternatives that share the four groups: each alternative sets a marker
group in its first piece, and every later piece is a conditional on those
markers.

The console arrives with "\\r\\r\\n" line ends and text is consumed match by
match, so every pattern starts at a line start (the buffer's start, or after
a line end), matches only within a line ([^\\r\\n], never .*), and ends at a
line end that has arrived, so that half a line never passes for a whole one.

A run is read by test actions in turn:
- a monitor "bench", from the start mark (or the typed command's echo) to
  the run's end (bench.elf's exit mark, or the shell's prompt): every
  result line with a rate a measurement with its unit, the memory delta a
  measurement in kB, every failure line a failing case, disk-stress errors
  above zero a failing case; a rate that a later line spoils (a sync that
  failed inside its span: the format's "spoils") is no measurement: its
  pattern waits until the lines after it tell (and the lines between the
  two wait as long, so that none is taken before it);
- an interactive check that sends nothing: case closing-line, which fails
  when the run ended without its closing [ram-delta] line;
- with the initramfs guest, a monitor of bench.elf's exit status (case
  bench_elf_exit).
"""

import json
import re
import subprocess

LINE_START = r"(?:\A|(?<=\n))"
LINE_END = r"(?=[\r\n])"
# A line and its line end, consumed: what follows is the next line.
LINE_AND_END = r"\r*\n"

RESULT_PASS = ""   # the result group of a measurement matches nothing
NUMBERS = {"u": r"\d+", "i": r"-?\d+", "f": r"\d+\.\d\d"}
TEXT = r"[^\r\n]*?"
PLACEHOLDER = re.compile(r"\{([a-z_0-9]+):([uifs])(?::([^}]*))?\}")

RESULTS_NAME = "bench"
EXIT_CASE = "bench.elf exit"
CLOSING_CASE = "closing-line"


class PatternError(Exception):
    pass


def formats(bench_report):
    """The lines of bench-report's line catalogue: each line's pattern, roles and rates."""
    try:
        done = subprocess.run([bench_report, "formats"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise PatternError("cannot run %s: %s" % (bench_report, e.strerror))
    if done.returncode != 0:
        raise PatternError("%s formats failed: %s" % (bench_report, done.stderr.decode("utf-8", "replace")))
    return json.loads(done.stdout)["lines"]


class Piece:
    """One alternative: the text before the case's name, the name, up to the figure, its result."""

    def __init__(self, pre, case, mid, number=None, unit=None, result=RESULT_PASS, post=""):
        self.pre, self.case, self.mid = pre, case, mid
        self.number, self.unit, self.result, self.post = number, unit, result, post


def tokens(pattern):
    """The pattern as ("literal", text) and ("value", name, type, unit) items."""
    out = []
    at = 0
    for m in PLACEHOLDER.finditer(pattern):
        if m.start() > at:
            out.append(("literal", pattern[at:m.start()]))
        out.append(("value", m.group(1), m.group(2), m.group(3)))
        at = m.end()
    if at < len(pattern):
        out.append(("literal", pattern[at:]))
    return out


def regex_of(items):
    parts = []
    for item in items:
        if item[0] == "literal":
            parts.append(re.escape(item[1]))
        else:
            parts.append(NUMBERS.get(item[2], TEXT))
    return "".join(parts)


def measured(fmt, item):
    """Rates, and the run's memory delta, are recorded as measurements."""
    _, name, _, unit = item
    return bool(unit) and (name in fmt["rates"] or ("memory-delta" in fmt["roles"] and name == "delta"))


def counts(fmt):
    """A line of counts of what went wrong: a failure when any count is above zero."""
    return "counter" in fmt["roles"]


def closing_head(formats):
    """The text the line that closes a run starts with ("[bench][ram-delta]")."""
    for fmt in formats:
        if "closes-run" in fmt["roles"]:
            return "[bench][%s]" % fmt["tag"]
    raise PatternError("no line format closes a run")


def split_literal(items, text):
    """items with the literal text at their start taken off; PatternError when it is not there."""
    if not items or items[0][0] != "literal" or not items[0][1].startswith(text):
        raise PatternError("a line format does not start with %r" % text)
    rest = items[0][1][len(text):]
    return ([("literal", rest)] if rest else []) + items[1:]


def failure_piece(fmt, post_end):
    """A failure line: the case is the tag and the kind's words but the last, which is the result.

    "[bench][disk] open write failed: PATH" is case disk_open_write, result
    "failed"; "[bench][smp] timeout ..." is case smp, result "timeout".
    """
    words = fmt["kind"].split("-")
    head = "[bench][%s] %s" % (fmt["tag"], " ".join(words))
    items = tokens(fmt["pattern"])
    rest = split_literal(items, head)
    if rest and rest[0][0] == "literal" and re.match(r"[a-z0-9]", rest[0][1]):
        raise PatternError("%r: the kind's words do not end a word" % fmt["pattern"])
    case = fmt["tag"] + ("] " + " ".join(words[:-1]) if len(words) > 1 else "")
    mid = " " if len(words) > 1 else "] "
    post = regex_of(rest)
    if counts(fmt):
        post = r"(?=[^\r\n]*=0*[1-9])" + post
    return Piece(LINE_START + re.escape("[bench]["), re.escape(case), re.escape(mid),
                 result=re.escape(words[-1]), post=post + post_end)


def _head(fmt):
    """The literal text a line of the format starts with."""
    first = tokens(fmt["pattern"])[0]
    if first[0] != "literal":
        raise PatternError("%r does not start with literal text" % fmt["pattern"])
    return first[1]


def _told(head):
    """Enough of the next line has arrived to tell whether it starts with head: that much, or all of it."""
    return r"(?:[^\r\n]{%d}|[^\r\n]*[\r\n])" % len(head)


def _format(formats, tag, kind):
    for fmt in formats:
        if fmt["tag"] == tag and fmt["kind"] == kind:
            return fmt
    raise PatternError("no line format %s %s" % (tag, kind))


def _spoilers(formats):
    """(spoiled format, the formats of the lines between, spoiling format) for each line that spoils another."""
    out = []
    for fmt in formats:
        spoils = fmt.get("spoils")
        if spoils:
            between = [_format(formats, fmt["tag"], kind) for kind in spoils["between"]]
            out.append((_format(formats, fmt["tag"], spoils["kind"]), between, fmt))
    return out


def unspoiled(formats, fmt, run_end):
    """A lookahead after fmt's line end: the lines that follow it are not those that spoil its figures.

    A line that spoils them comes a fixed number of lines later (those
    between are named by the format); the text up to there must have
    arrived far enough to tell, or the run must have ended.
    """
    guards = []
    ended = r"[\r\n]*%s" % run_end
    for spoiled, between, spoiler in _spoilers(formats):
        if spoiled is not fmt:
            continue
        guard = r"%s|\r*\n(?!%s)%s" % (ended, re.escape(_head(spoiler)), _told(_head(spoiler)))
        for line in reversed(between):
            head = _head(line)
            guard = r"%s|\r*\n(?!%s)%s|\r*\n%s(?:%s)" % (ended, re.escape(head), _told(head),
                                                       regex_of(tokens(line["pattern"])), guard)
        guards.append("(?=%s)" % guard)
    return "".join(guards)


def waiting(formats, fmt, run_end):
    """A lookahead after the line end of a line that may stand between a spoiled line and its spoiler.

    Such a line is taken no sooner than the spoiled line before it can be:
    once the next line has arrived far enough to be told (or the run ended).
    """
    for _, between, spoiler in _spoilers(formats):
        for n, line in enumerate(between):
            if line is fmt:
                after = between[n + 1] if n + 1 < len(between) else spoiler
                return r"(?=[\r\n]*%s|\r*\n%s)" % (run_end, _told(_head(after)))
    return ""


def figure_pieces(fmt, post_end, guard=""):
    """One piece per measured figure of a result line.

    The first figure's case is the tag and, where the line goes on with it,
    the kind or the figure's own name ("ram] memcpy" is ram_memcpy,
    "disk-stress] write" disk_stress_write, "cpu" cpu).  A later figure of the
    same line starts where the one before it stopped, and its case is its
    name: a case is a piece of the line, and only one of them holds the tag.
    """
    items = tokens(fmt["pattern"])
    figures = [i for i, item in enumerate(items) if item[0] == "value" and measured(fmt, item)]
    if not figures:
        return []
    head = "[bench][%s]" % fmt["tag"]
    pieces = []
    lead = None   # the literal text from the last figure's unit to this figure, after the first
    for n, at in enumerate(figures):
        _, name, number_type, unit = items[at]
        after = items[at + 1] if at + 1 < len(items) else None
        if not after or after[0] != "literal" or not after[1].startswith(" " + unit):
            raise PatternError("%r: the figure %s is not followed by its unit" % (fmt["pattern"], name))
        if lead is None:
            pre = LINE_START + re.escape("[bench][")
            rest = split_literal(items[:at], head)
            word = re.match(r" ([a-z]+)(?=[ =])", rest[0][1]) if rest and rest[0][0] == "literal" else None
            if word and word.group(1) in (fmt["kind"], name):
                case = fmt["tag"] + "]" + word.group(0)
                mid = regex_of(split_literal(rest, word.group(0)))
            else:
                case = fmt["tag"]
                mid = re.escape("]") + regex_of(rest)
        else:
            if not lead.endswith(" " + name + "="):
                raise PatternError("%r: figure %s is not written NAME= after the one before" % (
                    fmt["pattern"], name))
            pre = r"\A" + re.escape(lead[:-len(name) - 1])
            case = name
            mid = "="
        after_unit = after[1][len(unit) + 1:]
        tail = ([("literal", after_unit)] if after_unit else []) + items[at + 2:]
        if n + 1 < len(figures):
            # Stop after this figure's unit; the next piece reads on from there.
            between = [("literal", after_unit)] + items[at + 2:figures[n + 1]]
            if any(i[0] != "literal" for i in between):
                raise PatternError("%r: a value between two figures" % fmt["pattern"])
            lead = "".join(i[1] for i in between)
            post = "(?=%s%s%s)" % (regex_of(tail), LINE_END, guard)
        else:
            post = regex_of(tail) + post_end + guard
        pieces.append(Piece(pre, re.escape(case), mid, NUMBERS[number_type], re.escape(unit), post=post))
    return pieces


def pieces_of(formats, closing, post_end, run_end):
    """The pieces of the line formats, of the lines that close a run or of all others."""
    pieces = []
    for fmt in formats:
        if ("closes-run" in fmt["roles"]) != closing:
            continue
        wait = waiting(formats, fmt, run_end)
        if fmt["failure"] or counts(fmt):
            pieces.append(failure_piece(fmt, post_end + wait))
        else:
            pieces += figure_pieces(fmt, post_end, unspoiled(formats, fmt, run_end) + wait)
    return pieces


def _conditional(values):
    """The piece's own value, chosen by which alternative's marker group matched."""
    text = "(?!)"
    for i in reversed(range(len(values))):
        text = "(?(m%d)%s|%s)" % (i, values[i] if values[i] is not None else "(?!)", text)
    return text


def combine(pieces):
    """One pattern for all pieces, with each group named once.

    The units group always takes part, empty for a case without a
    measurement: LAVA stores a group that did not take part as a null,
    which the lab's database refuses for units, dropping the case.
    """
    first = "(?:%s)" % "|".join("(?P<m%d>%s)" % (i, p.pre) for i, p in enumerate(pieces))
    return (first
            + "(?P<test_case_id>%s)" % _conditional([p.case for p in pieces])
            + _conditional([p.mid for p in pieces])
            + "(?:(?P<measurement>%s) )?(?P<units>%s)" % (_conditional([p.number for p in pieces]),
                                                         _conditional([p.unit or "" for p in pieces]))
            + "(?P<result>%s)" % _conditional([p.result for p in pieces])
            + _conditional([p.post for p in pieces]))


def fixupdict(formats):
    """The result group's text to LAVA's pass and fail."""
    fix = {RESULT_PASS: "pass", "0": "pass"}
    for digit in range(1, 10):
        fix[str(digit)] = "fail"
    for fmt in formats:
        if fmt["failure"] or counts(fmt):
            fix[fmt["kind"].split("-")[-1]] = "fail"
    return fix


def run_steps(formats, start, run_end, anywhere=False):
    """The test actions that read one run: its results, then whether it reached its closing line.

    start: the monitor's start, consumed; run_end: a pattern of the text
    right after the run (the exit mark, the shell's prompt).  The closing
    pieces take their line end with them, so that the run's end follows them
    right at the buffer's start; after any other line, a line end is left
    before it.  The interactive check tells the two apart: sending nothing,
    it passes on the first, and fails the case named for what is missing on
    the second.  The run's end counts at a line's start or end, or anywhere
    when it holds the boot's token (the line bench.elf was killed in the
    middle of runs on into the exit mark).
    """
    boundary = "" if anywhere else r"(?:\A|(?<=\n)|(?=[\r\n]))"
    at_end = r"%s(?=[\r\n]*%s)" % (boundary, run_end)
    pieces = pieces_of(formats, False, LINE_END, run_end) + pieces_of(formats, True, LINE_AND_END, run_end)
    results = {"monitors": [{"name": RESULTS_NAME, "start": start, "end": at_end, "pattern": combine(pieces),
                             "fixupdict": fixupdict(formats)}]}
    closing = {"interactive": [{"name": RESULTS_NAME, "prompts": [r"\A[\r\n]+(?=%s)" % run_end], "script": [{
        "name": CLOSING_CASE, "command": None, "successes": [{"message": r"\A(?=%s)" % run_end}],
        "wait_for_prompt": False}]}]}
    return [results, closing]


def initramfs_steps(formats, token):
    """The test actions of a run of bench-vm's init, whose marks carry the boot's token; then its exit status."""
    mark = re.escape("bench-vm-%s: " % token)
    run_end = mark + re.escape("bench.elf exit=")
    status = Piece(r"\A" + mark, re.escape(EXIT_CASE), "=", result=r"(?:0(?=[\r\n])|[1-9])",
                   post=r"\d*" + LINE_END)
    exit_status = {"monitors": [{"name": RESULTS_NAME, "start": "(?=%s)" % run_end, "end": r"\A[\r\n]",
                                 "pattern": combine([status]), "fixupdict": fixupdict(formats)}]}
    return run_steps(formats, mark + "start" + LINE_END, run_end, anywhere=True) + [exit_status]


def serial_shell_steps(formats, prompt):
    """The test actions of a run typed at a shell: from the command's echo to the prompt's return."""
    return run_steps(formats, r"(?=[\r\n])", "(?:%s)" % prompt)
