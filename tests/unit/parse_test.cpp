// Number parsing, the /tmp test, the rate helpers and the meminfo walk.
#include "bench_source.h"
#include "result_fields.h"
#include "row_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No row's text reads as 777, so this result can only come from the fallback.
const uint64_t FALLBACK = 777;

struct size_case {
    const char* name;
    const char* text;
    uint64_t want;
};

// GoogleTest finds this by its name and prints the row's name for a parameter, where it would
// otherwise dump the struct's bytes.
void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

// Digits are read from the first character on, then one optional suffix shifts the value: 64K is
// 64 << 10 = 65536. A number that is zero before the shift gives the fallback, as "0M" does, while
// one that becomes zero through the shift is returned as 0.
const size_case SIZE_CASES[] = {
    {"K", "64K", 65536},
    {"lower case k", "64k", 65536},
    {"M", "32M", 33554432},
    {"G", "1G", 1073741824},
    {"lower case g beyond 32 bits", "4g", 4294967296ull},
    {"plain number", "4096", 4096},
    {"leading zero", "04096", 4096},
    {"empty", "", FALLBACK},
    {"letters", "abc", FALLBACK},
    {"minus sign", "-1", FALLBACK},
    {"leading space", " 8", FALLBACK},
    {"suffix alone", "K", FALLBACK},
    {"zero", "0", FALLBACK},
    {"zeros", "000", FALLBACK},
    {"zero with a suffix", "0M", FALLBACK},
    {"text after the suffix", "64KB", 65536},
    {"a fraction stops at the point", "1.5M", 1},
    {"unknown suffix ignored", "12x", 12},
    {"space before the suffix", "2 M", 2},
    {"T is no suffix", "7T", 7},
    // No overflow check: 2^64 + 5 reads as 5.
    {"wraps modulo 2^64", "18446744073709551621", 5},
    // 2^40 << 30 is 0 modulo 2^64.
    {"the shift keeps the low 64 bits", "1099511627776G", 0},
};

class SizeText : public ::testing::TestWithParam<size_case> {};

TEST_P(SizeText, ValueOrFallback) {
    const size_case& c = GetParam();
    EXPECT_EQ(parse_size(c.text, FALLBACK), c.want) << "text '" << c.text << "'";
}

// Row names must stay different after row_name has turned spaces and punctuation into '_', since
// GoogleTest refuses duplicate test names.
INSTANTIATE_TEST_SUITE_P(ParseSize, SizeText, ::testing::ValuesIn(SIZE_CASES), row_name());

TEST(ParseSize, NoTextGivesTheFallback) { EXPECT_EQ(parse_size(nullptr, FALLBACK), FALLBACK); }

TEST(ParseIntOption, KeepsLowThirtyTwoBitsAndFallsBackWithSign) {
    // 4G is 2^32, whose low 32 bits are 0. 3G is 3221225472, which as a signed 32-bit number is
    // 3221225472 - 4294967296 = -1073741824.
    EXPECT_EQ(parse_int_option("4G", 65536), 0);
    EXPECT_EQ(parse_int_option("3G", 65536), -1073741824);
    EXPECT_EQ(parse_int_option("2K", 1000), 2048);
    // A word with no value leaves a negative setting as it was.
    EXPECT_EQ(parse_int_option("abc", -5), -5);
    // A zero counts as no value here too, so an option cannot be set to 0 by writing 0.
    EXPECT_EQ(parse_int_option("0", -5), -5);
}

