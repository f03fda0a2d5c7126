#include "summary.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "text_table.h"

namespace bench_report {
namespace {

using Json = nlohmann::ordered_json;

std::vector<Row> figure_rows(const Aggregate& a) {
    std::vector<Row> rows = {
        {"figure", "unit", "better", "runs", "median", "min", "max", "spread", "confidence"}};
    for (const FigureSeries& s : a.figures) {
        Stats st = s.stats();
        rows.push_back({s.def->name, s.def->unit, better_name(s.def->better), std::to_string(st.n),
                        number_text(st.median), number_text(st.min), number_text(st.max),
                        number_text(st.spread_percent, 1) + "%", confidence_text(s.shortest_span_ms)});
    }
    return rows;
}

std::vector<Row> counter_rows(const Aggregate& a) {
    std::vector<Row> rows = {{"counter", "total"}};
    for (const auto& [name, total] : a.counters) rows.push_back({name, std::to_string(total)});
    return rows;
}

std::vector<Row> memory_rows(const Aggregate& a) {
    Stats st = stats_of(a.memory_deltas_kb);
    return {{"memory delta (kB, negative: free memory shrank)", "runs", "median", "min", "max"},
            {"ram-delta delta", std::to_string(st.n), number_text(st.median, 0), number_text(st.min, 0),
             number_text(st.max, 0)}};
}

std::string heading(const Aggregate& a) {
    return "mode " + a.mode + ", " + std::to_string(a.runs.size()) + " run(s)";
}

void write_text(const Capture& c, std::ostream& out) {
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const Aggregate& a = c.modes[i];
        out << (i == 0 ? "" : "\n") << heading(a) << "\n\n";
        if (a.figures.empty()) out << "no figures\n";
        else
            write_table(figure_rows(a), out);
        if (!a.counters.empty()) {
            out << "\n";
            write_table(counter_rows(a), out);
        }
        out << "\n";
        if (a.memory_deltas_kb.empty()) out << "memory delta: no [ram-delta] figures\n";
        else
            write_table(memory_rows(a), out);
    }
    out << "\n";
    write_unparsed(c.unparsed, out);
}

void write_markdown(const Capture& c, std::ostream& out) {
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const Aggregate& a = c.modes[i];
        out << (i == 0 ? "" : "\n") << "**" << heading(a) << "**\n\n";
        if (a.figures.empty()) out << "No figures.\n";
        else
            write_markdown_table(figure_rows(a), out);
        if (!a.counters.empty()) {
            out << "\n";
            write_markdown_table(counter_rows(a), out);
        }
        if (!a.memory_deltas_kb.empty()) {
            out << "\n";
            write_markdown_table(memory_rows(a), out);
        }
    }
    out << "\nUnparsed [bench] lines: " << c.unparsed.size() << ".\n";
}

Json mode_json(const Aggregate& a) {
    Json j;
    j["mode"] = a.mode;
    j["runs"] = a.runs.size();
    j["figures"] = Json::array();
    for (const FigureSeries& s : a.figures) {
        Stats st = s.stats();
        j["figures"].push_back(
            {{"figure", s.def->name},
             {"unit", s.def->unit},
             {"better", better_name(s.def->better)},
             {"runs", st.n},
             {"median", st.median},
             {"min", st.min},
             {"max", st.max},
             {"spread_pct", std::isfinite(st.spread_percent) ? Json(st.spread_percent) : Json(nullptr)},
             {"shortest_span_ms", s.shortest_span_ms >= 0 ? Json(s.shortest_span_ms) : Json(nullptr)},
             {"low_confidence", s.low_confidence()},
             {"values", s.values}});
    }
    j["counters"] = Json::object();
    for (const auto& [name, total] : a.counters) j["counters"][name] = total;
    if (a.memory_deltas_kb.empty()) {
        j["memory_delta_kb"] = nullptr;
        return j;
    }
    Stats st = stats_of(a.memory_deltas_kb);
    j["memory_delta_kb"] = {{"runs", st.n}, {"median", st.median}, {"min", st.min}, {"max", st.max}};
    return j;
}

void write_json(const Capture& c, std::ostream& out) {
    Json j;
    j["modes"] = Json::array();
    for (const Aggregate& a : c.modes) j["modes"].push_back(mode_json(a));
    j["unparsed"] = Json::array();
    for (const Record& r : c.unparsed)
        j["unparsed"].push_back({{"file", r.file}, {"line", r.line}, {"raw", r.raw}});
    // Log lines may hold bytes that are not UTF-8; they come out replaced.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

void write_summary(const Capture& c, ReportFormat format, std::ostream& out) {
    switch (format) {
    case ReportFormat::text: write_text(c, out); return;
    case ReportFormat::json: write_json(c, out); return;
    case ReportFormat::markdown: write_markdown(c, out); return;
    }
}

}  // namespace bench_report
