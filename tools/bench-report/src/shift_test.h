// The test behind every compared figure: did the new build move the values
// of its runs (the logarithms of a span, or a memory delta) up or down,
// beyond run-to-run noise?
//
// Welch's t on the values of the two sides, made robust to the odd run: a
// run further than 4 robust standard deviations from its side's median is
// left out, at most one in five runs a side. The robust standard deviation
// is 1.4826 times the median distance of every run from its side's median,
// pooled over both sides (so that ten or more runs estimate it, and a shift
// between the sides does not widen it), and never below `scale_floor`.
// Normal runs are that far out too rarely for the rule to touch clean data
// (its false alarms are in docs/compare-measured.md), while a run three times
// too long is left out however the others scatter.
//
// The degrees of freedom are the smaller side's kept runs minus one, or for
// the spans Welch-Satterthwaite's estimate where both sides kept as many
// runs: the estimate is too generous when the sides differ in size (5 runs
// against 20: one-sided false alarms at 2.3 times the level), while at
// equal sizes it holds the spans' level and finds small changes the smaller
// count misses (measured in docs/compare-drift.md). The memory deltas of a
// Linux guest, few and lumpy, keep the smaller count.
#pragma once

#include <cstddef>
#include <vector>

namespace bench_report {

struct ShiftSide {
    std::size_t n = 0;         // runs given
    std::size_t left_out = 0;  // odd runs left out
    std::size_t odd_kept = 0;  // odd runs of a side too small to leave one out
    double mean = 0.0;         // of the kept values
    double variance = 0.0;     // of one kept value, at least the side's floor
    double low = 0.0;          // smallest and largest kept value
    double high = 0.0;
};

struct ShiftTest {
    ShiftSide base;
    ShiftSide fresh;
    bool testable = false;        // at least two values a side
    double estimate = 0.0;        // fresh mean minus base mean
    double standard_error = 0.0;  // of the estimate
    double df = 0.0;
    double p_up = 1.0;    // one-sided: the new values are larger
    double p_down = 1.0;  // one-sided: the new values are smaller
    // Where a side too small to leave one out has odd runs: the estimate of
    // the same test with them left out, which tells whether they hide a
    // slowdown. The estimate itself where there are none.
    double estimate_odd_out = 0.0;
};

struct ShiftFloors {
    double scale = 0.0;          // least robust standard deviation
    double base_variance = 0.0;  // least variance of one value on each side
    double new_variance = 0.0;
};

// The degrees of freedom: the smaller side's kept runs less one, or
// Welch-Satterthwaite's estimate where both sides kept as many runs (the
// spans', whose level it is measured to hold).
enum class Degrees { smaller_side, welch_at_equal_sizes };

// The values are taken by value and sorted in place: pass them with
// std::move when they are not needed after.
ShiftTest shift_test(std::vector<double> base, std::vector<double> fresh, const ShiftFloors& floors,
                     Degrees degrees = Degrees::smaller_side);

// The half-width of the one-sided bound at `alpha`: the estimate minus it is
// the lower bound, plus it the upper; an interval drawn at 1 - 2 alpha.
double shift_margin(const ShiftTest& t, double alpha);

}  // namespace bench_report
