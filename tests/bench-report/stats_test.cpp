#include <gtest/gtest.h>

#include <cmath>

#include "holm.h"
#include "span_test.h"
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

TEST(StudentT, TailsMatchTheTables) {
    struct Case {
        double t, df, p;
    };
    // Two-sided critical values from the usual tables.
    const std::vector<Case> cases = {
        {12.706, 1, 0.05},  {2.306, 8, 0.05},   {3.355, 8, 0.01}, {5.041, 8, 0.001},
        {1.960, 1e6, 0.05}, {2.576, 1e6, 0.01}, {0.0, 4, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.df);
        EXPECT_NEAR(t_two_sided_p(c.t, c.df), c.p, c.p * 1e-3 + 1e-6);
        if (c.p < 1.0) {
            EXPECT_NEAR(t_two_sided_quantile(c.p, c.df), c.t, 2e-3);
        }
    }
    // Welch's degrees of freedom are fractional; the tail lies between.
    double p = t_two_sided_p(2.5, 5.5);
    EXPECT_GT(t_two_sided_p(2.5, 5.0), p);
    EXPECT_LT(t_two_sided_p(2.5, 6.0), p);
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

TEST(SpanTest, LogRatioIntervalAndResolution) {
    SpanTest t = test_spans({100, 102, 98, 101, 99}, {200, 204, 196, 202, 198});
    ASSERT_TRUE(t.testable);
    EXPECT_NEAR(t.ratio, 2.0, 1e-3);
    Interval i = ratio_interval(t, 0.05);
    EXPECT_LT(i.low, 2.0);
    EXPECT_GT(i.high, 2.0);
    EXPECT_GT(i.low, 1.9);
    EXPECT_LT(t.p, 1e-6);
    EXPECT_FALSE(t.resolution_explains());
    // Medians of 4 and 6 ticks: 5 / 5 and 7 / 3 are both possible.
    SpanTest ticks = test_spans({4, 4, 4}, {6, 6, 6});
    EXPECT_DOUBLE_EQ(ticks.resolution.low, 1.0);
    EXPECT_DOUBLE_EQ(ticks.resolution.high, 7.0 / 3.0);
    EXPECT_TRUE(ticks.resolution_explains());
    EXPECT_TRUE(std::isinf(test_spans({1, 1}, {9, 9}).resolution.high));
    EXPECT_FALSE(test_spans({4}, {8, 8}).testable);
}

}  // namespace
}  // namespace bench_report
