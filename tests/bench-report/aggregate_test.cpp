// Gathering runs: statistics of repeats, per-figure series, counters summed, memory deltas, the summary.
#include <gtest/gtest.h>

#include <sstream>

#include "aggregate.h"
#include "fixture_path.h"
#include "log_reader.h"
#include "capture.h"
#include "summary.h"

namespace bench_report {
namespace {

// Checks how runs read from log fixtures are merged into one Aggregate, or grouped by mode into a
// Capture, and how write_summary prints the result. The tests take the whole path from a log file
// to statistics and compare with the figures expected of that fixture. Figures are looked up by
// name through the helper here, which returns a pointer into the aggregate it is given, or null
// when no figure has that name. The aggregate must therefore outlive the pointer, and the tests
// assert against null before they use it.
const FigureSeries* series(const Aggregate& a, const std::string& name) {
    for (const FigureSeries& s : a.figures) {
        if (s.def->name == name) return &s;
    }
    return nullptr;
}

TEST(Aggregate, GathersRepeatedRunsOfOneMode) {
    Aggregate a = aggregate_logs({fixture("compare-base.log")});
    EXPECT_EQ(a.mode, "all");
    EXPECT_EQ(a.runs.size(), 3u);
    const FigureSeries* write = series(a, "disk write throughput");
    ASSERT_NE(write, nullptr);
    EXPECT_DOUBLE_EQ(write->stats().median, 288.94);
    EXPECT_FALSE(write->low_confidence());
    const FigureSeries* read = series(a, "disk read throughput");
    ASSERT_NE(read, nullptr);
    // The shortest span decides the confidence: one millisecond of 22 is about 4.5 %, too coarse a
    // step for a reliable rate.
    EXPECT_EQ(read->shortest_span_ms, 22);
    EXPECT_TRUE(read->low_confidence());
    EXPECT_EQ(a.counters.at("disk-stress errors verify"), 0);
    // One signed delta per run, in log order, since comparing vectors compares the order too.
    EXPECT_EQ(a.memory_deltas_kb, (std::vector<double>{-9900, -14292, 2052}));
}

TEST(Aggregate, SumsFailuresAndSchedulerFigures) {
    Aggregate a = aggregate_logs({fixture("smp-progress.log")});
    EXPECT_EQ(a.mode, "smp");
    EXPECT_EQ(a.counters.at("smp timeout"), 1);
    EXPECT_EQ(a.counters.at("smp workers not started"), 0);
    // Switches are kernel totals: a run's share is last minus first.
    const FigureSeries* switches = series(a, "smp switches");
    ASSERT_NE(switches, nullptr);
    // 12156 switches for the first run; values[0] belongs to the run numbered runs[0].
    EXPECT_DOUBLE_EQ(switches->values[0], 60367.0 - 48211.0);
    EXPECT_EQ(switches->runs, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(a.runs[1].progress.size(), 16u);
}

TEST(Aggregate, RefusesRunsOfDifferentModes) {
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked as well.
    try {
        aggregate_logs({fixture("console-mixed.log")});
        FAIL() << "mixed modes accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("mixed modes"), std::string::npos);
    }
    // Each of these logs is accepted alone, as mode all and mode smp, so here the mix arises only
    // between files.
    EXPECT_THROW(aggregate_logs({fixture("compare-base.log"), fixture("smp-progress.log")}), InputError);
}

TEST(Summary, ShowsFiguresCountersMemoryAndConfidence) {
    std::ostringstream out;
    write_summary(capture_logs({fixture("compare-errors.log")}), ReportFormat::text, out);
    std::string text = out.str();
    EXPECT_NE(text.find("mode all, 3 run(s)"), std::string::npos);
    // The spaces are part of the check: they pin the column widths of the text table.
    EXPECT_NE(text.find("disk read throughput   MiB/s   higher  3     8827.59"), std::string::npos) << text;
    EXPECT_NE(text.find("low (1 ms = 4.5%)"), std::string::npos);
    EXPECT_NE(text.find("disk-stress errors verify  2"), std::string::npos) << text;
    EXPECT_NE(text.find("-60000"), std::string::npos);
}

TEST(Capture, GroupsAConsoleLogByMode) {
    Capture c = capture_logs({fixture("console-mixed.log")});
    std::vector<std::string> modes;
    std::vector<size_t> runs;
    for (const Aggregate& a : c.modes) {
        modes.push_back(a.mode);
        runs.push_back(a.runs.size());
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"cpu", "ram", "disk", "disk-stress", "smp"}));
    // The capture's last line, a cpu result cut short, is a run of its own.
    EXPECT_EQ(runs, (std::vector<size_t>{3, 1, 2, 1, 2}));
    // The sum over the groups: 3 + 1 + 2 + 1 + 2.
    EXPECT_EQ(c.runs(), 9u);
    EXPECT_EQ(c.unparsed.size(), 3u);
    // Each group holds only its own runs' figures and counters.
    EXPECT_EQ(c.modes[0].counters.at("ram-delta unavailable"), 1);
    EXPECT_EQ(c.modes[1].counters.at("ram alloc-failed"), 1);
    // Asked with count, because at would throw on a missing key, and a counter present with the
    // value 0 would be wrong here too.
    EXPECT_EQ(c.modes[0].counters.count("ram alloc-failed"), 0u);
    EXPECT_EQ(c.modes[4].counters.at("smp timeout"), 1);

    std::ostringstream out;
    write_summary(c, ReportFormat::text, out);
    std::string text = out.str();
    for (const char* heading :
         {"mode cpu, 3 run(s)", "mode ram, 1 run(s)\n\nno figures", "mode smp, 2 run(s)"}) {
        EXPECT_NE(text.find(heading), std::string::npos) << heading << "\n" << text;
    }
    EXPECT_NE(text.find("unparsed [bench] lines: 3"), std::string::npos);
}

}  // namespace
}  // namespace bench_report
