// bench-report trend's judgement on a series of builds of any spans: the
// input's bytes give the figures, the builds (a count of runs, then each
// run's span) and the options. The change points lie between builds, each
// at most once, with p-values in (0, 1]; every counted change holds its
// ratio in its interval and is at least the threshold; the segments cover
// the builds that have runs in order; a regression is a counted change to
// slower at the end.
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "change_points.h"
#include "fuzz_check.h"
#include "series_trend.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// A span from two bytes: 1 ms to about 65 s, or a short run of nearly
// equal ones when the first byte is high.
double span_ms(Bytes& in) {
    unsigned hi = in.next();
    unsigned lo = in.next();
    if (hi >= 0xf0) return 1000.0 + (lo % 4);
    return 1.0 + hi * 256.0 + lo;
}

std::vector<std::vector<double>> builds_of(Bytes& in, size_t most_builds) {
    std::vector<std::vector<double>> builds;
    while (!in.done() && builds.size() < most_builds) {
        uint8_t head = in.next();
        if (head == 0xff) break;  // the next figure
        size_t runs = head % 6;   // 0: the build lacks the figure
        std::vector<double> spans;
        for (size_t r = 0; r < runs; ++r) spans.push_back(span_ms(in));
        builds.push_back(spans);
    }
    return builds;
}

void check_change_points(const std::vector<std::vector<double>>& builds, uint64_t seed) {
    std::vector<std::vector<double>> with_runs;
    for (const std::vector<double>& b : builds)
        if (!b.empty()) with_runs.push_back(b);
    if (with_runs.empty()) return;
    bench_report::ChangePointOptions options;
    options.permutations = 49;
    options.seed = seed;
    std::set<size_t> cuts;
    for (const bench_report::ChangePoint& c : bench_report::find_change_points(with_runs, options)) {
        FUZZ_CHECK(c.build > 0 && c.build < with_runs.size());
        FUZZ_CHECK(cuts.insert(c.build).second);
        FUZZ_CHECK(c.p > 0.0 && c.p <= 1.0);
        FUZZ_CHECK(std::isfinite(c.statistic));
    }
}

void check_trend(const std::vector<bench_report::FigureTrend>& trends,
                 const std::vector<std::vector<std::vector<double>>>& figures, double threshold) {
    FUZZ_CHECK(trends.size() == figures.size());
    for (size_t f = 0; f < trends.size(); ++f) {
        const bench_report::FigureTrend& t = trends[f];
        const size_t builds = figures[f].size();
        size_t with_runs = 0;
        for (const std::vector<double>& b : figures[f]) with_runs += b.empty() ? 0 : 1;
        FUZZ_CHECK(t.builds_with_runs == with_runs);
        size_t previous = 0;
        for (const bench_report::TrendChange& c : t.changes) {
            FUZZ_CHECK(c.build > previous && c.build < builds);
            previous = c.build;
            FUZZ_CHECK(c.p > 0.0 && c.p <= 1.0);
            FUZZ_CHECK(std::isfinite(c.ratio) && c.ratio > 0.0);
            FUZZ_CHECK(c.interval.low <= c.ratio && c.ratio <= c.interval.high);
            FUZZ_CHECK(c.slower == (c.ratio > 1.0));
            FUZZ_CHECK(std::fabs(c.ratio - 1.0) * 100.0 >= threshold * (1.0 - 1e-9) ||
                       std::fabs(1.0 / c.ratio - 1.0) * 100.0 >= threshold * (1.0 - 1e-9));
        }
        if (with_runs > 0) {
            FUZZ_CHECK(!t.segments.empty());
            FUZZ_CHECK(t.segments.size() == t.changes.size() + 1);
            for (size_t s = 0; s < t.segments.size(); ++s) {
                FUZZ_CHECK(t.segments[s].first <= t.segments[s].last && t.segments[s].last < builds);
                if (s > 0) FUZZ_CHECK(t.segments[s].first == t.segments[s - 1].last + 1);
                FUZZ_CHECK(std::isfinite(t.segments[s].stats.median));
            }
        }
        FUZZ_CHECK(t.regression() == (!t.changes.empty() && t.changes.back().slower));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    uint8_t setting = in.next();
    bench_report::TrendOptions options;
    options.threshold_percent = (setting & 0x0f) * 2.0;
    options.alpha = (setting & 0x10) ? 0.01 : 0.05;
    options.permutations = 99;
    options.seed = in.next();
    std::vector<std::vector<std::vector<double>>> figures;
    while (!in.done() && figures.size() < 3) {
        std::vector<std::vector<double>> builds = builds_of(in, 24);
        if (builds.empty()) continue;
        check_change_points(builds, options.seed);
        figures.push_back(builds);
    }
    if (figures.empty()) return 0;
    // Every figure over the same builds, as trend gives them.
    size_t builds = 0;
    for (const auto& f : figures) builds = std::max(builds, f.size());
    for (auto& f : figures) f.resize(builds);
    check_trend(bench_report::trend_of(figures, options), figures, options.threshold_percent);
    return 0;
}
