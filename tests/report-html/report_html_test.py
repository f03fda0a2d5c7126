#!/usr/bin/env python3
"""Opens bench-report's HTML reports in headless Chromium, as a reader would.

Each case writes one report with --format html -o FILE and the same report
with --format json, opens the page at 1280 x 900 and checks that: the DOM
holds a table row for every figure (and every build) that the JSON has, and
one SVG chart per figure; nothing is wider than the window, nor than A4 in
print; the page asked for nothing but itself and logged no error. The
screenshot stays in the artefact directory as CASE.png.

Exit status: 0 passed, 1 failed, 77 skipped (no chromium).
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import browser  # noqa: E402
from case_runner import SKIP, Failed, check  # noqa: E402


def run_report(report, args, expect_status):
    p = subprocess.run([report] + args, capture_output=True)
    check(p.returncode == expect_status,
          "bench-report %s: exit %d, expected %d: %s" % (" ".join(args), p.returncode, expect_status,
                                                          p.stderr.decode(errors="replace")))
    return p.stdout


def table_rows(facts, cls):
    rows = []
    for t in facts["tables"]:
        if cls in t["cls"].split():
            rows += t["rows"]
    return rows


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    return struct.unpack(">II", head[16:24])


def names_match(facts, cls, expected, what):
    rows = table_rows(facts, cls)
    seen = [r[0] for r in rows]
    check(seen == expected, "%s rows %s, expected %s" % (what, seen, expected))


def charts_match(facts, expected):
    check(len(facts["charts"]) == len(expected) and all(c.startswith(e) for c, e in zip(facts["charts"], expected)),
          "charts %s, expected one per figure: %s" % (facts["charts"], expected))


def summary_case(fixtures):
    """Five runs of default `all`: every benchmark's figures."""
    return ["summary", os.path.join(fixtures, "aa-all-a.log")], 0, expect_summary


def shown_by_default(figures):
    """The rates, and the spans that have none: a span's rates are named as it is, "elapsed" left off."""
    rated = [f["figure"] for f in figures if f["better"] == "higher"]
    return [f["figure"] for f in figures
            if not (f["better"] == "lower" and any(r.startswith(f["figure"][:-len("elapsed")]) for r in rated))]


def expect_summary(facts, result):
    figures = [f for m in result["modes"] for f in shown_by_default(m["figures"])]
    check(len(figures) == 7, "the fixture shows %d figures" % len(figures))
    names_match(facts, "figures", figures, "figure")
    charts_match(facts, figures)


def compare_case(fixtures):
    """The first and the last build of the fixture series, each with its provenance.

    Three runs a side with an odd base run: the write, twice as slow, is undecided (status 2).
    """
    series = os.path.join(fixtures, "trend")
    return ["compare", os.path.join(series, "kernel-f58226c5.log"), os.path.join(series, "kernel-e0686d88.log")], 2, \
        lambda facts, result: expect_compare(facts, result, caveats=0)


def compare_tcg_case(fixtures):
    """A disk throttled on one side under TCG: the write slower, the memory delta within noise (status 1)."""
    return ["compare", os.path.join(fixtures, "tcg-throttled-base.log"),
            os.path.join(fixtures, "tcg-throttled-new.log")], 1, \
        lambda facts, result: expect_compare(facts, result, caveats=1)


def compare_aa_case(fixtures):
    """One build against itself on the exact clock: every change ~, none of them coloured (status 0)."""
    return ["compare", os.path.join(fixtures, "exact-aa-base.log"), os.path.join(fixtures, "exact-aa-new.log")], 0, \
        lambda facts, result: expect_compare(facts, result, caveats=1)


# The colours of svg_chart's marks: a slower change, a faster one, and one that carries no verdict.
WORSE, BETTER, NEUTRAL = "#c62828", "#2e7d32", "#666666"
PLAIN_ROW = ("rgba(0, 0, 0, 0)", "transparent")


