/*
 * Gathers finished runs into one Aggregate: a series of values per figure and work, counter sums,
 * and memory deltas per work. add_run finds or opens a series through an index map, appends the
 * run's value to it, and notes which run the value came from only when the runs are kept. The maps
 * hold positions in vectors, so code that moves a series must rewrite its entry too; order_series
 * does both after its sort.
 */
#include "aggregate.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "log_reader.h"

namespace bench_report {
namespace {

bool span_is_low(long long span) { return span >= 0 && span < kLowConfidenceSpanMs; }

// Pointer subtraction, so `def` must point into the array figure_defs() returns, never at a copy
// of an entry.
size_t def_index(const FigureDef* def) { return static_cast<size_t>(def - figure_defs().data()); }

// The reference lies in a vector: it holds only until another series is opened, so use it before
// the next call.
FigureSeries& series_for(Aggregate& a, const FigureDef& def, const std::string& work) {
    auto found = a.series_index.find({&def, work});
    if (found != a.series_index.end()) return a.figures[found->second];
    a.series_index[{&def, work}] = a.figures.size();
    a.figures.emplace_back();
    a.figures.back().def = &def;
    a.figures.back().work = work;
    return a.figures.back();
}

MemorySeries& memory_for(Aggregate& a, const std::string& work) {
    auto found = a.memory_index.find(work);
    if (found != a.memory_index.end()) return a.memory[found->second];
    a.memory_index[work] = a.memory.size();
    a.memory.emplace_back();
    a.memory.back().work = work;
    return a.memory.back();
}

}  // namespace

void add_run(Aggregate& a, const RunData& run, std::uint32_t file, std::uint32_t provenance, bool keep_runs) {
    const std::vector<FigureDef>& defs = figure_defs();
    auto index = static_cast<std::uint32_t>(a.finished);
    // A run's figures and works run parallel to figure_defs(): entry i of each belongs to defs[i].
    for (size_t i = 0; i < defs.size(); ++i) {
        const Sample& sample = run.figures[i];
        if (!sample.present) continue;
        FigureSeries& s = series_for(a, defs[i], run.works[i]);
        s.values.push_back(sample.value);
        if (keep_runs) {
            s.runs.push_back(index);
            s.low.push_back(span_is_low(sample.span_ms));
        }
        // A negative span means untimed and is passed over: spans of 40, -1 and 25 leave 25.
        long long span = sample.span_ms;
        if (span >= 0 && (s.shortest_span_ms < 0 || span < s.shortest_span_ms)) s.shortest_span_ms = span;
    }
    for (const auto& [name, count] : run.counters) {
        long long& total = a.counters[name];
        // The sum is stored even when it wraps, so after this throw the aggregate is no longer
        // usable.
        if (__builtin_add_overflow(total, count.total, &total)) {
            throw InputError(run.file + ":" + std::to_string(count.line) + ": counter '" + name +
                             "' goes beyond 64 bits when summed over the runs");
        }
    }
    if (run.has_memory_delta) {
        MemorySeries& m = memory_for(a, run.run_work);
        m.deltas_kb.push_back(static_cast<double>(run.memory_delta_kb));
        if (keep_runs) m.runs.push_back(index);
    }
    ++a.finished;
    if (!keep_runs) return;
    if (!run.progress.empty()) a.smp[index] = SmpTrace{run.report_ms, run.progress};
    a.runs.push_back(RunResult{file, provenance, run.run});
}

void order_series(Aggregate& a) {
    std::stable_sort(a.figures.begin(), a.figures.end(), [](const FigureSeries& x, const FigureSeries& y) {
        return def_index(x.def) < def_index(y.def);
    });
    a.series_index.clear();
    for (size_t i = 0; i < a.figures.size(); ++i) a.series_index[{a.figures[i].def, a.figures[i].work}] = i;
}

std::string confidence_text(long long shortest_span_ms) {
    if (shortest_span_ms < 0 || shortest_span_ms >= kLowConfidenceSpanMs) return "ok";
    // Zero is answered here, before resolution_percent is asked for the share of one tick in the
    // span.
    if (shortest_span_ms == 0) return "low (0 ms span, unresolved)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "low (1 ms = %.1f%%)", resolution_percent(shortest_span_ms));
    return buf;
}

}  // namespace bench_report
