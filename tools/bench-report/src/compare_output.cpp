/*
 * Turns a finished Comparison into text, Markdown, JSON or HTML; write_comparison at the end picks
 * the writer. For the three readable formats, the row builders make tables of strings with the
 * header as row 0, mode_tables gathers those of a mode, and the writer prints them between the
 * result line, caveats, warnings and provenance. JSON bypasses the tables and is built from the
 * fields of the rows, with null where a figure was not judged. No verdict is reached here, yet
 * some are compared as text: "within noise" and "faster" choose what a cell or a chart shows, so
 * those strings must stay as compare writes them. The result line, result word and work
 * differences come from shared functions, which keeps the formats in agreement.
 */
#include "compare_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "html_page.h"
#include "report_html.h"
#include "report_json.h"
#include "series_trend.h"
#include "text_safety.h"
#include "text_table.h"

namespace bench_report {
namespace {

// Has no full stop because method_text goes on with the level, the thresholds and the least runs.
// It is read only for the verbose description.
const char* kMethod =
    "Welch's t on the logarithms of the spans, one-sided, runs beyond 4 robust standard deviations of their side "
    "left out (at most 1 in 5)";

// An infinite value is spelled out before printf sees it, since C lets a library write either
// "inf" or "infinity" for it.
std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Takes a ratio of new over base and hands on its distance from 1 in percent: 1.25 gives 25 and
// 0.9 gives -10.
std::string change_pct(double ratio) { return percent_text((ratio - 1.0) * 100.0); }

// The separator goes in only once the text holds something, so one item comes out bare and an
// empty list gives an empty string, which callers test for.
std::string join(const std::vector<std::string>& items, const std::string& by) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : by) + s;
    return text;
}

std::string ms_text(double ms) { return short_number(ms) + " ms"; }

std::string kb_text(double kb) { return number_text(kb, 0) + " kB"; }

// Shows the corrected p-value, the one to hold against the corrected level, not the raw one. An
// unjudged row gets a dash because its default of 1.0 would read as a measured result. A value
// such as 0.00004 would round to 0.0000, hence the "<0.0001".
std::string p_text(const Judgement& j) {
    if (!j.judged) return "-";
    if (j.p_holm < 0.0001) return "<0.0001";
    return fixed(j.p_holm, 4);
}

// The interval is two-sided while the level is one-sided, so the level is taken off at both ends:
// 0.05 gives 90.0%, and 0.005 after the correction gives 99.0%.
std::string level_text(const Judgement& j) {
    if (!j.judged) return "-";
    return fixed((1.0 - 2.0 * j.alpha) * 100.0, 1) + "%";
}

// The Markdown writer passes the same word "REGRESSION" to its table function, so a change of the
// prefix has to be made there too.
std::string marked(const Judgement& j) { return j.regression ? "REGRESSION: " + j.verdict : j.verdict; }

// The argument is a ratio less 1, so 0.08 is shown as 8 %. It may be infinite when the data could
// not have shown a slowdown of any size, and then no number is given.
std::string would_see_text(double would_see) {
    if (!std::isfinite(would_see)) return "~ (cannot see a change)";
    return "~ (would see ≥ " + short_number(would_see * 100.0) + " %)";
}

// The work of one side of a row of different work.
std::string works_text(const std::vector<std::string>& works) {
    return works.empty() ? "none" : join(works, "; ");
}

std::string runs_cell(size_t base, size_t fresh) {
    return std::to_string(base) + " / " + std::to_string(fresh);
}

// A change within noise is not given as a number, which a reader might quote; the cell says
// instead how large a slowdown these runs would have shown. This rests on the exact verdict text.
std::string span_change(const SpanRow& row) {
    if (!row.j.judged) return "-";
    if (row.j.verdict == "within noise") return would_see_text(row.would_see);
    return change_pct(row.ratio);
}

// The ends are ratios and are turned into percent one by one: 0.98 and 1.07 read as a change from
// -2 to 7 percent. The chart label uses the same text as the table.
std::string span_interval(const SpanRow& row) {
    if (!row.j.judged) return "-";
    return change_pct(row.interval.low) + " to " + change_pct(row.interval.high);
}

// The two works say more than the judgement's own verdict here, so a row of different work shows
// them in its place.
std::string span_verdict(const SpanRow& row) {
    if (row.different_work()) return "different work: " + work_difference(row.base_works, row.new_works);
    return marked(row.j);
}

std::vector<Row> span_rows(const ModeComparison& m) {
    // Each row pushed below must have its cells in the order of this header, eleven of them;
    // nothing ties a cell to its column but its position.
    std::vector<Row> rows = {{"figure", "work", "runs", "base", "new", "change", "interval", "level",
                              "p (Holm)", "confidence", "verdict"}};
    for (const SpanRow& row : m.spans) {
        // The confidence column speaks of the shortest span of a comparison, so it stays a dash
        // unless both sides did the same work.
        bool both = row.in_base && row.in_new && !row.different_work();
        // A judged row shows the typical span, because the ratio in the change column is made from
        // the typical spans and the three cells have to agree. A row that was not judged falls
        // back to the plain median of its runs.
        std::string base = row.in_base && !row.different_work()
                               ? ms_text(row.j.judged ? row.base.typical_ms : row.base.span.median)
                               : "-";
        std::string fresh = row.in_new && !row.different_work()
                                ? ms_text(row.j.judged ? row.fresh.typical_ms : row.fresh.span.median)
                                : "-";
        rows.push_back({span_title(*row.span), row.different_work() ? "-" : row.work,
                        row.different_work() ? "-" : runs_cell(row.base.runs, row.fresh.runs), base, fresh,
                        span_change(row), span_interval(row), level_text(row.j), p_text(row.j),
                        both ? confidence_text(row.shortest_span_ms) : "-", span_verdict(row)});
    }
    return rows;
}

std::string memory_verdict(const MemoryRow& row, const Judgement& j) {
    if (row.different_work()) return "different work: " + work_difference(row.base_works, row.new_works);
    return marked(j);
}

