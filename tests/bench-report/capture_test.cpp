// Gathering runs: series per figure and work, counters summed, memory deltas, modes of a console log, runs
// that did not finish, unparsed lines and provenance kept within bounds, the summary.
#include <gtest/gtest.h>

#include <sstream>

#include "capture.h"
#include "fixture_path.h"
#include "log_reader.h"
#include "summary.h"

namespace bench_report {
namespace {

// Builds logs as text or opens fixture logs, gathers them into a Capture, and checks the Aggregate
// each mode ends up with. Built text passes through scan_log and capture_records, fixtures through
// capture_logs, and keep_runs decides whether the runs stay beside the figures. A ram-delta line
// closes a run, so appending kDelta finishes one and leaving it off makes a run that did not
// finish. Tests that look at unfinished runs call place_unfinished after gathering and before
// reading the counts or writing the summary.
const std::string kDelta = "[bench][ram-delta] before=2 kB after=1 kB delta=-1 kB\n";
const std::string kCpu = "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n";

// Formats a write and a read of one size. Only the size and the write's elapsed time vary, so a
// test can recognise a run by its write time. Both lines come to about 165 characters for the
// sizes used here. snprintf would cut anything past the 256-byte buffer.
std::string disk_run(int size_mib, int write_ms, bool finished = true) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "[bench][disk] write file=f size=%dMiB bs=65536 elapsed=%dms throughput=1.00 MiB/s\n"
                  "[bench][disk] read  file=f size=%dMiB bs=65536 elapsed=3ms throughput=1.00 MiB/s\n",
                  size_mib, write_ms, size_mib);
    // The conditional yields a std::string because kDelta is one, so the plus joins text even when
    // the second choice is the empty literal.
    return line + (finished ? kDelta : "");
}

// An all run that stopped in the disk benchmark: cpu and ram shown.
const std::string kAllCutInDisk =
    "[bench][cpu] iterations=2 elapsed=5ms throughput=1.00 Mops/s sink=1\n"
    "[bench][ram] memcpy size=1MiB loops=1 elapsed=3ms throughput=333.33 MiB/s\n"
    "[bench][ram] memset size=1MiB loops=1 elapsed=3ms throughput=333.33 MiB/s\n";

// Uses the default options, so the result holds figures and counts but no list of runs.
Capture capture_text(const std::string& text) { return capture_records(scan_log("x.log", text)); }

// An empty work takes the first series of that name, whatever its work. The pointer leads into
// a.figures, so it is valid only while the aggregate lives unchanged, and it is null when nothing
// matches.
const FigureSeries* series(const Aggregate& a, const std::string& name, const std::string& work = "") {
    for (const FigureSeries& s : a.figures) {
        if (s.def->name == name && (work.empty() || s.work == work)) return &s;
    }
    return nullptr;
}

TEST(Capture, GathersRepeatedRunsOfOneMode) {
    CaptureOptions keep;
    // a.runs and the label checked at the end need the runs themselves, which the default options
    // drop.
    keep.keep_runs = true;
    Capture c = capture_logs({fixture("compare-base.log")}, keep);
    ASSERT_EQ(c.modes.size(), 1u);
    const Aggregate& a = c.modes[0];
    EXPECT_EQ(a.mode, "all");
    EXPECT_EQ(a.runs.size(), 3u);
    const FigureSeries* write = series(a, "disk write throughput");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->work, "size=256MiB bs=65536");
    EXPECT_DOUBLE_EQ(write->stats().median, 288.94);
    EXPECT_FALSE(write->low_confidence());
    const FigureSeries* read = series(a, "disk read throughput");
    ASSERT_NE(read, nullptr);
    // The shortest span decides the confidence: the read took as little as 22 ms, where one
    // millisecond is already about 4.5%, so it is marked low while the write is not.
    EXPECT_EQ(read->shortest_span_ms, 22);
    EXPECT_TRUE(read->low_confidence());
    EXPECT_EQ(series(a, "disk-stress elapsed")->work, "files=64 iters=6 fsize=64KiB bs=65536");
    EXPECT_EQ(a.counters.at("disk-stress errors verify"), 0);
    ASSERT_EQ(a.memory.size(), 1u);
    // One delta per run in log order with its sign kept. All three runs did the same work, so they
    // share one memory entry.
    EXPECT_EQ(a.memory[0].list(), (std::vector<double>{-9900, -14292, 2052}));
    // Labels count runs from 1 while the vector counts from 0, so runs[2] is "#3".
    EXPECT_EQ(c.label(a.runs[2]), fixture("compare-base.log") + "#3");
}

