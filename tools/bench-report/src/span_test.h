// The test behind every compared figure: is the new build's span longer or
// shorter than the base build's, beyond run-to-run noise and beyond what the
// millisecond clock can explain?
//
// Noise: Welch's t-test on the logarithms of the spans. A slowdown multiplies
// a span, so on logarithms it is a shift, and the test's p-value is
// continuous: with five runs per side it can go as low as the data allow,
// which a correction over many figures needs (a rank test on 5 + 5 runs
// cannot go below 0.008). Each side's variance is at least that of the
// clock's rounding (half a tick, in logarithms half a tick over the median
// span), so that repeats which all read the same tick count do not claim a
// precision the clock never had.
//
// Resolution: a span read as t ticks lasted between t - 1 and t + 1 ticks,
// and so does the median of such spans. A change the two medians' ticks can
// explain is never a change.
#pragma once

#include <cstddef>
#include <vector>

namespace bench_report {

// Fewer runs than this on a side leave the variance unknown.
constexpr std::size_t kMinRunsPerSide = 2;

struct Interval {
    double low = 0.0;
    double high = 0.0;
};

struct SpanTest {
    std::size_t base_n = 0;
    std::size_t new_n = 0;
    double base_median_ms = 0.0;
    double new_median_ms = 0.0;
    bool testable = false;  // kMinRunsPerSide runs or more on each side
    double ratio = 1.0;     // new over base, geometric means of the spans
    double log_ratio = 0.0;
    double standard_error = 0.0;  // of log_ratio
    double df = 0.0;              // Welch-Satterthwaite degrees of freedom
    double p = 1.0;               // two-sided; 1 when not testable
    // The span ratios (new median over base median) that one tick of
    // rounding on each median allows; high is infinite for a base of 1 tick
    // or less.
    Interval resolution;
    bool resolution_explains() const { return resolution.low <= 1.0 && resolution.high >= 1.0; }
};

// `base_ms` and `new_ms` are the spans of the runs in milliseconds; spans of
// 0 ms count as half a tick.
SpanTest test_spans(const std::vector<double>& base_ms, const std::vector<double>& new_ms);

// The interval of the span ratio at the two-sided level `alpha`.
Interval ratio_interval(const SpanTest& t, double alpha);

}  // namespace bench_report
