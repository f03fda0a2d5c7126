// The key/value status readers on fixture texts and files.
#include "bench_source.h"
#include "row_names.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct u64_key_case {
    const char* name;
    const char* text;
    const char* key;
    // A want of 0 stands for no usable value as well, so a row cannot tell an absent key from one
    // whose value is 0.
    uint64_t want;
};

void PrintTo(const u64_key_case& c, std::ostream* os) { *os << c.name; }

// The first four rows use a key that is the beginning of another, in both orders, so a match has
// to end at the space. The first line with the key decides: a second value is ignored, even when
// the first is no number. In the last row 18446744073709551617 is 2^64 + 1, which leaves 1.
const u64_key_case U64_KEY_CASES[] = {
    {"nohang before blocking (nohang)", "syscall_waitpid_reaped_nohang 7\nsyscall_waitpid_reaped 9\n",
     "syscall_waitpid_reaped_nohang", 7},
    {"nohang before blocking (blocking)", "syscall_waitpid_reaped_nohang 7\nsyscall_waitpid_reaped 9\n",
     "syscall_waitpid_reaped", 9},
    {"blocking before nohang (nohang)", "syscall_waitpid_reaped 9\nsyscall_waitpid_reaped_nohang 7\n",
     "syscall_waitpid_reaped_nohang", 7},
    {"blocking before nohang (blocking)", "syscall_waitpid_reaped 9\nsyscall_waitpid_reaped_nohang 7\n",
     "syscall_waitpid_reaped", 9},
    {"two spaces", "schedule_switches  42\n", "schedule_switches", 0},
    {"tab", "schedule_switches\t42\n", "schedule_switches", 0},
    {"trailing letters", "schedule_switches 42abc\n", "schedule_switches", 42},
    {"repeated key", "resched_ipi_hits 1\nresched_ipi_hits 2\n", "resched_ipi_hits", 1},
    {"non-number ends search", "resched_ipi_hits x\nresched_ipi_hits 2\n", "resched_ipi_hits", 0},
    {"mid-line", "foo schedule_switches 42\n", "schedule_switches", 0},
    {"leading spaces", "  schedule_switches 42\n", "schedule_switches", 0},
    {"last line without newline", "a 1\nschedule_switches 42", "schedule_switches", 42},
    {"absent", "a 1\nb 2\n", "schedule_switches", 0},
    {"wraps modulo 2^64", "k 18446744073709551617\n", "k", 1},
};

class U64Key : public ::testing::TestWithParam<u64_key_case> {};

TEST_P(U64Key, ValueAfterExactlyOneSpaceAtALineStart) {
    const u64_key_case& c = GetParam();
    EXPECT_EQ(read_u64_key(c.text, c.key), c.want);
}

INSTANTIATE_TEST_SUITE_P(ReadU64Key, U64Key, ::testing::ValuesIn(U64_KEY_CASES), row_name());

struct str_key_case {
    const char* name;
    // A std::string rather than a pointer, because the last row builds its text at run time.
    std::string text;
    const char* want;
};

void PrintTo(const str_key_case& c, std::ostream* os) { *os << c.name; }

// The key is cpu0_current_name for every row, so the cpu1 row is the absent one. An empty value, a
// missing space and an absent key all read as "". The last row has 40 letters for a buffer of 32,
// of which 31 fit before the terminator.
const str_key_case STR_KEY_CASES[] = {
    {"a name", "cpu0_current_name idle\n", "idle"},
    {"spaces and carriage return kept", "cpu0_current_name a b\r\n", "a b\r"},
    {"empty value", "cpu0_current_name \nother 1\n", ""},
    {"no space", "cpu0_current_name\n", ""},
    {"absent", "cpu1_current_name idle\n", ""},
    {"last line without newline", "x 1\ncpu0_current_name bench.elf", "bench.elf"},
    {"cut at 31", "cpu0_current_name " + std::string(40, 'n') + "\n", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
};

class StrKey : public ::testing::TestWithParam<str_key_case> {};

TEST_P(StrKey, RestOfTheLineCutToTheBuffer) {
    const str_key_case& c = GetParam();
    char out[32];
    // Filled with a letter first, so the rows that want "" pass only if the reader writes the
    // terminator itself.
    memset(out, 'Z', sizeof out);
    read_str_key(c.text.c_str(), "cpu0_current_name", out, sizeof out);
    EXPECT_STREQ(out, c.want);
}

INSTANTIATE_TEST_SUITE_P(ReadStrKey, StrKey, ::testing::ValuesIn(STR_KEY_CASES), row_name());

// A file of the given contents, removed when the test ends.
struct temp_file {
    // Must stay declared before path: members are initialised in this order, and path is set by a
    // call on dir.
    scratch_dir dir;
    std::string path;
    explicit temp_file(const std::string& contents) : path(dir.write("status", contents)) {}
};

TEST(ReadTextFile, FillsAtMostCapMinusOneBytes) {
    std::string big;
    while (big.size() < 10000) big += "filler_key_" + std::to_string(big.size()) + " 1\n";
    // The loop stops at the first whole line that reaches 10000, so the surplus is cut to give an
    // exact size.
    big.resize(10000);
    temp_file f(big);

    char out[8192];
    // One byte of the 8192 goes to the terminator. The ASSERT ends the test here on failure,
    // before out is read as a string.
    ASSERT_EQ(read_text_file(f.path.c_str(), out, sizeof out), 8191);
    EXPECT_EQ(std::string(out), big.substr(0, 8191));
}

TEST(ReadTextFile, KeysBeyondTheBufferAreAbsent) {
    // The key starts at offset 9001, after the 9000 letters and a newline, while the buffer holds
    // only the first 8191 bytes.
    std::string text(9000, 'x');
    text += "\nschedule_switches 5\n";
    temp_file f(text);

    char out[8192];
    ASSERT_GT(read_text_file(f.path.c_str(), out, sizeof out), 0);
    EXPECT_EQ(read_u64_key(out, "schedule_switches"), 0u);
}

TEST(ReadTextFile, SmallFileAndMissingFile) {
    temp_file f("schedule_switches 12\n");
    char out[8192];
    // 17 letters of key, a space, two digits and the newline make 21; the terminator is not
    // counted.
    ASSERT_EQ(read_text_file(f.path.c_str(), out, sizeof out), 21);
    EXPECT_EQ(read_u64_key(out, "schedule_switches"), 12u);

    // Wiped, or text left from the first read could be mistaken for the result of the second.
    memset(out, 'Z', sizeof out);
    // Either 0 or a negative result is accepted for a missing file, but the buffer must still end
    // up as an empty string.
    EXPECT_LE(read_text_file("/nonexistent/smp_sched", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(ReadTextFile, EmptyFileReadsAsNoText) {
    temp_file f("");
    char out[16];
    // An empty file gives exactly 0, so a caller that tests for a result above 0 treats it like a
    // missing one.
    EXPECT_EQ(read_text_file(f.path.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

}  // namespace
