// The many-file stress's error counters: one more failure each time, up to
// the largest int and no further, so a count never wraps to a negative one.
#include "bench_source.h"

#include <gtest/gtest.h>

#include <limits.h>

namespace {

struct counter_case {
    const char* name;
    int before;
    int after;
};

class CountFailure : public ::testing::TestWithParam<counter_case> {};

TEST_P(CountFailure, AddsOneUpToTheLargestInt) {
    int counter = GetParam().before;
    count_failure(&counter);
    EXPECT_EQ(counter, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(StressErrors, CountFailure,
                         ::testing::Values(counter_case{"from_zero", 0, 1},
                                           counter_case{"last_step_below_the_top", INT_MAX - 1, INT_MAX},
                                           counter_case{"stays_at_the_top", INT_MAX, INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
