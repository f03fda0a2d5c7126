/*
 * Runs Welch's t on the logarithms of two sets of spans and works out which ratios the clock's
 * ticks alone could give. test_spans fills the medians, a ratio of medians and the resolution
 * first, so these are set even when a side has too few runs for the test. ratio_interval then
 * turns its log estimate and standard error back into a range of ratios.
 */
#include "span_test.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stats.h"
#include "student_t.h"

namespace bench_report {
namespace {

constexpr double kTickMs = 1.0;

struct LogSide {
    double mean = 0.0;
    double variance = 0.0;  // of one value, floored at the clock's rounding
};

LogSide log_side(const std::vector<double>& spans_ms, double median_ms) {
    LogSide s;
    std::vector<double> logs;
    for (double ms : spans_ms) logs.push_back(std::log(std::max(ms, kTickMs / 2.0)));
    for (double v : logs) s.mean += v;
    s.mean /= static_cast<double>(logs.size());
    for (double v : logs) s.variance += (v - s.mean) * (v - s.mean);
    // Dividing by n - 1 needs two spans or more; test_spans returns before calling this with
    // fewer.
    s.variance /= static_cast<double>(logs.size() - 1);
    // Rounding to ticks moves a span by up to half a tick either way, a
    // standard deviation of at most half a tick.
    double rounding = (kTickMs / 2.0) / std::max(median_ms, kTickMs / 2.0);
    // A median of 5 ms gives 0.5 / 5 = 0.1, so a variance of at least 0.01. The floor also keeps
    // the standard error above zero when all spans are equal, and test_spans divides by it.
    s.variance = std::max(s.variance, rounding * rounding);
    return s;
}

// Medians of 10 and 12 ms give 11/11 = 1.0 to 13/9 = 1.44, which still holds 1, so ticks explain
// the change; 10 and 13 ms start at 12/11 = 1.09 and do not.
Interval resolution_of(double base_median_ms, double new_median_ms) {
    Interval r;
    r.low = std::max(new_median_ms - kTickMs, 0.0) / (base_median_ms + kTickMs);
    double base_low = base_median_ms - kTickMs;
    r.high = base_low > 0.0 ? (new_median_ms + kTickMs) / base_low : std::numeric_limits<double>::infinity();
    return r;
}

}  // namespace

SpanTest test_spans(const std::vector<double>& base_ms, const std::vector<double>& new_ms) {
    SpanTest t;
    t.base_n = base_ms.size();
    t.new_n = new_ms.size();
    if (base_ms.empty() || new_ms.empty()) return t;
    t.base_median_ms = stats_of(base_ms).median;
    t.new_median_ms = stats_of(new_ms).median;
    t.resolution = resolution_of(t.base_median_ms, t.new_median_ms);
    t.ratio = t.new_median_ms / std::max(t.base_median_ms, kTickMs / 2.0);
    if (t.base_n < kMinRunsPerSide || t.new_n < kMinRunsPerSide) return t;
    t.testable = true;
    LogSide b = log_side(base_ms, t.base_median_ms);
    LogSide n = log_side(new_ms, t.new_median_ms);
    double vb = b.variance / static_cast<double>(t.base_n);
    double vn = n.variance / static_cast<double>(t.new_n);
    t.log_ratio = n.mean - b.mean;
    t.ratio = std::exp(t.log_ratio);
    t.standard_error = std::sqrt(vb + vn);
    t.df = (vb + vn) * (vb + vn) /
           (vb * vb / static_cast<double>(t.base_n - 1) + vn * vn / static_cast<double>(t.new_n - 1));
    t.p = t_two_sided_p(t.log_ratio / t.standard_error, t.df);
    return t;
}

Interval ratio_interval(const SpanTest& t, double alpha) {
    if (!t.testable) return {0.0, std::numeric_limits<double>::infinity()};
    double half = t_two_sided_quantile(alpha, t.df) * t.standard_error;
    return {std::exp(t.log_ratio - half), std::exp(t.log_ratio + half)};
}

}  // namespace bench_report
