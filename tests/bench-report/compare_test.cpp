// compare: which figures, counters and memory deltas regress, and how noise and low confidence are judged.
#include <gtest/gtest.h>

#include <sstream>

#include "compare.h"
#include "fixture_path.h"
#include "log_reader.h"

namespace bench_report {
namespace {

Comparison compare_files(const std::string& base, const std::string& fresh) {
    return compare(aggregate_logs({fixture(base)}), aggregate_logs({fixture(fresh)}));
}

std::vector<std::string> regressed(const Comparison& c) {
    std::vector<std::string> names;
    for (const FigureVerdict& v : c.figures) {
        if (v.regression) names.push_back(v.def->name);
    }
    for (const CounterVerdict& v : c.counters) {
        if (v.regression) names.push_back(v.name);
    }
    if (c.memory.regression) names.push_back("memory");
    return names;
}

TEST(Compare, FlagsExactlyTheSlowerDiskWrite) {
    Comparison c = compare_files("compare-base.log", "compare-slow-disk.log");
    EXPECT_EQ(regressed(c), (std::vector<std::string>{"disk write throughput"}));
    for (const FigureVerdict& v : c.figures) {
        if (v.def->name != "disk write throughput") continue;
        EXPECT_EQ(v.verdict, "slower");
        EXPECT_NEAR(v.change_percent, -37.5, 0.1);
        EXPECT_DOUBLE_EQ(v.noise_percent, kNoiseFloorPercent);
    }
}

TEST(Compare, SameRunsHaveNoRegression) {
    Comparison c = compare_files("compare-base.log", "compare-base.log");
    EXPECT_TRUE(regressed(c).empty());
    EXPECT_EQ(c.regressions(), 0);
}

TEST(Compare, FlagsCountersThatBecameNonZeroAndGrowingMemoryLoss) {
    Comparison c = compare_files("compare-base.log", "compare-errors.log");
    EXPECT_EQ(regressed(c), (std::vector<std::string>{"disk-stress errors verify", "memory"}));
    EXPECT_DOUBLE_EQ(c.memory.loss_growth_kb, -9900.0 - -60000.0);
    for (const CounterVerdict& v : c.counters) {
        if (v.name == "disk-stress errors verify") {
            EXPECT_EQ(v.verdict, "became non-zero");
        }
    }
    // The other way round the errors fell and memory came back: no regression.
    EXPECT_EQ(compare_files("compare-errors.log", "compare-base.log").regressions(), 0);
}

TEST(Compare, NoiseComesFromTheSpreadOfRepeats) {
    // Base repeats 1000 and 1200 ms: a spread of 18%, so 15% slower is noise.
    auto cpu = [](int ms) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "[bench][cpu] iterations=200000000 elapsed=%dms throughput=%.2f Mops/s sink=1\n"
                      "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n",
                      ms, 200.0 / (ms / 1000.0));
        return std::string(line);
    };
    Aggregate base = aggregate_records(scan_log("base", cpu(1000) + cpu(1200)));
    Aggregate within = aggregate_records(scan_log("new", cpu(1300)));
    EXPECT_EQ(compare(base, within).figures[0].verdict, "within noise");
    Aggregate slower = aggregate_records(scan_log("new", cpu(1600)));
    EXPECT_EQ(compare(base, slower).figures[0].verdict, "slower");
}

TEST(Compare, NeverCountsALowConfidenceFigureAsRegression) {
    const std::string base_log =
        "[bench][ram] memcpy size=32MiB loops=64 elapsed=100ms throughput=20480.00 MiB/s\n";
    const std::string new_log =
        "[bench][ram] memcpy size=32MiB loops=64 elapsed=190ms throughput=10778.95 MiB/s\n";
    Comparison c = compare(aggregate_records(scan_log("b", base_log)), aggregate_records(scan_log("n", new_log)));
    ASSERT_EQ(c.figures.size(), 1u);
    EXPECT_FALSE(c.figures[0].regression);
    EXPECT_EQ(c.figures[0].verdict, "slower (low confidence, not counted)");
    std::ostringstream out;
    write_comparison(c, out);
    EXPECT_NE(out.str().find("span 100 ms: low (1 ms = 1.0%)"), std::string::npos) << out.str();
}

TEST(Compare, RefusesDifferentModes) {
    EXPECT_THROW(compare_files("compare-base.log", "smp-progress.log"), InputError);
}

}  // namespace
}  // namespace bench_report
