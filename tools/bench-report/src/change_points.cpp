#include "change_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace bench_report {
namespace {

// A build of more runs takes part in the search with this many of its
// values, evenly spaced over its sorted values.
constexpr size_t kMostBuildValues = 64;
// A segment of at most this many values is searched at every end.
constexpr size_t kWholeSearchValues = 384;
// Values beyond the median by more than this many robust standard deviations are clipped.
constexpr double kClipDeviations = 3.0;
// The median absolute deviation of a normal sample, in standard deviations.
constexpr double kMadToSd = 1.4826;
// The shuffles of a cut are looked at every this many.
constexpr size_t kLookEvery = 100;
// The chance, over all looks, that a look stops on the wrong side of the level.
constexpr double kStopRisk = 1e-3;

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

// The values of every build in one array, clipped, and each value's place
// among them all in sorted order.
struct Series {
    std::vector<double> values;
    std::vector<size_t> first;   // the values of build b are [first[b], first[b + 1])
    std::vector<size_t> rank;    // of values[i], from 1
    std::vector<double> within;  // per build: |x - x'| summed over the pairs of its values
};

double median_of(std::vector<double> v) {
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1) return upper;
    return (upper + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2.0;
}

// Clips the values to the median +- kClipDeviations robust standard
// deviations. Values of which more than half are equal have no robust
// spread: they are left as they are, or every other value would be clipped
// to the median.
void clip(std::vector<double>& values) {
    const double median = median_of(values);
    std::vector<double> deviations;
    for (double v : values) deviations.push_back(std::fabs(v - median));
    const double sd = kMadToSd * median_of(deviations);
    if (!(sd > 0.0)) return;
    for (double& v : values) v = std::clamp(v, median - kClipDeviations * sd, median + kClipDeviations * sd);
}

double distance_sum(const Series& s, size_t a, size_t b) {
    double sum = 0.0;
    for (size_t i = s.first[a]; i < s.first[a + 1]; ++i) {
        for (size_t j = s.first[b]; j < s.first[b + 1]; ++j) sum += std::fabs(s.values[i] - s.values[j]);
    }
    return sum;
}

// A build's values as the search takes them: all of them, or, of more than
// kMostBuildValues, its quantiles at (i + 1/2) / kMostBuildValues.
void add_build_values(std::vector<double>& values, const std::vector<double>& build) {
    if (build.size() <= kMostBuildValues) {
        values.insert(values.end(), build.begin(), build.end());
        return;
    }
    std::vector<double> sorted = build;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < kMostBuildValues; ++i)
        values.push_back(sorted[(2 * i + 1) * sorted.size() / (2 * kMostBuildValues)]);
}

Series series_of(const std::vector<std::vector<double>>& builds) {
    Series s;
    s.first.push_back(0);
    for (const std::vector<double>& b : builds) {
        if (b.empty()) throw std::invalid_argument("change points: a build without values");
        add_build_values(s.values, b);
        s.first.push_back(s.values.size());
    }
    if (s.values.empty()) return s;
    clip(s.values);
    std::vector<size_t> order(s.values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&s](size_t a, size_t b) { return s.values[a] < s.values[b]; });
    s.rank.resize(order.size());
    for (size_t r = 0; r < order.size(); ++r) s.rank[order[r]] = r + 1;
    for (size_t b = 0; b < builds.size(); ++b) s.within.push_back(distance_sum(s, b, b) / 2.0);
    return s;
}

// A set of the series' values, as a Fenwick tree over their ranks holding
// how many values lie below a rank and their sum: the distances from a
// value to all of the set in log n.
struct RankTree {
    std::vector<double> count;  // from 1
    std::vector<double> sum;
    double total_count = 0.0;
    double total_sum = 0.0;
};

RankTree rank_tree(size_t values) {
    RankTree t;
    t.count.assign(values + 1, 0.0);
    t.sum.assign(values + 1, 0.0);
    return t;
}

// |x - y| summed over the values y of the set; x has rank `rank`.
double distances_to(const RankTree& t, size_t rank, double x) {
    double below = 0.0;
    double below_sum = 0.0;
    for (size_t i = rank - 1; i > 0; i -= i & (~i + 1)) {
        below += t.count[i];
        below_sum += t.sum[i];
    }
    return x * below - below_sum + (t.total_sum - below_sum) - x * (t.total_count - below);
}

void tree_add(RankTree& t, size_t rank, double x, double sign) {
    for (size_t i = rank; i < t.count.size(); i += i & (~i + 1)) {
        t.count[i] += sign;
        t.sum[i] += sign * x;
    }
    t.total_count += sign;
    t.total_sum += sign * x;
}

// Adds a build's values to the set; returns the distances of its values to
// the set before and to each other, which the set's pair sum grows by.
double enter(RankTree& t, const Series& s, size_t build) {
    double grown = 0.0;
    for (size_t i = s.first[build]; i < s.first[build + 1]; ++i) {
        grown += distances_to(t, s.rank[i], s.values[i]);
        tree_add(t, s.rank[i], s.values[i], 1.0);
    }
    return grown;
}