TEST(Capture, SumsFailuresAndSchedulerFigures) {
    CaptureOptions keep;
    keep.keep_runs = true;
    Capture c = capture_logs({fixture("smp-progress.log")}, keep);
    const Aggregate& a = c.modes.at(0);
    EXPECT_EQ(a.mode, "smp");
    EXPECT_EQ(a.counters.at("smp timeout"), 1);
    EXPECT_EQ(a.counters.at("smp workers not started"), 0);
    // Switches are kernel totals: a run's share is last minus first.
    const FigureSeries* switches = series(a, "smp switches");
    ASSERT_NE(switches, nullptr);
    // The first run's share is 12156 switches, not the 60367 the kernel had counted by its end.
    EXPECT_DOUBLE_EQ(switches->values[0], 60367.0 - 48211.0);
    // Entry i of runs is the index in a.runs of the run that gave values[i], so the two lists have
    // to stay in step.
    EXPECT_EQ(switches->runs, (std::deque<std::uint32_t>{0, 1}));
    EXPECT_EQ(a.smp.at(1).points.size(), 16u);
    // Without the charts only the values are kept.
    Capture bare = capture_logs({fixture("smp-progress.log")});
    const Aggregate& plain = bare.modes.at(0);
    EXPECT_TRUE(plain.smp.empty());
    EXPECT_TRUE(plain.runs.empty());
    // The finished count is kept apart from the list of runs, so it is still 2 when that list is
    // empty.
    EXPECT_EQ(plain.finished, 2u);
    EXPECT_DOUBLE_EQ(series(plain, "smp switches")->values[0], 60367.0 - 48211.0);
    EXPECT_TRUE(series(plain, "smp switches")->runs.empty());
}

TEST(Capture, GroupsAConsoleLogByMode) {
    Capture c = capture_logs({fixture("console-mixed.log")});
    // With no second capture to consult, the run cut short has to find its mode from this log
    // alone. Here it goes to cpu.
    place_unfinished(c, nullptr);
    std::vector<std::string> modes;
    std::vector<size_t> runs, unfinished;
    for (const Aggregate& a : c.modes) {
        modes.push_back(a.mode);
        runs.push_back(a.finished);
        unfinished.push_back(a.unfinished);
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"cpu", "ram", "disk", "disk-stress", "smp"}));
    // The capture's last line, a cpu result cut short, is a run that did not finish.
    EXPECT_EQ(runs, (std::vector<size_t>{2, 1, 2, 1, 2}));
    EXPECT_EQ(unfinished, (std::vector<size_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(c.unparsed, 3u);
    // Each group holds only its own runs' figures and counters.
    EXPECT_EQ(c.modes[0].counters.at("ram-delta unavailable"), 1);
    EXPECT_EQ(c.modes[1].counters.at("ram alloc-failed"), 1);
    // count is used because at would throw for a key that is absent, and absence is what is
    // expected here.
    EXPECT_EQ(c.modes[0].counters.count("ram alloc-failed"), 0u);
    EXPECT_EQ(c.modes[4].counters.at("smp timeout"), 1);
}

TEST(Capture, KeepsRunsOfDifferentWorkApart) {
    // "size=016MiB" is the work of "size=16MiB".
    std::string padded = disk_run(16, 51);
    // "size=16MiB" is 10 characters long and find stops at the first one, so only the write line
    // is padded. The read line of the same run keeps the plain size.
    padded.replace(padded.find("size=16MiB"), 10, "size=016MiB");
    CaptureOptions keep;
    keep.keep_runs = true;
    Capture c =
        capture_records(scan_log("x.log", disk_run(32, 100) + disk_run(16, 50) + disk_run(32, 102) + padded),
                        keep);
    const Aggregate& a = c.modes.at(0);
    const FigureSeries* big = series(a, "disk write elapsed", "size=32MiB bs=65536");
    const FigureSeries* small = series(a, "disk write elapsed", "size=16MiB bs=65536");
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(big->list(), (std::vector<double>{100, 102}));
    // The 16 MiB runs are the second and fourth in the log, so indexes 1 and 3 show that the
    // padded size joined the plain one.
    EXPECT_EQ(small->runs, (std::deque<std::uint32_t>{1, 3}));
    // Memory is split by work as well: one entry for 32 MiB and one for 16 MiB, with the padded
    // run in the latter.
    EXPECT_EQ(a.memory.size(), 2u);
}

// Runs that did not finish: counted, never merged into the next run, their
// figures left out, and given to the mode they were running.
TEST(Capture, CountsRunsThatDidNotFinish) {
    struct Case {
        const char* name;
        std::string text;
        std::string other;  // the other side of a comparison; "" for none
        std::string mode;   // where the unfinished runs go
        size_t finished, unfinished;
    };
    const std::string prov = "[bench-meta] provenance {\"run\":1}\n";
    // The disk part is built without its closing line, so the run goes on into disk-stress and
    // ends at the one kDelta after it.
    const std::string all_run = kAllCutInDisk + disk_run(1, 9, false) +
                                "[bench][disk-stress] files=1 iters=1 fsize=64KiB bs=65536 elapsed=9ms\n" +
                                kDelta;
    // In the first case the second run has no ram-delta, and the third run's write line shows that
    // a new run began, which gives 2 finished and 1 not. In the third case the middle provenance
    // line is followed directly by another, so it stands for a run of its own. In the last case no
    // finished run names a mode, so the name is put together from the benchmarks seen, "cpu+ram".
    const std::vector<Case> cases = {
        {"killed in the read", disk_run(32, 100) + disk_run(32, 100, false) + disk_run(32, 101), "", "disk",
         2, 1},
        {"an all run stopped in disk", all_run + kAllCutInDisk + all_run, "", "all", 2, 1},
        {"a run that printed nothing but its provenance", prov + kCpu + kDelta + prov + prov + kCpu + kDelta,
         "", "cpu", 2, 1},
        {"every run stopped, the mode from the other side", kAllCutInDisk + kAllCutInDisk, all_run, "all", 0,
         2},
        {"every run stopped, nothing to go by", kAllCutInDisk, "", "cpu+ram", 0, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Capture c = capture_text(tc.text);
        Capture other;
        if (!tc.other.empty()) other = capture_text(tc.other);
        place_unfinished(c, tc.other.empty() ? nullptr : &other);
        const Aggregate* a = c.mode(tc.mode);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->finished, tc.finished);
        EXPECT_EQ(a->unfinished, tc.unfinished);
        // An unfinished run must join the expected mode instead of opening a second group.
        EXPECT_EQ(c.modes.size(), 1u);
        // The figures of the runs that did not finish are left out.
        for (const FigureSeries& s : a->figures) EXPECT_EQ(s.values.size(), tc.finished) << s.def->name;
    }
}

TEST(Capture, CountsUnparsedLinesAndKeepsAFew) {
    std::string text = kCpu + kDelta;
    // Each line stops after a count of 1,000 digits, with no elapsed time or throughput, so it
    // does not parse.
    for (int i = 0; i < 100; ++i) text += "[bench][cpu] iterations=" + std::string(1000, '1') + "\n";
    Capture c = capture_text(text);
    EXPECT_EQ(c.unparsed, 100u);
    ASSERT_EQ(c.unparsed_kept.size(), kKeptUnparsed);
    // Lines count from 1, and the cpu and ram-delta lines take the first two.
    EXPECT_EQ(c.unparsed_kept[0].line, 3);
    EXPECT_EQ(c.unparsed_kept[0].raw.size(), kKeptLineBytes);
}

TEST(Capture, RunsShareOneCopyOfTheSameProvenance) {
    const std::string a = "[bench-meta] provenance {\"side\":\"A\"}\n";
    const std::string b = "[bench-meta] provenance {\"side\":\"B\"}\n";
    CaptureOptions keep;
    keep.keep_runs = true;
    Capture c = capture_records(scan_log("x.log", a + kCpu + kDelta + b + kCpu + kDelta + a + kCpu + kDelta +
                                                      kCpu + kDelta),
                                keep);
    const Aggregate& m = c.modes.at(0);
    ASSERT_EQ(m.runs.size(), 4u);
    EXPECT_EQ(c.provenance.size(), 2u);
    EXPECT_EQ(*c.provenance_of(m.runs[1]), "{\"side\":\"B\"}");
    // This compares pointers, not text: the first and third runs must refer to the same stored
    // copy.
    EXPECT_EQ(c.provenance_of(m.runs[0]), c.provenance_of(m.runs[2]));
    // A run without a provenance line has none; it does not take over the one before it.
    EXPECT_EQ(c.provenance_of(m.runs[3]), nullptr);
}

TEST(Capture, RefusesALogOfThousandsOfWorks) {
    std::string text;
    // Each size is a different work with at least a write elapsed and a write throughput series,
    // so 2100 sizes make 4200 or more and pass the limit of 4096.
    for (int size = 1; size <= 2100; ++size) text += disk_run(size, 10);
    try {
        capture_text(text);
        FAIL() << "took 2100 works as repeats";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("more than 4096 figures of different work"), std::string::npos)
            << e.what();
    }
}

