// The statistics behind compare: median and spread, Student's t and the binomial tail, Holm's correction,
// and the robust shift test.
#include <gtest/gtest.h>

#include <cmath>

#include "holm.h"
#include "shift_test.h"
#include "stats.h"
#include "student_t.h"

namespace bench_report {
namespace {

TEST(Stats, MedianSpreadAndExtremes) {
    Stats odd = stats_of({3.0, 1.0, 2.0});
    EXPECT_DOUBLE_EQ(odd.median, 2.0);
    EXPECT_DOUBLE_EQ(odd.spread_percent, 100.0);
    Stats even = stats_of({4.0, 1.0, 2.0, 3.0});
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_DOUBLE_EQ(even.min, 1.0);
    EXPECT_DOUBLE_EQ(even.max, 4.0);
    EXPECT_DOUBLE_EQ(stats_of({7.0}).spread_percent, 0.0);
}

// Boost computes the distributions; the usual tables check that they are
// wired the right way round (upper tail, one-sided).
TEST(StudentT, TailsMatchTheTables) {
    struct Case {
        double t, df, p;  // one-sided upper tail
    };
    const std::vector<Case> cases = {
        {6.314, 1, 0.05},   {1.860, 8, 0.05},   {2.896, 8, 0.01}, {4.501, 8, 0.001},
        {1.645, 1e6, 0.05}, {2.326, 1e6, 0.01}, {0.0, 4, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.df);
        EXPECT_NEAR(t_upper_tail(c.t, c.df), c.p, c.p * 1e-3 + 1e-6);
        EXPECT_NEAR(t_upper_quantile(c.p, c.df), c.t, 2e-3);
    }
    EXPECT_NEAR(t_upper_tail(-1.860, 8), 0.95, 1e-4);
    EXPECT_EQ(t_upper_tail(INFINITY, 3), 0.0);
}

TEST(StudentT, BinomialTail) {
    EXPECT_NEAR(binomial_upper_tail(5, 3, 0.05), 0.001158, 1e-6);
    EXPECT_NEAR(binomial_upper_tail(5, 1, 0.5), 31.0 / 32.0, 1e-12);
    EXPECT_EQ(binomial_upper_tail(5, 0, 0.1), 1.0);
    EXPECT_EQ(binomial_upper_tail(5, 6, 0.1), 0.0);
}

TEST(Holm, StepsDownAndItsIntervalsAgreeWithIt) {
    const std::vector<double> p = {0.01, 0.04, 0.03, 0.005};
    HolmResult h = holm(p, 0.05);
    std::vector<double> adjusted = {0.03, 0.06, 0.06, 0.02};
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(h.adjusted_p[i], adjusted[i], 1e-12) << i;
        // An interval excludes no change exactly when the figure is significant.
        EXPECT_EQ(p[i] < h.interval_level[i], h.adjusted_p[i] < 0.05) << i;
    }
    EXPECT_DOUBLE_EQ(h.interval_level[3], 0.05 / 4);
    EXPECT_DOUBLE_EQ(h.interval_level[1], 0.05 / 2);  // judged at the level where the steps stopped
    EXPECT_TRUE(holm({}, 0.05).adjusted_p.empty());
}

// A p-value exactly at its step's level fails a t-test's step and passes a
// shuffle test's; the levels after a failed step stay at that step's level.
TEST(Holm, TiesAtTheLevelFollowTheTest) {
    const std::vector<double> p = {0.05 / 2, 0.05 / 3, 0.2};
    EXPECT_EQ(holm_levels(p, 0.05, HolmTies::pass), (std::vector<double>{0.05 / 2, 0.05 / 3, 0.05}));
    EXPECT_EQ(holm_levels(p, 0.05, HolmTies::fail), (std::vector<double>{0.05 / 3, 0.05 / 3, 0.05 / 3}));
    EXPECT_EQ(holm(p, 0.05).interval_level, holm_levels(p, 0.05, HolmTies::fail));
}

// The odd run: at most one in five a side is left out, and only beyond
// four robust standard deviations of its side.
TEST(ShiftTest, LeavesOutTheOddRunOnly) {
    struct Case {
        const char* name;
        std::vector<double> base, fresh;
        size_t base_out, new_out;
        bool clear;  // the shift of 1 stands out once the odd runs are gone
    };
    const std::vector<Case> cases = {
        {"clean runs", {1.00, 1.02, 0.98, 1.01, 0.99}, {2.00, 2.03, 1.97, 2.01, 1.99}, 0, 0, true},
        {"one odd run a side", {1.00, 1.02, 0.98, 2.20, 0.99}, {2.00, 2.03, 0.90, 2.01, 1.99}, 1, 1, true},
        {"two odd runs in five: only one goes",
         {1.00, 3.02, 0.98, 2.20, 0.99},
         {2.00, 2.03, 1.97, 2.01, 1.99},
         1,
         0,
         false},
        {"two odd runs in ten",
         {1, 1.01, 0.99, 1.02, 0.98, 1, 1.01, 0.99, 3, -1},
         {2, 2.01, 1.99, 2.02, 1.98, 2, 2.01, 1.99, 2.02, 1.98},
         2,
         0,
         true},
        {"four runs: none goes", {1.00, 1.02, 0.98, 2.20}, {2.00, 2.03, 1.97, 2.01}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShiftTest t = shift_test(c.base, c.fresh, ShiftFloors{});
        ASSERT_TRUE(t.testable);
        EXPECT_EQ(t.base.left_out, c.base_out);
        EXPECT_EQ(t.fresh.left_out, c.new_out);
        if (c.clear) {
            EXPECT_NEAR(t.estimate, 1.0, 0.05);
            EXPECT_LT(t.p_up, 1e-3);
        } else {
            EXPECT_GT(t.p_up, 1e-3);
        }
    }
}

TEST(ShiftTest, WelchDegreesOfFreedomOnlyWhereTheSidesKeepAsManyRuns) {
    struct Case {
        const char* name;
        std::vector<double> base, fresh;
        double df;
    };
    const std::vector<Case> cases = {
        // Welch-Satterthwaite: both sides' counts when their spreads match...
        {"equal sizes, equal spreads", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}, 8.0},
        // ...nearer one side's alone the more that side's spread weighs.
        {"equal sizes, spreads 1 to 3", {1, 2, 3, 4, 5}, {0, 3, 6, 9, 12}, 25.0 / 5.125},
        // Unequal sizes: the smaller side's count, less one.
        {"five against ten", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, 4.0},
        {"an odd run left out makes them unequal",
         {1.00, 1.02, 0.98, 1.01, 0.99, 1.00, 1.02, 0.98, 1.01, 9.0},
         {1.00, 1.02, 0.98, 1.01, 0.99, 1.00, 1.02, 0.98, 1.01, 0.99},
         8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShiftTest t = shift_test(c.base, c.fresh, ShiftFloors{}, Degrees::welch_at_equal_sizes);
        EXPECT_NEAR(t.df, c.df, 1e-9);
        // The memory deltas keep the smaller side's count.
        ShiftTest smaller = shift_test(c.base, c.fresh, ShiftFloors{});
        EXPECT_EQ(smaller.df,
                  std::min(c.base.size() - smaller.base.left_out, c.fresh.size() - smaller.fresh.left_out) -
                      1.0);
    }
}

TEST(ShiftTest, OneSidedPValuesAndMargin) {
    ShiftTest t = shift_test({0.0, 0.1, -0.1, 0.05, -0.05}, {0.02, 0.12, -0.08, 0.07, -0.03}, ShiftFloors{});
    EXPECT_NEAR(t.p_up + t.p_down, 1.0, 1e-12);
    EXPECT_GT(t.p_up, 0.3);
    double margin = shift_margin(t, 0.025);
    EXPECT_NEAR(margin, t_upper_quantile(0.025, t.df) * t.standard_error, 1e-12);
    // The bound lies at the margin: exactly significant at that level there.
    ShiftTest moved = shift_test({0.0, 0.1, -0.1, 0.05, -0.05}, {0.0, 0.1, -0.1, 0.05, -0.05}, ShiftFloors{});
    EXPECT_DOUBLE_EQ(moved.estimate, 0.0);
    EXPECT_FALSE(shift_test({1.0}, {2.0, 2.0}, ShiftFloors{}).testable);
}

TEST(ShiftTest, FloorsKeepIdenticalRunsFromClaimingCertainty) {
    ShiftFloors floors;
    floors.base_variance = floors.new_variance = 0.01;
    ShiftTest t = shift_test({1, 1, 1, 1, 1}, {1.05, 1.05, 1.05, 1.05, 1.05}, floors);
    EXPECT_DOUBLE_EQ(t.base.variance, 0.01);
    EXPECT_GT(t.p_up, 0.1);
    // Without a floor, identical runs on each side decide by the estimate alone.
    ShiftTest bare = shift_test({1, 1, 1}, {2, 2, 2}, ShiftFloors{});
    EXPECT_EQ(bare.p_up, 0.0);
    EXPECT_EQ(bare.p_down, 1.0);
}

}  // namespace
}  // namespace bench_report
