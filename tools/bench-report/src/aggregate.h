// Gathers the runs of one or more logs into per-figure series, counter sums
// and memory deltas: the common ground of summary, compare and plot.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "record.h"
#include "stats.h"

namespace bench_report {

struct FigureSeries {
    const FigureDef* def = nullptr;
    std::vector<double> values;       // one per run that has the figure
    std::vector<size_t> runs;         // for each value, its run's index in Aggregate::runs
    std::vector<bool> low;            // for each value, whether its span is too short for the clock
    long long shortest_span_ms = -1;  // -1 when untimed
    bool low_confidence() const { return shortest_span_ms >= 0 && shortest_span_ms < kLowConfidenceSpanMs; }
    Stats stats() const { return stats_of(values); }
};

struct Aggregate {
    std::string mode;
    std::deque<RunResult> runs;                 // a deque: a log of many runs never moves them all
    std::vector<FigureSeries> figures;          // in the order of figure_defs(), those with values
    std::map<std::string, long long> counters;  // summed over the runs
    std::vector<double> memory_deltas_kb;       // one per run with a delta line
    std::vector<Record> unparsed;
};

// Reads the logs and gathers them. Throws InputError for missing, unreadable
// or empty files and for runs of different modes.
Aggregate aggregate_logs(const std::vector<std::string>& paths);

// Same, from records already read.
Aggregate aggregate_records(const std::vector<Record>& records);

// Adds one finished run to `a`; the run's data may be moved from.
void add_run(Aggregate& a, RunData& run);

// Drops the series of figures that no run has, once every run is added.
void drop_empty_series(Aggregate& a);

// Short text for the confidence of a series: "ok" or "low (1 ms = 2.5%)".
std::string confidence_text(long long shortest_span_ms);

}  // namespace bench_report
