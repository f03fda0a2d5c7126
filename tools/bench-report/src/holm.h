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

}  // namespace bench_report
