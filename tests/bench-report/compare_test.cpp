// compare: which figures, counters and memory deltas regress, and how noise and low confidence are judged.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "compare.h"
#include "compare_output.h"
#include "fixture_path.h"
#include "log_reader.h"

namespace bench_report {
namespace {

Comparison compare_files(const std::string& base, const std::string& fresh, const CompareOptions& o = {}) {
    return compare(capture_logs({fixture(base)}), capture_logs({fixture(fresh)}), o);
}

Comparison compare_texts(const std::string& base, const std::string& fresh) {
    return compare(capture_records(scan_log("base", base)), capture_records(scan_log("new", fresh)));
}

// The spans and counters that count as regressions.
std::vector<std::string> regressed(const Comparison& c) {
    std::vector<std::string> names;
    for (const ModeComparison& m : c.modes) {
        for (const FigureVerdict& v : m.figures) {
            if (v.regression && v.is_span()) names.push_back(v.def->name);
        }
        for (const CounterVerdict& v : m.counters) {
            if (v.regression) names.push_back(v.name);
        }
        if (m.memory.regression) names.push_back("memory");
    }
    return names;
}

const FigureVerdict& row(const Comparison& c, const std::string& name) {
    for (const FigureVerdict& v : c.modes.at(0).figures) {
        if (v.def->name == name) return v;
    }
    throw std::runtime_error("no row " + name);
}

// Disk runs whose read spans are the given milliseconds, 32 MiB each.
std::string disk_reads(const std::vector<int>& spans_ms) {
    std::string log;
    for (int ms : spans_ms) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "[bench][disk] write file=f size=32MiB bs=65536 elapsed=100ms throughput=320.00 MiB/s\n"
                      "[bench][disk] read  file=f size=32MiB bs=65536 elapsed=%dms throughput=%.2f MiB/s\n"
                      "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n",
                      ms, ms == 0 ? 0.0 : 32.0 / (ms / 1000.0));
        log += line;
    }
    return log;
}

// Real runs: default disk runs under the kernel double, console logs, and
// the runs of issue-sized slowdowns (see fixtures/README.md).
struct FixtureCase {
    const char* name;
    const char* base;
    const char* fresh;
    std::vector<std::string> regressed;
};

class CompareFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CompareFixtures, FlagsExactlyTheRealChanges) {
    const FixtureCase& fc = GetParam();
    Comparison c = compare_files(fc.base, fc.fresh);
    EXPECT_EQ(regressed(c), fc.regressed);
    EXPECT_EQ(c.undecided(), 0);
}

