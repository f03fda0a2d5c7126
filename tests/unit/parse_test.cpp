// Number parsing, the /tmp test, the rate helpers and the meminfo walk.
#include "bench_source.h"
#include "result_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct size_case {
    const char* text;
    uint64_t want;
};

const uint64_t FALLBACK = 777;

TEST(ParseSize, Table)
{
    const size_case cases[] = {
        {"64K", 65536},
        {"64k", 65536},
        {"32M", 33554432},
        {"1G", 1073741824},
        {"4g", 4294967296ull},
        {"4096", 4096},
        {"04096", 4096},
        {"", FALLBACK},
        {"abc", FALLBACK},
        {"-1", FALLBACK},
        {" 8", FALLBACK},
        {"K", FALLBACK},
        {"0", FALLBACK},
        {"000", FALLBACK},
        {"0M", FALLBACK},
        {"64KB", 65536},
        {"1.5M", 1},
        {"12x", 12},
        {"2 M", 2},
        {"7T", 7},
        // Wraps modulo 2^64 with no overflow check: 2^64 + 5 reads as 5.
        {"18446744073709551621", 5},
        // The shift keeps the low 64 bits: 2^40 << 30 is 0 modulo 2^64.
        {"1099511627776G", 0},
    };
    for (const size_case& c : cases)
        EXPECT_EQ(parse_size(c.text, FALLBACK), c.want) << "text '" << c.text << "'";
    EXPECT_EQ(parse_size(nullptr, FALLBACK), FALLBACK);
}

TEST(ParseIntOption, KeepsLowThirtyTwoBitsAndFallsBackWithSign)
{
    EXPECT_EQ(parse_int_option("4G", 65536), 0);
    EXPECT_EQ(parse_int_option("3G", 65536), -1073741824);
    EXPECT_EQ(parse_int_option("2K", 1000), 2048);
    // A word with no value leaves a negative setting as it was.
    EXPECT_EQ(parse_int_option("abc", -5), -5);
    EXPECT_EQ(parse_int_option("0", -5), -5);
}

TEST(ParseU64At, DigitsUntilTheFirstOtherCharacter)
{
    EXPECT_EQ(parse_u64_at("42abc"), 42u);
    EXPECT_EQ(parse_u64_at("007"), 7u);
    EXPECT_EQ(parse_u64_at("x1"), 0u);
    EXPECT_EQ(parse_u64_at(""), 0u);
    EXPECT_EQ(parse_u64_at("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_u64_at("18446744073709551616"), 0u);
}

TEST(PathIsTmp, Table)
{
    const struct {
        const char* path;
        bool want;
    } cases[] = {
        {"/tmp", true},     {"/tmp/", true},  {"/tmp/x", true},  {"/tmpx", false},
        {"tmp/x", false},   {"/TMP/x", false}, {"//tmp/x", false}, {"", false},
        {"/disk/disk0/bench.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_is_tmp(c.path), c.want) << c.path;
    EXPECT_FALSE(path_is_tmp(nullptr));
}

TEST(Rates, MbpsAndCpuMops)
{
    EXPECT_EQ(two_decimals(mbps(33554432, 1000)), "32.00");
    EXPECT_EQ(two_decimals(mbps(1048576, 3)), "333.33");
    EXPECT_EQ(two_decimals(mbps(123456, 0)), "0.00");
    // The memory benchmark credits 2 GiB per measurement.
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 1000)), "2048.00");
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 500)), "4096.00");
    EXPECT_EQ(two_decimals(mbps(2147483648ull, 3)), "682666.67");

    EXPECT_EQ(two_decimals(cpu_mops(1)), "200000.00");
    EXPECT_EQ(two_decimals(cpu_mops(400)), "500.00");
    EXPECT_EQ(two_decimals(cpu_mops(3)), "66666.67");
    EXPECT_EQ(two_decimals(cpu_mops(1000)), "200.00");
}

TEST(Rates, ElapsedIsNeverZero)
{
    EXPECT_EQ(elapsed_at_least_1ms(100, 100), 1u);
    EXPECT_EQ(elapsed_at_least_1ms(100, 90), 1u);
    EXPECT_EQ(elapsed_at_least_1ms(100, 350), 250u);
}

TEST(MemKbInText, SeparatorsPrefixAndFallback)
{
    const struct {
        const char* name;
        const char* text;
        const char* key;
        uint64_t want;
    } cases[] = {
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
    for (const auto& c : cases)
        EXPECT_EQ(mem_kb_in_text(c.text, c.key), c.want) << c.name;
}

} // namespace