// Gives one row for each kind of work, and a second one when the rule for a loss in some runs only
// was judged as well.
std::vector<Row> memory_rows(const ModeComparison& m) {
    std::vector<Row> rows = {
        {"memory delta", "runs", "base", "new", "change", "interval", "level", "p (Holm)", "verdict"}};
    for (const MemoryRow& row : m.memory) {
        // Runs of different work have no common figures to show, so the row is dashes and the
        // verdict, and the second row is skipped with it.
        if (row.different_work()) {
            rows.push_back({"per run", "-", "-", "-", "-", "-", "-", "-", memory_verdict(row, row.shift)});
            continue;
        }
        bool judged = row.shift.judged;
        std::string change = "-";
        if (judged) {
            // The test counts growth of the loss as positive, while the table shows the change of
            // the delta, so the sign is turned: 120 kB more lost is shown as -120 kB.
            change = row.shift.verdict == "within noise"
                         ? "~ (would see ≥ " + number_text(row.would_see_kb, 0) + " kB)"
                         : number_text(-row.loss_growth_kb, 0) + " kB";
        }
        // Turning the sign also swaps the ends. A growth of the loss between 80 and 160 kB is
        // written "-160 to -80 kB", the lower number first.
        std::string interval = judged ? number_text(-row.interval.high, 0) + " to " +
                                            number_text(-row.interval.low, 0) + " kB"
                                      : "-";
        // Judged rows show the means of the test, from which the growth of the loss is taken; the
        // others show medians, as the span table does.
        rows.push_back({"per run", runs_cell(row.base_runs, row.new_runs),
                        row.in_base ? kb_text(judged ? row.test.base.mean : row.base.median) : "-",
                        row.in_new ? kb_text(judged ? row.test.fresh.mean : row.fresh.median) : "-", change,
                        interval, level_text(row.shift), p_text(row.shift), memory_verdict(row, row.shift)});
        if (!row.some_runs.judged) continue;
        // The columns are reused here: base holds the lowest base delta, and new holds how many
        // new runs fell below the cutoff. A count has no change or interval, hence the two dashes.
        rows.push_back({"in some runs", runs_cell(row.base_runs, row.new_runs),
                        "lowest " + kb_text(row.test.base.low),
                        std::to_string(row.losing_runs) + " below " + kb_text(row.cutoff_kb), "-", "-",
                        level_text(row.some_runs), p_text(row.some_runs), marked(row.some_runs)});
    }
    return rows;
}

std::vector<Row> counter_rows(const ModeComparison& m) {
    // The verdict must stay at index 3, which mode_tables names as the column that may be cut.
    std::vector<Row> rows = {{"counter", "base", "new", "verdict"}};
    for (const CounterRow& v : m.counters) {
        rows.push_back({v.name, std::to_string(v.base_total), std::to_string(v.new_total),
                        v.regression ? "REGRESSION: " + v.verdict : v.verdict});
    }
    return rows;
}

// The names are only the first few, so dots mark that there are more: 5 unfinished and 7 finished
// runs with 3 names give "5 of 12 (a, b, c, ...)".
std::string unfinished_cell(size_t unfinished, size_t finished, const std::vector<std::string>& named) {
    std::string text = std::to_string(unfinished) + " of " + std::to_string(unfinished + finished);
    if (!named.empty()) text += " (" + join(named, ", ") + (unfinished > named.size() ? ", ..." : "") + ")";
    return text;
}

std::vector<Row> runs_rows(const RunsRow& r) {
    return {{"runs", "base", "new", "verdict"},
            {"did not finish", unfinished_cell(r.base_unfinished, r.base_finished, r.base_named),
             unfinished_cell(r.new_unfinished, r.new_finished, r.new_named),
             r.regression ? "REGRESSION: " + r.verdict : r.verdict}};
}

// The runs table is left out when every run of both sides finished, since it would say nothing.
bool shows_runs(const RunsRow& r) { return r.base_unfinished > 0 || r.new_unfinished > 0; }

// Continues kMethod into one sentence, for instance ", at 0.050 after Holm's correction over 12
// figure(s); threshold 5.0%". With the exact clock it adds that a span may be tested from one run
// beside three.
std::string method_text(const Comparison& c) {
    return std::string(kMethod) + ", at " + fixed(c.options.alpha, 3) + " after Holm's correction over " +
           std::to_string(c.tested) + " figure(s); threshold " + fixed(c.options.threshold_percent, 1) +
           (c.options.exact ? "% (exact clock)" : "%") + ", memory threshold " +
           fixed(c.options.memory_threshold_kb, 0) + " kB; clock +-1 ms per span; " +
           std::to_string(kMinRunsPerSide) + " runs a side at least" +
           (c.options.exact ? " (a span: " + std::to_string(kMinExactRunsBeside) + " beside " +
                                  std::to_string(kMinRunsPerSide) + ")"
                            : "");
}

// Whether the sides were interleaved, and what that allows for drift.
std::string drift_text(const Comparison& c) { return "sides: " + c.drift.sides + "; " + c.drift.allows; }

std::string mode_heading(const ModeComparison& m, bool exact) {
    const RunsRow& r = m.runs;
    std::string text = "mode " + m.mode + ": base " + std::to_string(r.base_finished) + " runs, new " +
                       std::to_string(r.new_finished) + " runs";
    size_t want = recommended_runs(m.mode, exact);
    // One side short of the recommended number is enough for the note. Only finished runs count,
    // since the others give no figures.
    if (r.base_finished < want || r.new_finished < want)
        text += " (" + std::to_string(want) + " a side recommended)";
    return text;
}

// What a reader must know before the tables: runs left out of the base.
std::vector<std::string> warnings(const Comparison& c) {
    std::vector<std::string> out;
    for (const ModeComparison& m : c.modes) {
        // Only the base is warned about here. New runs that did not finish are part of the verdict
        // in the runs table instead.
        if (m.runs.base_unfinished == 0) continue;
        // Keep the "warning: " at the front in step with all_warnings, which takes it off again
        // because each writer adds its own.
        out.push_back("warning: mode " + m.mode + ": " + std::to_string(m.runs.base_unfinished) + " of " +
                      std::to_string(m.runs.base_unfinished + m.runs.base_finished) +
                      " base runs did not finish; they are left out");
    }
    return out;
}

// "2027-01-04T05:00:00Z to 2027-01-04T05:08:00Z" as "2027-01-04T05:00:00Z to
// 05:08:00Z": a side's runs of one day, its date said once.
std::string one_day_times(const std::string& text) {
    const std::string by = " to ";
    size_t to = text.find(by);
    const size_t date = 11;  // "2027-01-04T"
    // These checks make the fixed offsets below valid: at least 11 characters must stand before "
    // to " and 11 after it. A single time, or any other text, goes back unchanged.
    if (to == std::string::npos || to < date || text.size() < to + by.size() + date) return text;
    // The 'T' at index 10 shows that the first 11 characters end where a date ends; when the same
    // 11 follow " to ", both times fall on one day.
    if (text[date - 1] != 'T' || text.compare(0, date, text, to + by.size(), date) != 0) return text;
    return text.substr(0, to + by.size()) + text.substr(to + by.size() + date);
}

