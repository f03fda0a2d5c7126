// Median, extremes and spread of a set of repeats.
#pragma once

#include <cstddef>
#include <vector>

namespace bench_report {

struct Stats {
    std::size_t n = 0;
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
    // (max - min) / |median| in percent: how far the repeats lie apart.
    // 0 for a single value; infinite when the median is 0 but values differ.
    double spread_percent = 0.0;
};

// `values` must not be empty.
Stats stats_of(std::vector<double> values);

}  // namespace bench_report
