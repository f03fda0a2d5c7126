// compare: which spans, memory deltas, counters and unfinished runs regress, and how odd runs, noise, the
// clock, few runs and different work are judged.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../support/text_files.h"
#include "compare.h"
#include "compare_output.h"
#include "fixture_path.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// The fixtures here are pairs captured interleaved, or one capture and an
// edit of it: no drift lies between their sides (drift_test.cpp judges
// sides made apart).
CompareOptions interleaved() {
    CompareOptions o;
    o.drift_percent = 0.0;
    return o;
}

Comparison compare_files(const std::string& base, const std::string& fresh,
                         const CompareOptions& o = interleaved()) {
    return compare(capture_logs({fixture(base)}), capture_logs({fixture(fresh)}), o);
}

Comparison compare_texts(const std::string& base, const std::string& fresh,
                         const CompareOptions& o = interleaved()) {
    return compare(capture_records(scan_log("base", base)), capture_records(scan_log("new", fresh)), o);
}

// The first `runs` runs of a log's text.
std::string first_runs(const std::string& text, int runs) {
    size_t at = 0;
    for (int i = 0; i < runs; ++i) at = text.find("[bench][ram-delta]", at) + 1;
    return text.substr(0, text.find('\n', at) + 1);
}

// What is marked REGRESSION: span titles, "memory", "memory in some runs",
// counters, and "unfinished".
std::vector<std::string> regressed(const Comparison& c) {
    std::vector<std::string> names;
    for (const ModeComparison& m : c.modes) {
        if (m.runs.regression) names.push_back("unfinished");
        for (const SpanRow& row : m.spans) {
            if (row.j.regression) names.push_back(span_title(*row.span));
        }
        for (const MemoryRow& row : m.memory) {
            if (row.shift.regression) names.push_back("memory");
            if (row.some_runs.regression) names.push_back("memory in some runs");
        }
        for (const CounterRow& v : m.counters) {
            if (v.regression) names.push_back(v.name);
        }
    }
    return names;
}

const SpanRow& row(const Comparison& c, const std::string& title) {
    for (const SpanRow& r : c.modes.at(0).spans) {
        if (span_title(*r.span) == title) return r;
    }
    throw std::runtime_error("no row " + title);
}