// What the provenance lines of the two sides say, for the narrow forms.
std::vector<Row> provenance_table(const Comparison& c, bool short_hashes) {
    std::vector<Row> rows =
        provenance_rows({"base", "new"}, {&c.base_provenance, &c.new_provenance}, short_hashes);
    for (Row& row : rows) {
        // Provenance is text taken from the captures, so every cell goes through shown_text before
        // it can reach a table.
        for (std::string& cell : row) cell = shown_text(cell);
        // Only the time row holds a range that can be shortened. Index 0 of a row is its label, so
        // the sides start at 1.
        if (row[0] != "time") continue;
        for (size_t side = 1; side < row.size(); ++side) row[side] = one_day_times(row[side]);
    }
    return rows;
}

std::vector<std::string> provenance_warnings_of(const Comparison& c) {
    return provenance_warnings("the sides", {"base", "new"}, {&c.base_provenance, &c.new_provenance});
}

// The TCG caveat, for the place right above each table a user pastes.
std::vector<std::string> caveats(const Comparison& c) {
    // Holds at most two sentences, one for TCG and one for the exact clock. When both sides are
    // concerned they share one sentence rather than repeat it.
    std::vector<std::string> said;
    bool base = ran_under_tcg(c.base_provenance);
    bool fresh = ran_under_tcg(c.new_provenance);
    if (base && fresh) said.push_back(tcg_caveat("each side"));
    else if (base)
        said.push_back(tcg_caveat("base"));
    else if (fresh)
        said.push_back(tcg_caveat("new"));
    // The two flags are used again for the second question; their TCG answers are no longer
    // needed.
    base = ran_exact(c.base_provenance);
    fresh = ran_exact(c.new_provenance);
    if (base && fresh) said.push_back(exact_caveat("each side"));
    else if (base)
        said.push_back(exact_caveat("base"));
    else if (fresh)
        said.push_back(exact_caveat("new"));
    return said;
}

// In characters, for the wrapped lines and the compact tables. Tables of the wide form are written
// without this limit.
constexpr size_t kTextWidth = 100;

// The compact rows: benchstat's few columns, "~" for a change within noise.
std::vector<Row> compact_span_rows(const ModeComparison& m) {
    // mode_tables names columns 1 and 7 of this header, the work and the verdict, as the ones that
    // may be cut. Moving a column means changing those indexes too.
    std::vector<Row> rows = {{"figure", "work", "base", "new", "change", "p (Holm)", "n", "verdict"}};
    for (const SpanRow& row : m.spans) {
        bool same_work = !row.different_work();
        std::string base = row.in_base && same_work
                               ? ms_text(row.j.judged ? row.base.typical_ms : row.base.span.median)
                               : "-";
        std::string fresh = row.in_new && same_work
                                ? ms_text(row.j.judged ? row.fresh.typical_ms : row.fresh.span.median)
                                : "-";
        // Only the sign is shown within noise; the slowdown the runs would have shown appears in
        // the wide table.
        std::string change = !row.j.judged                     ? "-"
                             : row.j.verdict == "within noise" ? "~"
                                                               : change_pct(row.ratio);
        // The runs of the two sides as "5+6", base first, in one narrow column instead of a cell
        // such as "5 / 6" under its own heading.
        std::string n = same_work ? std::to_string(row.base.runs) + "+" + std::to_string(row.fresh.runs)
                                  : "-";
        rows.push_back({span_title(*row.span), same_work ? row.work : "-", base, fresh, change, p_text(row.j),
                        n, span_verdict(row)});
    }
    return rows;
}

std::vector<Row> compact_memory_rows(const ModeComparison& m) {
    // Columns 1, 2 and 6 (base, new and verdict) are the ones mode_tables lets a narrow table cut.
    // The change and the p-value are kept whole.
    std::vector<Row> rows = {{"memory delta", "base", "new", "change", "p (Holm)", "n", "verdict"}};
    for (const MemoryRow& row : m.memory) {
        if (row.different_work()) {
            rows.push_back({"per run", "-", "-", "-", "-", "-", memory_verdict(row, row.shift)});
            continue;
        }
        bool judged = row.shift.judged;
        // The sign is turned as in memory_rows, so that a negative number means less free memory
        // in the new runs.
        std::string change = !judged ? "-"
                             : row.shift.verdict == "within noise"
                                 ? "~"
                                 : number_text(-row.loss_growth_kb, 0) + " kB";
        std::string n = std::to_string(row.base_runs) + "+" + std::to_string(row.new_runs);
        rows.push_back({"per run", row.in_base ? kb_text(judged ? row.test.base.mean : row.base.median) : "-",
                        row.in_new ? kb_text(judged ? row.test.fresh.mean : row.fresh.median) : "-", change,
                        p_text(row.shift), n, memory_verdict(row, row.shift)});
        if (!row.some_runs.judged) continue;
        rows.push_back({"in some runs", "lowest " + kb_text(row.test.base.low),
                        std::to_string(row.losing_runs) + " below " + kb_text(row.cutoff_kb), "-",
                        p_text(row.some_runs), n, marked(row.some_runs)});
    }
    return rows;
}

// One table of a mode: its rows, and the columns a narrow form may cut.
struct ModeTable {
    // Row 0 is the header.
    std::vector<Row> rows;
    // Indexes into a row, valid only for the column order of the function that built the rows.
    std::vector<size_t> cuttable;
    // Serves as the class of the table in HTML, and as the mark by which the text and Markdown
    // writers find the spans table to put the low confidence note under.
    std::string cls;
    // Read by the HTML writer alone.
    std::string caption;
};

// The tables of a mode, compact or with every column.
std::vector<ModeTable> mode_tables(const ModeComparison& m, bool wide) {
    // The spans table is always made, even when it has nothing but its header; the other three
    // appear only when they have something to show.
    std::vector<ModeTable> tables;
    // No column is listed as cuttable because the wide form is written at its full width.
    if (wide) tables.push_back({span_rows(m), {}, "figures", "Spans"});
    else
        tables.push_back({compact_span_rows(m), {1, 7}, "figures", "Spans"});
    if (!m.memory.empty()) {
        if (wide) tables.push_back({memory_rows(m), {}, "memory", "Memory delta"});
        else
            tables.push_back({compact_memory_rows(m), {1, 2, 6}, "memory", "Memory delta"});
    }
    if (!m.counters.empty()) tables.push_back({counter_rows(m), {3}, "counters", "Counters"});
    if (shows_runs(m.runs)) tables.push_back({runs_rows(m.runs), {1, 2, 3}, "runs", "Runs"});
    return tables;
}

