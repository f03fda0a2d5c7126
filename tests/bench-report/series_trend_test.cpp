// The judgement of a series: change points held to Holm's level over all
// figures, dropped when the clock or the threshold explains them, and a
// regression only when the newest builds are slower than those before.
#include <gtest/gtest.h>

#include <cmath>

#include "seeded_noise.h"
#include "series_trend.h"

namespace bench_report {
namespace {

// The spans (ms) of `builds` builds of `runs` runs each, around `ms` times
// the build's factor, with a relative noise of `sd` between runs and of
// `build_sd` between builds, rounded to the clock's ticks as bench.elf
// prints them. The builds' levels come from a generator of their own, so
// that one seed gives the same builds whatever the runs a build.
std::vector<std::vector<double>> spans(double ms, size_t builds, double sd, double (*factor)(size_t),
                                       std::uint64_t seed, size_t runs = 5, double build_sd = 0.0) {
    Noise between(seed + 1000000), within(seed);
    std::vector<std::vector<double>> out(builds);
    for (size_t b = 0; b < builds; ++b) {
        double level = ms * factor(b) * std::exp(build_sd * between.normal());
        for (size_t r = 0; r < runs; ++r)
            out[b].push_back(std::round(level * std::exp(sd * within.normal())));
    }
    return out;
}

double flat(size_t) { return 1.0; }
double up_at_20(size_t b) { return b >= 20 ? 1.3 : 1.0; }
double down_at_20(size_t b) { return b >= 20 ? 0.7 : 1.0; }
double up_at_10_back_at_20(size_t b) { return b >= 10 && b < 20 ? 1.5 : 1.0; }
double down_at_10_up_at_20(size_t b) { return b >= 20 ? 1.4 : b >= 10 ? 0.8 : 1.0; }
double up_3_percent_at_15(size_t b) { return b >= 15 ? 1.03 : 1.0; }
double two_to_three_ms(size_t b) { return b >= 15 ? 1.5 : 1.0; }
double slow_build_14(size_t b) { return b == 14 ? 2.0 : 1.0; }
double newest_two_slower(size_t b) { return b >= 28 ? 1.3 : 1.0; }

std::vector<size_t> change_builds(const FigureTrend& t) {
    std::vector<size_t> at;
    for (const TrendChange& c : t.changes) at.push_back(c.build);
    return at;
}

TEST(SeriesTrend, ChangesCountedOnlyBeyondTheClockAndTheThreshold) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> spans;
        std::vector<size_t> changes;
        std::vector<std::string> verdicts;
        std::vector<std::string> dropped;  // verdicts of the cuts dropped
        bool regression;
    };
    const std::vector<Case> cases = {
        {"slower from 20", spans(100, 30, 0.03, up_at_20, 1), {20}, {"slower"}, {}, true},
        {"faster from 20", spans(100, 30, 0.03, down_at_20, 2), {20}, {"faster"}, {}, false},
        // Fixed again: the newest builds are faster than those before them.
        {"slower from 10, fixed at 20",
         spans(100, 30, 0.03, up_at_10_back_at_20, 3),
         {10, 20},
         {"slower", "faster"},
         {},
         false},
        {"faster, then slower",
         spans(100, 30, 0.03, down_at_10_up_at_20, 4),
         {10, 20},
         {"faster", "slower"},
         {},
         true},
        {"no change", spans(100, 30, 0.03, flat, 5), {}, {}, {}, false},
        // One odd build is no change point, and no regression.
        {"one slow build", spans(100, 30, 0.03, slow_build_14, 10), {}, {}, {}, false},
        // Two builds after the cut are enough: the spread of a build is known
        // from the builds on both sides.
        {"the newest two builds slower",
         spans(100, 30, 0.03, newest_two_slower, 11),
         {28},
         {"slower"},
         {},
         true},
        // Builds that differ more than their runs, and no change.
        {"builds noisier than runs", spans(100, 30, 0.01, flat, 12, 5, 0.08), {}, {}, {}, false},
        // Clear to the search, but smaller than the threshold of 5 %.
        {"3 % slower", spans(1000, 30, 0.002, up_3_percent_at_15, 6), {}, {}, {"below threshold"}, false},
        // 2 ms became 3: one tick on each median explains it.
        {"one tick", spans(2, 30, 0.0, two_to_three_ms, 7), {}, {}, {"within clock resolution"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FigureTrend> t = trend_of({c.spans}, TrendOptions{});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(change_builds(t[0]), c.changes);
        std::vector<std::string> verdicts, dropped;
        for (const TrendChange& ch : t[0].changes) verdicts.push_back(ch.verdict);
        for (const TrendChange& ch : t[0].dropped) dropped.push_back(ch.verdict);
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(t[0].regression(), c.regression);
        EXPECT_EQ(t[0].segments.size(), c.changes.size() + 1);
    }
}

TEST(SeriesTrend, AChangeNamesItsSizeIntervalAndSegments) {
    std::vector<FigureTrend> t = trend_of({spans(100, 30, 0.03, up_at_20, 8)}, TrendOptions{});
    ASSERT_EQ(t[0].changes.size(), 1u);
    const TrendChange& c = t[0].changes[0];
    EXPECT_NEAR(c.ratio, 1.3, 0.03);
    EXPECT_NEAR(c.before_ms, 100.0, 2.0);
    EXPECT_LT(c.interval.low, c.ratio);
    EXPECT_GT(c.interval.high, c.ratio);
    EXPECT_GT(c.interval.low, 1.2);
    EXPECT_TRUE(c.slower);
    ASSERT_EQ(t[0].segments.size(), 2u);
    EXPECT_EQ(t[0].segments[0].first, 0u);
    EXPECT_EQ(t[0].segments[0].last, 19u);
    EXPECT_EQ(t[0].segments[1].first, 20u);
    EXPECT_EQ(t[0].segments[1].last, 29u);
    EXPECT_EQ(t[0].segments[1].stats.n, 50u);
    EXPECT_NEAR(t[0].segments[1].stats.median, 130.0, 4.0);
}

// The width of a change's interval, as a logarithm.
double interval_width(const TrendChange& c) { return std::log(c.interval.high / c.interval.low); }

// Where builds of one kernel differ more than the runs of one build do, a
// build's runs are one witness of its kernel, not five: the interval of a
// change must hold the kernel's factor as often as it says, and more runs
// a build must not make it narrower.
TEST(SeriesTrend, TheIntervalOfAChangeCountsBuildsNotRuns) {
    const double build_sd = 0.08, run_sd = 0.01;
    int held = 0, found = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        std::vector<FigureTrend> t =
            trend_of({spans(100, 30, run_sd, up_at_20, seed, 5, build_sd)}, TrendOptions{});
        for (const TrendChange& c : t[0].changes) {
            if (c.build != 20) continue;
            ++found;
            held += c.interval.low <= 1.3 && 1.3 <= c.interval.high ? 1 : 0;
        }
    }
    // The intervals are drawn at 95 %; counting runs as witnesses held the
    // factor in 15 of these 32.
    ASSERT_GE(found, 30);
    EXPECT_GE(held, found * 85 / 100) << held << " of " << found;

    // The same builds with 5 and with 40 runs each.
    std::vector<FigureTrend> five =
        trend_of({spans(100, 30, run_sd, up_at_20, 3, 5, build_sd)}, TrendOptions{});
    std::vector<FigureTrend> forty =
        trend_of({spans(100, 30, run_sd, up_at_20, 3, 40, build_sd)}, TrendOptions{});
    ASSERT_EQ(change_builds(five[0]), std::vector<size_t>{20});
    ASSERT_EQ(change_builds(forty[0]), std::vector<size_t>{20});
    EXPECT_GT(interval_width(forty[0].changes[0]), 0.8 * interval_width(five[0].changes[0]));
    // Each side of the cut: its builds and their runs.
    EXPECT_EQ(forty[0].changes[0].before.builds, 20u);
    EXPECT_EQ(forty[0].changes[0].before.runs, 800u);
    EXPECT_EQ(forty[0].changes[0].after.builds, 10u);
    EXPECT_EQ(forty[0].changes[0].test.fresh.n, 10u);
}

// Six figures of one series: the first cuts are held to Holm's levels, so
// the figure with a change keeps it, and the others stay without.
TEST(SeriesTrend, HolmsLevelsOverTheFigures) {
    std::vector<std::vector<std::vector<double>>> figures;
    for (std::uint64_t f = 0; f < 5; ++f) figures.push_back(spans(100, 30, 0.05, flat, 20 + f));
    figures.push_back(spans(100, 30, 0.05, up_at_20, 30));
    std::vector<FigureTrend> t = trend_of(figures, TrendOptions{});
    ASSERT_EQ(t.size(), 6u);
    for (size_t f = 0; f < 5; ++f) EXPECT_TRUE(t[f].changes.empty()) << f;
    EXPECT_EQ(change_builds(t[5]), std::vector<size_t>{20});
    EXPECT_DOUBLE_EQ(t[5].level, 0.05 / 6);
}

TEST(SeriesTrend, BuildsWithoutTheFigureKeepTheirPlace) {
    std::vector<std::vector<double>> s = spans(100, 30, 0.03, up_at_20, 9);
    for (size_t b = 5; b < 10; ++b) s[b].clear();
    s[21].clear();
    std::vector<FigureTrend> t = trend_of({s, {{}, {}, {100.0}}}, TrendOptions{});
    EXPECT_EQ(t[0].builds_with_runs, 24u);
    EXPECT_EQ(change_builds(t[0]), std::vector<size_t>{20});
    // A figure in one build only has nothing to search.
    EXPECT_EQ(t[1].builds_with_runs, 1u);
    EXPECT_TRUE(t[1].changes.empty());
    EXPECT_EQ(t[1].level, 0.0);
}

// Spans of builds given by their runs, for series too short for noise.
std::vector<std::vector<double>> builds_of(std::vector<std::vector<double>> builds) { return builds; }

// Newest builds too few for the search to tell from odd ones: beyond the
// spread of the builds before them since the last change, the figure is
// undecided; within it, or beyond by less than the threshold or a tick, it
// is not.
TEST(SeriesTrend, NewestBuildsBeyondTheSpreadAreUndecided) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> spans;
        bool undecided;
        size_t newest_from;  // when undecided
        bool regression;
    };
    const std::vector<double> good = {1150, 1148, 1153};
    const std::vector<double> slow = {5021, 5019, 5030};
    std::vector<std::vector<double>> changed_then_flat = spans(100, 30, 0.01, up_at_20, 3);
    std::vector<std::vector<double>> changed_then_slower = changed_then_flat;
    for (size_t b = 28; b < 30; ++b) {
        for (double& ms : changed_then_slower[b]) ms *= 1.5;
    }
    const std::vector<Case> cases = {
        {"3 good, 2 slow", builds_of({good, {1152, 1149, 1150}, {1147, 1151, 1150}, slow, slow}), true, 3,
         false},
        {"3 good, 1 slow", builds_of({good, good, good, slow}), true, 3, false},
        {"1 good, 1 slow", builds_of({good, slow}), true, 1, false},
        {"3 good, 2 much faster", builds_of({good, good, good, {500, 501}, {499, 502}}), true, 3, false},
        {"2 good, 2 slow", builds_of({good, good, slow, slow}), true, 2, false},
        {"2 slow, then 3 good", builds_of({slow, slow, good, good, good}), false, 0, false},
        {"newest within the spread", builds_of({{1100}, {1200}, {1150}, {1190}, {1120}}), false, 0, false},
        {"beyond by less than the threshold", builds_of({{1100}, {1200}, {1150}, {1250}, {1255}}), false, 0,
         false},
        {"beyond by a tick", builds_of({{10}, {10}, {10}, {11}, {11}}), false, 0, false},
        {"beyond by two ticks", builds_of({{10}, {10}, {10}, {12}, {12}}), true, 3, false},
        {"after a change, within its segment", changed_then_flat, false, 0, true},
        {"after a change, slower again", changed_then_slower, true, 28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FigureTrend> t = trend_of({c.spans}, TrendOptions{});
        EXPECT_EQ(!t[0].undecided.empty(), c.undecided) << t[0].undecided;
        if (c.undecided) {
            EXPECT_EQ(t[0].undecided, "too few builds since a possible change");
            EXPECT_EQ(t[0].newest_from, c.newest_from);
        }
        EXPECT_EQ(t[0].regression(), c.regression);
    }
}

