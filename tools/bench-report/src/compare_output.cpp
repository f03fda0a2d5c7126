#include "compare_output.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "text_table.h"

namespace bench_report {
namespace {

using Json = nlohmann::ordered_json;

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return v > 0 ? "inf" : "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string ratio_text(const FigureVerdict& v) {
    if (!v.in_base || !v.in_new) return "-";
    return fixed(v.ratio, 3);
}

std::string interval_text(const FigureVerdict& v) {
    if (!v.judged) return "-";
    return "[" + fixed(v.interval.low, 3) + ", " + fixed(v.interval.high, 3) + "]";
}

std::string confidence_level_text(const FigureVerdict& v) {
    if (!v.judged) return "-";
    return fixed((1.0 - v.interval_level) * 100.0, 1) + "%";
}

std::string p_text(const FigureVerdict& v) {
    if (!v.judged) return "-";
    if (v.p_holm < 0.0001) return "<0.0001";
    return fixed(v.p_holm, 4);
}

std::string median_text(bool present, const Stats& s) { return present ? number_text(s.median) : "-"; }

std::string method_text(const Comparison& c) {
    return "Welch's t on the log spans at " + fixed(c.options.alpha, 3) + " after Holm's correction over " +
           std::to_string(c.spans_tested) + " span(s); threshold " + fixed(c.options.threshold_percent, 1) +
           "%; clock resolution +-1 ms per span";
}

std::string marker(bool regression) { return regression ? "REGRESSION" : ""; }

std::vector<Row> figure_rows(const ModeComparison& m) {
    std::vector<Row> rows = {{"figure", "unit", "better", "base", "new", "ratio", "interval", "level",
                              "p (Holm)", "verdict", "confidence", ""}};
    for (const FigureVerdict& v : m.figures) {
        rows.push_back({v.def->name, v.def->unit, better_name(v.def->better), median_text(v.in_base, v.base),
                        median_text(v.in_new, v.fresh), ratio_text(v), interval_text(v),
                        confidence_level_text(v), p_text(v), v.verdict, confidence_text(v.shortest_span_ms),
                        marker(v.regression)});
    }
    return rows;
}

std::vector<Row> counter_rows(const ModeComparison& m) {
    std::vector<Row> rows = {{"counter", "base", "new", "verdict", ""}};
    for (const CounterVerdict& v : m.counters) {
        rows.push_back({v.name, std::to_string(v.base_total), std::to_string(v.new_total), v.verdict,
                        marker(v.regression)});
    }
    return rows;
}

std::string memory_verdict(const MemoryVerdict& m) {
    return m.regression ? "loss grew by " + number_text(m.loss_growth_kb, 0) + " kB" : "within noise";
}

std::vector<Row> memory_rows(const MemoryVerdict& m) {
    return {{"memory delta (kB, median)", "base", "new", "noise", "verdict", ""},
            {"ram-delta delta", number_text(m.base.median, 0), number_text(m.fresh.median, 0),
             number_text(m.noise_kb, 0) + " kB", memory_verdict(m), marker(m.regression)}};
}

// The runs a side that see a 2x change on a busy machine (measured, see the
// README): `all` judges six spans at once, each at a stricter level.
size_t recommended_runs(const std::string& mode) { return mode == "all" ? 10 : 5; }

std::string mode_heading(const ModeComparison& m) {
    std::string text = "mode " + m.mode + ", base " + std::to_string(m.base_runs) + " run(s), new " +
                       std::to_string(m.new_runs) + " run(s)";
    size_t want = recommended_runs(m.mode);
    if (m.base_runs < want || m.new_runs < want) text += " (" + std::to_string(want) + " a side recommended)";
    return text;
}

std::string list_text(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
    return text;
}

void write_text(const Comparison& c, std::ostream& out) {
    out << "test: " << method_text(c) << "\n";
    for (const ModeComparison& m : c.modes) {
        out << "\n" << mode_heading(m) << "\n\n";
        write_table(figure_rows(m), out);
        if (!m.counters.empty()) {
            out << "\n";
            write_table(counter_rows(m), out);
        }
        out << "\n";
        if (m.memory.present) write_table(memory_rows(m.memory), out);
        else
            out << "memory delta: not on both sides\n";
    }
    if (!c.base_only.empty()) out << "\nonly in base, not compared: " << list_text(c.base_only) << "\n";
    if (!c.new_only.empty()) out << "\nonly in new, not compared: " << list_text(c.new_only) << "\n";
    out << "\nunparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << "\n";
    out << "result: " << result_text(c) << "\n";
}

void write_markdown(const Comparison& c, std::ostream& out) {
    out << "**bench-report compare: " << result_text(c) << "**\n\n";
    out << method_text(c) << ".\n";
    for (const ModeComparison& m : c.modes) {
        out << "\n" << mode_heading(m) << ":\n\n";
        std::vector<Row> rows = figure_rows(m);
        for (Row& row : rows) {
            if (row.back() == "REGRESSION") row.back() = "**REGRESSION**";
        }
        write_markdown_table(rows, out);
        if (!m.counters.empty()) {
            out << "\n";
            write_markdown_table(counter_rows(m), out);
        }
        if (m.memory.present) {
            out << "\n";
            write_markdown_table(memory_rows(m.memory), out);
        }
    }
    if (!c.base_only.empty()) out << "\nOnly in base, not compared: " << list_text(c.base_only) << ".\n";
    if (!c.new_only.empty()) out << "\nOnly in new, not compared: " << list_text(c.new_only) << ".\n";
    out << "\nUnparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << ".\n";
}

Json side_json(bool present, const Stats& s) {
    if (!present) return nullptr;
    return Json{{"runs", s.n}, {"median", s.median}, {"min", s.min}, {"max", s.max}};
}

// JSON has no infinity: an open end of an interval is null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json figure_json(const FigureVerdict& v) {
    Json j;
    j["figure"] = v.def->name;
    j["unit"] = v.def->unit;
    j["better"] = better_name(v.def->better);
    j["span"] = v.span_def ? Json(v.span_def->name) : Json(nullptr);
    j["base"] = side_json(v.in_base, v.base);
    j["new"] = side_json(v.in_new, v.fresh);
    j["ratio"] = v.in_base && v.in_new ? number_or_null(v.ratio) : Json(nullptr);
    j["interval"] = v.judged ? Json::array({number_or_null(v.interval.low), number_or_null(v.interval.high)})
                             : Json(nullptr);
    j["interval_confidence"] = v.judged ? Json(1.0 - v.interval_level) : Json(nullptr);
    j["p"] = v.judged ? Json(v.test.p) : Json(nullptr);
    j["p_holm"] = v.judged ? Json(v.p_holm) : Json(nullptr);
    j["shortest_span_ms"] = v.shortest_span_ms >= 0 ? Json(v.shortest_span_ms) : Json(nullptr);
    j["low_confidence"] = v.shortest_span_ms >= 0 && v.shortest_span_ms < kLowConfidenceSpanMs;
    j["verdict"] = v.verdict;
    j["regression"] = v.regression;
    return j;
}

