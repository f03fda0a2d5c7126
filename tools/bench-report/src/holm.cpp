/*
 * Both functions rank the p-values from smallest to largest, step through them with a shrinking
 * divisor or multiplier, and write each result back at its input position.
 */
#include "holm.h"

#include <algorithm>
#include <numeric>

namespace bench_report {
namespace {

// Indices into p, smallest value first, ties in input order. A NaN in p would break the ordering
// the sort relies on.
std::vector<size_t> order_of(const std::vector<double>& p) {
    std::vector<size_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&p](size_t a, size_t b) { return p[a] < p[b]; });
    return order;
}

}  // namespace

std::vector<double> holm_levels(const std::vector<double>& p, double alpha, HolmTies ties) {
    const std::vector<size_t> order = order_of(p);
    std::vector<double> levels(p.size(), alpha);
    bool stopped = false;
    double level = alpha;
    // With p = {0.01, 0.04, 0.03} and alpha 0.05, 0.01 passes at 0.05/3, 0.03 fails at 0.025, and
    // 0.04 keeps 0.025.
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const size_t i = order[rank];
        if (!stopped) level = alpha / static_cast<double>(order.size() - rank);
        const bool fails = ties == HolmTies::pass ? p[i] > level : p[i] >= level;
        if (fails) stopped = true;
        levels[i] = level;
    }
    return levels;
}

HolmResult holm(const std::vector<double>& p, double alpha) {
    const std::vector<size_t> order = order_of(p);
    HolmResult r;
    r.adjusted_p.assign(p.size(), 1.0);
    double running_max = 0.0;
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const size_t i = order[rank];
        const double remaining = static_cast<double>(order.size() - rank);
        // The running maximum keeps adjusted values from falling as p rises: 0.03 gives 2 * 0.03 =
        // 0.06, so 0.04 gets 0.06 too.
        running_max = std::max(running_max, std::min(1.0, remaining * p[i]));
        r.adjusted_p[i] = running_max;
    }
    // A figure's interval is drawn at its step's level, so that it holds "no
    // change" exactly when the figure is not significant.
    r.interval_level = holm_levels(p, alpha, HolmTies::fail);
    return r;
}

}  // namespace bench_report
