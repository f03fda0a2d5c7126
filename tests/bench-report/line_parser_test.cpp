// The line parser: every line shape into named fields with units, unparsed lines, long lines, number ranges.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "line_parser.h"

namespace bench_report {
namespace {

// Feeds literal console lines to parse_line and checks the Record that comes back. One table holds
// a well-formed line for each shape with its expected tag, kind, failure flag and fields; a second
// holds lines that must come back unparsed yet keep their tag and raw text. Further tests cover
// signed and fractional values, lines of a megabyte, and numbers at the edges of their type's
// range, the last as a parameterised suite. Fields are looked up by name, so a missing one comes
// back as a null pointer.
struct Expected {
    const char* name;
    const char* text;
    // Empty when the field has no unit. The parser may supply one the line does not print:
    // bs=65536 is expected with unit B.
    const char* unit;
};

struct LineCase {
    const char* line;
    const char* tag;
    const char* kind;
    // Marks lines that report something that went wrong or could not be done, such as a failed
    // alloc, a timeout or a cleanup warning. The RAMFS warning and the errors line, even with
    // counts above zero, are expected as false.
    bool failure;
    // Need not list all the fields of the line: the cpu case leaves out iterations, and nothing
    // then checks it. An empty list means that tag, kind and failure are the whole check.
    std::vector<Expected> fields;
};

// Real bench.elf lines of every shape, with the fields that matter.
const std::vector<LineCase> kLines = {
    {"[bench][cpu] iterations=200000000 elapsed=356ms throughput=561.80 Mops/s sink=2934142446422608207",
     "cpu",
     "loop",
     false,
     {{"elapsed", "356", "ms"}, {"throughput", "561.80", "Mops/s"}, {"sink", "2934142446422608207", ""}}},
    {"[bench][ram] memcpy size=32MiB loops=64 elapsed=131ms throughput=15633.59 MiB/s",
     "ram",
     "memcpy",
     false,
     {{"size", "32", "MiB"}, {"loops", "64", ""}, {"throughput", "15633.59", "MiB/s"}}},
    {"[bench][ram] memset size=32MiB loops=64 elapsed=0ms throughput=0.00 MiB/s",
     "ram",
     "memset",
     false,
     {{"elapsed", "0", "ms"}, {"throughput", "0.00", "MiB/s"}}},
    {"[bench][ram] alloc failed (32 MiB x2)", "ram", "alloc-failed", true, {{"size", "32", "MiB"}}},
    {"[bench][disk] write file=/tmp/rb/bench.bin size=8MiB bs=65536 elapsed=21ms throughput=380.95 MiB/s",
     "disk",
     "write",
     false,
     {{"file", "/tmp/rb/bench.bin", ""}, {"bs", "65536", "B"}, {"throughput", "380.95", "MiB/s"}}},
    // Two spaces after "read"; a path with a space and " size=" inside it.
    {"[bench][disk] read  file=/disk/disk0/my size=x.bin size=0MiB bs=4096 elapsed=0ms throughput=0.00 MiB/s",
     "disk",
     "read",
     false,
     {{"file", "/disk/disk0/my size=x.bin", ""}, {"size", "0", "MiB"}}},
    {"[bench][disk] alloc failed bs=65536", "disk", "alloc-failed", true, {{"bs", "65536", "B"}}},
    {"[bench][disk] open write failed: /nonexist/x.bin",
     "disk",
     "open-write-failed",
     true,
     {{"file", "/nonexist/x.bin", ""}}},
    {"[bench][disk] write failed at 2097152 bytes", "disk", "write-failed", true, {{"at", "2097152", "B"}}},
    {"[bench][disk] open read failed: /d/b.bin",
     "disk",
     "open-read-failed",
     true,
     {{"file", "/d/b.bin", ""}}},
    {"[bench][disk] read error at 0 bytes", "disk", "read-error", true, {{"at", "0", "B"}}},
    {"[bench][disk] cleanup warning: could not remove /d/b.bin",
     "disk",
     "cleanup-warning",
     true,
     {{"file", "/d/b.bin", ""}}},
    {"[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=163ms",
     "disk-stress",
     "setup",
     false,
     {{"files", "64", ""}, {"fsize", "64", "KiB"}, {"elapsed", "163", "ms"}}},
    {"[bench][disk-stress] write=73.62 MiB/s read=70.01 MiB/s written=12MiB read=11MiB",
     "disk-stress",
     "rates",
     false,
     {{"write", "73.62", "MiB/s"},
      {"read", "70.01", "MiB/s"},
      {"written", "12", "MiB"},
      {"read_total", "11", "MiB"}}},
    {"[bench][disk-stress] errors open=8 write=0 read=1 verify=2 unlink=0",
     "disk-stress",
     "errors",
     false,
     {{"open", "8", ""}, {"read", "1", ""}, {"verify", "2", ""}}},
    {"[bench][disk-stress] alloc failed", "disk-stress", "alloc-failed", true, {}},
    {"[bench][smp] workers=6 started=4 duration=10s report=0ms",
     "smp",
     "start",
     false,
     {{"workers", "6", ""}, {"started", "4", ""}, {"duration", "10", "s"}, {"report", "0", "ms"}}},
    {"[bench][smp] progress done=5/4 switches=48211 ipi_hits=0 cpu0=- cpu1=my task",
     "smp",
     "progress",
     false,
     {{"done", "5", ""},
      {"started", "4", ""},
      {"switches", "48211", ""},
      {"cpu0", "-", ""},
      {"cpu1", "my task", ""}}},
    {"[bench][smp] timeout waiting workers; forcing stop", "smp", "timeout", true, {}},
    {"[bench][smp] complete workers=0 elapsed=0ms", "smp", "complete", false, {{"workers", "0", ""}}},
    {"[bench][ram-delta] before=900 kB after=850 kB delta=-50 kB",
     "ram-delta",
     "delta",
     false,
     {{"before", "900", "kB"}, {"delta", "-50", "kB"}}},
    {"[bench][ram-delta] unavailable (cannot read /proc/meminfo)", "ram-delta", "unavailable", true, {}},
    {"[bench] warning: '/tmp' is on RAMFS (/tmp), this consumes RAM and may look like a leak",
     "warning",
     "ramfs",
     false,
     {{"file", "/tmp", ""}}},
};

TEST(LineParser, ParsesEveryLineShapeIntoNamedFieldsWithUnits) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        Record r = parse_line(c.line);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.failure, c.failure);
        // Names follow the record, not always the key in the line. The rates line has read= twice,
        // and its second one, 11MiB, is looked up as read_total; done=5/4 is split into done with
        // 5 and started with 4.
        for (const Expected& e : c.fields) {
            const Field* f = r.field(e.name);
            // ASSERT because the pointer is used next. It leaves the whole test, so the table's
            // later lines are not checked after a missing field.
            ASSERT_NE(f, nullptr) << e.name;
            EXPECT_EQ(f->text, e.text) << e.name;
            EXPECT_EQ(f->unit, e.unit) << e.name;
        }
    }
}

