// A "sync failed" line: the figures of the span that timed the failed sync
// are never judged, and the line counts as a failure.
#include <gtest/gtest.h>

#include <map>

#include "capture.h"
#include "compare.h"
#include "log_reader.h"

namespace bench_report {
namespace {

const std::string kDelta = "[bench][ram-delta] before=2 kB after=1 kB delta=-1 kB\n";
const std::string kWrite =
    "[bench][disk] write file=f size=32MiB bs=65536 elapsed=100ms throughput=320.00 MiB/s\n";
// A sync that fails at once makes the write look ten times faster.
const std::string kFastWrite =
    "[bench][disk] write file=f size=32MiB bs=65536 elapsed=10ms throughput=3200.00 MiB/s\n";
const std::string kRead =
    "[bench][disk] read  file=f size=32MiB bs=65536 elapsed=50ms throughput=640.00 MiB/s\n";
const std::string kDiskSync = "[bench][disk] sync failed\n";
const std::string kStress =
    "[bench][disk-stress] files=4 iters=1 fsize=64KiB bs=65536 elapsed=20ms\n"
    "[bench][disk-stress] write=12.50 MiB/s read=12.50 MiB/s written=0MiB read=0MiB\n"
    "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0\n";
const std::string kStressSync = "[bench][disk-stress] sync failed files=3\n";

const std::vector<std::string> kFigures = {"disk write throughput", "disk write elapsed",
                                           "disk read throughput",  "disk read elapsed",
                                           "disk-stress write",     "disk-stress read",
                                           "disk-stress elapsed"};

struct TaintCase {
    const char* name;
    std::string tainted_run;                    // after one clean run of the same benchmarks
    std::map<std::string, size_t> values;       // of kFigures, by name; those not named: none
    std::map<std::string, long long> counters;  // the failures counted; others not shown
};

const TaintCase kTaintCases[] = {
    {"disk_write",
     kFastWrite + kDiskSync + kRead + kDelta,
     {{"disk write throughput", 1},
      {"disk write elapsed", 1},
      {"disk read throughput", 2},
      {"disk read elapsed", 2}},
     {{"disk sync-failed", 1}}},
    {"stress_counts_its_files",
     kStress + kStressSync + kDelta,
     {{"disk-stress write", 1}, {"disk-stress read", 1}, {"disk-stress elapsed", 1}},
     {{"disk-stress sync-failed", 3}, {"disk-stress errors open", 0}}},
    // A line that names no file still counts as a failure.
    {"stress_line_of_no_files",
     kStress + "[bench][disk-stress] sync failed files=0\n" + kDelta,
     {{"disk-stress write", 1}, {"disk-stress read", 1}, {"disk-stress elapsed", 1}},
     {{"disk-stress sync-failed", 1}}},
    // Each line taints its own benchmark's span only.
    {"disk_and_stress_apart",
     kWrite + kRead + kStress + kStressSync + kDelta,
     {{"disk write throughput", 2},
      {"disk write elapsed", 2},
      {"disk read throughput", 2},
      {"disk read elapsed", 2},
      {"disk-stress write", 1},
      {"disk-stress read", 1},
      {"disk-stress elapsed", 1}},
     {{"disk-stress sync-failed", 3}}},
};

void PrintTo(const TaintCase& c, std::ostream* os) { *os << c.name; }

// The clean run with the benchmarks of the tainted one.
std::string clean_run(const std::string& tainted) {
    std::string run;
    if (tainted.find("[bench][disk] ") != std::string::npos) run += kWrite + kRead;
    if (tainted.find("[bench][disk-stress] ") != std::string::npos) run += kStress;
    return run + kDelta;
}

class FailedSync : public ::testing::TestWithParam<TaintCase> {};

TEST_P(FailedSync, FiguresOfTheSpanLeftOutAndCountedAsFailure) {
    const TaintCase& c = GetParam();
    Capture capture = capture_records(scan_log("x.log", clean_run(c.tainted_run) + c.tainted_run));
    ASSERT_EQ(capture.modes.size(), 1u);
    const Aggregate& a = capture.modes[0];
    EXPECT_EQ(a.finished, 2u);
    std::map<std::string, size_t> values;
    for (const FigureSeries& s : a.figures) {
        for (const std::string& name : kFigures) {
            if (s.def->name == name) values[name] += s.values.size();
        }
    }
    EXPECT_EQ(values, c.values);
    for (const auto& [name, total] : c.counters) {
        ASSERT_EQ(a.counters.count(name), 1u) << name;
        EXPECT_EQ(a.counters.at(name), total) << name;
    }
    // Both runs did the same work: their memory deltas are one series.
    ASSERT_EQ(a.memory.size(), 1u);
    EXPECT_EQ(a.memory[0].deltas_kb.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Lines, FailedSync, ::testing::ValuesIn(kTaintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes that seem ten times faster because their syncs failed are no
// improvement: compare judges no write span of theirs and reports the
// failures as a regression.
TEST(FailedSyncCompare, AFasterWriteWhoseSyncFailedIsARegression) {
    std::string base, fresh;
    for (int i = 0; i < 5; ++i) {
        base += kWrite + kRead + kDelta;
        fresh += kFastWrite + kDiskSync + kRead + kDelta;
    }
    Comparison c =
        compare(capture_records(scan_log("base", base)), capture_records(scan_log("new", fresh)), {});
    ASSERT_EQ(c.modes.size(), 1u);
    std::vector<std::string> regressed;
    for (const CounterRow& v : c.modes[0].counters) {
        if (v.regression) regressed.push_back(v.name + " " + v.verdict);
    }
    EXPECT_EQ(regressed, (std::vector<std::string>{"disk sync-failed became non-zero"}));
    for (const SpanRow& row : c.modes[0].spans) {
        if (row.span->name == "disk write elapsed") {
            EXPECT_EQ(row.fresh.runs, 0u);
            EXPECT_NE(row.j.verdict, "faster");
        }
    }
    EXPECT_GT(c.regressions(), 0);
}

}  // namespace
}  // namespace bench_report
