// The log reader: result lines amid console text, line and run numbers, spans, chunked reads, unusable files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/text_files.h"

#include "log_reader.h"

namespace bench_report {
namespace {

const std::string kMixed = std::string(BENCH_REPORT_FIXTURES) + "/console-mixed.log";

std::vector<Record> load(const std::string& path) {
    std::vector<Record> records;
    read_log(path, [&records](const Record& r) { records.push_back(r); });
    return records;
}

const Record* at_line(const std::vector<Record>& records, int line, const std::string& kind) {
    for (const Record& r : records) {
        if (r.line == line && r.kind == kind) return &r;
    }
    return nullptr;
}

TEST(LogReader, FindsResultsAmidConsoleNoiseAndCarriageReturns) {
    std::vector<Record> records = load(kMixed);
    // A CRLF line, a line with kernel text before the mark, and a line whose
    // result follows two spinner updates ended by carriage returns.
    const Record* cpu = at_line(records, 4, "loop");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->field("sink")->text, "2934142446422608207");
    const Record* write = at_line(records, 11, "write");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->raw.rfind("[bench][disk] write", 0), 0u);
    const Record* read = at_line(records, 12, "read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->field("throughput")->text, "8000.00");
    for (const Record& r : records) EXPECT_EQ(r.file, kMixed);
}

TEST(LogReader, KeepsTruncatedAndUnknownLinesAsUnparsed) {
    std::vector<Record> records = load(kMixed);
    std::vector<int> unparsed_lines;
    for (const Record& r : records) {
        if (!r.parsed()) unparsed_lines.push_back(r.line);
    }
    // Line 19 holds a cut line with the complete one glued after it; the
    // last line of the file is cut by the end of the capture.
    EXPECT_EQ(unparsed_lines, (std::vector<int>{19, 35, 37}));
    EXPECT_NE(at_line(records, 19, "setup"), nullptr);
}

TEST(LogReader, NumbersRunsByTheirMemoryLine) {
    std::vector<Record> records =
        scan_log("x.log",
                 "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n"
                 "[bench][ram-delta] before=2 kB after=1 kB delta=-1 kB\n"
                 "noise\n"
                 "[bench][smp] timeout waiting workers; forcing stop\n"
                 "[bench][ram-delta] unavailable (cannot read /proc/meminfo)\n"
                 "[bench][smp] complete workers=0 elapsed=0ms\n");
    ASSERT_EQ(records.size(), 5u);
    std::vector<int> runs;
    for (const Record& r : records) runs.push_back(r.run);
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 2, 2, 3}));
    EXPECT_EQ(records[2].line, 4);
}

TEST(LogReader, TimedFiguresCarryTheirSpanAndConfidence) {
    std::vector<Record> records =
        scan_log("x.log",
                 "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=163ms\n"
                 "[bench][disk-stress] write=73.62 MiB/s read=73.62 MiB/s written=12MiB read=12MiB\n"
                 "[bench][cpu] iterations=1 elapsed=200ms throughput=1.00 Mops/s sink=1\n"
                 "[bench][ram-delta] before=2 kB after=1 kB delta=-1 kB\n");
    // The rates line has no elapsed field of its own: it shares the span of
    // the line before it.
    EXPECT_EQ(records[1].span_ms, 163);
    EXPECT_TRUE(records[1].low_confidence());
    EXPECT_EQ(records[2].span_ms, 200);
    EXPECT_FALSE(records[2].low_confidence());
    EXPECT_FALSE(records[3].timed());
    EXPECT_DOUBLE_EQ(resolution_percent(200), 0.5);
    EXPECT_LT(resolution_percent(0), 0.0);
}

// The reader gets the log in chunks that end anywhere, inside a mark or
// between a carriage return and its line end: the records must not depend
// on where.
TEST(LogReader, RecordsDoNotDependOnWhereChunksEnd) {
    std::string text = read_file(kMixed);
    std::vector<Record> whole = scan_log("x.log", text);
    for (size_t chunk : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE(chunk);
        std::vector<Record> pieces;
        LogScanner scanner("x.log", [&pieces](const Record& r) { pieces.push_back(r); });
        for (size_t at = 0; at < text.size(); at += chunk)
            scanner.feed(text.data() + at, std::min(chunk, text.size() - at));
        scanner.finish();
        ASSERT_EQ(pieces.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(pieces[i].raw, whole[i].raw);
            EXPECT_EQ(pieces[i].line, whole[i].line);
            EXPECT_EQ(pieces[i].run, whole[i].run);
        }
    }
}

TEST(LogReader, RejectsMissingFilesAndLogsWithoutResults) {
    EXPECT_THROW(load("/nonexistent/bench.log"), InputError);
    EXPECT_THROW(load(std::string(BENCH_REPORT_FIXTURES) + "/noise-only.log"), InputError);
}

}  // namespace
}  // namespace bench_report
