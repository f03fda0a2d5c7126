/*
 * Renders a capture of benchmark runs as plain text, JSON, markdown or an HTML page. Every format
 * first condenses the provenance of the runs into a Header with its warnings and caveat, then goes
 * through the modes in order and ends with the log lines that could not be parsed. Text, markdown
 * and HTML share one set of row builders, so a change to a column reaches all three, while JSON
 * takes its fields from the series themselves. The choice between rates and spans filters tables
 * and charts but never the JSON. Nothing is kept between calls.
 */
#include "summary.h"

#include <cmath>

#include "html_page.h"
#include "provenance.h"
#include "report_html.h"
#include "report_json.h"
#include "series_trend.h"
#include "svg_chart.h"
#include "text_safety.h"
#include "text_table.h"

namespace bench_report {
namespace {

// Whether `s` is a face of a figure that `show` asks for (SummaryShow).
bool shown(const Aggregate& a, const FigureSeries& s, SummaryShow show) {
    // A figure that names no span has no second face that could stand in for it, so no choice
    // hides it.
    if (show == SummaryShow::both || s.def->span.empty()) return true;
    const bool span = s.def->is_span();
    if ((show == SummaryShow::spans) == span) return true;
    // A span under `rates`, or a rate under `spans`: left out when the other face is there.
    for (const FigureSeries& other : a.figures) {
        // Only a figure of the same work counts as the other face: a rate measured at one size
        // does not replace the span of another size.
        if (&other == &s || other.work != s.work) continue;
        // The link is stored by name and is followed in both directions: a span looks for a rate
        // whose `span` names it, a rate looks for the figure that its own `span` names.
        if (span ? !other.def->is_span() && other.def->span == s.def->name : other.def->name == s.def->span)
            return false;
    }
    // The unwanted face stays when it is the only one, so that a measurement does not vanish from
    // the report.
    return true;
}

// The pointers lead into a.figures and hold only while the aggregate lives and that vector is not
// changed. The order of the figures is kept.
std::vector<const FigureSeries*> shown_figures(const Aggregate& a, SummaryShow show) {
    std::vector<const FigureSeries*> figures;
    for (const FigureSeries& s : a.figures) {
        if (shown(a, s, show)) figures.push_back(&s);
    }
    return figures;
}

// The first row is the header, and the cells of each later row must keep its order. An empty work
// or unit becomes "-", so that the column does not look as if a value had been lost.
std::vector<Row> figure_rows(const std::vector<const FigureSeries*>& figures) {
    std::vector<Row> rows = {
        {"figure", "work", "unit", "better", "runs", "median", "min", "max", "spread", "confidence"}};
    for (const FigureSeries* figure : figures) {
        const FigureSeries& s = *figure;
        Stats st = s.stats();
        rows.push_back({s.def->name, s.work.empty() ? "-" : s.work, s.def->unit.empty() ? "-" : s.def->unit,
                        better_name(s.def->better), std::to_string(st.n), number_text(st.median),
                        number_text(st.min), number_text(st.max), number_text(st.spread_percent, 1) + "%",
                        confidence_text(s.shortest_span_ms)});
    }
    return rows;
}

// "disk write throughput (size=32MiB bs=65536)"
std::string figure_title(const FigureSeries& s) {
    return s.def->name + (s.work.empty() ? "" : " (" + s.work + ")");
}

std::vector<Row> counter_rows(const Aggregate& a) {
    std::vector<Row> rows = {{"counter", "total"}};
    for (const auto& [name, total] : a.counters) rows.push_back({name, std::to_string(total)});
    return rows;
}

std::vector<Row> memory_rows(const Aggregate& a) {
    std::vector<Row> rows = {
        {"memory delta (kB, negative: free memory shrank)", "runs", "median", "min", "max"}};
    for (const MemorySeries& m : a.memory) {
        Stats st = stats_of(m.list());
        // The work is named only when there are several series to tell apart; a single one keeps
        // the short name.
        std::string name = a.memory.size() > 1 ? "ram-delta delta, " + m.work : "ram-delta delta";
        rows.push_back({name, std::to_string(st.n), number_text(st.median, 0), number_text(st.min, 0),
                        number_text(st.max, 0)});
    }
    return rows;
}

// With 5 finished runs, 3 unfinished and two labels kept, the heading ends in "5 runs, 3 more did
// not finish and are left out (a, b, ...)".
std::string heading(const Aggregate& a) {
    std::string text = "mode " + a.mode + ", " + std::to_string(a.finished) + " runs";
    if (a.unfinished == 0) return text;
    text += ", " + std::to_string(a.unfinished) + " more did not finish and are left out";
    std::string named;
    for (const std::string& label : a.unfinished_runs) named += (named.empty() ? "" : ", ") + label;
    // unfinished counts every such run while unfinished_runs may hold fewer labels; the dots tell
    // the reader that the list is shorter than the count.
    if (a.unfinished > a.unfinished_runs.size()) named += ", ...";
    return shown_text(text + " (" + named + ")");
}

// The count covers all unparsed lines, the kept list perhaps only the first of them: 25 lines with
// 10 kept read "25 (the first 10 shown)", and 7 with 7 kept read just "7".
std::string unparsed_heading(const Capture& c) {
    std::string text = std::to_string(c.unparsed);
    if (c.unparsed > c.unparsed_kept.size())
        text += " (the first " + std::to_string(c.unparsed_kept.size()) + " shown)";
    return text;
}

std::string kept_line_text(const KeptLine& k) {
    // A line that fills kKeptLineBytes is taken as cut short and gets dots; its length is the only
    // sign of that here.
    std::string raw = k.raw.size() >= kKeptLineBytes ? k.raw + "..." : k.raw;
    // Log lines can hold control bytes. shown_text turns them into visible escapes, an ESC into
    // \x1B, so that a terminal prints them instead of acting on them.
    return shown_text(k.file + ":" + std::to_string(k.line) + ": " + raw);
}

// What the provenance lines say of the runs, for the header.
struct Header {
    Provenance provenance;
    std::vector<std::string> warnings;
    std::string caveat;  // empty unless some run ran under TCG, or with the exact clock
    bool tcg = false;
};

// At most one caveat is given, and TCG goes first: runs that were both under TCG and exact carry
// only the TCG caveat, though the warnings are listed in full either way.
Header header_of(const Capture& c) {
    Header h;
    h.provenance = provenance_of(c);
    h.warnings = provenance_warnings("the runs", {"runs"}, {&h.provenance});
    h.tcg = ran_under_tcg(h.provenance);
    if (h.tcg) h.caveat = tcg_caveat("some of these runs");
    else if (ran_exact(h.provenance))
        h.caveat = exact_caveat("these runs");
    return h;
}

// Works on its own copy of the rows and escapes cell by cell, before a table writer adds any
// layout of its own.
std::vector<Row> shown_rows(std::vector<Row> rows) {
    for (Row& row : rows) {
        for (std::string& cell : row) cell = shown_text(cell);
    }
    return rows;
}

std::vector<Row> header_rows(const Header& h) {
    return shown_rows(provenance_rows({"value"}, {&h.provenance}, true));
}

void write_text(const Capture& c, SummaryShow show, std::ostream& out) {
    Header h = header_of(c);
    std::vector<Row> provenance = header_rows(h);
    // A single row would be a header with nothing under it, so the table and the blank line after
    // it are both left out.
    if (provenance.size() > 1) {
        write_table(provenance, out);
        out << "\n";
    }
    for (const std::string& w : h.warnings) out << "warning: " << shown_text(w) << "\n";
    if (!h.warnings.empty()) out << "\n";
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const Aggregate& a = c.modes[i];
        out << (i == 0 ? "" : "\n") << heading(a) << "\n\n";
        // Repeated under each mode, so that a section copied out of the report still carries it.
        if (!h.caveat.empty()) out << "caveat: " << h.caveat << "\n";
        // Asks for the figures of the mode itself, not for those left after the choice of faces,
        // so "no figures" means that none were measured.
        if (a.figures.empty()) out << "no figures\n";
        else
            write_table(figure_rows(shown_figures(a, show)), out);
        if (!a.counters.empty()) {
            out << "\n";
            write_table(counter_rows(a), out);
        }
        out << "\n";
        if (a.memory.empty()) out << "memory delta: no [ram-delta] figures\n";
        else
            write_table(memory_rows(a), out);
    }
    out << "\nunparsed [bench] lines: " << unparsed_heading(c) << "\n";
    for (const KeptLine& k : c.unparsed_kept) out << "  " << kept_line_text(k) << "\n";
}

void write_markdown(const Capture& c, SummaryShow show, std::ostream& out) {
    Header h = header_of(c);
    std::vector<Row> provenance = header_rows(h);
    if (provenance.size() > 1) {
        write_markdown_table(provenance, out);
        out << "\n";
    }
    // The blank line ends the quote; without it markdown would run the next warning into the same
    // paragraph.
    for (const std::string& w : h.warnings) out << "> **warning:** " << markdown_text(w) << "\n\n";
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const Aggregate& a = c.modes[i];
        // heading may already have escaped its text, and markdown_text escapes again. That does no
        // harm: the backslash of \x1B stands before a letter, not punctuation, and so is not
        // doubled.
        out << (i == 0 ? "" : "\n") << "**" << markdown_text(heading(a)) << "**\n\n";
        if (!h.caveat.empty()) out << "> **caveat:** " << markdown_text(h.caveat) << "\n\n";
        if (a.figures.empty()) out << "No figures.\n";
        else
            write_markdown_table(figure_rows(shown_figures(a, show)), out);
        if (!a.counters.empty()) {
            out << "\n";
            write_markdown_table(counter_rows(a), out);
        }
        if (!a.memory.empty()) {
            out << "\n";
            write_markdown_table(memory_rows(a), out);
        }
    }
    out << "\nUnparsed [bench] lines: " << unparsed_heading(c) << ".\n";
    // A blank line and four spaces make an indented code block. Markdown reads no markup in there,
    // so the line goes through shown_text alone; the backslashes of markdown_text would show up in
    // it.
    for (const KeptLine& k : c.unparsed_kept) out << "\n    " << kept_line_text(k) << "\n";
}

