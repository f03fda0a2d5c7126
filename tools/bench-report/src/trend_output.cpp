/*
 * Turns a finished Trend into text, JSON, markdown or HTML: write_trend picks the writer, and the
 * four share the small helpers that word figures, builds and changes. The changes, segments,
 * regressions and undecided reasons come from the Trend as already judged; only the medians and
 * their intervals are worked out here from the raw spans. Builds are counted from 0 in the Trend
 * and from 1 in what is printed, so an index gets its + 1 at the moment it is written. Each
 * figure's spans must hold one entry per build, empty or not, as the helpers index them by build
 * without a check.
 */
#include "trend_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "build_names.h"
#include "html_page.h"
#include "report_json.h"
#include "text_safety.h"
#include "svg_chart.h"
#include "text_table.h"
#include "text_wrap.h"

namespace bench_report {
namespace {

// Each build's median holds with this confidence, or with what its runs allow.
constexpr double kMedianConfidence = 0.95;
// The text's lines fit a terminal of this many columns, where words allow.
constexpr size_t kTextColumns = 100;

// printf's own words for values that are not finite differ between platforms, so they are settled
// first. Plus infinity gives "inf"; NaN fails the > 0 test and, like minus infinity, gives "-".
std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return v > 0 ? "inf" : "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Takes a fraction, so 0.95 gives "95.0%". The threshold is held in percent already and goes
// through fixed instead.
std::string percent(double fraction) { return fixed(fraction * 100.0, 1) + "%"; }

std::string p_text(double p) { return p < 0.0001 ? "<0.0001" : fixed(p, 4); }

// "build 6 (6.1.6-varnel)": its number, and what build_names() calls it.
std::string build_name(const Trend& t, size_t b) {
    // b counts from 0 and must be below builds.size(): index 5 is printed as "build 6".
    return "build " + std::to_string(b + 1) + " (" + t.builds[b].name + ")";
}

// The figure's span must be set by now; the field starts as nullptr and is followed here without a
// check.
std::string figure_name(const TrendFigure& f) { return span_title(*f.span); }

// A dash keeps the table cell from being blank when the figure has no work.
std::string work_text(const TrendFigure& f) { return f.work.empty() ? "-" : f.work; }

// "disk write (disk: size=32MiB bs=65536)"
std::string figure_title(const TrendFigure& f) {
    return figure_name(f) + " (" + f.mode + (f.work.empty() ? "" : ": " + f.work) + ")";
}

// The threshold is marked "(exact clock)" only when every build is listed as exact and the user
// gave no threshold: with 2 exact builds of 3, or a threshold from the options, it is a plain "%".
// The sizes are compared, not the labels, so exact_builds must name a build once at most.
std::string method_text(const Trend& t) {
    return "E-Divisive with Means over the log spans of every run (clipped to the median +- 3 robust sd), "
           "up to " +
           std::to_string(t.permutations) +
           " shuffles of whole builds per cut, stopped once the p-value is clear "
           "(seed " +
           std::to_string(t.options.seed) + "), level " + fixed(t.options.alpha, 3) +
           " with Holm's correction over " + std::to_string(t.figures.size()) +
           " figure(s); each change then judged as compare judges two sides: the robust shift test, "
           "threshold " +
           fixed(t.options.threshold_percent, 1) +
           (t.exact_builds.size() == t.builds.size() && !t.options.threshold_given ? "% (exact clock)"
                                                                                   : "%") +
           ", clock +-1 ms per span";
}

// Looks only among the counted changes, so a dropped one marks no cell or row. The pointer leads
// into t.changes and holds only as long as that vector is left alone; nullptr means the build
// starts no change.
const TrendChange* change_at(const FigureTrend& t, size_t build) {
    for (const TrendChange& c : t.changes) {
        if (c.build == build) return &c;
    }
    return nullptr;
}

// Runs are checked first, so a build without any is "-" and never carries a mark. A median of
// 812.34 where a slower segment starts gives "812.3 [slower]".
std::string median_cell(const TrendFigure& f, size_t b) {
    if (f.spans[b].empty()) return "-";
    std::string text = fixed(stats_of(f.spans[b]).median, 1);
    if (const TrendChange* c = change_at(f.trend, b)) text += c->slower ? " [slower]" : " [faster]";
    return text;
}

// Four fixed columns and then one per build, so 3 builds make rows of 7 cells. A build without
// runs still fills its cell, which keeps later medians under their own build number.
std::vector<Row> series_rows(const Trend& t) {
    Row header = {"figure", "mode", "work", "unit"};
    for (size_t b = 0; b < t.builds.size(); ++b) header.push_back(std::to_string(b + 1));
    std::vector<Row> rows = {header};
    for (const TrendFigure& f : t.figures) {
        Row row = {figure_name(f), f.mode, work_text(f), "ms"};
        for (size_t b = 0; b < t.builds.size(); ++b) row.push_back(median_cell(f, b));
        rows.push_back(row);
    }
    return rows;
}

// The first value of a provenance item, "" when the build has none.
std::string first_value(const TrendBuild& b, const std::string& key) {
    // All values of the first item with this key are joined, so "a" and "b" come back as "a, b".
    // The search ends at that item even if it holds no values.
    for (const ProvenanceItem& i : provenance_items(*b.provenance)) {
        if (i.key == key) {
            std::string text;
            for (const std::string& v : i.values) text += (text.empty() ? "" : ", ") + v;
            return text;
        }
    }
    return "";
}

// One build with provenance is enough to give the build table its provenance columns; builds
// without any then have blank cells there.
bool any_provenance(const Trend& t) {
    for (const TrendBuild& b : t.builds) {
        if (!b.provenance->empty()) return true;
    }
    return false;
}

// The builds, with what their provenance says in short: hashes cut, the
// rest in JSON and HTML.
std::vector<Row> build_rows(const Trend& t) {
    const bool provenance = any_provenance(t);
    // Both flags are settled over all builds before the header is made, and the header and every
    // row then follow the same two flags. That keeps the rows equally long: 4 cells, 1 more for
    // commits, 5 more for provenance.
    bool commits = false;
    for (const TrendBuild& b : t.builds)
        commits = commits || !release_commit(first_value(b, "kernel.release")).empty();
    Row header = {"build", "log", "runs", "unfinished"};
    if (commits) header.push_back("commit");
    if (provenance)
        header.insert(header.end(),
                      {"kernel release", "kernel sha256", "accelerator", "bench.elf sha256", "time"});
    std::vector<Row> rows = {header};
    for (size_t i = 0; i < t.builds.size(); ++i) {
        const TrendBuild& b = t.builds[i];
        Row row = {std::to_string(i + 1), b.label, std::to_string(b.runs), std::to_string(b.unfinished)};
        // The commit goes in ahead of the provenance cells, as in the header; the order of the two
        // blocks must stay the same in both places.
        if (commits) row.push_back(release_commit(single_value(*b.provenance, "kernel.release")));
        if (provenance) {
            row.insert(row.end(), {first_value(b, "kernel.release"),
                                   short_hash(first_value(b, "kernel.sha256")), first_value(b, "accel"),
                                   short_hash(first_value(b, "bench_elf.sha256")), first_value(b, "time")});
        }
        rows.push_back(row);
    }
    return rows;
}

// The confidence is what the figure's own level leaves, not the alpha of the options: a level of
// 0.01 reads "at 99.0%".
std::string change_text(const Trend& t, const TrendFigure& f, const TrendChange& c) {
    return figure_title(f) + ": " + build_name(t, c.build) + ": " + fixed(c.ratio, 3) + "x " + c.verdict +
           ", interval [" + fixed(c.interval.low, 3) + ", " + fixed(c.interval.high, 3) + "] at " +
           percent(1.0 - f.trend.level) + ", p " + p_text(c.p) + "; typical " + short_number(c.before_ms) +
           " -> " + short_number(c.after_ms) + " ms";
}

// The short form for a change that was not counted: no interval, p or typical spans, so it is not
// mistaken for a line of change_text.
std::string dropped_text(const Trend& t, const TrendFigure& f, const TrendChange& c) {
    return figure_title(f) + ": " + build_name(t, c.build) + ": " + fixed(c.ratio, 3) + "x, " + c.verdict;
}

// Picks the counted changes or the dropped ones, figure by figure in the order of the series.
// Callers take an empty result as the sign to print "none" or to leave the heading out.
std::vector<std::string> change_lines(const Trend& t, bool counted) {
    std::vector<std::string> lines;
    for (const TrendFigure& f : t.figures) {
        for (const TrendChange& c : counted ? f.trend.changes : f.trend.dropped)
            lines.push_back(counted ? change_text(t, f, c) : dropped_text(t, f, c));
    }
    return lines;
}

std::vector<std::string> regression_lines(const Trend& t) {
    std::vector<std::string> lines;
    for (const TrendFigure& f : t.figures) {
        if (!f.trend.regression()) continue;
        // One line per figure, however many changes it has: the last one in the list is the one
        // named. A figure whose regression() holds must therefore have at least one change, as
        // back() needs an element.
        lines.push_back(figure_title(f) + " slower since " + build_name(t, f.trend.changes.back().build));
    }
    return lines;
}

// The figures whose newest builds are too few to tell, and from which build.
std::vector<std::string> undecided_lines(const Trend& t) {
    std::vector<std::string> lines;
    for (const TrendFigure& f : t.figures) {
        if (f.trend.undecided.empty()) continue;
        // newest_from is read only after the check that a reason is there; for a decided figure it
        // says nothing, and figure_json writes null for it.
        lines.push_back(figure_title(f) + ": " + f.trend.undecided + ": from " +
                        build_name(t, f.trend.newest_from) + " beyond the builds before by more than " +
                        fixed(t.options.threshold_percent, 1) + "%");
    }
    return lines;
}

// Equal counts are taken to mean all builds, so the labels must come one per build: 3 labels for 3
// builds give "every build", 2 give "a.log, b.log".
std::string builds_text(const Trend& t, const std::vector<std::string>& labels) {
    std::string who;
    for (const std::string& label : labels) who += (who.empty() ? "" : ", ") + label;
    return labels.size() == t.builds.size() ? "every build" : who;
}

// The TCG caveat and the exact clock's, for the builds they concern.
std::vector<std::string> caveat_texts(const Trend& t) {
    // An empty list is skipped here because builds_text would return no names for it. A series in
    // both lists gets both caveats, TCG first.
    std::vector<std::string> texts;
    if (!t.tcg_builds.empty()) texts.push_back(tcg_caveat(builds_text(t, t.tcg_builds)));
    if (!t.exact_builds.empty()) texts.push_back(exact_caveat(builds_text(t, t.exact_builds)));
    return texts;
}

// Text from the logs (their names, their provenance, their work) reaches
// a terminal only through shown_text, or a table that applies it.
// The figures of one mode, in the order of the series.
struct ModeFigures {
    std::string mode;
    // These point into Trend::figures, so the Trend must outlive the groups and its figures must
    // not be added to or moved meanwhile.
    std::vector<const TrendFigure*> figures;
};

// Modes come in the order they first appear, and figures keep their order within each: modes A, B,
// A make A with figures 1 and 3, then B with 2. A group is made only for a figure that joins it at
// once, so none is empty, which the calls of front() below rely on.
std::vector<ModeFigures> figures_by_mode(const Trend& t) {
    std::vector<ModeFigures> modes;
    for (const TrendFigure& f : t.figures) {
        auto it =
            std::find_if(modes.begin(), modes.end(), [&f](const ModeFigures& m) { return m.mode == f.mode; });
        // insert may move the vector's storage, so the iterator is taken anew from its result
        // instead of reusing the old end().
        if (it == modes.end()) it = modes.insert(modes.end(), ModeFigures{f.mode, {}});
        it->figures.push_back(&f);
    }
    return modes;
}

// Compares each figure with the first; a mode with a single figure is thus true, and its work goes
// in the heading.
bool one_work(const ModeFigures& m) {
    for (const TrendFigure* f : m.figures) {
        if (f->work != m.figures.front()->work) return false;
    }
    return true;
}

// A figure's column: its name, and its work where another of the mode has the name.
std::string column_name(const ModeFigures& m, const TrendFigure& f) {
    // Figures are told apart by address, so a figure does not clash with itself. Two "disk write"
    // columns become "disk write size=32MiB bs=65536" and the like, while a name used once stays
    // short.
    for (const TrendFigure* other : m.figures) {
        if (other != &f && figure_name(*other) == figure_name(f)) return figure_name(f) + " " + work_text(f);
    }
    return figure_name(f);
}

// A row per build, a column per figure of the mode: each build's median.
void write_mode_medians(const Trend& t, const ModeFigures& m, std::ostream& out) {
    // Work that the whole mode shares is said once in the heading, and left out there if it is
    // empty. Otherwise each figure gets a line of its own below, so that the columns can stay
    // narrow.
    const bool shared = one_work(m);
    const std::string& work = m.figures.front()->work;
    out << wrapped_paragraph(shown_text("mode " + m.mode +
                                        (shared && !work.empty() ? " (" + work + ")" : "") +
                                        ": median ms of each build's runs; [slower] or [faster] marks the "
                                        "first build after a change"),
                             kTextColumns);
    for (const TrendFigure* f : m.figures) {
        if (!shared)
            out << wrapped_paragraph(shown_text(column_name(m, *f) + ": " + work_text(*f)), kTextColumns, 4,
                                     2);
    }
    out << "\n";
    Row header = {"build", t.name_kind};
    for (const TrendFigure* f : m.figures) header.push_back(column_name(m, *f));
    std::vector<Row> rows = {header};
    for (size_t b = 0; b < t.builds.size(); ++b) {
        Row row = {std::to_string(b + 1), t.builds[b].name};
        for (const TrendFigure* f : m.figures) row.push_back(median_cell(*f, b));
        rows.push_back(row);
    }
    write_table_in_parts(rows, 2, kTextColumns, out);
}

// The builds and what their provenance says of each, in short: a value
// every build shares is said once, below the table.
void write_text_builds(const Trend& t, std::ostream& out) {
    std::vector<Row> rows = build_rows(t);
    // These are positions in build_rows' header, so a column added or moved among the first four
    // must be followed here. They stay in the table even when every build agrees on them.
    std::vector<size_t> kept = {0, 1, 2, 3};  // build, log, runs, unfinished
    std::string shared;
    // Checks one optional column at a time, with row 0 as the header and row 1 as the first build
    // to compare with. Without builds there are no optional columns, so rows[1] is not reached.
    for (size_t c = kept.size(); c < rows[0].size(); ++c) {
        bool same = true, any = false;
        for (size_t r = 1; r < rows.size(); ++r) {
            same = same && rows[r][c] == rows[1][c];
            any = any || !rows[r][c].empty();
        }
        // A column that is blank for every build is dropped altogether. One that is blank for some
        // differs between rows and stays in the table.
        if (!any) continue;
        // More than 2 rows means at least two builds. With a single build every value would count
        // as shared and the table would lose them all. With three builds on the same accelerator,
        // that column turns into one entry of the closing line.
        if (same && rows.size() > 2) shared += (shared.empty() ? "" : "; ") + rows[0][c] + " " + rows[1][c];
        else
            kept.push_back(c);
    }
    std::vector<Row> shown;
    for (const Row& row : rows) {
        Row cells;
        for (size_t c : kept) cells.push_back(row[c]);
        shown.push_back(cells);
    }
    write_wrapped_table(shown, kTextColumns, out);
    if (!shared.empty()) out << wrapped_paragraph(shown_text("every build: " + shared), kTextColumns);
}

// An empty heading prints nothing, so a caller with no lines passes "" and leaves no trace. The
// heading is written as it stands and must be fixed text; the lines may hold log text and go
// through shown_text.
void write_lines(const std::string& heading, const std::vector<std::string>& lines, std::ostream& out) {
    if (!heading.empty()) out << heading << "\n";
    for (const std::string& line : lines) out << wrapped_paragraph(shown_text(line), kTextColumns, 4, 2);
}

void write_text(const Trend& t, std::ostream& out) {
    // This paragraph goes out without shown_text because it is made of fixed words and numbers
    // only. Whatever may quote a log below it is passed through shown_text or a table.
    out << wrapped_paragraph("trend: " + std::to_string(t.builds.size()) + " build(s); " + method_text(t),
                             kTextColumns);
    for (const std::string& w : t.warnings)
        out << wrapped_paragraph(shown_text("warning: " + w), kTextColumns);
    for (const std::string& c : caveat_texts(t))
        out << wrapped_paragraph(shown_text("caveat: " + c), kTextColumns);
    out << "\n";
    if (t.figures.empty()) out << "no timed figures\n";
    const std::vector<ModeFigures> modes = figures_by_mode(t);
    for (size_t i = 0; i < modes.size(); ++i) {
        if (i > 0) out << "\n";
        write_mode_medians(t, modes[i], out);
    }
    std::vector<std::string> changes = change_lines(t, true);
    // Written here and not as write_lines' heading because the changes always get their line, with
    // "none" when there are none, unlike the two lists after it.
    out << "\nchanges:" << (changes.empty() ? " none" : "") << "\n";
    write_lines("", changes, out);
    std::vector<std::string> dropped = change_lines(t, false);
    write_lines(dropped.empty() ? "" : "not counted:", dropped, out);
    std::vector<std::string> undecided = undecided_lines(t);
    write_lines(undecided.empty() ? "" : "undecided:", undecided, out);
    out << "\n";
    write_text_builds(t, out);
    // The result comes last, where a terminal is left standing after a long report, and repeats
    // each regressed figure with the build it is slower since.
    std::string result = "result: " + trend_result_text(t);
    for (const std::string& line : regression_lines(t)) result += "; " + line;
    out << "\n" << wrapped_paragraph(shown_text(result), kTextColumns);
}

void write_markdown(const Trend& t, std::ostream& out) {
    out << "**bench-report trend: " << trend_result_text(t) << "**\n\n";
    for (const std::string& line : regression_lines(t)) out << "- " << markdown_text(line) << "\n";
    for (const std::string& line : undecided_lines(t)) out << "- undecided: " << markdown_text(line) << "\n";
    out << "\n" << t.builds.size() << " build(s); " << method_text(t) << ".\n";
    // The newline in front leaves an empty line between quotes; without it Markdown would run two
    // warnings in a row into one quote.
    for (const std::string& w : t.warnings) out << "\n> **warning:** " << markdown_text(w) << "\n";
    for (const std::string& c : caveat_texts(t)) out << "\n> **caveat:** " << markdown_text(c) << "\n";
    if (!t.figures.empty()) {
        out << "\n";
        write_markdown_table(series_rows(t), out);
    }
    std::vector<std::string> changes = change_lines(t, true);
    out << "\nChanges:" << (changes.empty() ? " none." : "") << "\n\n";
    for (const std::string& line : changes) out << "- " << markdown_text(line) << "\n";
    std::vector<std::string> dropped = change_lines(t, false);
    if (!dropped.empty()) out << "\nNot counted:\n\n";
    for (const std::string& line : dropped) out << "- " << markdown_text(line) << "\n";
    // The empty line ends the list above, or the first row of the table could be read as more of
    // its last item.
    out << "\n";
    write_markdown_table(build_rows(t), out);
}

// A side of a cut: its builds and runs, and, from the test on its builds,
// the typical span and the odd builds left out.
Json side_json(const CutSide& side, const ShiftSide& tested, double typical_ms) {
    return {{"builds", side.builds},
            {"runs", side.runs},
            {"typical_ms", typical_ms},
            {"left_out", tested.left_out}};
}

Json change_json(const Trend& t, const TrendFigure& f, const TrendChange& c, bool counted) {
    Json j;
    j["build"] = c.build + 1;
    j["log"] = t.builds[c.build].label;
    j["counted"] = counted;
    j["verdict"] = c.verdict;
    j["direction"] = c.slower ? "slower" : "faster";
    // The ratio and its interval go through number_or_null because JSON has no way to write
    // infinity or NaN.
    j["ratio"] = number_or_null(c.ratio);
    j["interval"] = Json::array({number_or_null(c.interval.low), number_or_null(c.interval.high)});
    // A fraction here, 0.99 for a level of 0.01, where the text prints "99.0%".
    j["interval_confidence"] = 1.0 - f.trend.level;
    j["p"] = c.p;
    j["shuffles"] = c.shuffles;
    j["statistic"] = c.statistic;
    // The test's base side belongs to the builds before the cut and its fresh side to those after;
    // the pairs must not be crossed, or the odd builds left out would be listed on the wrong side.
    j["before"] = side_json(c.before, c.test.base, c.before_ms);
    j["after"] = side_json(c.after, c.test.fresh, c.after_ms);
    return j;
}

Json series_json(const TrendFigure& f) {
    Json series = Json::array();
    for (const std::vector<double>& spans : f.spans) {
        if (spans.empty()) {
            // A null holds the place of a build without runs, so entry i of the series is build i
            // + 1: runs in builds 1 and 3 only give an object, null, an object.
            series.push_back(nullptr);
            continue;
        }
        // The confidence reached is written beside the interval, since a build with few runs may
        // not allow the one asked for.
        MedianInterval m = median_interval(spans, kMedianConfidence);
        series.push_back({{"runs", spans.size()},
                          {"median", stats_of(spans).median},
                          {"interval", {m.low, m.high}},
                          {"interval_confidence", m.confidence},
                          {"values", spans}});
    }
    return series;
}

Json figure_json(const Trend& t, const TrendFigure& f) {
    Json j;
    j["figure"] = figure_name(f);
    j["span"] = f.span->name;
    j["mode"] = f.mode;
    j["work"] = work_json(f.work);
    j["unit"] = "ms";
    j["better"] = "lower";
    j["builds_with_runs"] = f.trend.builds_with_runs;
    // Without a positive level there is none to report, so it becomes null. Both arms are wrapped
    // in Json because a conditional needs one type for the two.
    j["level"] = f.trend.level > 0.0 ? Json(f.trend.level) : Json(nullptr);
    j["series"] = series_json(f);
    j["change_points"] = Json::array();
    // Counted and dropped changes share one array, all the counted ones first, so it need not be
    // in build order; a reader tells them apart by "counted".
    for (const TrendChange& c : f.trend.changes) j["change_points"].push_back(change_json(t, f, c, true));
    for (const TrendChange& c : f.trend.dropped) j["change_points"].push_back(change_json(t, f, c, false));
    j["segments"] = Json::array();
    for (const TrendSegment& s : f.trend.segments) {
        // Both ends belong to the segment: first 0 and last 4 come out as builds 1 to 5.
        j["segments"].push_back({{"first_build", s.first + 1},
                                 {"last_build", s.last + 1},
                                 {"runs", s.stats.n},
                                 {"median", s.stats.median}});
    }
    j["regression"] = f.trend.regression();
    j["undecided"] = f.trend.undecided.empty() ? Json(nullptr) : Json(f.trend.undecided);
    // Null exactly when "undecided" is null, since newest_from means something only with a reason;
    // an index of 5 is written as 6.
    j["newest_from_build"] = f.trend.undecided.empty() ? Json(nullptr) : Json(f.trend.newest_from + 1);
    return j;
}

// Log lines may hold bytes that are not UTF-8; they come out replaced.
std::string json_text(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// `text` with every line after the first indented by `spaces` more, as it
// reads nested that deep.
std::string nested(const std::string& text, size_t spaces) {
    // Indents after each newline, so "a", newline, "b" with 4 puts four spaces before "b". The
    // JSON it is given has newlines only between its lines, as those inside strings are escaped,
    // so no value is altered.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(spaces, ' ');
    }
    return out;
}

// The builds, one at a time: the provenance of many builds in one tree
// would take many times the memory the builds share.
void write_builds_json(const Trend& t, std::ostream& out) {
    // The same "[]" that the JSON library writes for an empty array, so that the document looks no
    // different for having been put together from parts.
    if (t.builds.empty()) {
        out << "[]";
        return;
    }
    out << "[\n";
    for (size_t b = 0; b < t.builds.size(); ++b) {
        const TrendBuild& build = t.builds[b];
        // The log is the full path as given, while a change point names its build's log by the
        // shorter label; the build number is what joins the two.
        Json j = {{"build", b + 1},
                  {"log", build.path},
                  {"runs", build.runs},
                  {"unfinished_runs", build.unfinished},
                  {"provenance", provenance_json(*build.provenance)}};
        // Each tree is turned to text and freed before the next is made. Four spaces is the depth
        // of an element in an array that is a member of the top object, and the last build gets no
        // comma, which JSON would refuse.
        out << "    " << nested(json_text(j), 4) << (b + 1 < t.builds.size() ? ",\n" : "\n");
    }
    out << "  ]";
}

void write_json(const Trend& t, std::ostream& out) {
    Json j;
    j["schema_version"] = 2;
    j["method"] = "e-divisive with means";
    j["level"] = t.options.alpha;
    j["threshold_pct"] = t.options.threshold_percent;
    j["permutations"] = t.permutations;
    j["seed"] = t.options.seed;
    j["builds"] = Json::array();  // written in its place below
    j["warnings"] = t.warnings;
    j["tcg_builds"] = t.tcg_builds;
    j["exact_builds"] = t.exact_builds;
    j["figures"] = Json::array();
    for (const TrendFigure& f : t.figures) j["figures"].push_back(figure_json(t, f));
    j["regressions"] = t.regressions();
    const std::string undecided = t.undecided();
    j["undecided"] = undecided.empty() ? Json(nullptr) : Json(undecided);
    // A regression outranks an undecided figure: with both, the result is "regression" while
    // "undecided" still gives its reason.
    j["result"] = t.regressions() > 0 ? "regression" : !undecided.empty() ? "undecided" : "no regression";
    const std::string text = json_text(j);
    // The first member two spaces in that starts so: every deeper one is indented further.
    const std::string place = "\n  \"builds\": []";
    // The search counts on json_text's indent of 2 and on the empty array set above; a change to
    // either must be made in `place` too. Text from a log cannot match, because a newline inside a
    // JSON string is escaped.
    const size_t at = text.find(place);
    // The 2 is the length of "[]": the head stops right after "builds": and its space, the builds
    // are streamed in, and the tail goes on behind the brackets.
    out << text.substr(0, at + place.size() - 2);
    write_builds_json(t, out);
    out << text.substr(at + place.size()) << "\n";
}

// Every build gets a group, even one without runs, because the levels and marks below refer to
// builds by their position among the groups.
Chart figure_chart(const Trend& t, const TrendFigure& f) {
    Chart c;
    c.title = figure_title(f);
    c.unit = "ms";
    for (size_t b = 0; b < t.builds.size(); ++b) {
        ChartGroup g;
        g.label = t.builds[b].name;
        g.title = build_name(t, b);
        g.values = f.spans[b];
        // A build without runs keeps the group's default median and interval, as there is nothing
        // to work them out from.
        if (!g.values.empty()) {
            MedianInterval m = median_interval(g.values, kMedianConfidence);
            g.median = stats_of(g.values).median;
            g.low = m.low;
            g.high = m.high;
        }
        c.groups.push_back(g);
    }
    for (const TrendSegment& s : f.trend.segments) c.levels.push_back({s.first, s.last, s.stats.median});
    // Only counted changes get a line in the chart; the dropped ones are listed under it by
    // write_html.
    for (const TrendChange& ch : f.trend.changes) {
        c.marks.push_back(
            {ch.build,
             "build " + std::to_string(ch.build + 1) + ": " + fixed(ch.ratio, 2) + "x " + ch.verdict,
             ch.slower});
    }
    return c;
}

std::string changes_cell(const TrendFigure& f) {
    std::string text;
    for (const TrendChange& c : f.trend.changes) {
        // "build " is made a std::string first, as the separator and a plain literal are both
        // character pointers and cannot be added.
        text += (text.empty() ? "" : "; ") + std::string("build ") + std::to_string(c.build + 1) + ": " +
                fixed(c.ratio, 3) + "x " + c.verdict + " [" + fixed(c.interval.low, 3) + ", " +
                fixed(c.interval.high, 3) + "], p " + p_text(c.p);
    }
    return text.empty() ? "none" : text;
}

std::string html_summary_table(const Trend& t) {
    HtmlTable table;
    table.cls = "figures";
    table.caption = "Figures";
    table.header = {"figure", "mode", "work", "builds", "change points", "newest builds"};
    // One flag per header cell, in the same order; a new column needs its entry in the header,
    // here and in each row.
    table.numeric = {false, false, false, true, false, false};
    for (const TrendFigure& f : t.figures) {
        // The order of the tests matters: a regression wins over an undecided reason, and that
        // over the rest. The last case has changes, but none that leaves the newest builds slower
        // by regression()'s judgement.
        std::string newest = f.trend.regression()         ? "slower: REGRESSION"
                             : !f.trend.undecided.empty() ? "undecided: " + f.trend.undecided
                             : f.trend.changes.empty()    ? "no change"
                                                          : "not slower than before";
        table.rows.push_back({figure_name(f), f.mode, work_text(f), std::to_string(f.trend.builds_with_runs),
                              changes_cell(f), newest});
        // Pushed for every row, with "" for a plain one, so that classes and rows stay in step.
        table.row_classes.push_back(f.trend.regression() ? "regression" : "");
    }
    return html_table(table);
}

std::string html_build_series(const Trend& t, const TrendFigure& f) {
    HtmlTable table;
    table.cls = "series";
    table.header = {"build", t.name_kind, "runs", "median", "interval", "coverage"};
    table.numeric = {true, false, true, true, true, true};
    for (size_t b = 0; b < t.builds.size(); ++b) {
        const std::vector<double>& spans = f.spans[b];
        if (spans.empty()) {
            // A build without runs still gets its row and an empty class, so the numbering has no
            // gaps; it leaves before median_interval and stats_of, which would have no spans to
            // work on.
            table.rows.push_back({std::to_string(b + 1), t.builds[b].name, "0", "-", "-", "-"});
            table.row_classes.push_back("");
            continue;
        }
        MedianInterval m = median_interval(spans, kMedianConfidence);
        table.rows.push_back({std::to_string(b + 1), t.builds[b].name, std::to_string(spans.size()),
                              fixed(stats_of(spans).median, 1), fixed(m.low, 1) + " to " + fixed(m.high, 1),
                              percent(m.confidence)});
        const TrendChange* c = change_at(f.trend, b);
        // Only the first build of a new segment is coloured, by the direction of its change; the
        // builds after it stay plain.
        table.row_classes.push_back(!c ? "" : c->slower ? "regression" : "improvement");
    }
    return html_table(table);
}

std::string html_builds(const Trend& t) {
    HtmlTable table;
    table.cls = "builds";
    table.caption = "Builds";
    table.header = {"build", "log", "runs", "unfinished", "provenance"};
    table.numeric = {true, false, true, true, false};
    for (size_t b = 0; b < t.builds.size(); ++b) {
        const TrendBuild& build = t.builds[b];
        std::string provenance;
        // All items and values are given in full here, hashes uncut, unlike the short columns of
        // build_rows.
        for (const ProvenanceItem& i : provenance_items(*build.provenance)) {
            std::string values;
            for (const std::string& v : i.values) values += (values.empty() ? "" : ", ") + v;
            provenance += (provenance.empty() ? "" : "; ") + i.label + ": " + values;
        }
        if (provenance.empty()) provenance = "none in the log";
        table.rows.push_back({std::to_string(b + 1), build.path, std::to_string(build.runs),
                              std::to_string(build.unfinished), provenance});
        table.row_classes.push_back(build.unfinished > 0 ? "unfinished" : "");
    }
    return html_table(table);
}

void write_html(const Trend& t, std::ostream& out) {
    std::string body =
        html_element("h1", "bench-report trend: " + std::to_string(t.builds.size()) + " builds");
    body += html_element("p", trend_result_text(t), "result") + "\n";
    for (const std::string& line : regression_lines(t)) body += html_element("p", line, "result") + "\n";
    for (const std::string& line : undecided_lines(t))
        body += html_element("p", "undecided: " + line, "result") + "\n";
    body += html_element("p", method_text(t), "muted") + "\n";
    for (const std::string& w : t.warnings) body += html_element("p", "warning: " + w, "warning") + "\n";
    for (const std::string& c : caveat_texts(t)) body += html_element("p", "caveat: " + c, "caveat") + "\n";
    body += html_summary_table(t);
    for (const TrendFigure& f : t.figures) {
        body += html_element("h2", figure_title(f)) + "\n<figure class=\"chart\">\n" +
                svg_chart(figure_chart(t, f));
        body += html_element("figcaption",
                             "Points: the runs of each build; black bar: its median, grey line: the median's "
                             "interval; dashed: the median of each segment between change points; vertical "
                             "lines: the first build after a change (red slower, green faster).") +
                "\n</figure>\n";
        body += "<details><summary>per build</summary>\n" + html_build_series(t, f) + "</details>\n";
        // The only place where the page names dropped changes: the summary table and the chart go
        // by the counted ones.
        for (const TrendChange& c : f.trend.dropped)
            body += html_element("p", "not counted: " + dropped_text(t, f, c), "muted") + "\n";
    }
    body += html_element("h2", "Builds") + "\n" + html_builds(t);
    write_html_page("bench-report trend", body, out);
}

}  // namespace

// Regressions come first, so 2 of them beside an undecided figure read "2 regressions"; the text,
// markdown and HTML writers list the undecided figures separately, so that they are not lost.
std::string trend_result_text(const Trend& t) {
    size_t n = t.regressions();
    if (n > 0) return std::to_string(n) + (n == 1 ? " regression" : " regressions");
    const std::string undecided = t.undecided();
    return undecided.empty() ? "no regression" : "undecided: " + undecided;
}

void write_trend(const Trend& t, ReportFormat format, std::ostream& out) {
    // There is no default, which lets a compiler warn about a new ReportFormat that has no case
    // here; until it gets one, that format would write nothing.
    switch (format) {
    case ReportFormat::text: write_text(t, out); return;
    case ReportFormat::json: write_json(t, out); return;
    case ReportFormat::markdown: write_markdown(t, out); return;
    case ReportFormat::html: write_html(t, out); return;
    }
}

}  // namespace bench_report