// The table above compares text only; here the number made from that text is checked, once with a
// minus sign and once with decimals.
TEST(LineParser, NumbersKeepTheirSignAndValue) {
    Record delta = parse_line("[bench][ram-delta] before=900 kB after=850 kB delta=-50 kB");
    EXPECT_DOUBLE_EQ(delta.field("delta")->value, -50.0);
    Record rate =
        parse_line("[bench][ram] memcpy size=32MiB loops=64 elapsed=3ms throughput=682666.67 MiB/s");
    EXPECT_DOUBLE_EQ(rate.field("throughput")->value, 682666.67);
}

// A line must match its format from start to end: a missing unit, one decimal where two are due,
// or a word after the last field is enough to refuse it. The tag is still found, so that a reader
// can tell which benchmark the line came from. A bare "[bench]" gives an empty tag, and an unknown
// warning still gets the tag warning.
TEST(LineParser, LinesThatFitNoFormatAreUnparsedWithTheirTag) {
    struct Bad {
        const char* line;
        const char* tag;
    };
    const std::vector<Bad> bad = {
        {"[bench][cpu] iterations=200000000 elapsed=37", "cpu"},  // cut short
        {"[bench][ram] memcpy size=32MiB loops=64 elapsed=131ms throughput=15633.5 MiB/s",
         "ram"},  // one decimal
        {"[bench][disk] write file=/x size=8MiB bs=65536 elapsed=21ms throughput=380.95", "disk"},  // no unit
        {"[bench][ram-delta] before=900 kB after=850 kB delta=-50", "ram-delta"},
        {"[bench][smp] complete workers=4 elapsed=1000ms extra", "smp"},
        {"[bench][gpu] frames=60", "gpu"},
        {"[bench] warning: something else", "warning"},
        {"[bench]", ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.line);
        Record r = parse_line(b.line);
        EXPECT_FALSE(r.parsed());
        EXPECT_EQ(r.tag, b.tag);
        // The raw line is kept unchanged, as there are no fields to show for it.
        EXPECT_EQ(r.raw, b.line);
    }
}

