#include "holm.h"

#include <algorithm>
#include <numeric>

namespace bench_report {

HolmResult holm(const std::vector<double>& p, double alpha) {
    const size_t m = p.size();
    HolmResult r;
    r.adjusted_p.assign(m, 1.0);
    r.interval_level.assign(m, alpha);
    std::vector<size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    double running_max = 0.0;
    bool stopped = false;
    double stop_level = alpha;
    for (size_t rank = 0; rank < m; ++rank) {
        size_t i = order[rank];
        double remaining = static_cast<double>(m - rank);
        running_max = std::max(running_max, std::min(1.0, remaining * p[i]));
        r.adjusted_p[i] = running_max;
        double level = alpha / remaining;
        // Once one figure fails its step, every later one is judged at that
        // step's level: its p-value is at least as large, so its interval
        // holds "no change" too.
        if (!stopped && p[i] >= level) {
            stopped = true;
            stop_level = level;
        }
        r.interval_level[i] = stopped ? stop_level : level;
    }
    return r;
}

}  // namespace bench_report
