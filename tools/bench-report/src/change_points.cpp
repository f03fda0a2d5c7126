#include "change_points.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace bench_report {
namespace {

// SplitMix64 (Steele, Lea and Flood): a small generator whose sequence is
// fixed by its seed on every platform, unlike the distributions of <random>.
class Shuffler {
public:
    explicit Shuffler(std::uint64_t seed) : state_(seed) {}

    void shuffle(std::vector<size_t>& items) {
        for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n): draws that would favour the low values are drawn again.
    size_t below(size_t n) {
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                    std::numeric_limits<std::uint64_t>::max() % n;
        std::uint64_t x = next();
        while (x >= limit) x = next();
        return static_cast<size_t>(x % n);
    }

    std::uint64_t state_;
};

// The sums of distances the statistic needs, per build and per pair of
// builds: a shuffle only reorders builds, so they are computed once.
struct Distances {
    std::vector<std::vector<double>> between;  // [a][b]: |x - y| summed over x of a and y of b
    std::vector<double> within;                // [a]: |x - x'| summed over the pairs of a
    std::vector<double> count;                 // values per build
};

double distance_sum(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (double x : a) {
        for (double y : b) sum += std::fabs(x - y);
    }
    return sum;
}

Distances distances_of(const std::vector<std::vector<double>>& builds) {
    const size_t k = builds.size();
    Distances d;
    d.between.assign(k, std::vector<double>(k, 0.0));
    d.within.assign(k, 0.0);
    d.count.assign(k, 0.0);
    for (size_t a = 0; a < k; ++a) {
        if (builds[a].empty()) throw std::invalid_argument("change points: a build without values");
        d.count[a] = static_cast<double>(builds[a].size());
        d.within[a] = distance_sum(builds[a], builds[a]) / 2.0;
        for (size_t b = a + 1; b < k; ++b)
            d.between[a][b] = d.between[b][a] = distance_sum(builds[a], builds[b]);
    }
    return d;
}

// The mean distance between two values of a part; a part of one value has
// no such pair and adds nothing.
double mean_within(double sum, double n) { return n < 2.0 ? 0.0 : sum / (n * (n - 1.0) / 2.0); }

struct Cut {
    size_t at = 0;  // position in the segment of the first build after the cut
    double q = -std::numeric_limits<double>::infinity();
};

// The best cut of a segment whose builds, in the order given, are `order`.
// A cut at t compares the builds before t with the builds from t up to
// some later end, the end that divides them most (Matteson and James): a
// change that is undone later in the segment (slower from build 10, fast
// again from 20) then shows as strongly as a lasting one.
Cut best_cut(const Distances& d, const std::vector<size_t>& order) {
    const size_t k = order.size();
    Cut best;
    if (k < 2) return best;
    // within(i, j): the distances of every pair of values in builds i to
    // j - 1 of `order`; count[i]: the values in builds 0 to i - 1.
    std::vector<double> sums((k + 1) * (k + 1), 0.0);
    auto within = [&sums, k](size_t i, size_t j) -> double& { return sums[i * (k + 1) + j]; };
    std::vector<double> count(k + 1, 0.0);
    for (size_t j = 0; j < k; ++j) {
        count[j + 1] = count[j] + d.count[order[j]];
        // Build j joins every range that ends with it, the shortest first.
        double to_earlier = 0.0;
        for (size_t i = j + 1; i-- > 0;) {
            if (i < j) to_earlier += d.between[order[i]][order[j]];
            within(i, j + 1) = within(i, j) + d.within[order[j]] + to_earlier;
        }
    }
    for (size_t t = 1; t < k; ++t) {
        const double m = count[t];
        const double left = mean_within(within(0, t), m);
        for (size_t end = t + 1; end <= k; ++end) {
            const double n = count[end] - m;
            const double cross = within(0, end) - within(0, t) - within(t, end);
            const double energy = 2.0 * cross / (m * n) - left - mean_within(within(t, end), n);
            const double q = m * n / (m + n) * energy;
            if (q > best.q) best = {t, q};
        }
    }
    return best;
}

struct Segment {
    size_t begin = 0;  // builds [begin, end)
    size_t end = 0;
};

std::vector<size_t> builds_of(const Segment& s) {
    std::vector<size_t> order(s.end - s.begin);
    std::iota(order.begin(), order.end(), s.begin);
    return order;
}

// How many shuffles of every segment give a best cut at least as strong as
// `q`. Stops counting once `enough` is reached: the cut has failed by then.
size_t shuffles_as_strong(const Distances& d, const std::vector<Segment>& segments, double q,
                          size_t permutations, size_t enough, Shuffler& shuffler) {
    // Sums in another order round differently: a shuffle that only reorders
    // each side of the cut must count as equal, not as weaker.
    const double as_strong = q - 1e-9 * std::fabs(q);
    size_t count = 0;
    for (size_t r = 0; r < permutations && count < enough; ++r) {
        double strongest = -std::numeric_limits<double>::infinity();
        for (const Segment& s : segments) {
            std::vector<size_t> order = builds_of(s);
            shuffler.shuffle(order);
            strongest = std::max(strongest, best_cut(d, order).q);
        }
        if (strongest >= as_strong) ++count;
    }
    return count;
}

}  // namespace

std::vector<ChangePoint> find_change_points(const std::vector<std::vector<double>>& builds,
                                            const ChangePointOptions& options) {
    const Distances d = distances_of(builds);
    const double trials = static_cast<double>(options.permutations) + 1.0;
    // p = (count + 1) / trials is above the level from this count on.
    const size_t enough = static_cast<size_t>(std::floor(options.level * trials));
    std::vector<Segment> segments = {{0, builds.size()}};
    std::vector<ChangePoint> found;
    Shuffler shuffler(options.seed);
    for (;;) {
        size_t segment = 0;
        Cut cut;
        for (size_t i = 0; i < segments.size(); ++i) {
            Cut c = best_cut(d, builds_of(segments[i]));
            if (c.q > cut.q) {
                cut = c;
                segment = i;
            }
        }
        if (cut.at == 0) return found;  // every segment is a single build
        size_t count = shuffles_as_strong(d, segments, cut.q, options.permutations, enough, shuffler);
        double p = (static_cast<double>(count) + 1.0) / trials;
        if (p > options.level) return found;
        const Segment s = segments[segment];
        const size_t at = s.begin + cut.at;
        found.push_back({at, cut.q, p});
        segments[segment] = {s.begin, at};
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(segment) + 1, Segment{at, s.end});
    }
}

}  // namespace bench_report