// Takes a build's values out of the set; returns what its pair sum shrinks by.
double leave(RankTree& t, const Series& s, size_t build) {
    double shrunk = 0.0;
    for (size_t i = s.first[build]; i < s.first[build + 1]; ++i) {
        tree_add(t, s.rank[i], s.values[i], -1.0);
        shrunk += distances_to(t, s.rank[i], s.values[i]);
    }
    return shrunk;
}

// Empties the set exactly: sums built up and taken down again keep their rounding.
void clear_builds(RankTree& t, const Series& s, const std::vector<size_t>& order, size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) {
        for (size_t v = s.first[order[j]]; v < s.first[order[j] + 1]; ++v) {
            for (size_t i = s.rank[v]; i < t.count.size(); i += i & (~i + 1)) t.count[i] = t.sum[i] = 0.0;
        }
    }
    t.total_count = t.total_sum = 0.0;
}

// The mean distance between two values of a part; a part of one value has
// no such pair and adds nothing.
double mean_within(double sum, double n) { return n < 2.0 ? 0.0 : sum / (n * (n - 1.0) / 2.0); }

struct Cut {
    size_t at = 0;  // position in the segment of the first build after the cut
    double q = -std::numeric_limits<double>::infinity();
};

// The sums one segment's cuts are scored from: pairs[j] the distances of
// every pair of values in its builds 0 to j - 1, count[j] their values.
struct Prefix {
    std::vector<double> pairs;
    std::vector<double> count;
};

// q of the cut at t against the builds from t to `end`, whose pairs sum to `after`.
double cut_q(const Prefix& p, size_t t, size_t end, double after) {
    const double m = p.count[t];
    const double n = p.count[end] - m;
    const double cross = p.pairs[end] - p.pairs[t] - after;
    const double energy = 2.0 * cross / (m * n) - mean_within(p.pairs[t], m) - mean_within(after, n);
    return m * n / (m + n) * energy;
}

void consider(Cut& best, size_t t, double q) {
    if (q > best.q) best = {t, q};
}

// Every cut against every end (Matteson and James): a change that is undone
// later in the segment (slower from build 10, fast again from 20) shows as
// strongly as a lasting one.
Cut whole_search(const Series& s, const std::vector<size_t>& order) {
    const size_t k = order.size();
    // within(i, j): the distances of every pair of values in builds i to j - 1.
    std::vector<double> sums((k + 1) * (k + 1), 0.0);
    auto within = [&sums, k](size_t i, size_t j) -> double& { return sums[i * (k + 1) + j]; };
    Prefix p;
    p.count.assign(k + 1, 0.0);
    for (size_t j = 0; j < k; ++j) {
        p.count[j + 1] = p.count[j] + static_cast<double>(s.first[order[j] + 1] - s.first[order[j]]);
        // Build j joins every range that ends with it, the shortest first.
        double to_earlier = 0.0;
        for (size_t i = j + 1; i-- > 0;) {
            if (i < j) to_earlier += distance_sum(s, order[i], order[j]);
            within(i, j + 1) = within(i, j) + s.within[order[j]] + to_earlier;
        }
    }
    for (size_t j = 0; j <= k; ++j) p.pairs.push_back(within(0, j));
    Cut best;
    for (size_t t = 1; t < k; ++t) {
        for (size_t end = t + 1; end <= k; ++end) consider(best, t, cut_q(p, t, end, within(t, end)));
    }
    return best;
}

// Every cut against the ends 1, 2, 4, ... builds after it and the segment's
// end, the pair sums of each range kept as builds enter and leave a set.
Cut bounded_search(const Series& s, const std::vector<size_t>& order, RankTree& tree) {
    const size_t k = order.size();
    Prefix p;
    p.pairs.assign(k + 1, 0.0);
    p.count.assign(k + 1, 0.0);
    for (size_t j = 0; j < k; ++j) {
        p.pairs[j + 1] = p.pairs[j] + enter(tree, s, order[j]);
        p.count[j + 1] = p.count[j] + static_cast<double>(s.first[order[j] + 1] - s.first[order[j]]);
    }
    clear_builds(tree, s, order, 0, k);
    Cut best;
    // To the segment's end: the ranges from t to k, the longest last.
    double after = 0.0;
    for (size_t t = k - 1; t >= 1; --t) {
        after += enter(tree, s, order[t]);
        consider(best, t, cut_q(p, t, k, after));
    }
    clear_builds(tree, s, order, 1, k);
    // A window of `width` builds slid from the first cut to the last that ends before k.
    for (size_t width = 1; width + 1 < k; width *= 2) {
        double in = 0.0;
        for (size_t j = 1; j <= width; ++j) in += enter(tree, s, order[j]);
        for (size_t t = 1; t + width < k; ++t) {
            consider(best, t, cut_q(p, t, t + width, in));
            in -= leave(tree, s, order[t]);
            if (t + width + 1 < k) in += enter(tree, s, order[t + width]);
        }
        clear_builds(tree, s, order, 1, k - 1);
    }
    return best;
}