// The spans of the compact table whose shortest run is short enough for
// one tick to count: the column that says so is left to the wide form.
std::string low_confidence_note(const ModeComparison& m) {
    std::vector<std::string> named;
    for (const SpanRow& row : m.spans) {
        // The same condition as for the confidence column of the wide table, so both forms name
        // the same spans.
        if (!row.in_base || !row.in_new || row.different_work() || !row.low_confidence()) continue;
        std::string said = confidence_text(row.shortest_span_ms);
        // The sentence has already said "low", so the first word of confidence_text is dropped and
        // the rest, with its leading space, follows the title. That text must hold a space:
        // without one, substr would throw std::out_of_range.
        named.push_back(span_title(*row.span) + said.substr(said.find(' ')));
    }
    if (named.empty()) return "";
    return "low confidence (a span under " + std::to_string(kLowConfidenceSpanMs) +
           " ms): " + join(named, ", ");
}

// The warnings a reader must weigh with the figures, without their "warning: ".
std::vector<std::string> all_warnings(const Comparison& c) {
    std::vector<std::string> notes = provenance_warnings_of(c);
    // "warning: " is 9 characters long. A line without it is kept whole.
    for (const std::string& w : warnings(c)) notes.push_back(w.rfind("warning: ", 0) == 0 ? w.substr(9) : w);
    return notes;
}

// What made the runs, split into what both sides share (as "label value"
// items) and the rows, with their header, of what differs.
struct ProvenanceSplit {
    std::vector<std::string> shared;
    // Either empty, or the header and at least one row; writers need only test for empty.
    std::vector<Row> differing;
};

ProvenanceSplit split_provenance(const std::vector<Row>& rows) {
    ProvenanceSplit split;
    // A header alone means nothing is known of the runs, and both parts stay empty.
    if (rows.size() <= 1) return split;
    split.differing.push_back(rows[0]);
    for (size_t r = 1; r < rows.size(); ++r) {
        // A row is a label and the two sides' values. One with any other number of cells cannot be
        // compared this way and is kept as a differing row.
        if (rows[r].size() == 3 && rows[r][1] == rows[r][2])
            split.shared.push_back(rows[r][0] + " " + rows[r][1]);
        else
            split.differing.push_back(rows[r]);
    }
    // When every row was shared only the header is left, and a table without rows is not worth
    // printing.
    if (split.differing.size() == 1) split.differing.clear();
    return split;
}

const char* kSharedPrefix = "both sides: ";

// Two values that differ only after a long common start, each from the
// space before the word where they part, so that a narrow column still shows
// the difference: "console=ttyS0 ... brd.max_part=0" against the same and
// " init_on_free=1" become "… brd.max_part=0" and "… brd.max_part=0 init_on_free=1".
void from_difference(std::string& a, std::string& b) {
    // Counted in bytes. A shorter common start costs so little width that the values stay whole.
    constexpr size_t kLongStart = 24;
    size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
    if (same < kLongStart) return;
    // Goes back to the space before the differing word, so that the word is shown whole. With
    // "console=ttyS0 root=/dev/vda debug=1" against "debug=2" at the end, 34 bytes are the same,
    // the last space among them is at 27, and the values become "… debug=1" and "… debug=2".
    size_t cut = a.rfind(' ', same - 1);
    // The part cut off must itself be long. One very long word that differs only near its end has
    // its space too far forward, and both values are left alone.
    if (cut == std::string::npos || cut < kLongStart) return;
    // The cut lies within the common start, so the same position fits both strings. As it falls on
    // a space, it cannot split a character of several bytes.
    a = "…" + a.substr(cut);
    b = "…" + b.substr(cut);
}

// How the figures were judged, in three lines; the whole method with --verbose.
std::vector<std::string> description_lines(const Comparison& c, bool verbose) {
    // The short form below leaves out the rule for odd runs, the clock's tick, the least number of
    // runs and what is allowed for drift.
    if (verbose) return {"test: " + method_text(c), drift_text(c)};
    return {"test: Welch's t on log spans, one-sided, at " + fixed(c.options.alpha, 3) +
                " after Holm's correction over " + std::to_string(c.tested) + " figure(s)",
            "threshold " + fixed(c.options.threshold_percent, 1) +
                (c.options.exact ? "% (exact clock)" : "%") + ", memory threshold " +
                fixed(c.options.memory_threshold_kb, 0) + " kB",
            "sides: " + c.drift.sides};
}

// A sentence with every SHA-256 in it cut to 12 digits, as the text tables cut them.
std::string short_hashes_in(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // The cast is needed for bytes above 127, for which isxdigit with a negative char is
        // undefined.
        size_t end = at;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Not a hexadecimal digit: one character is copied as it is. Each turn of the loop moves
        // on by at least one character, here or below.
        if (end == at) {
            out += text[at++];
            continue;
        }
        // Ordinary words hold such digits too: "base" passes "ba" and "e" through here. The
        // sentence stays readable only as long as short_hash returns runs this short unchanged.
        out += short_hash(text.substr(at, end - at));
        at = end;
    }
    return out;
}

void write_wrapped(const std::string& text, std::ostream& out) { out << wrapped_text(text, kTextWidth); }

