// The change-point search on series whose answer is known: steps found at
// their build, and no change where there is none, even with an odd build in
// the series or with builds that differ more than their runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "change_points.h"
#include "seeded_noise.h"

namespace bench_report {
namespace {

struct SeriesShape {
    size_t builds = 30;
    size_t runs = 5;
    double run_sd = 0.03;   // of the logarithm, between the runs of one build
    double build_sd = 0.0;  // of the logarithm, between builds of one kernel
    std::function<double(size_t)> factor = [](size_t) { return 1.0; };  // per build, from 0
};

// The logarithms of spans of about 100 ms, as the search is given them.
std::vector<std::vector<double>> series(const SeriesShape& shape, std::uint64_t seed) {
    Noise noise(seed);
    std::vector<std::vector<double>> builds;
    for (size_t b = 0; b < shape.builds; ++b) {
        double level = std::log(100.0 * shape.factor(b)) + shape.build_sd * noise.normal();
        builds.emplace_back();
        for (size_t r = 0; r < shape.runs; ++r)
            builds.back().push_back(level + shape.run_sd * noise.normal());
    }
    return builds;
}

std::vector<size_t> builds_after_changes(const std::vector<ChangePoint>& found) {
    std::vector<size_t> at;
    for (const ChangePoint& c : found) at.push_back(c.build);
    std::sort(at.begin(), at.end());
    return at;
}

struct KnownSeries {
    const char* name;
    SeriesShape shape;
    std::vector<size_t> changes;  // the first build after each change, from 0
};

void PrintTo(const KnownSeries& c, std::ostream* os) { *os << c.name; }

SeriesShape with_factor(std::function<double(size_t)> factor) {
    SeriesShape s;
    s.factor = std::move(factor);
    return s;
}

// Build 5 twice as slow, and every build from 20 on 1.3 times.
double step_and_slow_build(size_t b) {
    if (b == 5) return 2.0;
    return b >= 20 ? 1.3 : 1.0;
}

// A 1.3x step from build 20 with odd builds far off on both sides of it:
// unclipped, the odd builds dominate every shuffle's statistic and hide the step.
double step_and_odd_builds(size_t b) {
    if (b == 3 || b == 24) return 4.0;
    if (b == 11) return 0.3;
    return b >= 20 ? 1.3 : 1.0;
}

const std::vector<KnownSeries> kKnownSeries = {
    {"one step", with_factor([](size_t b) { return b >= 20 ? 1.3 : 1.0; }), {20}},
    {"two steps", with_factor([](size_t b) { return b >= 10 && b < 20 ? 1.5 : 1.0; }), {10, 20}},
    {"small step", with_factor([](size_t b) { return b >= 15 ? 1.05 : 1.0; }), {15}},
    {"no change", SeriesShape{}, {}},
    {"one slow build", with_factor([](size_t b) { return b == 14 ? 2.0 : 1.0; }), {}},
    {"one fast build", with_factor([](size_t b) { return b == 7 ? 0.6 : 1.0; }), {}},
    // The newest build alone cannot be told from an odd build: it takes a
    // second slow build (or compare against the one before).
    {"newest build slow", with_factor([](size_t b) { return b == 29 ? 1.5 : 1.0; }), {}},
    {"newest two builds slow", with_factor([](size_t b) { return b >= 28 ? 1.5 : 1.0; }), {28}},
    {"step and a slow build", with_factor(step_and_slow_build), {20}},
    {"step and odd builds", with_factor(step_and_odd_builds), {20}},
    // Builds that differ from each other five times more than their runs
    // do: shuffling single runs would see a change at almost every build.
    {"builds noisier than runs", SeriesShape{30, 5, 0.01, 0.05}, {}},
    {"three builds", SeriesShape{3, 5}, {}},
    {"one build", SeriesShape{1, 5}, {}},
    {"single runs, one step",
     SeriesShape{30, 1, 0.03, 0.0, [](size_t b) { return b >= 12 ? 1.3 : 1.0; }},
     {12}},
};

class KnownAnswer : public ::testing::TestWithParam<KnownSeries> {};

TEST_P(KnownAnswer, FindsTheChangesAndNoOthers) {
    const KnownSeries& c = GetParam();
    // Each shape drawn with several seeds, so that the answer is not one lucky draw.
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        // At 0.05 one series in twenty without a change has one by chance.
        ChangePointOptions options;
        options.level = 0.01;
        std::vector<ChangePoint> found = find_change_points(series(c.shape, seed), options);
        EXPECT_EQ(builds_after_changes(found), c.changes);
        for (const ChangePoint& p : found) EXPECT_LE(p.p, options.level);
    }
}

INSTANTIATE_TEST_SUITE_P(ChangePoints, KnownAnswer, ::testing::ValuesIn(kKnownSeries),
                         [](const ::testing::TestParamInfo<KnownSeries>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Over many series without a change, the share that reports one is the
// level: the shuffles of whole builds hold it even when builds differ more
// than their runs, or when one build is far off.
TEST(ChangePoints, SeriesWithoutChangeReportOneAtTheLevel) {
    struct Case {
        const char* name;
        SeriesShape shape;
    };
    const std::vector<Case> cases = {
        {"no change", SeriesShape{}},
        {"builds noisier than runs", SeriesShape{30, 5, 0.01, 0.05}},
        {"one slow build", with_factor([](size_t b) { return b == 14 ? 2.0 : 1.0; })},
        // Too many values to search at every end: the bounded search.
        {"130 builds of 3 runs", SeriesShape{130, 3}},
    };
    const int series_count = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reported = 0;
        for (int i = 0; i < series_count; ++i) {
            if (!find_change_points(series(c.shape, 1000 + static_cast<std::uint64_t>(i))).empty())
                ++reported;
        }
        // 5 % of 200 is 10; 20 or more would happen by chance once in a thousand sets.
        EXPECT_LT(reported, 20);
    }
}

TEST(ChangePoints, TheStrongestCutComesFirstAndEachShuffleCounts) {
    SeriesShape s = with_factor([](size_t b) { return b >= 20 ? 3.0 : b >= 10 ? 1.2 : 1.0; });
    ChangePointOptions options;
    options.permutations = 199;
    std::vector<ChangePoint> found = find_change_points(series(s, 4), options);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].build, 20u);
    EXPECT_EQ(found[1].build, 10u);
    EXPECT_GT(found[0].statistic, found[1].statistic);
    // No shuffle of a clear step divides the series as much: the p-value is
    // the smallest the number of shuffles allows.
    EXPECT_DOUBLE_EQ(found[0].p, 1.0 / 200.0);
}

