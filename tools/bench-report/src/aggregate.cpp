#include "aggregate.h"

#include <cstdio>

#include "log_reader.h"

namespace bench_report {
namespace {

FigureSeries series_for(const FigureDef& def, const std::vector<RunResult>& runs) {
    FigureSeries s;
    s.def = &def;
    for (const RunResult& run : runs) {
        auto it = run.figures.find(def.name);
        if (it == run.figures.end()) continue;
        s.values.push_back(it->second.value);
        long long span = it->second.span_ms;
        if (span >= 0 && (s.shortest_span_ms < 0 || span < s.shortest_span_ms)) s.shortest_span_ms = span;
    }
    return s;
}

}  // namespace

Aggregate aggregate_records(const std::vector<Record>& records) {
    Aggregate a;
    a.runs = collect_runs(records);
    a.mode = common_mode(a.runs);
    for (const FigureDef& def : figure_defs()) {
        FigureSeries s = series_for(def, a.runs);
        if (!s.values.empty()) a.figures.push_back(s);
    }
    for (const RunResult& run : a.runs) {
        for (const auto& [name, count] : run.counters) a.counters[name] += count;
        if (run.has_memory_delta) a.memory_deltas_kb.push_back(static_cast<double>(run.memory_delta_kb));
    }
    for (const Record& r : records) {
        if (!r.parsed()) a.unparsed.push_back(r);
    }
    return a;
}

Aggregate aggregate_logs(const std::vector<std::string>& paths) {
    std::vector<Record> records;
    for (const std::string& path : paths) {
        std::vector<Record> one = load_log(path);
        records.insert(records.end(), one.begin(), one.end());
    }
    return aggregate_records(records);
}

std::string confidence_text(long long shortest_span_ms) {
    if (shortest_span_ms < 0 || shortest_span_ms >= kLowConfidenceSpanMs) return "ok";
    if (shortest_span_ms == 0) return "low (0 ms span, unresolved)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "low (1 ms = %.1f%%)", resolution_percent(shortest_span_ms));
    return buf;
}

}  // namespace bench_report