TEST_P(CompareFixtures, RateAndSpanNeverDisagree) {
    Comparison c = compare_files(GetParam().base, GetParam().fresh);
    for (const ModeComparison& m : c.modes) {
        for (const FigureVerdict& rate : m.figures) {
            if (rate.is_span()) continue;
            const FigureVerdict& span = row(c, rate.span_def->name);
            SCOPED_TRACE(rate.def->name);
            EXPECT_EQ(rate.verdict, span.verdict);
            EXPECT_EQ(rate.regression, span.regression);
            EXPECT_NEAR(rate.ratio * span.ratio, 1.0, 1e-12);
            EXPECT_DOUBLE_EQ(rate.p_holm, span.p_holm);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Real, CompareFixtures,
    ::testing::Values(
        // Writes cut to 8 KiB: 129 ms became 731 ms, on spans under 200 ms.
        FixtureCase{
            "ShortWriteSixTimesSlower", "disk-double.log", "disk-double-cap8192.log", {"disk write elapsed"}},
        // The base's read spans run from 17 to 92 ms, a spread of 395 %.
        FixtureCase{"SpreadAbove100PercentWithRealSlowdown",
                    "read-spread.log",
                    "read-spread-slower.log",
                    {"disk read elapsed"}},
        FixtureCase{"InterleavedAARuns", "aa-all-a.log", "aa-all-b.log", {}},
        FixtureCase{"OpenFailureBecameNonZero",
                    "stress-double.log",
                    "stress-double-open-fails.log",
                    {"disk-stress errors open"}},
        FixtureCase{"SameRuns", "compare-base.log", "compare-base.log", {}},
        FixtureCase{"LongWriteSlower", "compare-base.log", "compare-slow-disk.log", {"disk write elapsed"}},
        FixtureCase{"CountersAndMemoryLoss",
                    "compare-base.log",
                    "compare-errors.log",
                    {"disk-stress errors verify", "memory"}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

TEST(Compare, ShortSlowWriteIsCountedDespiteLowConfidence) {
    Comparison c = compare_files("disk-double.log", "disk-double-cap8192.log");
    const FigureVerdict& rate = row(c, "disk write throughput");
    EXPECT_EQ(rate.verdict, "slower");
    EXPECT_TRUE(rate.regression);
    EXPECT_LT(rate.shortest_span_ms, kLowConfidenceSpanMs);
    EXPECT_NEAR(rate.ratio, 1.0 / 5.67, 0.01);
    EXPECT_LT(rate.interval.high, 1.0);
    EXPECT_LT(rate.p_holm, 0.05);
}

TEST(Compare, CounterTellsItBecameNonZero) {
    Comparison c = compare_files("stress-double.log", "stress-double-open-fails.log");
    for (const CounterVerdict& v : c.modes[0].counters) {
        if (v.name == "disk-stress errors open") {
            EXPECT_EQ(v.verdict, "became non-zero");
        }
    }
    // The other way round the errors fell: no regression.
    EXPECT_EQ(compare_files("stress-double-open-fails.log", "stress-double.log").regressions(), 0);
}

TEST(Compare, ChangesTheClockCanExplainAreNeverCounted) {
    struct Case {
        const char* name;
        std::vector<int> base, fresh;
        const char* verdict;
    };
    const std::vector<Case> cases = {
        // Every run reads the same tick count on each side: the test alone
        // would call this certain, but 4 and 5 ticks may both be 4.5 ms.
        {"one tick", {4, 4, 4, 4, 4}, {5, 5, 5, 5, 5}, "within clock resolution"},
        {"two ticks", {35, 35, 35, 35, 35}, {37, 37, 37, 37, 37}, "within clock resolution"},
        {"zero spans", {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "within clock resolution"},
        {"three ticks on 4 ms", {4, 4, 4, 4, 4}, {7, 7, 7, 7, 7}, "slower"},
        {"faster beyond the ticks", {9, 9, 10, 9, 9}, {4, 4, 5, 4, 4}, "faster"},
        {"noisy", {40, 90, 40, 120, 50}, {50, 110, 40, 130, 70}, "within noise"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Comparison c = compare_texts(disk_reads(tc.base), disk_reads(tc.fresh));
        const FigureVerdict& read = row(c, "disk read elapsed");
        EXPECT_EQ(read.verdict, tc.verdict);
        EXPECT_EQ(read.regression, std::string(tc.verdict) == "slower");
    }
}

TEST(Compare, ThresholdIsTheSmallestChangeCounted) {
    CompareOptions wide;
    wide.threshold_percent = 500.0;  // the 5.7-times-slower write is below 6 times
    Comparison c = compare_files("disk-double.log", "disk-double-cap8192.log", wide);
    EXPECT_EQ(row(c, "disk write elapsed").verdict, "below threshold");
    EXPECT_EQ(c.regressions(), 0);
    CompareOptions strict;
    strict.alpha = 1e-9;
    EXPECT_EQ(row(compare_files("disk-double.log", "disk-double-cap8192.log", strict), "disk write elapsed")
                  .verdict,
              "within noise");
}

TEST(Compare, TooFewRunsAreSaidAndNotGuessed) {
    Comparison c = compare_texts(disk_reads({4}), disk_reads({400, 410}));
    const FigureVerdict& read = row(c, "disk read elapsed");
    EXPECT_FALSE(read.judged);
    EXPECT_EQ(read.verdict, "too few runs to test (1 and 2, 2 per side needed)");
    EXPECT_EQ(row(c, "disk read throughput").verdict, read.verdict);
    EXPECT_EQ(c.regressions(), 0);
    EXPECT_EQ(c.undecided(), 2);  // write and read
    EXPECT_EQ(result_text(c), "undecided: 2 span(s) with too few runs to test");
}

TEST(Compare, ARateWithoutItsSpanIsNotJudged) {
    const std::string setup = "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=200ms\n";
    const std::string rates =
        "[bench][disk-stress] write=60.00 MiB/s read=60.00 MiB/s written=12MiB read=12MiB\n";
    const std::string end = "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n";
    // The new runs lost their setup line: their rates have no span.
    Comparison c = compare_texts(setup + rates + end + setup + rates + end, rates + end + rates + end);
    EXPECT_EQ(row(c, "disk-stress write").verdict, "span missing in new");
    EXPECT_FALSE(row(c, "disk-stress write").regression);
    EXPECT_EQ(row(c, "disk-stress elapsed").verdict, "missing in new");
}

TEST(Compare, PairsTheModesBothSidesRan) {
    Comparison c = compare_files("modes-cpu-ram.log", "modes-ram-disk.log");
    ASSERT_EQ(c.modes.size(), 1u);
    EXPECT_EQ(c.modes[0].mode, "ram");
    EXPECT_EQ(c.modes[0].base_runs, 3u);
    EXPECT_EQ(c.base_only, (std::vector<std::string>{"cpu (3 run(s))"}));
    EXPECT_EQ(c.new_only, (std::vector<std::string>{"disk (3 run(s))"}));
    EXPECT_EQ(c.spans_tested, 2u);  // memcpy and memset
}

TEST(Compare, RefusesWhenNoModeIsCommon) {
    try {
        compare_files("compare-base.log", "smp-progress.log");
        FAIL() << "compared all with smp";
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "no mode in common: base has all (3 run(s)), new has smp (2 run(s))");
    }
}

}  // namespace
}  // namespace bench_report
