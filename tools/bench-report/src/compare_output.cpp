#include "compare_output.h"

#include <algorithm>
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

const char* kMethod =
    "Welch's t on the logarithms of the spans, one-sided, runs beyond 4 robust standard deviations of their side "
    "left out (at most 1 in 5)";

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string change_pct(double ratio) { return percent_text((ratio - 1.0) * 100.0); }

std::string join(const std::vector<std::string>& items, const std::string& by) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : by) + s;
    return text;
}

std::string ms_text(double ms) { return short_number(ms) + " ms"; }

std::string kb_text(double kb) { return number_text(kb, 0) + " kB"; }

std::string p_text(const Judgement& j) {
    if (!j.judged) return "-";
    if (j.p_holm < 0.0001) return "<0.0001";
    return fixed(j.p_holm, 4);
}

std::string level_text(const Judgement& j) {
    if (!j.judged) return "-";
    return fixed((1.0 - 2.0 * j.alpha) * 100.0, 1) + "%";
}

std::string marked(const Judgement& j) { return j.regression ? "REGRESSION: " + j.verdict : j.verdict; }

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

std::string span_change(const SpanRow& row) {
    if (!row.j.judged) return "-";
    if (row.j.verdict == "within noise") return would_see_text(row.would_see);
    return change_pct(row.ratio);
}

std::string span_interval(const SpanRow& row) {
    if (!row.j.judged) return "-";
    return change_pct(row.interval.low) + " to " + change_pct(row.interval.high);
}

std::string span_verdict(const SpanRow& row) {
    if (row.different_work()) return "different work: " + work_difference(row.base_works, row.new_works);
    return marked(row.j);
}