// Takes every figure of the mode, whichever faces the other formats are asked to show, and gives
// the values run by run beside their statistics.
Json mode_json(const Aggregate& a) {
    Json j;
    j["mode"] = a.mode;
    j["runs"] = a.finished;
    j["unfinished"] = a.unfinished;
    j["unfinished_runs"] = a.unfinished_runs;
    // Set to an array up front: a mode without figures then gives [] and not null, and readers can
    // loop over it unchecked. The counters and memory deltas below are set up likewise.
    j["figures"] = Json::array();
    for (const FigureSeries& s : a.figures) {
        Stats st = s.stats();
        // JSON has no infinity, so the spread is null when the median is 0 but the values differ.
        // A negative shortest_span_ms means that no span is known and also becomes null.
        j["figures"].push_back(
            {{"figure", s.def->name},
             {"work", work_json(s.work)},
             {"unit", s.def->unit},
             {"better", better_name(s.def->better)},
             {"runs", st.n},
             {"median", st.median},
             {"min", st.min},
             {"max", st.max},
             {"spread_pct", std::isfinite(st.spread_percent) ? Json(st.spread_percent) : Json(nullptr)},
             {"shortest_span_ms", s.shortest_span_ms >= 0 ? Json(s.shortest_span_ms) : Json(nullptr)},
             {"low_confidence", s.low_confidence()},
             {"values", s.list()}});
    }
    j["counters"] = Json::object();
    for (const auto& [name, total] : a.counters) j["counters"][name] = total;
    j["memory_delta_kb"] = Json::array();
    for (const MemorySeries& m : a.memory) {
        Stats st = stats_of(m.list());
        j["memory_delta_kb"].push_back(
            {{"work", m.work}, {"runs", st.n}, {"median", st.median}, {"min", st.min}, {"max", st.max}});
    }
    return j;
}

