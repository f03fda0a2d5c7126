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
    // Shuffles per cut: the smallest p-value a cut can have is 1 / (permutations + 1).
    std::size_t permutations = 999;
    std::uint64_t seed = 1;
};

struct ChangePoint {
    std::size_t build = 0;   // the first build after the cut, an index into the series
    double statistic = 0.0;  // q of the cut
    double p = 1.0;          // share of shuffles that divide the series as much, the cut itself counted
};

// The cuts that passed, in the order the search made them: the first is the
// strongest. A caller that wants a stricter level keeps the cuts before the
// first whose p-value is above it, since the search would have stopped
// there. `builds` holds each build's values (at least one each), in build
// order.
std::vector<ChangePoint> find_change_points(const std::vector<std::vector<double>>& builds,
                                            const ChangePointOptions& options = {});

}  // namespace bench_report
