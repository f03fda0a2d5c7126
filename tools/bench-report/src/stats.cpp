/*
 * Sorts its own copy of the values, so the caller's order is kept, and reads the extremes and the
 * median by position.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bench_report {

Stats stats_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Stats s;
    s.n = values.size();
    s.min = values.front();
    s.max = values.back();
    size_t mid = s.n / 2;
    s.median = s.n % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
    double range = s.max - s.min;
    // Without this return, repeats that are all 0 would report an infinite spread.
    if (range == 0.0) return s;
    s.spread_percent = s.median == 0.0 ? std::numeric_limits<double>::infinity()
                                       : range / std::fabs(s.median) * 100.0;
    return s;
}

}  // namespace bench_report