// Series too long to search at every end: each cut is tried against ends
// 1, 2, 4, ... builds after it, which still finds a lasting change and one
// undone later within a build.
TEST(ChangePoints, LongSeriesFindStepsAndBumps) {
    struct Case {
        const char* name;
        SeriesShape shape;
        std::vector<size_t> changes;
    };
    const std::vector<Case> cases = {
        {"step", SeriesShape{600, 1, 0.03, 0.0, [](size_t b) { return b >= 400 ? 1.3 : 1.0; }}, {400}},
        {"bump",
         SeriesShape{600, 1, 0.03, 0.0, [](size_t b) { return b >= 100 && b < 130 ? 1.5 : 1.0; }},
         {100, 130}},
        {"newest builds",
         SeriesShape{600, 1, 0.03, 0.0, [](size_t b) { return b >= 590 ? 1.3 : 1.0; }},
         {590}},
        {"no change", SeriesShape{600, 1, 0.03, 0.0}, {}},
        {"three runs a build",
         SeriesShape{300, 3, 0.03, 0.01, [](size_t b) { return b >= 150 ? 1.1 : 1.0; }},
         {150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> found = builds_after_changes(find_change_points(series(c.shape, 3)));
        ASSERT_EQ(found.size(), c.changes.size());
        for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(double(found[i]), double(c.changes[i]), 1.0);
    }
}

// A cut far beyond the level needs no more shuffles than settle it; one
// held to a stricter level takes more.
TEST(ChangePoints, ShufflesStopOnceThePValueIsClear) {
    SeriesShape s = with_factor([](size_t b) { return b >= 15 ? 1.5 : 1.0; });
    ChangePointOptions options;
    options.permutations = 9999;
    std::vector<ChangePoint> found = find_change_points(series(s, 5), options);
    ASSERT_FALSE(found.empty());
    EXPECT_LT(found[0].shuffles, 1000u);
    EXPECT_DOUBLE_EQ(found[0].p, 1.0 / (double(found[0].shuffles) + 1.0));
    options.strictest = 0.0005;
    std::vector<ChangePoint> strict = find_change_points(series(s, 5), options);
    ASSERT_FALSE(strict.empty());
    EXPECT_GT(strict[0].shuffles, found[0].shuffles);
    EXPECT_LE(strict[0].p, 0.0005);
}

TEST(ChangePoints, OneSeedGivesOneAnswer) {
    SeriesShape s = with_factor([](size_t b) { return b >= 16 ? 1.04 : 1.0; });
    std::vector<std::vector<double>> values = series(s, 9);
    std::vector<ChangePoint> first = find_change_points(values);
    std::vector<ChangePoint> again = find_change_points(values);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].build, again[i].build);
        EXPECT_EQ(first[i].p, again[i].p);
    }
}

TEST(ChangePoints, TooFewShufflesForTheLevelFindNothing) {
    SeriesShape s = with_factor([](size_t b) { return b >= 15 ? 3.0 : 1.0; });
    ChangePointOptions options;
    options.permutations = 9;  // the smallest p-value is 0.1
    EXPECT_TRUE(find_change_points(series(s, 1), options).empty());
    options.level = 0.1;
    EXPECT_EQ(builds_after_changes(find_change_points(series(s, 1), options)), std::vector<size_t>{15});
}

TEST(ChangePoints, EmptyBuildsAreRefused) {
    EXPECT_TRUE(find_change_points({}).empty());
    EXPECT_THROW(find_change_points({{1.0}, {}, {2.0}}), std::invalid_argument);
}

}  // namespace
}  // namespace bench_report
