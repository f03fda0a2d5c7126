// Holm's step-down correction: a compare of ten figures at 0.05 each would
// call one of them changed in four A/A comparisons out of ten; the correction
// holds the chance of any false call in the whole comparison at the level.
#pragma once

#include <vector>

namespace bench_report {

struct HolmResult {
    // Per input p-value, in the input's order.
    std::vector<double> adjusted_p;  // significant exactly when below the level
    // The level at which each figure's interval is drawn, so that an
    // interval excludes "no change" exactly when the figure is significant.
    std::vector<double> interval_level;
};

HolmResult holm(const std::vector<double>& p, double alpha);

// Whether a p-value equal to its step's level passes: a t-test's p-value is
// read as "below the level", a permutation test's as "at most the level".
enum class HolmTies { fail, pass };

// The step-down's levels alone, per input p-value: figures in the order of
// their p-values get alpha / m, alpha / (m - 1), ... as long as each passes;
// from the first that fails on, every figure gets that step's level, which
// its p-value is above too.
std::vector<double> holm_levels(const std::vector<double>& p, double alpha, HolmTies ties);

}  // namespace bench_report