// The best cut of a segment whose builds, in the order given, are `order`.
Cut best_cut(const Series& s, const std::vector<size_t>& order, RankTree& tree) {
    if (order.size() < 2) return {};
    size_t values = 0;
    for (size_t b : order) values += s.first[b + 1] - s.first[b];
    return values <= kWholeSearchValues ? whole_search(s, order) : bounded_search(s, order, tree);
}

struct Segment {
    size_t begin = 0;  // builds [begin, end)
    size_t end = 0;
    Cut best;  // in build order
};

std::vector<size_t> builds_of(const Segment& s) {
    std::vector<size_t> order(s.end - s.begin);
    std::iota(order.begin(), order.end(), s.begin);
    return order;
}

// log C(n, k)
double log_choose(double n, double k) {
    return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

// The chance that a binomial(n, p) is at most k (`at_most`) or at least k.
double binomial_tail(size_t n, size_t k, double p, bool at_most) {
    const double nn = static_cast<double>(n);
    double sum = 0.0;
    const size_t from = at_most ? 0 : k;
    const size_t to = at_most ? k : n;
    for (size_t i = from; i <= to; ++i) {
        const double x = static_cast<double>(i);
        const double term = std::exp(log_choose(nn, x) + x * std::log(p) + (nn - x) * std::log1p(-p));
        sum += term;
        if (!at_most && i > k && term < sum * 1e-17) break;  // the tail has stopped adding
    }
    return sum;
}

// Whether `count` exceedances in `made` shuffles put the p-value clearly
// below `pass` or clearly above `fail`, each side wrong at most with `risk`.
bool settled(size_t count, size_t made, double pass, double fail, double risk) {
    const double p = (static_cast<double>(count) + 1.0) / (static_cast<double>(made) + 1.0);
    if (p <= pass && binomial_tail(made, count, pass, true) < risk) return true;
    return p > fail && binomial_tail(made, count, fail, false) < risk;
}

struct Shuffled {
    size_t count = 0;  // shuffles at least as strong
    size_t made = 0;
};

// How many shuffles of every segment give a best cut at least as strong as
// `q`, out of at most `permutations`. Stops once `enough` are: the cut has
// failed by then; and at a look, once the p-value is settled.
Shuffled shuffles_as_strong(const Series& s, const std::vector<Segment>& segments, double q,
                            const ChangePointOptions& options, size_t enough, Shuffler& shuffler,
                            RankTree& tree) {
    // Sums in another order round differently: a shuffle that only reorders
    // each side of the cut must count as equal, not as weaker.
    const double as_strong = q - 1e-9 * std::fabs(q);
    const double pass = options.strictest > 0.0 ? std::min(options.strictest, options.level) : options.level;
    const size_t looks = std::max<size_t>(1, options.permutations / kLookEvery);
    Shuffled out;
    while (out.made < options.permutations && out.count < enough) {
        double strongest = -std::numeric_limits<double>::infinity();
        for (const Segment& segment : segments) {
            std::vector<size_t> order = builds_of(segment);
            shuffler.shuffle(order);
            strongest = std::max(strongest, best_cut(s, order, tree).q);
        }
        ++out.made;
        if (strongest >= as_strong) ++out.count;
        if (out.made % kLookEvery == 0 && out.made < options.permutations &&
            settled(out.count, out.made, pass, options.level, kStopRisk / static_cast<double>(looks)))
            break;
    }
    return out;
}

}  // namespace

std::vector<ChangePoint> find_change_points(const std::vector<std::vector<double>>& builds,
                                            const ChangePointOptions& options) {
    const Series s = series_of(builds);
    RankTree tree = rank_tree(s.values.size());
    // p = (count + 1) / trials is above the level from this count on.
    const double trials = static_cast<double>(options.permutations) + 1.0;
    const size_t enough = static_cast<size_t>(std::floor(options.level * trials));
    std::vector<Segment> segments = {{0, builds.size(), {}}};
    segments[0].best = best_cut(s, builds_of(segments[0]), tree);
    std::vector<ChangePoint> found;
    Shuffler shuffler(options.seed);
    for (;;) {
        size_t strongest = 0;
        for (size_t i = 1; i < segments.size(); ++i) {
            if (segments[i].best.q > segments[strongest].best.q) strongest = i;
        }
        const Segment cut_segment = segments[strongest];
        if (cut_segment.best.at == 0) return found;  // every segment is a single build
        Shuffled shuffled =
            shuffles_as_strong(s, segments, cut_segment.best.q, options, enough, shuffler, tree);
        const double p = (static_cast<double>(shuffled.count) + 1.0) /
                         (static_cast<double>(shuffled.made) + 1.0);
        if (p > options.level) return found;
        const size_t at = cut_segment.begin + cut_segment.best.at;
        found.push_back({at, cut_segment.best.q, p, shuffled.made});
        Segment before{cut_segment.begin, at, {}};
        Segment after{at, cut_segment.end, {}};
        before.best = best_cut(s, builds_of(before), tree);
        after.best = best_cut(s, builds_of(after), tree);
        segments[strongest] = before;
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(strongest) + 1, after);
    }
}

}  // namespace bench_report
