// Command line and memory report: the free-memory readings that bracket a
// run, read from /proc/meminfo fixtures, and the exit status of the words.
#include <gtest/gtest.h>

#include "../support/usage_text.h"
#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

// Runs the benchmark on two tables, one of meminfo fixtures and one of command lines, and compares
// what it prints with exact text. For MemoryReport, run_bench serves the fixture texts to
// successive opens of /proc/meminfo, and the last printed line shows what the program made of
// them. CommandWords compares the whole output and the exit status, then looks in the trace for
// the first open.
const char* const kUnavailable = "[bench][ram-delta] unavailable (cannot read /proc/meminfo)";
// A value of 0 counts as no reading. With both keys at 0 the MemFree try cannot rescue the
// MemAvailable one.
const char* const kZero = "MemAvailable: 0 kB\nMemFree: 0 kB\n";

struct MemCase {
    const char* name;
    std::vector<std::string> meminfo;  // one per open; the last serves the rest
    std::string last_line;
};

// For rows with a single fixture text: both readings get the same value, so the delta is 0 and the
// row tests the parsing alone.
std::string same(int kb) {
    std::string n = std::to_string(kb);
    return "[bench][ram-delta] before=" + n + " kB after=" + n + " kB delta=0 kB";
}

// The first line takes 14 bytes and the padding 1101, so MemAvailable starts at offset 1115, past
// the 1023 bytes that are looked at, and the answer is MemFree's 9.
std::string padded_beyond_first_read() {
    return "MemFree: 9 kB\n" + std::string(1100, 'x') + "\nMemAvailable: 5 kB\n";
}

// A key counts at the start of a line and matches as a prefix: "MemAvailableX: 5" is taken as
// MemAvailable, its value reads as 0 at the X, and MemFree's 6 is used. The delta is after minus
// before, so 900 then 850 gives -50.
const MemCase kMemCases[] = {
    {"before_900_after_850",
     {"MemAvailable: 900 kB\n", "MemAvailable: 850 kB\n"},
     "[bench][ram-delta] before=900 kB after=850 kB delta=-50 kB"},
    {"growth_is_positive",
     {"MemAvailable: 850 kB\n", "MemAvailable: 900 kB\n"},
     "[bench][ram-delta] before=850 kB after=900 kB delta=50 kB"},
    // Opens 1 and 2 are the MemAvailable and MemFree tries of the first reading.
    {"zero_at_start", {kZero, kZero, "MemAvailable: 850 kB\n"}, kUnavailable},
    {"zero_at_end", {"MemAvailable: 900 kB\n", kZero}, kUnavailable},
    {"file_missing", {"missing"}, kUnavailable},
    {"file_empty", {""}, kUnavailable},
    {"colon_and_spaces", {"MemAvailable:   777 kB\n"}, same(777)},
    {"colon_and_tabs", {"MemAvailable:\t\t7\n"}, same(7)},
    {"one_space", {"MemAvailable 7\n"}, same(7)},
    {"no_separator", {"MemAvailable7\n"}, same(7)},
    {"among_other_lines", {"MemTotal: 4000 kB\nMemFree: 200 kB\nMemAvailable: 300 kB\n"}, same(300)},
    {"free_as_fallback", {"MemTotal: 4000 kB\nMemFree: 5000 kB\n"}, same(5000)},
    {"available_zero_falls_back", {"MemAvailable: 0 kB\nMemFree: 5000 kB\n"}, same(5000)},
    {"longer_key_decides_with_0", {"MemAvailableX: 5 kB\nMemFree: 6 kB\n"}, same(6)},
    {"key_inside_a_line", {"Total MemAvailable: 5 kB\n MemFree: 6 kB\n"}, kUnavailable},
    {"beyond_first_1023_bytes", {padded_beyond_first_read()}, same(9)},
};

void PrintTo(const MemCase& c, std::ostream* os) { *os << c.name; }

class MemoryReport : public ::testing::TestWithParam<MemCase> {};

TEST_P(MemoryReport, LastLineFromTheReadings) {
    const MemCase& c = GetParam();
    Scratch scratch;
    RunSetup setup;
    setup.meminfo = c.meminfo;
    setup.bench_args = {"disk", "--file", "{D}/f.bin", "--size", "64K"};
    BenchRun run = run_bench(scratch, setup);
    // back() on an empty vector is undefined, so a run without output has to stop here.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), c.last_line);
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLineAndMemoryReport, MemoryReport, ::testing::ValuesIn(kMemCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct WordsCase {
    const char* name;
    std::vector<std::string> args;
    // The complete output, with placeholders that expand() fills in before the comparison.
    std::string out;
    int status;
};

// The first word is taken as the mode, so "--help" there is an unknown mode with status 1. A help
// word after it gives status 0 even when the mode is unknown.
const WordsCase kWordsCases[] = {
    {"unknown_mode", {"fast"}, USAGE_TEXT, 1},
    {"help_as_mode_is_unknown", {"--help"}, USAGE_TEXT, 1},
    {"help_after_mode", {"cpu", "-h"}, USAGE_TEXT, 0},
    {"help_after_unknown_mode", {"fast", "--help"}, USAGE_TEXT, 0},
    {"ramfs_warning_once",
     {"disk", "--file", "{T}/no-such-dir/x.bin"},
     "[bench] warning: '{T}/no-such-dir/x.bin' is on RAMFS (/tmp), this consumes RAM and may look like a leak\n"
     "[bench][disk] open write failed: {T}/no-such-dir/x.bin\n" +
         std::string(kMemLine) + "\n",
     0},
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class CommandWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(CommandWords, ExactOutputAndStatus) {
    const WordsCase& c = GetParam();
    Scratch scratch;
    BenchRun run = run_bench(scratch, {}, c.args);
    EXPECT_EQ(run.out, scratch.expand(c.out));
    EXPECT_EQ(run.status, c.status);
    // The first reading comes before the words are looked at, usage runs too.
    if (exact_trace("the first open is of /proc/meminfo")) {
        // front() below needs at least one recorded open.
        ASSERT_FALSE(run.calls_of(kd::kOpen).empty());
        EXPECT_EQ(run.calls_of(kd::kOpen).front().path, "/proc/meminfo");
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLineAndMemoryReport, CommandWords, ::testing::ValuesIn(kWordsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