Json mode_json(const ModeComparison& m) {
    Json j;
    j["mode"] = m.mode;
    j["base_runs"] = m.base_runs;
    j["new_runs"] = m.new_runs;
    j["recommended_runs"] = recommended_runs(m.mode);
    j["figures"] = Json::array();
    for (const FigureVerdict& v : m.figures) j["figures"].push_back(figure_json(v));
    j["counters"] = Json::array();
    for (const CounterVerdict& v : m.counters) {
        j["counters"].push_back({{"counter", v.name},
                                 {"base", v.base_total},
                                 {"new", v.new_total},
                                 {"verdict", v.verdict},
                                 {"regression", v.regression}});
    }
    if (!m.memory.present) {
        j["memory"] = nullptr;
        return j;
    }
    j["memory"] = {{"base_median_kb", m.memory.base.median},    {"new_median_kb", m.memory.fresh.median},
                   {"loss_growth_kb", m.memory.loss_growth_kb}, {"noise_kb", m.memory.noise_kb},
                   {"verdict", memory_verdict(m.memory)},       {"regression", m.memory.regression}};
    return j;
}

std::string result_word(const Comparison& c) {
    if (c.regressions() > 0) return "regression";
    if (c.undecided() > 0) return "undecided";
    return "no regression";
}

void write_json(const Comparison& c, std::ostream& out) {
    Json j;
    j["level"] = c.options.alpha;
    j["threshold_pct"] = c.options.threshold_percent;
    j["spans_tested"] = c.spans_tested;
    j["modes"] = Json::array();
    for (const ModeComparison& m : c.modes) j["modes"].push_back(mode_json(m));
    j["base_only"] = c.base_only;
    j["new_only"] = c.new_only;
    j["unparsed"] = {{"base", c.base_unparsed}, {"new", c.new_unparsed}};
    j["regressions"] = c.regressions();
    j["undecided"] = c.undecided();
    j["result"] = result_word(c);
    // Log lines may hold bytes that are not UTF-8; they come out replaced.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

std::string result_text(const Comparison& c) {
    int n = c.regressions();
    if (n > 0) return std::to_string(n) + " regression(s)";
    int u = c.undecided();
    if (u > 0) return "undecided: " + std::to_string(u) + " span(s) with too few runs to test";
    return "no regression";
}

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out) {
    switch (format) {
    case ReportFormat::text: write_text(c, out); return;
    case ReportFormat::json: write_json(c, out); return;
    case ReportFormat::markdown: write_markdown(c, out); return;
    }
}

}  // namespace bench_report