void write_text(const Comparison& c, const ReportLayout& layout, std::ostream& out) {
    out << "result: " << result_text(c) << "\n";
    // The caveats go under the first mode's heading only, right above the first table, and are not
    // repeated for later modes.
    bool first = true;
    for (const ModeComparison& m : c.modes) {
        out << (first ? "" : "\n") << mode_heading(m, c.options.exact) << "\n";
        if (first) {
            for (const std::string& caveat : caveats(c)) write_wrapped("caveat: " + caveat, out);
        }
        first = false;
        // The wide table has a confidence column of its own, so the note would say the same thing
        // twice.
        std::string low = layout.wide ? "" : low_confidence_note(m);
        for (const ModeTable& t : mode_tables(m, layout.wide)) {
            out << "\n";
            if (layout.wide) write_table(t.rows, out);
            else
                write_table(t.rows, out, kTextWidth, t.cuttable);
            // Under the figures it speaks of.
            if (t.cls == "figures" && !low.empty()) write_wrapped(low, out);
        }
    }
    // The line break is part of the wrapped text and gives the blank line before it.
    if (!c.base_only.empty()) write_wrapped("\nonly in base, not compared: " + join(c.base_only, ", "), out);
    if (!c.new_only.empty()) write_wrapped("\nonly in new, not compared: " + join(c.new_only, ", "), out);
    std::vector<std::string> notes = all_warnings(c);
    if (!notes.empty()) out << "\n";
    // Hashes are shortened before shown_text, so that they are matched in the text as the
    // provenance code wrote it.
    for (const std::string& w : notes) write_wrapped("warning: " + shown_text(short_hashes_in(w)), out);
    std::vector<Row> provenance = provenance_table(c, true);
    if (layout.wide && provenance.size() > 1) {
        out << "\n";
        write_table(provenance, out);
    } else if (provenance.size() > 1) {
        // The compact form says what is common in one sentence and leaves the table for what
        // differs, which is what may explain a change.
        ProvenanceSplit split = split_provenance(provenance);
        out << "\n";
        if (!split.shared.empty()) write_wrapped(kSharedPrefix + join(split.shared, "; "), out);
        // Starts after the header. The rows here are known to differ, so from_difference has a
        // place to cut at.
        for (size_t r = 1; r < split.differing.size(); ++r) {
            Row& row = split.differing[r];
            if (row.size() == 3) from_difference(row[1], row[2]);
        }
        // The label column is never cut, or a reader could not tell what the values are.
        if (!split.differing.empty()) write_table(split.differing, out, kTextWidth, {1, 2});
    }
    out << "\nunparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << "\n";
    for (const std::string& line : description_lines(c, layout.verbose)) write_wrapped(line, out);
}

void write_markdown(const Comparison& c, const ReportLayout& layout, std::ostream& out) {
    out << "**bench-report compare: " << result_text(c) << "**\n";
    bool first = true;
    for (const ModeComparison& m : c.modes) {
        out << "\n" << markdown_text(mode_heading(m, c.options.exact)) << ":\n";
        if (first) {
            for (const std::string& caveat : caveats(c))
                out << "\n> **caveat:** " << markdown_text(caveat) << "\n";
        }
        first = false;
        std::string low = layout.wide ? "" : low_confidence_note(m);
        for (const ModeTable& t : mode_tables(m, layout.wide)) {
            out << "\n";
            // The third argument is the word that marked and the counter and runs tables put
            // before a verdict; the two have to match.
            write_markdown_table(t.rows, out, "REGRESSION");
            if (t.cls == "figures" && !low.empty()) out << "\n" << markdown_text(low) << ".\n";
        }
    }
    if (!c.base_only.empty())
        out << "\nOnly in base, not compared: " << markdown_text(join(c.base_only, ", ")) << ".\n";
    if (!c.new_only.empty())
        out << "\nOnly in new, not compared: " << markdown_text(join(c.new_only, ", ")) << ".\n";
    for (const std::string& w : all_warnings(c))
        out << "\n> **warning:** " << markdown_text(short_hashes_in(w)) << "\n";
    std::vector<Row> provenance = provenance_table(c, true);
    if (layout.wide && provenance.size() > 1) {
        out << "\n";
        write_markdown_table(provenance, out);
    } else if (provenance.size() > 1) {
        // Unlike the text form, long values are not shortened to their difference here, since a
        // Markdown table has no fixed width.
        ProvenanceSplit split = split_provenance(provenance);
        if (!split.shared.empty())
            out << "\nBoth sides: " << markdown_text(join(split.shared, "; "), false) << ".\n";
        if (!split.differing.empty()) {
            out << "\n";
            write_markdown_table(split.differing, out);
        }
    }
    out << "\nUnparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << ".\n";
    // The lines have no full stop of their own, so they can be joined into one sentence.
    out << "\n" << markdown_text(join(description_lines(c, layout.verbose), "; ")) << ".\n";
}

// The status word of a row left undecided, from the reason compare gave;
// "undecided" for a reason that has no word of its own.
const char* undecided_word(const std::string& reason) {
    // The left strings must equal the reasons compare gives, letter for letter. A reason reworded
    // there raises no error here; its rows would just report "undecided".
    static const std::pair<const char*, const char*> kWords[] = {
        {"too few runs", "too_few_runs"}, {"different work", "different_work"},
        {"work unknown", "work_unknown"}, {"different clock", "different_clock"},
        {"odd run", "odd_run"},           {"drift not ruled out", "drift_not_ruled_out"},
    };
    for (const auto& [text, word] : kWords) {
        if (reason == text) return word;
    }
    return "undecided";
}

// Whether a row was judged and, if not, why, as one word: a script reads
// this, never the verdict, which is worded for people.
const char* status_word(const Judgement& j, bool in_base, bool in_new) {
    // Has to come first: a row can be judged and undecided at once, when an odd run could not be
    // left out, and must then say "odd_run", not "judged".
    if (j.undecided) return undecided_word(j.reason);
    if (j.judged) return "judged";
    // A figure of one side only is neither judged nor undecided; the word says which side had it.
    if (!in_base) return "only_in_new";
    if (!in_new) return "only_in_base";
    return "undecided";
}

// The status words of what was left undecided, each once, in the order of
// the report: the modes whose base finished no run first, as the result
// line names them first; "nothing_tested" when that is all there is.
std::vector<std::string> undecided_statuses(const Comparison& c) {
    std::vector<std::string> words;
    auto add = [&words](const std::string& word) {
        // A linear search keeps the words in the order first met, which a set would lose.
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    };
    for (const ModeComparison& m : c.modes) {
        if (m.runs.undecided) add("not_finished");
    }
    for (const ModeComparison& m : c.modes) {
        for (const SpanRow& row : m.spans) {
            if (row.j.undecided) add(status_word(row.j, row.in_base, row.in_new));
        }
        for (const MemoryRow& row : m.memory) {
            // Only the shift of a memory row is asked, as in undecided_reasons, which keeps the
            // status words and the result line in step.
            if (row.shift.undecided) add(status_word(row.shift, row.in_base, row.in_new));
        }
    }
    // Comparison::undecided gives 1 when nothing was tested, though no row is marked; this word
    // stands for that case.
    if (words.empty() && c.undecided() > 0) add("nothing_tested");
    return words;
}

// The whole comparison's status: "judged" when nothing was left undecided,
// else the one reason there is, or "undecided" for several.
std::string result_status(const std::vector<std::string>& undecided) {
    // Regressions are not looked at, so a report can have the result "regression" and still a
    // status such as "too_few_runs" for the rows it could not judge.
    if (undecided.empty()) return "judged";
    return undecided.size() == 1 ? undecided[0] : "undecided";
}