TEST(SeriesTrend, EnoughShufflesForTheStrictestLevel) {
    EXPECT_EQ(permutations_for(0.05, 1), 999u);
    EXPECT_EQ(permutations_for(0.05, 6), 1199u);
    EXPECT_EQ(permutations_for(0.01, 6), 5999u);
}

TEST(MedianInterval, OrderStatisticsAndTheirCoverage) {
    struct Case {
        std::vector<double> values;
        double low, high, confidence;
    };
    std::vector<Case> cases = {
        {{5, 1, 4, 2, 3}, 1, 5, 1.0 - 2.0 / 32},
        {{1, 2, 3}, 1, 3, 0.75},
        {{7}, 7, 7, 0.0},
        // Ten runs: the second and ninth hold the median with 97.9 %.
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 2, 9, 1.0 - 2.0 * 11 / 1024},
    };
    // Past a thousand runs 2^-n leaves a double's range: the chances must
    // still come out (they did not: the interval shrank to the median and
    // claimed a coverage of 1), as exact arithmetic gives them.
    std::vector<double> many(2000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(many.size() - i);
    cases.push_back({many, 956, 1045, 0.9534471795082162});
    for (const Case& c : cases) {
        MedianInterval m = median_interval(c.values, 0.95);
        EXPECT_EQ(m.low, c.low);
        EXPECT_EQ(m.high, c.high);
        EXPECT_NEAR(m.confidence, c.confidence, 1e-12);
    }
}

}  // namespace
}  // namespace bench_report