// A result of 0 can mean a zero, no digits at all or a wrapped number; a caller cannot tell them
// apart. The last two checks sit on either side of the wrap, at 2^64 - 1 and 2^64.
TEST(ParseU64At, DigitsUntilTheFirstOtherCharacter) {
    EXPECT_EQ(parse_u64_at("42abc"), 42u);
    EXPECT_EQ(parse_u64_at("007"), 7u);
    EXPECT_EQ(parse_u64_at("x1"), 0u);
    EXPECT_EQ(parse_u64_at(""), 0u);
    EXPECT_EQ(parse_u64_at("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_u64_at("18446744073709551616"), 0u);
}

struct tmp_path_case {
    const char* name;
    const char* path;
    bool want;
};

void PrintTo(const tmp_path_case& c, std::ostream* os) { *os << c.name; }

// The test is on the text alone: after "/tmp" must come the end or a slash, which rules out
// "/tmpx". "//tmp/x" counts as outside although Linux resolves it to the same file.
const tmp_path_case TMP_PATH_CASES[] = {
    {"tmp itself", "/tmp", true},
    {"tmp with a slash", "/tmp/", true},
    {"a file in tmp", "/tmp/x", true},
    {"a longer name", "/tmpx", false},
    {"relative", "tmp/x", false},
    {"upper case", "/TMP/x", false},
    {"double slash", "//tmp/x", false},
    {"empty", "", false},
    {"the default path", "/disk/disk0/bench.bin", false},
};

class TmpPath : public ::testing::TestWithParam<tmp_path_case> {};

TEST_P(TmpPath, OnlyTmpAndWhatLiesUnderIt) { EXPECT_EQ(path_is_tmp(GetParam().path), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(PathIsTmp, TmpPath, ::testing::ValuesIn(TMP_PATH_CASES), row_name());

TEST(PathIsTmp, NoPathIsNotTmp) { EXPECT_FALSE(path_is_tmp(nullptr)); }

TEST(Rates, MbpsAndCpuMops) {
    // The unit is 2^20 bytes per second: 33554432 bytes are 32 of them, in 1000 ms. One of them in
    // 3 ms gives 1 / 0.003 = 333.33, and a span of 0 ms gives 0 instead of a division by zero.
    EXPECT_EQ(two_decimals(mbps(33554432, 1000)), "32.00");
    EXPECT_EQ(two_decimals(mbps(1048576, 3)), "333.33");
    EXPECT_EQ(two_decimals(mbps(123456, 0)), "0.00");
    // The memory benchmark credits 2 GiB per measurement.
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 1000)), "2048.00");
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 500)), "4096.00");
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 3)), "682666.67");

    // The figure is 200000 divided by the milliseconds, which is 200 million operations per
    // measurement: 400 ms give 500.00.
    EXPECT_EQ(two_decimals(cpu_mops(1)), "200000.00");
    EXPECT_EQ(two_decimals(cpu_mops(400)), "500.00");
    EXPECT_EQ(two_decimals(cpu_mops(3)), "66666.67");
    EXPECT_EQ(two_decimals(cpu_mops(1000)), "200.00");
}

TEST(Rates, ElapsedIsNeverZero) {
    EXPECT_EQ(elapsed_at_least_1ms(100, 100), 1u);
    // The end lies before the start here; a plain unsigned subtraction would give a value near
    // 2^64, so this case also yields 1.
    EXPECT_EQ(elapsed_at_least_1ms(100, 90), 1u);
    EXPECT_EQ(elapsed_at_least_1ms(100, 350), 250u);
}

struct meminfo_case {
    const char* name;
    const char* text;
    const char* key;
    uint64_t want;
};

void PrintTo(const meminfo_case& c, std::ostream* os) { *os << c.name; }

// The key counts only at the very start of a line, and the first line that starts with it settles
// the result. "MemAvailableX: 5" therefore gives 0, and the proper line after it is not reached.
const meminfo_case MEMINFO_CASES[] = {
    {"colon and spaces", "MemTotal: 1 kB\nMemAvailable:   777 kB\n", "MemAvailable", 777},
    {"colon and tabs", "MemAvailable:\t\t7 kB\n", "MemAvailable", 7},
    {"one space", "MemAvailable 7\n", "MemAvailable", 7},
    {"no separator", "MemAvailable7\n", "MemAvailable", 7},
    {"first line decides", "MemAvailable: 5\nMemAvailable: 6\n", "MemAvailable", 5},
    {"letter after key ends search", "MemAvailableX: 5\nMemAvailable: 6\n", "MemAvailable", 0},
    {"mid-line not found", "Foo MemAvailable: 5\n", "MemAvailable", 0},
    {"leading spaces not found", "  MemAvailable: 5\n", "MemAvailable", 0},
    {"absent", "MemTotal: 5\n", "MemAvailable", 0},
    {"last line without newline", "MemTotal: 5\nMemFree: 5000", "MemFree", 5000},
};

class MeminfoText : public ::testing::TestWithParam<meminfo_case> {};

TEST_P(MeminfoText, KeyAtALineStartAfterAnySeparatorOrZero) {
    const meminfo_case& c = GetParam();
    // An absent key and a key without a number both come back as 0, the same as a real value of 0
    // kB.
    EXPECT_EQ(mem_kb_in_text(c.text, c.key), c.want);
}

INSTANTIATE_TEST_SUITE_P(MemKbInText, MeminfoText, ::testing::ValuesIn(MEMINFO_CASES), row_name());

}  // namespace