// Adds the common fields to an object the caller has begun and returns it, so spans, memory shifts
// and losses in some runs share one set of names.
Json judgement_json(const Judgement& j, bool in_base, bool in_new, Json into) {
    into["status"] = status_word(j, in_base, in_new);
    into["judged"] = j.judged;
    into["undecided"] = j.undecided;
    // The defaults of an unjudged row (level 0, p of 1) would look like results, and a level of 0
    // would even give an interval at 100 %. Null keeps them out.
    into["alpha"] = j.judged ? Json(j.alpha) : Json(nullptr);
    into["interval_level"] = j.judged ? Json(1.0 - 2.0 * j.alpha) : Json(nullptr);
    into["p"] = j.judged ? Json(j.p) : Json(nullptr);
    into["p_holm"] = j.judged ? Json(j.p_holm) : Json(nullptr);
    into["verdict"] = j.verdict;
    into["undecided_reason"] = j.undecided ? Json(j.reason) : Json(nullptr);
    into["regression"] = j.regression;
    return into;
}

Json span_side_json(bool present, const SpanSide& s, const SpanRow& row, bool base) {
    if (!present || row.different_work()) return nullptr;
    // The flag must name the side that s belongs to, since the number of runs left out is kept in
    // the test and not in SpanSide.
    const ShiftSide& t = base ? row.test.base : row.test.fresh;
    Json j = {{"runs", s.runs},
              {"median_ms", s.span.median},
              {"min_ms", s.span.min},
              {"max_ms", s.span.max},
              {"typical_ms", row.j.judged ? Json(s.typical_ms) : Json(nullptr)},
              {"left_out", row.j.judged ? Json(t.left_out) : Json(nullptr)}};
    // Set as an array first, so that a span without rates gives an empty list rather than a
    // missing or null field.
    j["rates"] = Json::array();
    for (const auto& [def, stats] : s.rates)
        j["rates"].push_back({{"figure", def->name}, {"unit", def->unit}, {"median", stats.median}});
    return j;
}

Json different_work_json(const std::vector<std::string>& base, const std::vector<std::string>& fresh) {
    return {{"base", base}, {"new", fresh}, {"text", work_difference(base, fresh)}};
}

Json span_json(const SpanRow& row, const CompareOptions& o) {
    Json j;
    j["figure"] = span_title(*row.span);
    j["span"] = row.span->name;
    j["unit"] = "ms";
    j["work"] = row.different_work() ? Json(nullptr) : work_json(row.work);
    j["different_work"] = row.different_work() ? different_work_json(row.base_works, row.new_works)
                                               : Json(nullptr);
    j["base"] = span_side_json(row.in_base, row.base, row, true);
    j["new"] = span_side_json(row.in_new, row.fresh, row, false);
    bool judged = row.j.judged;
    j["ratio"] = judged ? Json(row.ratio) : Json(nullptr);
    j["change_pct"] = judged ? Json((row.ratio - 1.0) * 100.0) : Json(nullptr);
    // An end of the interval may be infinite, which JSON cannot hold; number_or_null stands
    // between.
    j["interval"] = judged
                        ? Json::array({number_or_null(row.interval.low), number_or_null(row.interval.high)})
                        : Json(nullptr);
    j["would_see_pct"] = judged ? number_or_null(row.would_see * 100.0) : Json(nullptr);
    // Stronger than "no regression": the whole interval must lie below the threshold. At 5 % an
    // upper end of 1.03 rules a slowdown out, while 1.07 does not, even within noise. Not judged
    // means false, never null.
    j["slowdown_ruled_out"] = judged && row.interval.high < 1.0 + o.threshold_percent / 100.0;
    // A negative value stands for an unknown span.
    j["shortest_span_ms"] = row.shortest_span_ms >= 0 ? Json(row.shortest_span_ms) : Json(nullptr);
    j["low_confidence"] = row.low_confidence();
    j["drift_pct"] = judged ? Json(row.drift_percent) : Json(nullptr);
    return judgement_json(row.j, row.in_base, row.in_new, j);
}

// The mean and the number of runs left out come from the test, so they exist only for a judged
// row; the other figures describe the runs as captured.
Json memory_side_json(bool present, size_t runs, const Stats& s, const ShiftSide& t, bool judged) {
    if (!present) return nullptr;
    return {{"runs", runs},
            {"median_kb", s.median},
            {"min_kb", s.min},
            {"max_kb", s.max},
            {"mean_kb", judged ? Json(t.mean) : Json(nullptr)},
            {"left_out", judged ? Json(t.left_out) : Json(nullptr)}};
}

Json memory_json(const MemoryRow& row, const CompareOptions& o) {
    Json j;
    bool judged = row.shift.judged;
    j["work"] = row.different_work() ? Json(nullptr) : Json(row.work);
    j["different_work"] = row.different_work() ? different_work_json(row.base_works, row.new_works)
                                               : Json(nullptr);
    j["base"] = memory_side_json(row.in_base && !row.different_work(), row.base_runs, row.base, row.test.base,
                                 judged);
    j["new"] = memory_side_json(row.in_new && !row.different_work(), row.new_runs, row.fresh, row.test.fresh,
                                judged);
    // Here a positive number means that the new runs lose more. The tables show the same figure
    // with its sign turned.
    j["loss_growth_kb"] = judged ? Json(row.loss_growth_kb) : Json(nullptr);
    j["interval_kb"] = judged ? Json::array({row.interval.low, row.interval.high}) : Json(nullptr);
    j["would_see_kb"] = judged ? Json(row.would_see_kb) : Json(nullptr);
    // With a threshold of 64 kB, an upper end of 40 kB rules out a loss that counts, and one of 90
    // kB does not.
    j["loss_ruled_out"] = judged && row.interval.high < o.memory_threshold_kb;
    j["drift_kb"] = judged ? Json(row.drift_kb) : Json(nullptr);
    j = judgement_json(row.shift, row.in_base, row.in_new, j);
    Json some;
    some["cutoff_kb"] = row.some_runs.judged ? Json(row.cutoff_kb) : Json(nullptr);
    some["losing_runs"] = row.some_runs.judged ? Json(row.losing_runs) : Json(nullptr);
    // A separate object with its own status, p-value and verdict, because the two memory rules are
    // tested apart and either can mark a regression.
    j["some_runs"] = judgement_json(row.some_runs, row.in_base, row.in_new, some);
    return j;
}