TEST(Summary, ShowsFiguresCountersMemoryConfidenceAndUnfinishedRuns) {
    Capture c = capture_logs({fixture("unfinished-new.log")});
    place_unfinished(c, nullptr);
    std::ostringstream out;
    write_summary(c, ReportFormat::text, SummaryShow::both, out);
    std::string text = out.str();
    // The runs are numbered over the whole log, finished or not, so the two left out are #3 and #6
    // although only five are counted.
    EXPECT_NE(text.find("mode disk, 5 runs, 2 more did not finish and are left out (" +
                        fixture("unfinished-new.log") + "#3, " + fixture("unfinished-new.log") + "#6)"),
              std::string::npos)
        << text;
    std::ostringstream all;
    Capture errors = capture_logs({fixture("compare-errors.log")});
    write_summary(errors, ReportFormat::text, SummaryShow::both, all);
    text = all.str();
    EXPECT_NE(
        text.find(
            "disk read throughput   size=256MiB bs=65536                   MiB/s   higher  3     8827.59"),
        std::string::npos)
        << text;
    // One millisecond is 4.5% of a span of 22 ms.
    EXPECT_NE(text.find("low (1 ms = 4.5%)"), std::string::npos);
    EXPECT_NE(text.find("disk-stress errors verify  2"), std::string::npos) << text;
    EXPECT_NE(text.find("-60000"), std::string::npos);
}

}  // namespace
}  // namespace bench_report
