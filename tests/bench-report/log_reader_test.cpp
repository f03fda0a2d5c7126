// The log reader: tags only where a line starts, line and run numbers, where a run begins, spans, chunked
// reads, endless lines, unusable files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/text_files.h"

#include "log_reader.h"

namespace bench_report {
namespace {

const std::string kMixed = std::string(BENCH_REPORT_FIXTURES) + "/console-mixed.log";

const std::string kCpu = "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1";
const std::string kDelta = "[bench][ram-delta] before=2 kB after=1 kB delta=-1 kB";
const std::string kWrite = "[bench][disk] write file=f size=1MiB bs=4096 elapsed=9ms throughput=111.11 MiB/s";
const std::string kRead = "[bench][disk] read  file=f size=1MiB bs=4096 elapsed=2ms throughput=500.00 MiB/s";
const std::string kMemcpy = "[bench][ram] memcpy size=1MiB loops=1 elapsed=3ms throughput=333.33 MiB/s";
const std::string kWarning =
    "[bench] warning: '/tmp/f' is on RAMFS (/tmp), this consumes RAM and may look like a leak";
const std::string kProvenance = "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\"}";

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

// A tag counts where a line starts, after what a console may put first;
// anywhere else it is text, so that no path or kernel message can forge a
// result.
TEST(LogReader, ReadsATagOnlyWhereALineStarts) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kinds;  // of the records read, in order
    };
    const std::vector<Case> cases = {
        {"line ends of either kind", kCpu + "\r\n" + kDelta + "\n", {"loop", "delta"}},
        {"carriage returns first", "\r\r" + kCpu + "\r\r\n", {"loop"}},
        // A line ends at a line feed alone, as bench-vm splits a console: text
        // after a carriage return inside a line starts no line of its own.
        {"a tag after a carriage return inside a line", "working... 50%\r" + kCpu + "\n", {}},
        {"a result with another after a carriage return", kDelta + "\r" + kCpu + "\n", {"delta"}},
        {"escapes, then a carriage return, first", "\x1b]0;t\x07\x1b[0m\r" + kCpu + "\n", {"loop"}},
        {"a carriage return inside an escape string", "\x1b]0;a\rb\x07" + kCpu + "\n", {"loop"}},
        {"colours and a cursor move first", "\x1b[0m\x1b[2K\x1b[1;32m" + kCpu + "\n", {"loop"}},
        {"a window title first", "\x1b]0;bench\x07\x1b]2;x\x1b\\" + kCpu + "\n", {"loop"}},
        {"a character set chosen first", "\x1b(B" + kCpu + "\n", {"loop"}},
        {"kernel text first", "[   14.220] ata0: flush done " + kCpu + "\n", {}},
        {"a prompt first", "$ " + kCpu + "\n", {}},
        {"blanks first", "  " + kCpu + "\n", {}},
        {"a second tag on the line", kCpu + " " + kDelta + "\n", {"unparsed"}},
        {"a line cut by the next", "[bench][cpu] iterations=1 ela" + kDelta + "\n", {"unparsed"}},
        {"a word that only begins like the tag", "[benchmark] done\n[bench-meta] other\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> kinds;
        for (const Record& r : scan_log("x.log", c.text)) kinds.push_back(r.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(LogReader, APathHoldingATagStaysWholeInItsField) {
    const std::string forged = "/tmp/x" + kCpu + " size=9";
    std::vector<Record> records =
        scan_log("x.log", "[bench][disk] write file=" + forged +
                              " size=8MiB bs=65536 elapsed=21ms throughput=380.95 MiB/s\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, "disk");
    EXPECT_EQ(records[0].kind, "write");
    EXPECT_EQ(records[0].field("file")->text, forged);
    EXPECT_EQ(records[0].field("size")->text, "8");
}

TEST(LogReader, FindsResultsAmidConsoleNoise) {
    std::vector<Record> records = load(kMixed);
    const Record* cpu = at_line(records, 4, "loop");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->field("sink")->text, "2934142446422608207");
    // Line 11 holds a result after kernel text: it is no result.
    EXPECT_EQ(at_line(records, 11, "write"), nullptr);
    const Record* read = at_line(records, 12, "read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->field("throughput")->text, "8000.00");
    for (const Record& r : records) EXPECT_EQ(r.file, kMixed);
    std::vector<int> unparsed_lines;
    for (const Record& r : records) {
        if (!r.parsed()) unparsed_lines.push_back(r.line);
    }
    // Line 19 holds a cut line with a complete one after it; line 35 an
    // unknown tag; the last line is cut by the end of the capture.
    EXPECT_EQ(unparsed_lines, (std::vector<int>{19, 35, 37}));
}

// Where one run ends and the next begins, by the record's run number.
TEST(LogReader, TellsWhereEachRunBegins) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<int> runs;  // of the records, provenance included
    };
    const std::vector<Case> cases = {
        {"each run closed by its memory line",
         {kCpu, kDelta, "[bench][ram-delta] unavailable (cannot read /proc/meminfo)", kCpu},
         {1, 1, 2, 3}},
        {"a provenance line begins a run", {kProvenance, kCpu, kProvenance, kCpu, kDelta}, {1, 1, 2, 2, 2}},
        {"a provenance line after the memory line", {kCpu, kDelta, kProvenance, kCpu}, {1, 1, 2, 2}},
        {"a run of nothing but its provenance", {kProvenance, kProvenance, kCpu}, {1, 2, 2}},
        {"a benchmark's first line again", {kWrite, kWrite, kRead, kDelta}, {1, 2, 2, 2}},
        {"an earlier benchmark's first line", {kMemcpy, kCpu, kDelta}, {1, 2, 2}},
        {"the RAMFS warning after results", {kWarning, kWrite, kWarning, kWrite}, {1, 1, 2, 2}},
        {"later lines of a benchmark never begin a run", {kWrite, kRead, kRead, kDelta}, {1, 1, 1, 1}},
        {"lines no format fits never begin one", {kCpu, "[bench][cpu] iterations=1", kCpu}, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        std::vector<int> runs;
        for (const Record& r : scan_log("x.log", text)) runs.push_back(static_cast<int>(r.run));
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(LogReader, AProvenanceLineKeepsItsJsonAndIsNoResult) {
    LogScanner scanner("x.log", [](const Record& r) {
        EXPECT_EQ(r.tag, "bench-meta");
        EXPECT_EQ(r.field("json")->text, "{\"format\":1,\"tool\":\"bench-vm\"}");
    });
    std::string text = kProvenance + "\n";
    scanner.feed(text.data(), text.size());
    scanner.finish();
    EXPECT_EQ(scanner.records(), 0);
}

TEST(LogReader, TimedFiguresCarryTheirSpanAndConfidence) {
    std::vector<Record> records =
        scan_log("x.log",
                 "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=163ms\n"
                 "[bench][disk-stress] write=73.62 MiB/s read=73.62 MiB/s written=12MiB read=12MiB\n"
                 "[bench][cpu] iterations=1 elapsed=200ms throughput=1.00 Mops/s sink=1\n" +
                     kDelta + "\n");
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

// The reader gets the log in chunks that end anywhere, inside a mark, an
// escape sequence or between a carriage return and its line end: the
// records must not depend on where.
TEST(LogReader, RecordsDoNotDependOnWhereChunksEnd) {
    std::string text = read_file(kMixed) + "\x1b]0;t\x1b\\\x1b[1m" + kProvenance + "\r\n\x1b[32m" + kCpu +
                       "\n";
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

// A line without end takes no more memory than kLongestLine.
TEST(LogReader, CutsAnEndlessLine) {
    std::string text = "[bench][cpu] iterations=1 elapsed=" + std::string(kLongestLine, '7') + "ms\n" + kCpu +
                       "\n";
    std::vector<Record> records = scan_log("x.log", text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "unparsed");
    EXPECT_EQ(records[0].tag, "cpu");
    EXPECT_EQ(records[0].raw.size(), kLongestLine);
    EXPECT_EQ(records[1].kind, "loop");
    EXPECT_EQ(records[1].line, 2);
}

TEST(LogReader, RejectsMissingFilesAndLogsWithoutResults) {
    EXPECT_THROW(load("/nonexistent/bench.log"), InputError);
    EXPECT_THROW(load(std::string(BENCH_REPORT_FIXTURES) + "/noise-only.log"), InputError);
}

}  // namespace
}  // namespace bench_report