int exit_status(const Comparison& c) {
    if (c.regressions() > 0) return 1;
    return c.undecided() > 0 ? 2 : 0;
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

// Real runs and the captures where the verdict used to be wrong (see
// fixtures/README.md), each with what it must show.
struct FixtureCase {
    const char* name;
    std::string base;
    std::string fresh;
    std::vector<std::string> regressed;
    int status;  // as compare exits
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class CompareFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CompareFixtures, FlagsExactlyTheRealChanges) {
    const FixtureCase& fc = GetParam();
    Comparison c = compare_texts(read_file(fixture(fc.base)), read_file(fixture(fc.fresh)));
    EXPECT_EQ(regressed(c), fc.regressed);
    EXPECT_EQ(exit_status(c), fc.status);
}

// The interval, the verdict and the shown ratio come from one estimator:
// slower exactly when the interval lies above 1, faster below.
TEST_P(CompareFixtures, IntervalAndVerdictAgree) {
    Comparison c = compare_texts(read_file(fixture(GetParam().base)), read_file(fixture(GetParam().fresh)));
    for (const ModeComparison& m : c.modes) {
        for (const SpanRow& r : m.spans) {
            if (!r.j.judged) continue;
            SCOPED_TRACE(r.span->name);
            EXPECT_LE(r.interval.low, r.ratio);
            EXPECT_GE(r.interval.high, r.ratio);
            EXPECT_NEAR(r.ratio, r.fresh.typical_ms / r.base.typical_ms, 1e-9);
            if (r.j.verdict == "slower") {
                EXPECT_GT(r.interval.low, 1.0);
            }
            if (r.j.verdict == "faster") {
                EXPECT_LT(r.interval.high, 1.0);
            }
            if (r.j.verdict == "within noise") {
                EXPECT_TRUE(r.interval.low <= 1.0 && r.interval.high >= 1.0);
            }
            EXPECT_EQ(r.j.p_holm < c.options.alpha, r.j.p < r.j.alpha);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Real, CompareFixtures,
    ::testing::Values(
        // Writes cut to 8 KiB: 129 ms became 731 ms, on spans under 200 ms.
        FixtureCase{
            "ShortWriteSixTimesSlower", "disk-double.log", "disk-double-cap8192.log", {"disk write"}, 1},
        // The base's read spans run from 17 to 92 ms, a spread of 395 %.
        FixtureCase{"SpreadAbove100PercentWithRealSlowdown",
                    "read-spread.log",
                    "read-spread-slower.log",
                    {"disk read"},
                    1},
        FixtureCase{"InterleavedAARuns", "aa-all-a.log", "aa-all-b.log", {}, 0},
        FixtureCase{"OpenFailureBecameNonZero",
                    "stress-double.log",
                    "stress-double-open-fails.log",
                    {"disk-stress errors open"},
                    1},
        // Three real runs with an odd one among them, the same on both sides:
        // left out, it hides no slowdown, and the runs are no slower.
        FixtureCase{"SameRuns", "compare-base.log", "compare-base.log", {}, 0},
        FixtureCase{"LongWriteSlower", "compare-base.log", "compare-slow-disk.log", {"disk write"}, 1},
        FixtureCase{"CountersAndMemoryLoss",
                    "compare-base.log",
                    "compare-errors.log",
                    {"memory in some runs", "disk-stress errors verify"},
                    1},
        // One odd base run (279 ms) beside new runs all about 2 times slower.
        FixtureCase{
            "OddBaseRunHidesNothing", "odd-base-run-base.log", "odd-base-run-new.log", {"disk write"}, 1},
        // 2 of 7 new runs were killed in their read.
        FixtureCase{
            "NewRunsThatDidNotFinish", "unfinished-base.log", "unfinished-new.log", {"unfinished"}, 1},
        // Every new run died before bench.elf printed a line.
        FixtureCase{"NewRunsThatPrintedNothing",
                    "unfinished-base.log",
                    "unfinished-silent-new.log",
                    {"unfinished"},
                    1},
        // 64 MiB lost in 3 of 5 new runs.
        FixtureCase{
            "LeakInSomeRuns", "memory-base.log", "memory-some-runs-new.log", {"memory in some runs"}, 1},
        // One base run at -70000 kB beside 64 MiB lost in every new run.
        FixtureCase{
            "OddBaseRunMasksNoLeak", "memory-odd-base.log", "memory-every-run-new.log", {"memory"}, 1},
        // One run a side, deltas -8 and -40 kB: nothing can be judged.
        FixtureCase{"OneRunASide", "memory-one-run-base.log", "memory-one-run-new.log", {}, 2},
        // The new runs wrote 16 MiB, the base 32.
        FixtureCase{"DifferentSizes", "memory-base.log", "disk-16m.log", {}, 2}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// A few base runs against 20 of the same build: too few are undecided,
// never a regression.
TEST(Compare, AFewBaseRunsAgainstManyAreNeverARegressionByChance) {
    const std::string base = read_file(fixture("aa-small-base.log"));
    const std::string fresh = read_file(fixture("aa-twenty-new.log"));
    struct Case {
        int runs;
        int status;
    };
    for (const Case& tc : std::vector<Case>{{2, 2}, {3, 0}, {5, 0}}) {
        SCOPED_TRACE(tc.runs);
        Comparison c = compare_texts(first_runs(base, tc.runs), fresh);
        EXPECT_EQ(exit_status(c), tc.status);
        EXPECT_EQ(c.modes.at(0).runs.new_finished, 20u);
    }
}

// cpu runs of 300 ms whose memory deltas are the given kB.
std::string cpu_deltas(const std::vector<int>& deltas_kb) {
    std::string log;
    for (int kb : deltas_kb) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "[bench][cpu] iterations=200000000 elapsed=300ms throughput=666.67 Mops/s sink=1\n"
                      "[bench][ram-delta] before=900000 kB after=%d kB delta=%d kB\n",
                      900000 + kb, kb);
        log += line;
    }
    return log;
}

TEST(Compare, MemoryLostInSomeRunsAsOftenAsABuildAgainstItself) {
    struct Case {
        const char* name;
        std::vector<int> base, fresh;
        size_t losing;
        bool regression;
    };
    // The base's cutoff: its lowest run less the threshold, -174 kB. A new
    // run of the same build falls below it about 9 times in 100 with three
    // base runs; two of three do so in 2.3 % of A/A pairs, beyond the rule's
    // level, so that alone is no regression.
    const std::vector<Case> cases = {
        {"two of three below: what a build shows against itself",
         {-100, -110, -105},
         {-104, -200, -210},
         2,
         false},
        {"three of three below", {-100, -110, -105}, {-190, -200, -210}, 3, true},
        {"one of five below, against five",
         {-100, -110, -105, -102, -108},
         {-104, -300, -103, -106, -101},
         1,
         false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Comparison c = compare_texts(cpu_deltas(tc.base), cpu_deltas(tc.fresh));
        const MemoryRow& m = c.modes.at(0).memory.at(0);
        EXPECT_EQ(m.losing_runs, tc.losing);
        EXPECT_EQ(m.some_runs.regression || m.shift.regression, tc.regression);
        EXPECT_EQ(exit_status(c), tc.regression ? 1 : 0);
    }
}

TEST(Compare, TellsWhatDiffersInTheWork) {
    Comparison c = compare_files("memory-base.log", "disk-16m.log");
    const SpanRow& write = row(c, "disk write");
    EXPECT_TRUE(write.different_work());
    EXPECT_FALSE(write.j.judged);
    EXPECT_EQ(work_difference(write.base_works, write.new_works), "size 32MiB against 16MiB");
    EXPECT_EQ(work_difference(c.modes[0].memory.at(0).base_works, c.modes[0].memory.at(0).new_works),
              "disk size 32MiB against 16MiB");
    // Another figure's regression still decides.
    std::string slow_and_small = read_file(fixture("disk-16m.log"));
    slow_and_small += read_file(fixture("odd-base-run-new.log"));
    Comparison both = compare_texts(read_file(fixture("odd-base-run-base.log")), slow_and_small);
    EXPECT_EQ(regressed(both), (std::vector<std::string>{"disk write"}));
    EXPECT_EQ(exit_status(both), 1);
}

TEST(Compare, UnfinishedRunsAreCountedNeverMerged) {
    Comparison c = compare_files("unfinished-base.log", "unfinished-new.log");
    const RunsRow& runs = c.modes.at(0).runs;
    EXPECT_EQ(runs.new_finished, 5u);
    EXPECT_EQ(runs.new_unfinished, 2u);
    EXPECT_EQ(runs.verdict, "2 of 7 runs did not finish");
    // The write spans of the killed runs are left out, not taken for the next run's.
    EXPECT_EQ(row(c, "disk write").fresh.runs, 5u);
    // Base runs that did not finish are left out with a warning, and new
    // runs that all finished are no regression.
    Comparison other_way = compare_files("unfinished-new.log", "unfinished-base.log");
    EXPECT_FALSE(other_way.modes.at(0).runs.regression);
    EXPECT_EQ(other_way.modes[0].runs.base_unfinished, 2u);
    std::ostringstream out;
    write_comparison(other_way, ReportFormat::text, out);
    EXPECT_NE(out.str().find("warning: mode disk: 2 of 7 base runs did not finish; they are left out"),
              std::string::npos)
        << out.str();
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
        {"zero spans", {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "within noise"},
        {"three ticks on 4 ms", {4, 4, 4, 4, 4}, {7, 7, 7, 7, 7}, "slower"},
        {"faster beyond the ticks", {9, 9, 10, 9, 9}, {4, 4, 5, 4, 4}, "faster"},
        {"noisy", {40, 90, 40, 120, 50}, {50, 110, 40, 130, 70}, "within noise"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Comparison c = compare_texts(disk_reads(tc.base), disk_reads(tc.fresh));
        const SpanRow& read = row(c, "disk read");
        EXPECT_EQ(read.j.verdict, tc.verdict);
        EXPECT_EQ(read.j.regression, std::string(tc.verdict) == "slower");
    }
}

// A span whose interval is wide is noise, whatever its medians say.
TEST(Compare, AWideIntervalIsNoiseNotClockResolution) {
    Comparison c =
        compare_texts(disk_reads({2900, 2600, 3300, 2750, 3100}), disk_reads({2901, 3400, 2550, 3000, 2700}));
    const SpanRow& read = row(c, "disk read");
    EXPECT_EQ(read.j.verdict, "within noise");
    EXPECT_GT(read.would_see, 0.05);
    EXPECT_TRUE(std::isfinite(read.would_see));
}

TEST(Compare, ThresholdIsTheSmallestChangeCounted) {
    CompareOptions wide;
    wide.threshold_percent = 500.0;  // the 5.7-times-slower write is below 6 times
    Comparison c = compare_files("disk-double.log", "disk-double-cap8192.log", wide);
    EXPECT_EQ(row(c, "disk write").j.verdict, "below threshold");
    EXPECT_EQ(c.regressions(), 0);
    CompareOptions strict;
    strict.alpha = 1e-9;
    EXPECT_EQ(
        row(compare_files("disk-double.log", "disk-double-cap8192.log", strict), "disk write").j.verdict,
        "within noise");
    // The memory threshold likewise: 64 MiB lost in every run is below 100 MiB.
    CompareOptions memory;
    memory.memory_threshold_kb = 100 * 1024;
    Comparison m = compare_files("memory-base.log", "memory-every-run-new.log", memory);
    EXPECT_EQ(m.modes.at(0).memory.at(0).shift.verdict, "below threshold");
    EXPECT_EQ(m.regressions(), 0);
}

TEST(Compare, TooFewRunsAreSaidAndNotGuessed) {
    Comparison c = compare_texts(disk_reads({4, 4}), disk_reads({400, 410, 420}));
    const SpanRow& read = row(c, "disk read");
    EXPECT_FALSE(read.j.judged);
    EXPECT_EQ(read.j.verdict, "too few runs (2 and 3, 3 a side needed)");
    EXPECT_EQ(c.regressions(), 0);
    EXPECT_EQ(c.undecided(), 3);  // write, read and the memory delta
    EXPECT_EQ(result_text(c), "undecided: 3 figures not judged (too few runs)");
}

// Disk runs of `bytes` as bench.elf prints them: the size in whole MiB, the
// rate from the span; the read as long as the write unless `read_ms` gives
// its spans. Before each run a provenance line giving `--size size_arg`
// when that is not empty.
std::string disk_runs(unsigned long long bytes, const std::vector<int>& spans_ms,
                      const std::string& size_arg = "", const std::vector<int>& read_ms = {}) {
    std::string log;
    int run = 0;
    for (size_t i = 0; i < spans_ms.size(); ++i) {
        char line[512];
        if (!size_arg.empty()) {
            std::snprintf(line, sizeof line,
                          "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":%d,"
                          "\"bench_args\":[\"disk\",\"--size\",\"%s\",\"--bs\",\"4K\"]}\n",
                          ++run, size_arg.c_str());
            log += line;
        }
        for (const char* kind : {"write", "read "}) {
            int ms = *kind == 'r' && !read_ms.empty() ? read_ms[i] : spans_ms[i];
            double rate = ms == 0 ? 0.0 : (static_cast<double>(bytes) / 1048576.0) / (ms / 1000.0);
            std::snprintf(line, sizeof line,
                          "[bench][disk] %s file=f size=%lluMiB bs=4096 elapsed=%dms throughput=%.2f MiB/s\n",
                          kind, bytes >> 20, ms, rate);
            log += line;
        }
        log += "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n";
    }
    return log;
}

// Many-file stress runs of 64 files, 3 rounds, files of `fsize` bytes in
// blocks of 4 KiB, as bench.elf prints them (the file size in whole KiB);
// provenance lines giving `--fsize fsize_arg` when that is not empty.
std::string stress_runs(unsigned long long fsize, const std::vector<int>& spans_ms,
                        const std::string& fsize_arg = "") {
    std::string log;
    int run = 0;
    for (int ms : spans_ms) {
        unsigned long long total = 64ull * 3ull * fsize;
        double rate = (static_cast<double>(total) / 1048576.0) / (ms / 1000.0);
        char line[512];
        if (!fsize_arg.empty()) {
            std::snprintf(line, sizeof line,
                          "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":%d,"
                          "\"bench_args\":[\"disk-stress\",\"--fsize\",\"%s\",\"--bs\",\"4K\"]}\n",
                          ++run, fsize_arg.c_str());
            log += line;
        }
        std::snprintf(line, sizeof line,
                      "[bench][disk-stress] files=64 iters=3 fsize=%lluKiB bs=4096 elapsed=%dms\n"
                      "[bench][disk-stress] write=%.2f MiB/s read=%.2f MiB/s written=%lluMiB read=%lluMiB\n"
                      "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0\n"
                      "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n",
                      fsize >> 10, ms, rate, rate, total >> 20, total >> 20);
        log += line;
    }
    return log;
}

// What each report says its result is: the text's last line, the heading of
// markdown and HTML, JSON's result_text.
std::vector<std::string> results_said(const Comparison& c) {
    std::vector<std::string> said;
    for (ReportFormat f :
         {ReportFormat::text, ReportFormat::markdown, ReportFormat::json, ReportFormat::html}) {
        std::ostringstream out;
        write_comparison(c, f, out);
        std::string text = out.str();
        std::string result = result_text(c);
        bool found = text.find("result: " + result + "\n") != std::string::npos ||
                     text.find(">result: " + result + "</p>") != std::string::npos ||
                     text.find("**bench-report compare: " + result + "**") != std::string::npos ||
                     text.find("\"result_text\": \"" + result + "\"") != std::string::npos;
        said.push_back(found ? result : "not said in format " + std::to_string(static_cast<int>(f)));
    }
    return said;
}

struct VerdictCase {
    const char* name;
    std::string base;
    std::string fresh;
    int status;
    std::string result;  // result_text
    std::string write;   // the disk write row's verdict, from its start; "" to skip
};

void check_verdicts(const std::vector<VerdictCase>& cases) {
    for (const VerdictCase& vc : cases) {
        SCOPED_TRACE(vc.name);
        Comparison c = compare_texts(vc.base, vc.fresh);
        EXPECT_EQ(exit_status(c), vc.status);
        EXPECT_EQ(result_text(c), vc.result);
        EXPECT_EQ(results_said(c), std::vector<std::string>(4, result_text(c)));
        if (vc.write.empty()) continue;
        const SpanRow& write = row(c, "disk write");
        std::string verdict = write.different_work()
                                  ? "different work: " + work_difference(write.base_works, write.new_works)
                                  : write.j.verdict;
        EXPECT_EQ(verdict.substr(0, vc.write.size()), vc.write);
    }
}

// Runs that printed nothing but their provenance line (a guest that never
// booted): a side without one finished run gives nothing to judge against.
TEST(Compare, NothingFinishedIsNeverAVerdict) {
    const std::string silent =
        "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":1,"
        "\"bench_args\":[\"disk\"]}\n";
    const std::string three_silent = read_file(fixture("unfinished-silent-new.log"));
    const std::string finished = read_file(fixture("disk-16m.log"));
    check_verdicts({
        {"one provenance line each side", silent, silent, 2,
         "undecided: no run finished on either side: 2 runs did not finish", ""},
        {"three boots each side", three_silent, three_silent, 2,
         "undecided: no run finished on either side: 6 runs did not finish", ""},
        {"only the new side finished", three_silent, finished, 2,
         "undecided: no base run finished: 3 of 3 runs did not finish", ""},
        {"only the base side finished", finished, three_silent, 1, "1 regression", ""},
    });
}

// bench.elf prints the disk size in whole MiB: --size 64K and 1000K both
// read size=0MiB, 1M and 1980K both size=1MiB. The arguments of the
// provenance line, or the rate times the span, tell the work apart.
TEST(Compare, RoundedSizesAreTheWorkTheyStandFor) {
    const std::vector<int> zero = {0, 0, 0};
    check_verdicts({
        {"64K against 1000K, the rate tells", disk_runs(64 << 10, {10, 11, 10}),
         disk_runs(1000 << 10, {156, 158, 157}), 2, "undecided: 3 figures not judged (different work)",
         "different work: size 64KiB against 1000KiB"},
        {"64K against 1000K, the arguments tell", disk_runs(64 << 10, zero, "64K"),
         disk_runs(1000 << 10, zero, "1000K"), 2, "undecided: 3 figures not judged (different work)",
         "different work: size 64KiB against 1000KiB"},
        {"1M against 1980K", disk_runs(1 << 20, {10, 10, 11}), disk_runs(1980 << 10, {20, 20, 21}), 2,
         "undecided: 3 figures not judged (different work)", "different work: size 1MiB against 1980KiB"},
        {"0 ms writes told by their reads", disk_runs(64 << 10, zero, "", {1, 1, 1}),
         disk_runs(1000 << 10, zero, "", {16, 16, 16}), 2, "undecided: 3 figures not judged (different work)",
         "different work: size 64KiB against 1000KiB"},
        // At 160 ms the rate's two decimals allow 999 and 1000 KiB; the read allows one.
        {"a write that allows two sizes told by its read", disk_runs(64 << 10, {10, 11, 10}),
         disk_runs(1000 << 10, {160, 160, 160}, "", {40, 40, 40}), 2,
         "undecided: 3 figures not judged (different work)", "different work: size 64KiB against 1000KiB"},
        {"0 ms spans and no arguments", disk_runs(64 << 10, zero), disk_runs(1000 << 10, zero), 2,
         "undecided: 3 figures not judged (work unknown)", "work unknown"},
        {"the same 64K told by the rate and by the arguments", disk_runs(64 << 10, {10, 11, 10}),
         disk_runs(64 << 10, {10, 10, 11}, "64K"), 0, "no regression", "within"},
        {"32M, printed whole", disk_runs(32 << 20, {100, 101, 102}),
         disk_runs(32 << 20, {101, 100, 102}, "32M"), 0, "no regression", "within noise"},
        {"--fsize 5K against 6000, the rate tells", stress_runs(5 << 10, {150, 151, 150}),
         stress_runs(6000, {300, 301, 300}), 2, "undecided: 2 figures not judged (different work)", ""},
        {"--fsize 6000 against 6000, the rate cannot tell the amount", stress_runs(6000, {300, 301, 300}),
         stress_runs(6000, {300, 300, 301}), 2, "undecided: 2 figures not judged (work unknown)", ""},
        {"--fsize 6000 against 5500, the arguments tell", stress_runs(6000, {300, 301, 300}, "6000"),
         stress_runs(5500, {280, 280, 281}, "5500"), 2, "undecided: 2 figures not judged (different work)",
         ""},
        {"--fsize 6000 against 6000, the arguments tell", stress_runs(6000, {300, 301, 300}, "6000"),
         stress_runs(6000, {300, 300, 301}, "6000"), 0, "no regression", ""},
    });
}

// Below five runs a side no odd run is left out: one widens the test until
// a slowdown of any size reads as noise.
TEST(Compare, AnOddRunAmongTooFewIsUndecided) {
    const unsigned long long size = 32ull << 20;
    check_verdicts({
        {"2 times slower, an odd new run, 3 a side", disk_runs(size, {100, 101, 102}),
         disk_runs(size, {200, 202, 900}), 2, "undecided: 2 figures not judged (odd run)",
         "odd run in too few runs (0 base, 1 new"},
        {"2 times slower, an odd base run, 3 a side", disk_runs(size, {100, 101, 400}),
         disk_runs(size, {200, 202, 201}), 2, "undecided: 2 figures not judged (odd run)",
         "odd run in too few runs (1 base, 0 new"},
        {"the same build, an odd base run, 5 a side", disk_runs(size, {100, 101, 99, 100, 400}),
         disk_runs(size, {100, 99, 101, 100, 100}), 0, "no regression", "within noise"},
        {"the same build, 3 a side", disk_runs(size, {100, 101, 102}), disk_runs(size, {101, 100, 102}), 0,
         "no regression", "within noise"},
    });
}

TEST(Compare, PairsTheModesBothSidesRan) {
    Comparison c = compare_files("modes-cpu-ram.log", "modes-ram-disk.log");
    ASSERT_EQ(c.modes.size(), 1u);
    EXPECT_EQ(c.modes[0].mode, "ram");
    EXPECT_EQ(c.modes[0].runs.base_finished, 3u);
    EXPECT_EQ(c.base_only, (std::vector<std::string>{"cpu (3 runs)"}));
    EXPECT_EQ(c.new_only, (std::vector<std::string>{"disk (3 runs)"}));
    EXPECT_EQ(c.tested, 3u);  // memcpy, memset and the memory delta
}

TEST(Compare, RefusesWhenNoModeIsCommon) {
    try {
        compare_files("compare-base.log", "smp-progress.log");
        FAIL() << "compared all with smp";
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "no mode in common: base has all (3 runs), new has smp (2 runs)");
    }
}

}  // namespace
}  // namespace bench_report