std::vector<Row> span_rows(const ModeComparison& m) {
    std::vector<Row> rows = {{"figure", "work", "runs", "base", "new", "change", "interval", "level",
                              "p (Holm)", "confidence", "verdict"}};
    for (const SpanRow& row : m.spans) {
        bool both = row.in_base && row.in_new && !row.different_work();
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

std::vector<Row> memory_rows(const ModeComparison& m) {
    std::vector<Row> rows = {
        {"memory delta", "runs", "base", "new", "change", "interval", "level", "p (Holm)", "verdict"}};
    for (const MemoryRow& row : m.memory) {
        if (row.different_work()) {
            rows.push_back({"per run", "-", "-", "-", "-", "-", "-", "-", memory_verdict(row, row.shift)});
            continue;
        }
        bool judged = row.shift.judged;
        std::string change = "-";
        if (judged) {
            change = row.shift.verdict == "within noise"
                         ? "~ (would see ≥ " + number_text(row.would_see_kb, 0) + " kB)"
                         : number_text(-row.loss_growth_kb, 0) + " kB";
        }
        std::string interval = judged ? number_text(-row.interval.high, 0) + " to " +
                                            number_text(-row.interval.low, 0) + " kB"
                                      : "-";
        rows.push_back({"per run", runs_cell(row.base_runs, row.new_runs),
                        row.in_base ? kb_text(judged ? row.test.base.mean : row.base.median) : "-",
                        row.in_new ? kb_text(judged ? row.test.fresh.mean : row.fresh.median) : "-", change,
                        interval, level_text(row.shift), p_text(row.shift), memory_verdict(row, row.shift)});
        if (!row.some_runs.judged) continue;
        rows.push_back({"in some runs", runs_cell(row.base_runs, row.new_runs),
                        "lowest " + kb_text(row.test.base.low),
                        std::to_string(row.losing_runs) + " below " + kb_text(row.cutoff_kb), "-", "-",
                        level_text(row.some_runs), p_text(row.some_runs), marked(row.some_runs)});
    }
    return rows;
}

std::vector<Row> counter_rows(const ModeComparison& m) {
    std::vector<Row> rows = {{"counter", "base", "new", "verdict"}};
    for (const CounterRow& v : m.counters) {
        rows.push_back({v.name, std::to_string(v.base_total), std::to_string(v.new_total),
                        v.regression ? "REGRESSION: " + v.verdict : v.verdict});
    }
    return rows;
}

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

bool shows_runs(const RunsRow& r) { return r.base_unfinished > 0 || r.new_unfinished > 0; }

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
    if (r.base_finished < want || r.new_finished < want)
        text += " (" + std::to_string(want) + " a side recommended)";
    return text;
}

// What a reader must know before the tables: runs left out of the base.
std::vector<std::string> warnings(const Comparison& c) {
    std::vector<std::string> out;
    for (const ModeComparison& m : c.modes) {
        if (m.runs.base_unfinished == 0) continue;
        out.push_back("warning: mode " + m.mode + ": " + std::to_string(m.runs.base_unfinished) + " of " +
                      std::to_string(m.runs.base_unfinished + m.runs.base_finished) +
                      " base runs did not finish; they are left out");
    }
    return out;
}

// What the provenance lines of the two sides say, and what they warn of.
std::vector<Row> provenance_table(const Comparison& c, bool short_hashes) {
    std::vector<Row> rows =
        provenance_rows({"base", "new"}, {&c.base_provenance, &c.new_provenance}, short_hashes);
    for (Row& row : rows) {
        for (std::string& cell : row) cell = shown_text(cell);
    }
    return rows;
}

std::vector<std::string> provenance_warnings_of(const Comparison& c) {
    return provenance_warnings("the sides", {"base", "new"}, {&c.base_provenance, &c.new_provenance});
}

// The TCG caveat, for the place right above each table a user pastes.
std::vector<std::string> caveats(const Comparison& c) {
    std::vector<std::string> said;
    bool base = ran_under_tcg(c.base_provenance);
    bool fresh = ran_under_tcg(c.new_provenance);
    if (base && fresh) said.push_back(tcg_caveat("each side"));
    else if (base)
        said.push_back(tcg_caveat("base"));
    else if (fresh)
        said.push_back(tcg_caveat("new"));
    base = ran_exact(c.base_provenance);
    fresh = ran_exact(c.new_provenance);
    if (base && fresh) said.push_back(exact_caveat("each side"));
    else if (base)
        said.push_back(exact_caveat("base"));
    else if (fresh)
        said.push_back(exact_caveat("new"));
    return said;
}

void write_text(const Comparison& c, std::ostream& out) {
    out << "test: " << method_text(c) << "\n";
    out << drift_text(c) << "\n";
    std::vector<Row> provenance = provenance_table(c, true);
    if (provenance.size() > 1) {
        out << "\n";
        write_table(provenance, out);
    }
    for (const std::string& w : provenance_warnings_of(c)) out << "warning: " << shown_text(w) << "\n";
    for (const std::string& w : warnings(c)) out << shown_text(w) << "\n";
    for (const ModeComparison& m : c.modes) {
        out << "\n" << mode_heading(m, c.options.exact) << "\n\n";
        for (const std::string& caveat : caveats(c)) out << "caveat: " << caveat << "\n";
        write_table(span_rows(m), out);
        if (!m.memory.empty()) {
            out << "\n";
            write_table(memory_rows(m), out);
        }
        if (m.counters.size() > 0) {
            out << "\n";
            write_table(counter_rows(m), out);
        }
        if (shows_runs(m.runs)) {
            out << "\n";
            write_table(runs_rows(m.runs), out);
        }
    }
    if (!c.base_only.empty()) out << "\nonly in base, not compared: " << join(c.base_only, ", ") << "\n";
    if (!c.new_only.empty()) out << "\nonly in new, not compared: " << join(c.new_only, ", ") << "\n";
    out << "\nunparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << "\n";
    out << "result: " << result_text(c) << "\n";
}

void write_markdown(const Comparison& c, std::ostream& out) {
    out << "**bench-report compare: " << result_text(c) << "**\n\n";
    out << method_text(c) << ".\n";
    out << "\n" << drift_text(c) << ".\n";
    std::vector<Row> provenance = provenance_table(c, true);
    if (provenance.size() > 1) {
        out << "\n";
        write_markdown_table(provenance, out);
    }
    for (const std::string& w : provenance_warnings_of(c))
        out << "\n> **warning:** " << markdown_text(w) << "\n";
    for (const std::string& w : warnings(c)) out << "\n" << markdown_text(w) << "\n";
    for (const ModeComparison& m : c.modes) {
        out << "\n" << markdown_text(mode_heading(m, c.options.exact)) << ":\n\n";
        for (const std::string& caveat : caveats(c))
            out << "> **caveat:** " << markdown_text(caveat) << "\n\n";
        write_markdown_table(span_rows(m), out, "REGRESSION");
        if (!m.memory.empty()) {
            out << "\n";
            write_markdown_table(memory_rows(m), out, "REGRESSION");
        }
        if (m.counters.size() > 0) {
            out << "\n";
            write_markdown_table(counter_rows(m), out, "REGRESSION");
        }
        if (shows_runs(m.runs)) {
            out << "\n";
            write_markdown_table(runs_rows(m.runs), out, "REGRESSION");
        }
    }
    if (!c.base_only.empty())
        out << "\nOnly in base, not compared: " << markdown_text(join(c.base_only, ", ")) << ".\n";
    if (!c.new_only.empty())
        out << "\nOnly in new, not compared: " << markdown_text(join(c.new_only, ", ")) << ".\n";
    out << "\nUnparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << ".\n";
}

Json judgement_json(const Judgement& j, Json into) {
    into["judged"] = j.judged;
    into["undecided"] = j.undecided;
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
    const ShiftSide& t = base ? row.test.base : row.test.fresh;
    Json j = {{"runs", s.runs},
              {"median_ms", s.span.median},
              {"min_ms", s.span.min},
              {"max_ms", s.span.max},
              {"typical_ms", row.j.judged ? Json(s.typical_ms) : Json(nullptr)},
              {"left_out", row.j.judged ? Json(t.left_out) : Json(nullptr)}};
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
    j["interval"] = judged
                        ? Json::array({number_or_null(row.interval.low), number_or_null(row.interval.high)})
                        : Json(nullptr);
    j["would_see_pct"] = judged ? number_or_null(row.would_see * 100.0) : Json(nullptr);
    j["slowdown_ruled_out"] = judged && row.interval.high < 1.0 + o.threshold_percent / 100.0;
    j["shortest_span_ms"] = row.shortest_span_ms >= 0 ? Json(row.shortest_span_ms) : Json(nullptr);
    j["low_confidence"] = row.low_confidence();
    j["drift_pct"] = judged ? Json(row.drift_percent) : Json(nullptr);
    return judgement_json(row.j, j);
}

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
    j["loss_growth_kb"] = judged ? Json(row.loss_growth_kb) : Json(nullptr);
    j["interval_kb"] = judged ? Json::array({row.interval.low, row.interval.high}) : Json(nullptr);
    j["would_see_kb"] = judged ? Json(row.would_see_kb) : Json(nullptr);
    j["loss_ruled_out"] = judged && row.interval.high < o.memory_threshold_kb;
    j["drift_kb"] = judged ? Json(row.drift_kb) : Json(nullptr);
    j = judgement_json(row.shift, j);
    Json some;
    some["cutoff_kb"] = row.some_runs.judged ? Json(row.cutoff_kb) : Json(nullptr);
    some["losing_runs"] = row.some_runs.judged ? Json(row.losing_runs) : Json(nullptr);
    j["some_runs"] = judgement_json(row.some_runs, some);
    return j;
}

