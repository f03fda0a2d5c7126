#include "series_trend.h"

#include <algorithm>
#include <cmath>

#include "change_points.h"
#include "holm.h"
#include "student_t.h"

namespace bench_report {
namespace {

constexpr double kHalfTickMs = 0.5;  // a span of 0 ms counts as half a tick, as in compare
// The fewest builds a side of a cut needs to be judged: the shift test
// needs two values a side.
constexpr size_t kMinBuildsPerSide = 2;
// 2^-1022 is the smallest power of two a double holds with all its digits.
constexpr size_t kLargestExactHalfPower = 1022;

// The builds that have runs of a figure, and their spans as the search takes
// them: logarithms, since a slowdown multiplies a span (a span of 0 ms
// counts as half a tick, as in compare).
struct Present {
    std::vector<size_t> builds;  // indices into the series
    std::vector<std::vector<double>> logs;
};

Present present_builds(const std::vector<std::vector<double>>& spans) {
    Present p;
    for (size_t b = 0; b < spans.size(); ++b) {
        if (spans[b].empty()) continue;
        p.builds.push_back(b);
        p.logs.emplace_back();
        for (double ms : spans[b]) p.logs.back().push_back(std::log(std::max(ms, kHalfTickMs)));
    }
    return p;
}

std::vector<double> spans_between(const std::vector<std::vector<double>>& spans, size_t first, size_t last) {
    std::vector<double> out;
    for (size_t b = first; b <= last; ++b) out.insert(out.end(), spans[b].begin(), spans[b].end());
    return out;
}

// One value per build from `first` to `last` that has runs: the geometric
// mean of its spans (ms), as compare takes the typical span of runs.
std::vector<double> build_values(const std::vector<std::vector<double>>& spans, size_t first, size_t last,
                                 CutSide& side) {
    std::vector<double> out;
    for (size_t b = first; b <= last; ++b) {
        if (spans[b].empty()) continue;
        double sum = 0.0;
        for (double ms : spans[b]) sum += std::log(std::max(ms, kHalfTickMs));
        out.push_back(std::exp(sum / static_cast<double>(spans[b].size())));
        side.runs += spans[b].size();
    }
    side.builds = out.size();
    return out;
}

// compare's shift test on the builds' values, its odd ones left out by
// compare's rule, with one variance of a build pooled over the builds kept
// on both sides (degrees of freedom: those builds less two). Each side's
// variance is at least that of the clock's rounding of one run, so the
// pooled one is never 0.
ShiftTest build_shift_test(const std::vector<double>& before_ms, const std::vector<double>& after_ms) {
    ShiftTest t = span_shift_test(before_ms, after_ms);
    if (!t.testable) return t;
    const double kept_before = static_cast<double>(t.base.n - t.base.left_out);
    const double kept_after = static_cast<double>(t.fresh.n - t.fresh.left_out);
    t.df = kept_before + kept_after - 2.0;
    const double variance = ((kept_before - 1.0) * t.base.variance + (kept_after - 1.0) * t.fresh.variance) /
                            t.df;
    t.standard_error = std::sqrt(variance * (1.0 / kept_before + 1.0 / kept_after));
    const double score = t.estimate / t.standard_error;
    t.p_up = t_upper_tail(score, t.df);
    t.p_down = t_upper_tail(-score, t.df);
    return t;
}

// A cut judged by compare's rules, against the builds on each side of it up
// to the neighbouring cuts (or the ends of the series), at the figure's
// two-sided level.
TrendChange judge_cut(const std::vector<std::vector<double>>& spans, const ChangePoint& cut, size_t from,
                      size_t to, double level, double threshold_percent) {
    TrendChange c;
    c.build = cut.build;
    c.p = cut.p;
    c.shuffles = cut.shuffles;
    c.statistic = cut.statistic;
    std::vector<double> before = build_values(spans, from, cut.build - 1, c.before);
    std::vector<double> after = build_values(spans, cut.build, to, c.after);
    if (before.size() < kMinBuildsPerSide || after.size() < kMinBuildsPerSide) {
        c.verdict = "too few builds";
        return c;
    }
    c.test = build_shift_test(before, after);
    c.before_ms = std::exp(c.test.base.mean);
    c.after_ms = std::exp(c.test.fresh.mean);
    c.ratio = std::exp(c.test.estimate);
    double margin = shift_margin(c.test, level / 2.0);
    c.interval = {std::exp(c.test.estimate - margin), std::exp(c.test.estimate + margin)};
    c.slower = c.test.estimate > 0.0;
    bool found = std::min(c.test.p_up, c.test.p_down) < level / 2.0;
    if (!found) c.verdict = "within noise";
    else if (resolution_explains(tick_resolution(c.before_ms, c.after_ms)))
        c.verdict = "within clock resolution";
    else if (below_threshold(c.test.estimate, threshold_percent))
        c.verdict = "below threshold";
    else
        c.verdict = c.slower ? "slower" : "faster";
    return c;
}

bool counted(const TrendChange& c) { return c.verdict == "slower" || c.verdict == "faster"; }

// Judges the cuts (in build order) and drops the weakest failing one until
// every cut left counts.
void settle(FigureTrend& t, const std::vector<std::vector<double>>& spans, std::vector<ChangePoint> cuts,
            double threshold_percent) {
    const size_t last_build = spans.size() - 1;
    for (;;) {
        std::vector<TrendChange> judged;
        for (size_t i = 0; i < cuts.size(); ++i) {
            size_t from = i == 0 ? 0 : cuts[i - 1].build;
            size_t to = i + 1 < cuts.size() ? cuts[i + 1].build - 1 : last_build;
            judged.push_back(judge_cut(spans, cuts[i], from, to, t.level, threshold_percent));
        }
        size_t weakest = judged.size();
        for (size_t i = 0; i < judged.size(); ++i) {
            if (counted(judged[i])) continue;
            if (weakest == judged.size() ||
                std::fabs(judged[i].test.estimate) < std::fabs(judged[weakest].test.estimate))
                weakest = i;
        }
        if (weakest == judged.size()) {
            t.changes = judged;
            break;
        }
        t.dropped.push_back(judged[weakest]);
        cuts.erase(cuts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
    std::sort(t.dropped.begin(), t.dropped.end(),
              [](const TrendChange& a, const TrendChange& b) { return a.build < b.build; });
}

void add_segments(FigureTrend& t, const std::vector<std::vector<double>>& spans) {
    size_t first = 0;
    for (size_t i = 0; i <= t.changes.size(); ++i) {
        size_t last = i < t.changes.size() ? t.changes[i].build - 1 : spans.size() - 1;
        std::vector<double> values = spans_between(spans, first, last);
        if (!values.empty()) t.segments.push_back({first, last, stats_of(values)});
        if (i < t.changes.size()) first = t.changes[i].build;
    }
}

// Whether every median from `lowest` to `highest` lies above `high` (or,
// for `low`, below it) by more than the threshold and a clock tick.
bool all_above(double lowest, double high, double threshold_percent) {
    return lowest > high * (1.0 + threshold_percent / 100.0) && lowest - high > 2.0 * kHalfTickMs;
}

bool all_below(double highest, double low, double threshold_percent) {
    return highest < low / (1.0 + threshold_percent / 100.0) && low - highest > 2.0 * kHalfTickMs;
}

// Whether the newest builds of the newest segment, no more than the builds
// before them there, all lie on one side beyond the spread of the medians
// of those before them; the longest such run of newest builds is named.
void check_newest(FigureTrend& t, const std::vector<std::vector<double>>& spans, double threshold_percent) {
    const size_t first = t.changes.empty() ? 0 : t.changes.back().build;
    std::vector<size_t> builds;  // of the newest segment that have the figure
    std::vector<double> medians;
    for (size_t b = first; b < spans.size(); ++b) {
        if (spans[b].empty()) continue;
        builds.push_back(b);
        medians.push_back(stats_of(spans[b]).median);
    }
    const size_t k = builds.size();
    if (k < 2) return;
    // low, high: of the medians before i; lowest, highest: of those from i on.
    std::vector<double> low(k), high(k), lowest(k), highest(k);
    low[1] = high[1] = medians[0];
    for (size_t i = 2; i < k; ++i) {
        low[i] = std::min(low[i - 1], medians[i - 1]);
        high[i] = std::max(high[i - 1], medians[i - 1]);
    }
    lowest[k - 1] = highest[k - 1] = medians[k - 1];
    for (size_t i = k - 1; i-- > 1;) {
        lowest[i] = std::min(lowest[i + 1], medians[i]);
        highest[i] = std::max(highest[i + 1], medians[i]);
    }
    for (size_t from = (k + 1) / 2; from < k; ++from) {
        if (all_above(lowest[from], high[from], threshold_percent) ||
            all_below(highest[from], low[from], threshold_percent)) {
            t.undecided = "too few builds since a possible change";
            t.newest_from = builds[from];
            return;
        }
    }
}

// The chances C(n, i) / 2^n that i of n runs lie below their median, for
// i from 0 to `last`, each from the one before it. Below a double's normal
// range 2^-n loses its digits and then becomes 0 (from n = 1075 on every
// such term would), so for larger n each term comes from its logarithm.
std::vector<double> binomial_half_terms(size_t n, size_t last) {
    std::vector<double> terms;
    terms.reserve(last + 1);
    const double count = static_cast<double>(n);
    if (n <= kLargestExactHalfPower) {
        double term = std::pow(0.5, count);  // C(n, 0) / 2^n
        for (size_t i = 0; i <= last && i <= n; ++i) {
            terms.push_back(term);
            term = term * static_cast<double>(n - i) / static_cast<double>(i + 1);
        }
        return terms;
    }
    const double log_half_power = -count * std::log(2.0);
    const double log_n_factorial = std::lgamma(count + 1.0);
    for (size_t i = 0; i <= last && i <= n; ++i) {
        const double k = static_cast<double>(i);
        terms.push_back(
            std::exp(log_n_factorial - std::lgamma(k + 1.0) - std::lgamma(count - k + 1.0) + log_half_power));
    }
    return terms;
}

}  // namespace

size_t permutations_for(double alpha, size_t figures) {
    double strictest = alpha / static_cast<double>(std::max<size_t>(figures, 1));
    return std::max<size_t>(999, static_cast<size_t>(std::ceil(10.0 / strictest)) - 1);
}

std::vector<FigureTrend> trend_of(const std::vector<std::vector<std::vector<double>>>& figures,
                                  const TrendOptions& options) {
    ChangePointOptions search;
    search.level = options.alpha;
    search.permutations = options.permutations > 0 ? options.permutations
                                                   : permutations_for(options.alpha, figures.size());
    search.seed = options.seed;
    search.strictest = options.alpha / static_cast<double>(std::max<size_t>(figures.size(), 1));
    // Every figure searched at the loosest level Holm's correction can give it.
    std::vector<std::vector<ChangePoint>> cuts;
    std::vector<size_t> tested;  // figures with two or more builds
    std::vector<double> first_p;
    std::vector<FigureTrend> trends(figures.size());
    for (size_t f = 0; f < figures.size(); ++f) {
        Present p = present_builds(figures[f]);
        trends[f].builds_with_runs = p.builds.size();
        std::vector<ChangePoint> found;
        if (p.builds.size() >= 2) {
            found = find_change_points(p.logs, search);
            for (ChangePoint& c : found) c.build = p.builds[c.build];
            tested.push_back(f);
            first_p.push_back(found.empty() ? 1.0 : found.front().p);
        }
        cuts.push_back(found);
    }
    // A figure keeps the cuts its search made before the first one above
    // the level Holm's step-down gives it.
    // A shuffle test's p-value is meant as "at most": a cut passes at p <= level.
    std::vector<double> levels = holm_levels(first_p, options.alpha, HolmTies::pass);
    for (size_t i = 0; i < tested.size(); ++i) {
        size_t f = tested[i];
        FigureTrend& t = trends[f];
        t.level = levels[i];
        std::vector<ChangePoint> kept;
        for (const ChangePoint& c : cuts[f]) {
            if (c.p > t.level) break;
            kept.push_back(c);
        }
        std::sort(kept.begin(), kept.end(),
                  [](const ChangePoint& a, const ChangePoint& b) { return a.build < b.build; });
        settle(t, figures[f], kept, options.threshold_percent);
    }
    for (size_t f = 0; f < figures.size(); ++f) {
        add_segments(trends[f], figures[f]);
        check_newest(trends[f], figures[f], options.threshold_percent);
    }
    return trends;
}

MedianInterval median_interval(std::vector<double> values, double confidence) {
    MedianInterval m;
    if (values.empty()) return m;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // [x(k), x(n - k + 1)] (from 1) misses the median when k - 1 or fewer
    // runs lie below it, or as few above it. The chance of k or fewer grows
    // by one term a step, so the walk is linear in the runs.
    const size_t widest = (n + 1) / 2;
    const std::vector<double> terms = binomial_half_terms(n, widest);
    double at_most_before = terms[0];            // the chance of k - 1 or fewer
    double at_most = at_most_before + terms[1];  // of k or fewer
    size_t k = 1;
    while (k + 1 <= widest && 1.0 - 2.0 * at_most >= confidence) {
        ++k;
        at_most_before = at_most;
        at_most += terms[k];
    }
    m.low = values[k - 1];
    m.high = values[n - k];
    m.confidence = std::max(0.0, 1.0 - 2.0 * at_most_before);
    return m;
}

}  // namespace bench_report
