// Where the spans of each figure changed over a series of builds, and
// whether the newest builds are slower than those before: the judgement
// behind `bench-report trend`.
//
// Each figure's change points come from E-Divisive with Means over the
// logarithms of its spans (change_points.h), the first cut of every figure
// held to Holm's level over all figures, so that a series without any
// change reports one for some figure at most at the level. A cut then
// counts only under compare's rules, applied to the builds on either side
// of it up to the next cuts: the robust shift test finds the change at the
// figure's level (two-sided: a change point may go either way), one clock
// tick on each typical span cannot explain it, and it is at least the
// threshold. A cut that fails them is dropped (the weakest first) and its
// two segments become one, so that the ones left are judged against their
// real neighbours.
//
// The shift test takes each build as one value, the geometric mean of its
// runs, not each run. The runs of one build share the load of their hour,
// so builds of one kernel can differ more than the runs of one build do;
// counting runs as witnesses then makes the interval of a change too
// narrow (by up to the square root of the runs a build), as if five runs
// of one build told five times as much as one. The variance of a build is
// pooled over both sides of the cut, since the spread of builds is the
// machine's more than the kernel's: a cut with only the newest two builds
// after it is judged against the spread of all the builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compare.h"
#include "shift_test.h"
#include "stats.h"

namespace bench_report {

struct TrendOptions {
    double alpha = 0.05;
    double threshold_percent = 5.0;
    // False: builds all timed by their instructions take the exact clock's
    // threshold (kExactThresholdPercent) instead.
    bool threshold_given = false;
    // Shuffles per cut; 0 picks enough for the strictest level (see
    // permutations_for).
    std::size_t permutations = 0;
    std::uint64_t seed = 1;
};

// At least 999, and enough that the strictest level a figure can be held
// to, alpha / figures, is ten times the smallest p-value the shuffles give.
std::size_t permutations_for(double alpha, std::size_t figures);

// The builds on one side of a cut that have the figure, up to the
// neighbouring cut or the end of the series, and their runs.
struct CutSide {
    std::size_t builds = 0;
    std::size_t runs = 0;
};

struct TrendChange {
    std::size_t build = 0;     // the first build after the change, an index into the series
    double p = 1.0;            // of the cut's shuffle test
    std::size_t shuffles = 0;  // that the test made
    double statistic = 0.0;
    CutSide before, after;
    // The builds after the cut against those before: each build one value, so
    // that n and left_out count builds.
    ShiftTest test;
    double before_ms = 0.0;  // the typical span (ms) before and after, as compare gives it
    double after_ms = 0.0;
    double ratio = 1.0;   // after over before
    Interval interval;    // of the ratio, at the figure's level
    bool slower = false;  // the spans grew
    // "slower", "faster", "within noise", "within clock resolution", "below
    // threshold", "too few builds"
    std::string verdict;
};

struct TrendSegment {
    std::size_t first = 0;  // builds, indices into the series, both included
    std::size_t last = 0;
    Stats stats;  // of the spans of every run in it
};

struct FigureTrend {
    std::size_t builds_with_runs = 0;
    double level = 0.0;                // the level its cuts were held to; 0 when it had none to test
    std::vector<TrendChange> changes;  // the counted ones, in build order
    std::vector<TrendChange> dropped;  // cuts the clock or the threshold explains
    std::vector<TrendSegment> segments;
    // Builds too few to be a segment of their own can still show a change:
    // when the newest builds all lie beyond the spread of the builds before
    // them in the newest segment, by more than the threshold and a clock
    // tick, the search cannot yet tell an odd build from a change, and
    // neither "no change" nor "not slower" holds. `undecided` then says so
    // and `newest_from` is the first of those builds.
    std::string undecided;
    std::size_t newest_from = 0;
    // The newest segment is slower than the one before it: a regression
    // that has not been fixed.
    bool regression() const { return !changes.empty() && changes.back().slower; }
};

// `figures[f][b]` holds the spans (ms) of figure f in build b, empty for a
// build without it. The result is in the order of `figures`.
std::vector<FigureTrend> trend_of(const std::vector<std::vector<std::vector<double>>>& figures,
                                  const TrendOptions& options);

// The narrowest interval between two of the sorted runs that holds the
// median with at least `confidence`, whatever the runs' distribution; with
// too few runs for that, the extremes, which hold it less often (5 runs:
// 93.8 %, 3 runs: 75 %).
struct MedianInterval {
    double low = 0.0;
    double high = 0.0;
    double confidence = 0.0;  // the interval's real coverage
};

MedianInterval median_interval(std::vector<double> values, double confidence);

}  // namespace bench_report
