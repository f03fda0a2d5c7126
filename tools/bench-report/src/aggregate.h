// The finished runs of one mode, gathered into per-figure series, counter
// sums and memory deltas: the common ground of summary, compare and plot.
//
// A run costs only its values: 8 bytes per figure and per memory delta.
// What the charts draw besides (each value's run and confidence flag, each
// run's log, number and provenance, the progress lines) is kept only when
// asked for. Series are deques, which grow without copying what they hold
// and never hold twice the room they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "record.h"
#include "stats.h"

namespace bench_report {

// The values of one figure over the runs, for one work ("size=32MiB
// bs=65536"): runs of different work are never one series.
struct FigureSeries {
    const FigureDef* def = nullptr;
    std::string work;
    std::deque<double> values;  // one per run that has the figure
    // When the runs are kept: for each value, its run's index in
    // Aggregate::runs and whether its span is too short for the clock.
    std::deque<std::uint32_t> runs;
    std::deque<bool> low;
    long long shortest_span_ms = -1;  // -1 when untimed
    bool low_confidence() const { return shortest_span_ms >= 0 && shortest_span_ms < kLowConfidenceSpanMs; }
    std::vector<double> list() const { return {values.begin(), values.end()}; }
    Stats stats() const { return stats_of(list()); }
};

// The memory deltas of the runs of one work (the work of all the run's
// figures together).
struct MemorySeries {
    std::string work;
    std::deque<double> deltas_kb;
    std::deque<std::uint32_t> runs;  // when the runs are kept
    std::vector<double> list() const { return {deltas_kb.begin(), deltas_kb.end()}; }
};

// What is kept of one finished run, when the runs are kept: where it came
// from. Its figures live in the series.
struct RunResult {
    std::uint32_t file = 0;        // index in Capture::files
    std::uint32_t provenance = 0;  // 1 + index in Capture::provenance; 0 for none
    long long run = 0;             // its number in its log
};

// The [smp] progress lines of one run, for the charts.
struct SmpTrace {
    long long report_ms = 0;
    std::vector<ProgressPoint> points;
};

struct Aggregate {
    std::string mode;
    size_t finished = 0;                        // runs that finished
    std::deque<RunResult> runs;                 // each of them, when the runs are kept
    std::vector<FigureSeries> figures;          // in the order of figure_defs(), then of first appearance
    std::vector<MemorySeries> memory;           // in the order of first appearance
    std::map<std::string, long long> counters;  // summed over the finished runs
    std::map<std::uint32_t, SmpTrace> smp;      // by run index, when the runs are kept
    // Runs of this mode that did not finish: counted, never merged into
    // another run, their figures left out.
    size_t unfinished = 0;
    std::vector<std::string> unfinished_runs;  // labels of the first few
    size_t all_runs() const { return finished + unfinished; }
    size_t series() const { return figures.size() + memory.size(); }
    // Where each series lies in `figures` or `memory`, by figure and work.
    std::map<std::pair<const FigureDef*, std::string>, size_t> series_index;
    std::map<std::string, size_t> memory_index;
};

// Adds one finished run, whose file and provenance the capture numbered;
// `keep_runs` keeps what the charts draw. Throws InputError when a counter
// would pass 64 bits.
void add_run(Aggregate& a, const RunData& run, std::uint32_t file, std::uint32_t provenance, bool keep_runs);

// Puts the series in the order of figure_defs() once every run is in.
void order_series(Aggregate& a);

// Short text for the confidence of a series: "ok" or "low (1 ms = 2.5%)".
std::string confidence_text(long long shortest_span_ms);

}  // namespace bench_report