Json runs_json(size_t finished, size_t unfinished, const std::vector<std::string>& named) {
    return {{"runs", finished}, {"unfinished", unfinished}, {"unfinished_runs", named}};
}

Json mode_json(const ModeComparison& m, const CompareOptions& o) {
    Json j;
    j["mode"] = m.mode;
    j["recommended_runs"] = recommended_runs(m.mode, o.exact);
    j["base"] = runs_json(m.runs.base_finished, m.runs.base_unfinished, m.runs.base_named);
    j["new"] = runs_json(m.runs.new_finished, m.runs.new_unfinished, m.runs.new_named);
    j["unfinished"] = {{"verdict", m.runs.verdict},
                       {"regression", m.runs.regression},
                       {"undecided", m.runs.undecided}};
    j["figures"] = Json::array();
    for (const SpanRow& row : m.spans) j["figures"].push_back(span_json(row, o));
    j["memory"] = Json::array();
    for (const MemoryRow& row : m.memory) j["memory"].push_back(memory_json(row, o));
    j["counters"] = Json::array();
    for (const CounterRow& v : m.counters) {
        j["counters"].push_back({{"counter", v.name},
                                 {"base", v.base_total},
                                 {"new", v.new_total},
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
    j["regressions"] = c.regressions();
    j["undecided"] = c.undecided();
    j["result"] = result_word(c);
    j["result_text"] = result_text(c);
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
        if (space == std::string::npos) space = work.size();
        std::string item = work.substr(at, space - at);
        if (!item.empty() && item.back() == ';') item.pop_back();
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            // "disk:" names the benchmark of the fields after it.
            prefix = item.empty() || item.back() != ':' ? item : item.substr(0, item.size() - 1) + " ";
        } else {
            fields.push_back({prefix + item.substr(0, eq), item.substr(eq + 1)});
        }
        at = space + 1;
    }
    return fields;
}

constexpr double kMedianConfidence = 0.95;

ChartGroup side_group(const char* label, const SpanSide& side) {
    ChartGroup g;
    g.label = label;
    g.title = label;
    g.values = side.values;
    if (g.values.empty()) return g;
    MedianInterval m = median_interval(g.values, kMedianConfidence);
    g.median = side.span.median;
    g.low = m.low;
    g.high = m.high;
    return g;
}

// The runs of each side, and the change between them with its interval.
Chart span_chart(const SpanRow& row) {
    Chart chart;
    chart.title = span_title(*row.span) + (row.work.empty() ? "" : " (" + row.work + ")");
    chart.unit = "ms";
    chart.groups = {side_group("base", row.base), side_group("new", row.fresh)};
    std::string label = row.j.verdict;
    if (row.j.judged) label = change_pct(row.ratio) + " [" + span_interval(row) + "]: " + row.j.verdict;
    chart.marks.push_back({1, label, row.j.regression});
    return chart;
}

const char* kSpanCaption =
    "Points: each side's runs (the span in ms); black bar: their median; grey line: the median's interval. "
    "Above: the change of the typical span from base to new with its interval, and the verdict.";

void write_html(const Comparison& c, std::ostream& out) {
    std::string body = html_element("h1", "bench-report compare: " + result_text(c));
    body += html_element("p", method_text(c), "muted") + "\n";
    body += html_element("p", drift_text(c), "muted") + "\n";
    body += html_provenance({"base", "new"}, {&c.base_provenance, &c.new_provenance});
    std::vector<std::string> notes = provenance_warnings_of(c);
    for (const std::string& w : warnings(c)) notes.push_back(w.rfind("warning: ", 0) == 0 ? w.substr(9) : w);
    body += html_notes(notes, caveats(c));
    for (const ModeComparison& m : c.modes) {
        body += html_element("h2", mode_heading(m, c.options.exact)) + "\n";
        body += html_notes({}, caveats(c));
        body += html_rows(span_rows(m), "figures", "Spans");
        if (!m.memory.empty()) body += html_rows(memory_rows(m), "memory", "Memory delta");
        if (!m.counters.empty()) body += html_rows(counter_rows(m), "counters", "Counters");
        if (shows_runs(m.runs)) body += html_rows(runs_rows(m.runs), "runs", "Runs");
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
    body += html_element("p", "unparsed [bench] lines: base " + std::to_string(c.base_unparsed) + ", new " +
                                  std::to_string(c.new_unparsed)) +
            "\n";
    body += html_element("p", "result: " + result_text(c), "result") + "\n";
    write_html_page("bench-report compare", body, out);
}

}  // namespace

std::string work_difference(const std::vector<std::string>& base, const std::vector<std::string>& fresh) {
    if (base.size() == 1 && fresh.size() == 1) {
        std::vector<std::string> parts;
        std::vector<std::pair<std::string, std::string>> b = work_fields(base[0]);
        std::vector<std::pair<std::string, std::string>> f = work_fields(fresh[0]);
        for (const auto& [name, value] : b) {
            for (const auto& [other_name, other_value] : f) {
                if (name == other_name && value != other_value)
                    parts.push_back(name + " " + value + " against " + other_value);
            }
        }
        if (!parts.empty()) return join(parts, ", ");
    }
    return works_text(base) + " against " + works_text(fresh);
}

std::string result_word(const Comparison& c) {
    if (c.regressions() > 0) return "regression";
    if (c.undecided() > 0) return "undecided";
    return "no regression";
}

// Why the figures left undecided were, each reason once, in the order met.
std::string undecided_reasons(const Comparison& c) {
    std::vector<std::string> reasons;
    auto add = [&reasons](const Judgement& j) {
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
        reasons.push_back(c.modes.size() > 1 ? "mode " + m.mode + ": " + m.runs.verdict : m.runs.verdict);
    }
    return join(reasons, "; ");
}

std::string result_text(const Comparison& c) {
    int n = c.regressions();
    if (n > 0) return std::to_string(n) + (n == 1 ? " regression" : " regressions");
    std::string unfinished = unfinished_reason(c);
    if (!unfinished.empty()) return "undecided: " + unfinished;
    if (c.tested == 0 && undecided_reasons(c).empty()) return "undecided: no figure was tested";
    int u = c.undecided();
    if (u > 0)
        return "undecided: " + std::to_string(u) + (u == 1 ? " figure" : " figures") + " not judged (" +
               undecided_reasons(c) + ")";
    return "no regression";
}

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out) {
    switch (format) {
    case ReportFormat::text: write_text(c, out); return;
    case ReportFormat::json: write_json(c, out); return;
    case ReportFormat::markdown: write_markdown(c, out); return;
    case ReportFormat::html: write_html(c, out); return;
    }
}

}  // namespace bench_report
