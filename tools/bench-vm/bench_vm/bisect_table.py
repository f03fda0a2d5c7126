"""The table of a bisection: every commit it tested, as text, markdown or JSON.

Each row says what was compared: the commit's runs and the good commit's
runs it was judged against (booted beside it, or a saved baseline).  The
end says the answer, its confirmation beside its parent, and the boots.
"""

import json
import math

from bench_vm.markdown_text import markdown_text

COLUMNS = ("commit", "subject", "runs", "good runs", "change", "interval", "verdict")
SUBJECT_WIDTH = 40


def render(result, fmt, out_dir):
    return {"text": text, "markdown": markdown, "json": as_json}[fmt](result, out_dir)


MISSING = "-"


def rows(result):
    """Each tested commit as the cells of COLUMNS, MISSING where a value is not known."""
    for t in result.tested:
        figure = shown_figure(t, result.figures)
        change = interval = MISSING
        if figure is not None:
            change = percent(figure.slowdown)
            interval = "[%s, %s]" % tuple(percent(x) for x in figure.slowdown_interval)
        good_runs = MISSING if t.good_runs is None else str(t.good_runs)
        yield (t.commit[:12], t.subject or MISSING, str(t.runs), good_runs, change, interval, verdict_of(t))


def verdict_of(tested):
    """A step's verdict and reason; an end says it was given, not found, and what it measured as if not that."""
    if tested.role == "step":
        said = tested.verdict
    elif tested.verdict == tested.role:
        said = "%s end (given)" % tested.role
    else:
        said = "%s end (given), measured %s" % (tested.role, tested.verdict)
    return said + ": " + tested.reason if tested.reason else said


def shown_figure(tested, names):
    """The figure a row shows: the first of the judged ones that the commit has."""
    for name in names or []:
        for figure in tested.figures:
            if name in (figure.name, figure.span):
                return figure
    return tested.figures[0] if tested.figures and not names else None


def change_of(figure):
    if figure is None:
        return "?"
    return "%s [%s, %s]" % ((percent(figure.slowdown),) + tuple(percent(x) for x in figure.slowdown_interval))


def percent(factor):
    if factor is None or math.isnan(factor):
        return "?"
    if math.isinf(factor):
        return "+inf"
    return "%+.1f%%" % ((factor - 1) * 100)


def headline(result):
    lines = [result.message]
    if result.figures:
        lines.append("judged: %s; a commit is bad at %.1f %% slower than the good one" % (
            ", ".join(result.figures), result.threshold_pct))
    return lines


def ending(result):
    """The answer, its confirmation and the boots, below the table."""
    lines = []
    c = result.confirmation
    if result.first_bad:
        lines.append("first bad commit: %s %s" % (result.first_bad[:12], subject_of(result, result.first_bad)))
    elif result.candidates:
        lines.append("%s: %s" % ("named by git, not confirmed" if result.doubtful else "one of",
                                 ", ".join(x[:12] for x in result.candidates)))
    if c is not None:
        figure = shown_figure(c, result.figures)
        lines.append("%s: %s beside its parent %s, %s (%d runs and %d of the parent): %s" % (
            "confirmed" if c.confirmed else "not confirmed", c.commit[:12], c.parent[:12], change_of(figure),
            c.runs, c.parent_runs, c.reason))
    lines.append("boots: %d" % result.boots)
    return lines


def subject_of(result, commit):
    return next((t.subject for t in result.tested if t.commit == commit), "")


def text(result, out_dir):
    table = [COLUMNS] + [(row[0], row[1][:SUBJECT_WIDTH]) + row[2:] for row in rows(result)]
    widths = [max(len(row[i]) for row in table) for i in range(len(COLUMNS) - 1)]
    lines = headline(result) + [""]
    for row in table:
        lines.append("  ".join(cell.ljust(w) for cell, w in zip(row, widths)) + "  " + row[-1])
    lines += [""] + ending(result)
    lines += ["", "captures, build outputs and the git bisect log: %s" % out_dir]
    return "\n".join(line.rstrip() for line in lines) + "\n"


def markdown(result, out_dir):
    cell = markdown_text
    lines = ["**%s**" % cell(result.message), ""]
    judged = [cell(line) + "  " for line in headline(result)[1:]]
    lines += judged + [""] if judged else []
    lines += ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows(result):
        commit, rest = row[0], row[1:]
        lines.append("| `%s` | " % commit + " | ".join(c if c == MISSING else cell(c) for c in rest) + " |")
    lines += [""] + [cell(line) + "  " for line in ending(result)]
    return "\n".join(lines) + "\n"


def as_json(result, out_dir):
    def number(x):
        return None if x is None or math.isnan(x) or math.isinf(x) else x

    def figure(f):
        return {"figure": f.name, "verdict": f.verdict, "regression": f.regression, "slowdown": number(f.slowdown),
                "interval": [number(x) for x in f.slowdown_interval], "level": f.level}

    doc = {
        "schema_version": 1,
        "result": result_word(result),
        "message": result.message,
        "first_bad": result.first_bad,
        "candidates": result.candidates,
        "figures": result.figures,
        "threshold_pct": result.threshold_pct,
        "boots": result.boots,
        "out": out_dir,
        "confirmation": None if result.confirmation is None else confirmation(result.confirmation, figure),
        "commits": [{"commit": t.commit, "subject": t.subject, "role": t.role, "verdict": t.verdict,
                     "reason": t.reason, "runs": t.runs, "log": t.log, "good_runs": t.good_runs,
                     "good_log": t.good_log, "figures": [figure(f) for f in t.figures]}
                    for t in result.tested],
    }
    return json.dumps(doc, indent=2) + "\n"


def confirmation(c, figure):
    return {"commit": c.commit, "parent": c.parent, "confirmed": c.confirmed, "reason": c.reason, "runs": c.runs,
            "parent_runs": c.parent_runs, "log": c.log, "parent_log": c.parent_log,
            "figures": [figure(f) for f in c.figures]}


def result_word(result):
    if result.doubtful:
        return "doubtful"
    return {0: "found", 1: "not slower", 2: "undecided", 4: "endpoint failed", 5: "host problem"}.get(
        result.status, "stopped")
