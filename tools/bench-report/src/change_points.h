// Where a series of builds changed: E-Divisive with Means (Matteson and
// James, 2014), the search behind change-point detection in performance
// series.
//
// The values of every run of every build form one sequence in build order.
// The search cuts it where the energy statistic
//     q = m n / (m + n) * (2/(mn) sum|x - y| - mean|x - x'| - mean|y - y'|)
// between the m values before the cut and the n values after it (up to the
// end that gives the largest q, so that a change undone later counts as
// much as a lasting one) is largest, then cuts the parts again, one cut at
// a time, as long as each cut passes a permutation test. Cuts lie only
// between builds: a build's runs are one measurement of one kernel.
//
// The permutation test moves whole builds, never single runs. The runs of
// one build share the machine's state of that hour, so they lie closer to
// each other than to the runs of other builds; shuffling runs would count
// five runs of one odd build as five independent witnesses, and a single
// slow build would pass for a change. Shuffling builds asks the right
// question: is this order of builds more divided than a random order of
// the same builds? A single odd build in the middle of a series is not,
// since the same build put anywhere else divides the series as much.
//
// The search is made robust to odd runs and builds: before it, every value
// is clipped to the series' median +- 3 robust standard deviations (1.4826
// times the median absolute deviation). An odd build or two inflate the
// statistic of every shuffle that moves them next to a real change, and so
// hide it; a clipped odd value still counts, at the edge of the spread. A
// lasting change moves many values together and still stands out. The
// sizes of the changes are judged later on the values as they are.
//
// Cost. A build of more than 64 runs takes part with 64 of its values, its
// quantiles at (i + 1/2) / 64: its runs are one measurement, and the search
// asks where the builds changed. A segment of at most 384 values is
// searched whole: every cut and every end, the sums of distances built up
// per pair of builds. A longer
// segment takes each cut with the ends 1, 2, 4, 8, ... builds after it and
// the segment's end, the sums of distances kept in a tree over the values'
// ranks as builds enter and leave: n log^2 n a shuffle, memory linear in
// the values. A change undone after w builds is then seen with an end
// within a factor two of it.
//
// The shuffles of a cut stop once the p-value lies clearly on one side of
// the level: when, at a look every 100 shuffles, the exceedances seen would
// be rarer than a 1e-3 chance (shared over the looks) were the p-value at
// the level (or, for a pass, at `strictest`, the strictest level a caller
// holds a cut to). Between the two, every shuffle is made.
//
// The shuffles come from a generator seeded from the options, so that one
// series always gives the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_report {

struct ChangePointOptions {
    // The search stops at the first cut whose p-value is above it.
    double level = 0.05;
    // A cut's shuffles stop early for a pass only once its p-value lies
    // clearly below this; 0 takes `level`.
    double strictest = 0.0;
    // Shuffles per cut at most: the smallest p-value a cut can have is 1 / (permutations + 1).
    std::size_t permutations = 999;
    std::uint64_t seed = 1;
};

struct ChangePoint {
    std::size_t build = 0;     // the first build after the cut, an index into the series
    double statistic = 0.0;    // q of the cut
    double p = 1.0;            // share of shuffles that divide the series as much, the cut itself counted
    std::size_t shuffles = 0;  // made for the cut
};

// The cuts that passed, in the order the search made them: the first is the
// strongest. A caller that wants a stricter level keeps the cuts before the
// first whose p-value is above it, since the search would have stopped
// there. `builds` holds each build's values (at least one each), in build
// order.
std::vector<ChangePoint> find_change_points(const std::vector<std::vector<double>>& builds,
                                            const ChangePointOptions& options = {});

}  // namespace bench_report