void write_json(const Capture& c, std::ostream& out) {
    Header h = header_of(c);
    Json j;
    j["schema_version"] = kSummarySchemaVersion;
    j["provenance"] = provenance_json(h.provenance);
    j["runs_without_provenance"] = h.provenance.runs_without;
    j["provenance_warnings"] = h.warnings;
    j["tcg"] = h.tcg;
    j["modes"] = Json::array();
    for (const Aggregate& a : c.modes) j["modes"].push_back(mode_json(a));
    j["unparsed"] = {{"count", c.unparsed}, {"first", Json::array()}};
    // The raw text goes in without shown_text and without the dots for a cut line; the JSON writer
    // escapes control characters itself.
    for (const KeptLine& k : c.unparsed_kept)
        j["unparsed"]["first"].push_back({{"file", k.file}, {"line", k.line}, {"raw", k.raw}});
    // Log lines may hold bytes that are not UTF-8; they come out replaced.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Each build's median holds with this confidence, or with what its runs allow.
constexpr double kMedianConfidence = 0.95;

// A chart of one figure, sized to its groups: the runs of each log side by
// side, when the runs were kept; else one group of every run.
Chart figure_chart(const Capture& c, const Aggregate& a, const FigureSeries& s) {
    Chart chart;
    chart.title = figure_title(s);
    chart.unit = s.def->unit;
    // Compact charts take 90 units per group plus 84 for the margins, but at least 260: one group
    // needs 174 and gets 260, three groups get 354.
    chart.compact = true;
    // The values can be split by log only if each has its run beside it, which equal lengths show.
    // Otherwise a single bucket takes them all.
    std::vector<std::vector<double>> by_file(s.runs.size() == s.values.size() ? c.files.size() : 1);
    for (size_t i = 0; i < s.values.size(); ++i) {
        // s.runs[i] is an index into a.runs. With one bucket it is not looked up, since the list
        // of runs may then be shorter than the values.
        size_t file = by_file.size() == 1 ? 0 : a.runs[s.runs[i]].file;
        by_file[file].push_back(s.values[i]);
    }
    for (size_t f = 0; f < by_file.size(); ++f) {
        // A log without this figure gets no group, and stats_of below must not be given an empty
        // list.
        if (by_file[f].empty()) continue;
        ChartGroup g;
        // The label is the log's own number, not the group's position: if the second of three logs
        // lacks the figure, the groups read "1" and "3" and still match the numbered list at the
        // top of the page.
        g.label = by_file.size() == 1 ? "runs" : std::to_string(f + 1);
        g.title = by_file.size() == 1 ? "every run" : c.files[f];
        g.values = by_file[f];
        MedianInterval m = median_interval(g.values, kMedianConfidence);
        g.median = stats_of(g.values).median;
        g.low = m.low;
        g.high = m.high;
        chart.groups.push_back(g);
    }
    return chart;
}

const char* kChartCaption =
    "Points: the runs (of each log, numbered as in the list of logs); black bar: their median; grey line: "
    "the median's interval.";

// The charts of a mode's figures side by side, each as wide as its groups
// need, and how to read them once.
std::string html_charts(const Capture& c, const Aggregate& a,
                        const std::vector<const FigureSeries*>& figures) {
    // Without charts the caption that explains them is dropped too.
    if (figures.empty()) return "";
    std::string out =
        "<div class=\"charts\" style=\"display: flex; flex-wrap: wrap; gap: 0 28px; align-items: flex-start\">\n";
    for (const FigureSeries* s : figures) {
        out += "<figure class=\"chart compact\" style=\"margin: 6px 0 10px; max-width: 100%\">\n" +
               svg_chart(figure_chart(c, a, *s)) + html_element("figcaption", figure_title(*s)) +
               "\n</figure>\n";
    }
    return out + "</div>\n" + html_element("p", kChartCaption, "muted") + "\n";
}

// The whole page is gathered in `body` and handed over at the end, so nothing reaches `out` before
// every section is built.
void write_html(const Capture& c, SummaryShow show, std::ostream& out) {
    Header h = header_of(c);
    std::string body = html_element("h1", "bench-report summary: " + std::to_string(c.runs()) + " runs");
    std::string logs;
    // Numbered from 1 in the order of c.files, as the chart groups are; change both together or
    // the charts point to the wrong logs.
    for (size_t f = 0; f < c.files.size(); ++f)
        logs += (logs.empty() ? "" : ", ") + std::to_string(f + 1) + ": " + c.files[f];
    body += html_element("p", "logs " + logs, "muted") + "\n";
    body += html_provenance({"value"}, {&h.provenance});
    body += html_notes(h.warnings,
                       h.caveat.empty() ? std::vector<std::string>{} : std::vector<std::string>{h.caveat});
    for (const Aggregate& a : c.modes) {
        // Filtered once and used for both table and charts, so that they show the same figures in
        // the same order.
        const std::vector<const FigureSeries*> figures = shown_figures(a, show);
        body += html_element("h2", heading(a)) + "\n";
        if (!a.figures.empty()) body += html_rows(figure_rows(figures), "figures", "Figures");
        if (!a.counters.empty()) body += html_rows(counter_rows(a), "counters", "Counters");
        if (!a.memory.empty()) body += html_rows(memory_rows(a), "memory", "Memory delta");
        body += html_charts(c, a, figures);
    }
    body += html_element("h2", "Unparsed [bench] lines: " + unparsed_heading(c)) + "\n";
    for (const KeptLine& k : c.unparsed_kept) body += html_element("p", kept_line_text(k), "muted") + "\n";
    write_html_page("bench-report summary", body, out);
}

}  // namespace

// There is no default case: a format added to ReportFormat without a case here would write
// nothing.
void write_summary(const Capture& c, ReportFormat format, SummaryShow show, std::ostream& out) {
    switch (format) {
    case ReportFormat::text: write_text(c, show, out); return;
    case ReportFormat::json: write_json(c, out); return;
    case ReportFormat::markdown: write_markdown(c, show, out); return;
    case ReportFormat::html: write_html(c, show, out); return;
    }
}

}  // namespace bench_report
