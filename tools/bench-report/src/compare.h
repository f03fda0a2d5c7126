// Compares the runs of a base capture with those of a new one, mode by mode
// and figure by figure.
//
// Every rate is computed from a span, so the verdict is made on the spans
// (span_test.h): a rate and its span always share one verdict. A span counts
// as slower or faster only when all three hold:
//   - Welch's test on the logarithms is significant at the level after
//     Holm's correction over every span compared (holm.h);
//   - the change is larger than one tick of rounding on each median;
//   - the change is at least the threshold (default 5 %).
// Low confidence (a span under 200 ms) is shown, and never drops a change.
#pragma once

#include <string>
#include <vector>

#include "aggregate.h"
#include "capture.h"
#include "span_test.h"

namespace bench_report {

// Free memory moves by a few pages between readings on a quiet system.
constexpr double kMemoryNoiseFloorKb = 16.0;

struct CompareOptions {
    double alpha = 0.05;
    double threshold_percent = 5.0;
};

enum class Direction { none, slower, faster };

// One row of the comparison: a rate or a span.
struct FigureVerdict {
    const FigureDef* def = nullptr;
    const FigureDef* span_def = nullptr;  // the span behind the figure; def itself for a span
    bool in_base = false;
    bool in_new = false;
    Stats base;  // of the figure's values
    Stats fresh;
    SpanTest test;                // on the spans
    double ratio = 1.0;           // of the figure, new over base
    Interval interval;            // of `ratio`
    double interval_level = 0.0;  // two-sided level the interval is drawn at
    double p_holm = 1.0;          // after Holm's correction
    long long shortest_span_ms = -1;
    Direction direction = Direction::none;
    bool judged = false;  // both sides have enough runs to test
    std::string verdict;  // "slower", "faster", "within noise", ...
    bool regression = false;
    bool is_span() const { return def == span_def; }
};

struct CounterVerdict {
    std::string name;
    long long base_total = 0;
    long long new_total = 0;
    std::string verdict;  // "ok", "became non-zero", "rose", "fell"
    bool regression = false;
};

struct MemoryVerdict {
    bool present = false;  // both sides have delta figures
    Stats base;
    Stats fresh;
    double loss_growth_kb = 0.0;  // how much more free memory the new runs lose
    double noise_kb = 0.0;
    bool regression = false;
};

struct ModeComparison {
    std::string mode;
    size_t base_runs = 0;
    size_t new_runs = 0;
    std::vector<FigureVerdict> figures;
    std::vector<CounterVerdict> counters;
    MemoryVerdict memory;
};

struct Comparison {
    CompareOptions options;
    std::vector<ModeComparison> modes;   // the modes both sides ran
    std::vector<std::string> base_only;  // "cpu (2 runs)": not compared
    std::vector<std::string> new_only;
    size_t spans_tested = 0;  // the number Holm's correction divides among
    size_t base_unparsed = 0;
    size_t new_unparsed = 0;
    int regressions() const;
    // Spans that could not be tested for too few runs.
    int undecided() const;
};

// Throws InputError when no mode is common to both sides.
Comparison compare(const Capture& base, const Capture& fresh, const CompareOptions& options = {});

}  // namespace bench_report
