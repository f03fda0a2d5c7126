#include "aggregate.h"

#include <cstdio>
#include <utility>

#include "log_reader.h"

namespace bench_report {
namespace {

bool span_is_low(long long span) { return span >= 0 && span < kLowConfidenceSpanMs; }

void add_record(Aggregate& a, RunCollector& runs, const Record& r) {
    if (!r.parsed()) a.unparsed.push_back(r);
    runs.add(r);
}

Aggregate finish(Aggregate& a, RunCollector& runs) {
    runs.finish();
    a.mode = common_mode(a.runs);
    drop_empty_series(a);
    return std::move(a);
}

}  // namespace

// The series start out one per figure, in the order of figure_defs(); the
// figures no run has are dropped once every run is in.
void drop_empty_series(Aggregate& a) {
    std::vector<FigureSeries> kept;
    for (FigureSeries& s : a.figures) {
        if (!s.values.empty()) kept.push_back(std::move(s));
    }
    a.figures = std::move(kept);
}

void add_run(Aggregate& a, RunData& run) {
    const std::vector<FigureDef>& defs = figure_defs();
    if (a.figures.empty()) {
        for (const FigureDef& def : defs) {
            FigureSeries s;
            s.def = &def;
            a.figures.push_back(s);
        }
    }
    size_t index = a.runs.size();
    for (size_t i = 0; i < defs.size(); ++i) {
        const Sample& sample = run.figures[i];
        if (!sample.present) continue;
        FigureSeries& s = a.figures[i];
        s.values.push_back(sample.value);
        s.runs.push_back(index);
        s.low.push_back(span_is_low(sample.span_ms));
        long long span = sample.span_ms;
        if (span >= 0 && (s.shortest_span_ms < 0 || span < s.shortest_span_ms)) s.shortest_span_ms = span;
    }
    for (const auto& [name, count] : run.counters) {
        long long& total = a.counters[name];
        if (__builtin_add_overflow(total, count.total, &total)) {
            throw InputError(*run.result.file + ":" + std::to_string(count.line) + ": counter '" + name +
                             "' goes beyond 64 bits when summed over the runs");
        }
    }
    if (run.has_memory_delta) a.memory_deltas_kb.push_back(static_cast<double>(run.memory_delta_kb));
    a.runs.push_back(std::move(run.result));
}

Aggregate aggregate_records(const std::vector<Record>& records) {
    Aggregate a;
    RunCollector runs([&a](RunData& run) { add_run(a, run); });
    for (const Record& r : records) add_record(a, runs, r);
    return finish(a, runs);
}

Aggregate aggregate_logs(const std::vector<std::string>& paths) {
    Aggregate a;
    RunCollector runs([&a](RunData& run) { add_run(a, run); });
    for (const std::string& path : paths) {
        read_log(path, [&](const Record& r) { add_record(a, runs, r); });
    }
    return finish(a, runs);
}

std::string confidence_text(long long shortest_span_ms) {
    if (shortest_span_ms < 0 || shortest_span_ms >= kLowConfidenceSpanMs) return "ok";
    if (shortest_span_ms == 0) return "low (0 ms span, unresolved)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "low (1 ms = %.1f%%)", resolution_percent(shortest_span_ms));
    return buf;
}

}  // namespace bench_report