// Megabyte lines, as a console gives them when a capture loses its line
// ends: matched in one pass, so they take milliseconds, with every field
// intact; a path full of look-alike fields is still one path.
TEST(LineParser, MegabyteLinesKeepTheirFields) {
    // Looks like the fields that follow a path, but without elapsed and throughput, so only the
    // last size in the line can start the real ones. It has 15 characters: after the leading
    // slash, 69905 copies bring the path to exactly 1048576 bytes.
    const std::string decoy = " size=1MiB bs=1";
    std::string path = "/";
    while (path.size() < (1u << 20)) path += decoy;
    Record write = parse_line("[bench][disk] write file=" + path +
                              " size=8MiB bs=65536 elapsed=21ms throughput=380.95 MiB/s");
    ASSERT_TRUE(write.parsed());
    EXPECT_EQ(write.field("file")->text, path);
    // The real size comes last; a 1 here would mean that a decoy inside the path was taken for the
    // field.
    EXPECT_EQ(write.field("size")->text, "8");

    std::string tasks(1u << 20, 'x');
    // Overwrites six characters with six, so the length stays at 1048576 and the marks stay 4096
    // apart. The first mark is at 0, which makes the line read "cpu0=idle cpu1= cpu1=xxx": the
    // first cpu1= must end cpu0, and all later ones belong to the last task's name.
    for (size_t at = 0; at + 6 < tasks.size(); at += 4096) tasks.replace(at, 6, " cpu1=");
    Record progress =
        parse_line("[bench][smp] progress done=1/2 switches=3 ipi_hits=4 cpu0=idle cpu1=" + tasks);
    ASSERT_TRUE(progress.parsed());
    EXPECT_EQ(progress.field("cpu0")->text, "idle");
    EXPECT_EQ(progress.field("cpu1")->text, tasks);

    // The opposite case: a megabyte of path with no field after it, so that the match has to fail,
    // and still leave the tag.
    Record junk = parse_line("[bench][disk] write file=" + std::string(1u << 20, 'x'));
    EXPECT_FALSE(junk.parsed());
    EXPECT_EQ(junk.tag, "disk");
}

// Numbers at the edges of their type's range: kept exactly inside it, named
// as the line's problem beyond it, never wrapped or rounded to infinity.
struct RangeCase {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // A std::string, as some cases join their line from parts, such as 400 nines.
    std::string line;
    // Read only for numbers in range; the other cases are judged by the problem text alone.
    const char* field;
    const char* problem;  // "" when the number is in range; else part of the problem
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class NumberRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NumberRange, KeepsOrNamesTheNumber) {
    const RangeCase& c = GetParam();
    Record r = parse_line(c.line);
    // A number out of range does not make the line unparsed: its shape still fits, and the record
    // carries the problem beside its fields.
    ASSERT_TRUE(r.parsed());
    if (*c.problem != '\0') {
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
        return;
    }
    EXPECT_EQ(r.problem, "");
    const Field* f = r.field(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::isfinite(f->value));
}

// Stops right after "verify=", so that a case can add its number and the closing unlink field.
const std::string kErrors = "[bench][disk-stress] errors open=0 write=0 read=0 verify=";

// The cases sit on both sides of each limit. Delta and the error counts stop at the signed 64-bit
// range, 9223372036854775807 at the top, while sink and elapsed go up to 18446744073709551615.
// Rates may have 15 digits, counting the two decimals: 9999999999999.99 passes and
// 10000000000000.00 does not. The zeros before 7 show that the value counts and not the length.
// 400 nines are more than a double can hold and would otherwise turn into infinity.
INSTANTIATE_TEST_SUITE_P(
    Edges, NumberRange,
    ::testing::Values(
        RangeCase{"largest_signed", "[bench][ram-delta] before=1 kB after=1 kB delta=9223372036854775807 kB",
                  "delta", ""},
        RangeCase{"smallest_signed",
                  "[bench][ram-delta] before=1 kB after=1 kB delta=-9223372036854775808 kB", "delta", ""},
        RangeCase{"below_signed", "[bench][ram-delta] before=1 kB after=1 kB delta=-9223372036854775809 kB",
                  "delta", "delta=-9223372036854775809 is out of range"},
        RangeCase{"above_signed", kErrors + "9223372036854775808 unlink=0", "verify",
                  "verify=9223372036854775808 is out of range"},
        RangeCase{"largest_unsigned",
                  "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=18446744073709551615",
                  "sink", ""},
        RangeCase{"above_unsigned",
                  "[bench][cpu] iterations=1 elapsed=18446744073709551616ms throughput=1.00 Mops/s sink=1",
                  "elapsed", "elapsed=18446744073709551616 is out of range"},
        RangeCase{
            "leading_zeros",
            "[bench][cpu] iterations=1 elapsed=000000000000000000000007ms throughput=1.00 Mops/s sink=1",
            "elapsed", ""},
        RangeCase{"rate_of_15_digits",
                  "[bench][ram] memcpy size=32MiB loops=64 elapsed=1ms throughput=9999999999999.99 MiB/s",
                  "throughput", ""},
        RangeCase{"rate_of_16_digits",
                  "[bench][ram] memcpy size=32MiB loops=64 elapsed=1ms throughput=10000000000000.00 MiB/s",
                  "throughput", "throughput=10000000000000.00 is out of range"},
        RangeCase{"rate_of_400_digits",
                  "[bench][cpu] iterations=1 elapsed=5ms throughput=" + std::string(400, '9') +
                      ".00 Mops/s sink=1",
                  "throughput", "is out of range"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bench_report