Json runs_json(size_t finished, size_t unfinished, const std::vector<std::string>& named) {
    // The named runs are only the first few, so a script should count by "unfinished" and not by
    // the length of the list.
    return {{"runs", finished}, {"unfinished", unfinished}, {"unfinished_runs", named}};
}

Json mode_json(const ModeComparison& m, const CompareOptions& o) {
    Json j;
    j["mode"] = m.mode;
    j["recommended_runs"] = recommended_runs(m.mode, o.exact);
    j["base"] = runs_json(m.runs.base_finished, m.runs.base_unfinished, m.runs.base_named);
    j["new"] = runs_json(m.runs.new_finished, m.runs.new_unfinished, m.runs.new_named);
    // Has a status of its own, since a base without a finished run leaves the mode undecided even
    // when no figure exists to say so.
    j["unfinished"] = {{"status", m.runs.undecided ? "not_finished" : "judged"},
                       {"verdict", m.runs.verdict},
                       {"regression", m.runs.regression},
                       {"undecided", m.runs.undecided}};
    j["figures"] = Json::array();
    for (const SpanRow& row : m.spans) j["figures"].push_back(span_json(row, o));
    j["memory"] = Json::array();
    for (const MemoryRow& row : m.memory) j["memory"].push_back(memory_json(row, o));
    j["counters"] = Json::array();
    for (const CounterRow& v : m.counters) {
        // Counters are compared by their totals without a test, and CounterRow has no undecided
        // state, so the status is fixed.
        j["counters"].push_back({{"counter", v.name},
                                 {"base", v.base_total},
                                 {"new", v.new_total},
                                 {"status", "judged"},
                                 {"verdict", v.verdict},
                                 {"regression", v.regression}});
    }
    return j;
}

void write_json(const Comparison& c, std::ostream& out) {
    Json j;
    j["schema_version"] = kCompareSchemaVersion;
    j["level"] = c.options.alpha;
    j["threshold_pct"] = c.options.threshold_percent;
    j["memory_threshold_kb"] = c.options.memory_threshold_kb;
    j["min_runs"] = kMinRunsPerSide;
    j["tested"] = c.tested;
    j["drift"] = {{"sides", arrangement_word(c.drift.arrangement)},
                  {"capture", capture_kind_text(c.drift.kind)},
                  {"from_option", c.drift.from_option},
                  {"text", drift_text(c)}};
    // One number for the whole report: the largest any of its modes asks for. With modes
    // recommending 5 and 10 runs it is 10.
    size_t recommended = 0;
    for (const ModeComparison& m : c.modes)
        recommended = std::max(recommended, recommended_runs(m.mode, c.options.exact));
    j["recommended_runs"] = recommended;
    j["modes"] = Json::array();
    for (const ModeComparison& m : c.modes) j["modes"].push_back(mode_json(m, c.options));
    j["base_only"] = c.base_only;
    j["new_only"] = c.new_only;
    j["unparsed"] = {{"base", c.base_unparsed}, {"new", c.new_unparsed}};
    j["provenance"] = {{"base", provenance_json(c.base_provenance)},
                       {"new", provenance_json(c.new_provenance)}};
    j["runs_without_provenance"] = {{"base", c.base_provenance.runs_without},
                                    {"new", c.new_provenance.runs_without}};
    j["provenance_warnings"] = provenance_warnings_of(c);
    j["tcg"] = {{"base", ran_under_tcg(c.base_provenance)}, {"new", ran_under_tcg(c.new_provenance)}};
    j["exact"] = {{"base", ran_exact(c.base_provenance)}, {"new", ran_exact(c.new_provenance)}};
    // These counts and the result come from the functions the text form uses, so a script and a
    // reader get the same answer.
    j["regressions"] = c.regressions();
    j["undecided"] = c.undecided();
    j["result"] = result_word(c);
    j["result_text"] = result_text(c);
    std::vector<std::string> undecided = undecided_statuses(c);
    j["status"] = result_status(undecided);
    j["undecided_statuses"] = undecided;
    // Log lines may hold bytes that are not UTF-8; they come out replaced.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The fields of a work, as name and value.
std::vector<std::pair<std::string, std::string>> work_fields(const std::string& work) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string prefix;
    size_t at = 0;
    while (at < work.size()) {
        size_t space = work.find(' ', at);
        // The last item has no space after it and ends with the string; the step past that space
        // then ends the loop.
        if (space == std::string::npos) space = work.size();
        std::string item = work.substr(at, space - at);
        // Taken off before the item is split, or the semicolon would become part of the value and
        // equal values could look different.
        if (!item.empty() && item.back() == ';') item.pop_back();
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            // "disk:" names the benchmark of the fields after it.
            prefix = item.empty() || item.back() != ':' ? item : item.substr(0, item.size() - 1) + " ";
        } else {
            // Split at the first '=' only, so a value may hold further ones.
            fields.push_back({prefix + item.substr(0, eq), item.substr(eq + 1)});
        }
        at = space + 1;
    }
    return fields;
}

// The level of the grey line in the charts alone. It is not tied to the level of the comparison,
// which the verdicts use.
constexpr double kMedianConfidence = 0.95;

ChartGroup side_group(const char* label, const SpanSide& side) {
    ChartGroup g;
    g.label = label;
    g.title = label;
    g.values = side.values;
    // A side without this span still gets its labelled group, but there is no median or interval
    // to work out from no values.
    if (g.values.empty()) return g;
    MedianInterval m = median_interval(g.values, kMedianConfidence);
    g.median = side.span.median;
    g.low = m.low;
    g.high = m.high;
    return g;
}

// The runs of each side, and the change between them with its interval,
// said as the table says it: "~" within noise, in grey, as is every verdict
// but slower (red) and faster (green).
Chart span_chart(const SpanRow& row) {
    Chart chart;
    chart.title = span_title(*row.span) + (row.work.empty() ? "" : " (" + row.work + ")");
    chart.unit = "ms";
    chart.groups = {side_group("base", row.base), side_group("new", row.fresh)};
    // A row that was not judged has no change or interval, so its verdict stands alone.
    std::string label = row.j.verdict;
    if (row.j.judged) {
        std::string change = row.j.verdict == "within noise" ? "~" : change_pct(row.ratio);
        label = change + " [" + span_interval(row) + "]: " + row.j.verdict;
    }
    // Grey covers all that is neither a regression nor "faster", such as a change within noise or
    // within drift and rows not judged.
    bool neutral = !row.j.regression && row.j.verdict != "faster";
    chart.marks.push_back({1, label, row.j.regression, neutral});
    return chart;
}

