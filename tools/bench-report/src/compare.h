// Compares the runs of a base log with those of a new log, figure by figure.
//
// Noise: a figure's change counts only when it is larger than the noise,
// which is the larger of kNoiseFloorPercent and the spread (max - min over
// the median) of the repeats on either side. A figure whose span is too short
// for the millisecond clock is reported but never counted as a regression.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "aggregate.h"

namespace bench_report {

constexpr double kNoiseFloorPercent = 5.0;
// Free memory moves by a few pages between readings on a quiet system.
constexpr double kMemoryNoiseFloorKb = 16.0;

struct FigureVerdict {
    const FigureDef* def = nullptr;
    bool in_base = false;
    bool in_new = false;
    Stats base;
    Stats fresh;
    double change_percent = 0.0;
    double noise_percent = 0.0;
    long long shortest_span_ms = -1;
    std::string verdict;  // "faster", "slower", "within noise", with notes
    bool regression = false;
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

struct Comparison {
    std::string mode;
    size_t base_runs = 0;
    size_t new_runs = 0;
    std::vector<FigureVerdict> figures;
    std::vector<CounterVerdict> counters;
    MemoryVerdict memory;
    size_t base_unparsed = 0;
    size_t new_unparsed = 0;
    int regressions() const;
};

// Throws InputError when the two sides ran different modes.
Comparison compare(const Aggregate& base, const Aggregate& fresh);

void write_comparison(const Comparison& c, std::ostream& out);

}  // namespace bench_report