def expect_compare(facts, result, caveats):
    figures = [f["figure"] for m in result["modes"] for f in m["figures"]]
    names_match(facts, "figures", figures, "span")
    charts_match(facts, figures)
    rows = table_rows(facts, "provenance")
    check(rows and all(r[1] != r[2] for r in rows), "provenance rows of what does not differ: %s" % rows)
    check("kernel sha256" in facts["text"], "the page does not say which kernel each side ran")
    # The result under the heading, the figures next, then what made the runs, last how they were judged.
    blocks = facts["blocks"]
    check(blocks[:2] == ["h1", "p.result"], "the page does not open with its result: %s" % blocks[:4])
    check("result: " + result["result_text"] in facts["text"], "the page does not give the result")
    shared = blocks.index("p.provenance-shared") if "p.provenance-shared" in blocks else blocks.index("table.provenance")
    order = [blocks.index("table.figures"), shared, blocks.index("p.muted")]
    check(order == sorted(order), "figures, provenance and method out of order: %s" % blocks)
    check(blocks.count("p.caveat") == caveats, "%d caveats, expected %d" % (blocks.count("p.caveat"), caveats))
    # A change within noise is no verdict: its row is plain and its chart's mark grey.
    for t in facts["tables"]:
        for row, background in zip(t["rows"], t["backgrounds"]):
            if any(cell.startswith("~") for cell in row):
                check(background in PLAIN_ROW, "a ~ row drawn on %s: %s" % (background, row))
            if row[-1].startswith("REGRESSION"):
                check(background not in PLAIN_ROW, "a regression row not marked: %s" % row)
    check(len(facts["marks"]) == len(figures), "marks %s for figures %s" % (facts["marks"], figures))
    for mark, figure in zip(facts["marks"], (f for m in result["modes"] for f in m["figures"])):
        check("-0.0%" not in mark["text"], "a change of nothing with a sign: %s" % mark["text"])
        colour = WORSE if figure["regression"] else BETTER if figure["verdict"] == "faster" else NEUTRAL
        check(mark["fill"] == colour, "%s marked %s in %s, not %s" % (figure["figure"], mark["text"], mark["fill"], colour))
        if figure["verdict"] == "within noise":
            check(mark["text"].startswith("~ "), "a change within noise labelled %s" % mark["text"])


def trend_case(fixtures):
    """The fixture series: the write slowed from its sixth build on."""
    return ["trend", "--dir", os.path.join(fixtures, "trend")], 1, expect_trend


def expect_trend(facts, result):
    figures = [f["figure"] for f in result["figures"]]
    names_match(facts, "figures", figures, "figure")
    charts_match(facts, figures)
    builds = table_rows(facts, "builds")
    check([r[1] for r in builds] == [b["log"] for b in result["builds"]], "build rows %s" % [r[1] for r in builds])
    series = table_rows(facts, "series")
    check(len(series) == len(result["builds"]) * len(figures),
          "%d per-build rows for %d builds and %d figures" % (len(series), len(result["builds"]), len(figures)))
    check(any(f["regression"] for f in result["figures"]), "the fixture series has a regression")
    check("slower since build" in facts["text"], "the page does not name the regression")


CASES = {
    "summary": summary_case,
    "compare": compare_case,
    "compare_tcg": compare_tcg_case,
    "compare_aa": compare_aa_case,
    "trend": trend_case,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bench-report", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--artefacts", required=True, help="the screenshots are kept here")
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    chromium = browser.find_chromium()
    if not chromium:
        print("report_html_test: no chromium (Debian: chromium); skipped", file=sys.stderr)
        return SKIP
    os.makedirs(args.artefacts, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="report-html-%s-" % args.case, dir=args.artefacts)
    try:
        words, status, expect = CASES[args.case](args.fixtures)
        page = os.path.join(scratch, "report.html")
        run_report(args.bench_report, words + ["--format", "html", "-o", page], status)
        result = json.loads(run_report(args.bench_report, words + ["--format", "json"], status))
        shot = os.path.join(args.artefacts, args.case + ".png")
        facts = browser.look_at(chromium, page, scratch, shot)
        check(not facts["problems"], "the page made requests or logged errors: %s" % facts["problems"])
        check(png_size(shot) == (1280, 900), "the screenshot is %dx%d, not 1280x900" % png_size(shot))
        check(facts["scroll_width"] <= facts["client_width"],
              "the page is %d px wide in a window of %d" % (facts["scroll_width"], facts["client_width"]))
        check(facts["print_scroll_width"] <= browser.A4_PRINT_WIDTH_PX,
              "in print the page is %d px wide, A4 holds %d" % (facts["print_scroll_width"], browser.A4_PRINT_WIDTH_PX))
        expect(facts, result)
    except (Failed, browser.BrowserError) as e:
        print("report_html_test %s: %s" % (args.case, e), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("report_html_test %s: passed; screenshot %s" % (args.case, shot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