const char* kSpanCaption =
    "Points: each side's runs (the span in ms); black bar: their median; grey line: the median's interval. "
    "Above: the change of the typical span from base to new with its interval, and the verdict.";

std::string html_provenance_split(const Comparison& c) {
    ProvenanceSplit split =
        split_provenance(provenance_rows({"base", "new"}, {&c.base_provenance, &c.new_provenance}, false));
    std::string out;
    if (!split.shared.empty())
        out += html_element("p", kSharedPrefix + join(split.shared, "; "), "provenance-shared") + "\n";
    if (!split.differing.empty()) out += html_rows(split.differing, "provenance", "Provenance: what differs");
    return out;
}

void write_html(const Comparison& c, const ReportLayout& layout, std::ostream& out) {
    // The page is built whole in one string and written at the end. The order follows the text
    // form: result, modes, what was not compared, warnings, provenance and method.
    std::string body = html_element("h1", "bench-report compare");
    body += html_element("p", "result: " + result_text(c), "result") + "\n";
    bool first = true;
    for (const ModeComparison& m : c.modes) {
        body += html_element("h2", mode_heading(m, c.options.exact)) + "\n";
        if (first) body += html_notes({}, caveats(c));
        first = false;
        // Always the wide tables, whatever the layout says, so no low confidence note is needed
        // beside them.
        for (const ModeTable& t : mode_tables(m, true)) body += html_rows(t.rows, t.cls, t.caption);
        // Every span row gets a chart, judged or not, so the runs can be seen even where no test
        // was possible.
        for (const SpanRow& row : m.spans) {
            body +=
                html_element("h3", span_title(*row.span) + (row.work.empty() ? "" : " (" + row.work + ")")) +
                "\n";
            body += html_chart(span_chart(row), kSpanCaption);
        }
    }
    if (!c.base_only.empty())
        body += html_element("p", "only in base, not compared: " + join(c.base_only, ", ")) + "\n";
    if (!c.new_only.empty())
        body += html_element("p", "only in new, not compared: " + join(c.new_only, ", ")) + "\n";
    body += html_notes(all_warnings(c), {});
    body += html_provenance_split(c);
    body += html_element("p", "unparsed [bench] lines: base " + std::to_string(c.base_unparsed) + ", new " +
                                  std::to_string(c.new_unparsed)) +
            "\n";
    // Of the layout, only verbose has an effect on the page.
    for (const std::string& line : description_lines(c, layout.verbose))
        body += html_element("p", line, "muted") + "\n";
    write_html_page("bench-report compare", body, out);
}

}  // namespace

std::string work_difference(const std::vector<std::string>& base, const std::vector<std::string>& fresh) {
    // Only one work against one can be compared field by field; with several on a side there is no
    // telling which belong together.
    if (base.size() == 1 && fresh.size() == 1) {
        std::vector<std::string> parts;
        std::vector<std::pair<std::string, std::string>> b = work_fields(base[0]);
        std::vector<std::pair<std::string, std::string>> f = work_fields(fresh[0]);
        for (const auto& [name, value] : b) {
            for (const auto& [other_name, other_value] : f) {
                // Fields are matched by name, with the benchmark's prefix: "disk: size=4 n=8"
                // against "disk: size=8 n=8" gives "disk size 4 against 8". A field that only one
                // side has is not listed.
                if (name == other_name && value != other_value)
                    parts.push_back(name + " " + value + " against " + other_value);
            }
        }
        // When no shared field differs, the works differ in some other way, and both are written
        // out in full below. A side without work reads "none".
        if (!parts.empty()) return join(parts, ", ");
    }
    return works_text(base) + " against " + works_text(fresh);
}

std::string result_word(const Comparison& c) {
    // A regression outweighs anything undecided: one proved slowdown settles the result, whatever
    // else could not be judged.
    if (c.regressions() > 0) return "regression";
    if (c.undecided() > 0) return "undecided";
    return "no regression";
}

// Why the figures left undecided were, each reason once, in the order met.
std::string undecided_reasons(const Comparison& c) {
    std::vector<std::string> reasons;
    auto add = [&reasons](const Judgement& j) {
        // A row can be undecided without a reason; an empty one would leave a stray comma in the
        // joined list.
        if (!j.undecided || j.reason.empty()) return;
        if (std::find(reasons.begin(), reasons.end(), j.reason) == reasons.end()) reasons.push_back(j.reason);
    };
    for (const ModeComparison& m : c.modes) {
        for (const SpanRow& row : m.spans) add(row.j);
        for (const MemoryRow& row : m.memory) add(row.shift);
    }
    return join(reasons, ", ");
}

// A mode whose base has no finished run says so first: its figures
// cannot tell anything else.
std::string unfinished_reason(const Comparison& c) {
    std::vector<std::string> reasons;
    for (const ModeComparison& m : c.modes) {
        if (!m.runs.undecided) continue;
        // The mode is named only when there are several, as with one there is nothing to tell
        // apart.
        reasons.push_back(c.modes.size() > 1 ? "mode " + m.mode + ": " + m.runs.verdict : m.runs.verdict);
    }
    return join(reasons, "; ");
}

std::string result_text(const Comparison& c) {
    // The checks run from the strongest statement to the weakest, in the same order as
    // result_word, so the sentence and the word agree.
    int n = c.regressions();
    if (n > 0) return std::to_string(n) + (n == 1 ? " regression" : " regressions");
    std::string unfinished = unfinished_reason(c);
    if (!unfinished.empty()) return "undecided: " + unfinished;
    // Must come before the count: undecided() gives 1 when nothing was tested, which would
    // otherwise read as "1 figure not judged ()" with no reason between the brackets.
    if (c.tested == 0 && undecided_reasons(c).empty()) return "undecided: no figure was tested";
    int u = c.undecided();
    // Modes without a finished base run are counted by undecided() as well, but they have returned
    // above, so what is counted here is rows, as in "2 figures not judged (too few runs, odd
    // run)".
    if (u > 0)
        return "undecided: " + std::to_string(u) + (u == 1 ? " figure" : " figures") + " not judged (" +
               undecided_reasons(c) + ")";
    return "no regression";
}

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out,
                      const ReportLayout& layout) {
    switch (format) {
    case ReportFormat::text: write_text(c, layout, out); return;
    // JSON takes no layout: it carries the same fields whatever width or detail was asked for.
    case ReportFormat::json: write_json(c, out); return;
    case ReportFormat::markdown: write_markdown(c, layout, out); return;
    case ReportFormat::html: write_html(c, layout, out); return;
    }
}

}  // namespace bench_report
