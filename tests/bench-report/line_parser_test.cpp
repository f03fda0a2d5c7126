#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_parser.h"

namespace bench_report {
namespace {

struct Expected {
    const char* name;
    const char* text;
    const char* unit;
};

struct LineCase {
    const char* line;
    const char* tag;
    const char* kind;
    bool failure;
    std::vector<Expected> fields;
};

// Real bench.elf lines of every shape, with the fields that matter.
const std::vector<LineCase> kLines = {
    {"[bench][cpu] iterations=200000000 elapsed=356ms throughput=561.80 Mops/s sink=2934142446422608207",
     "cpu", "loop", false,
     {{"elapsed", "356", "ms"}, {"throughput", "561.80", "Mops/s"}, {"sink", "2934142446422608207", ""}}},
    {"[bench][ram] memcpy size=32MiB loops=64 elapsed=131ms throughput=15633.59 MiB/s", "ram", "memcpy", false,
     {{"size", "32", "MiB"}, {"loops", "64", ""}, {"throughput", "15633.59", "MiB/s"}}},
    {"[bench][ram] memset size=32MiB loops=64 elapsed=0ms throughput=0.00 MiB/s", "ram", "memset", false,
     {{"elapsed", "0", "ms"}, {"throughput", "0.00", "MiB/s"}}},
    {"[bench][ram] alloc failed (32 MiB x2)", "ram", "alloc-failed", true, {{"size", "32", "MiB"}}},
    {"[bench][disk] write file=/tmp/rb/bench.bin size=8MiB bs=65536 elapsed=21ms throughput=380.95 MiB/s",
     "disk", "write", false, {{"file", "/tmp/rb/bench.bin", ""}, {"bs", "65536", "B"}, {"throughput", "380.95", "MiB/s"}}},
    // Two spaces after "read"; a path with a space and " size=" inside it.
    {"[bench][disk] read  file=/disk/disk0/my size=x.bin size=0MiB bs=4096 elapsed=0ms throughput=0.00 MiB/s",
     "disk", "read", false, {{"file", "/disk/disk0/my size=x.bin", ""}, {"size", "0", "MiB"}}},
    {"[bench][disk] alloc failed bs=65536", "disk", "alloc-failed", true, {{"bs", "65536", "B"}}},
    {"[bench][disk] open write failed: /nonexist/x.bin", "disk", "open-write-failed", true, {{"file", "/nonexist/x.bin", ""}}},
    {"[bench][disk] write failed at 2097152 bytes", "disk", "write-failed", true, {{"at", "2097152", "B"}}},
    {"[bench][disk] open read failed: /d/b.bin", "disk", "open-read-failed", true, {{"file", "/d/b.bin", ""}}},
    {"[bench][disk] read error at 0 bytes", "disk", "read-error", true, {{"at", "0", "B"}}},
    {"[bench][disk] cleanup warning: could not remove /d/b.bin", "disk", "cleanup-warning", true, {{"file", "/d/b.bin", ""}}},
    {"[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=163ms", "disk-stress", "setup", false,
     {{"files", "64", ""}, {"fsize", "64", "KiB"}, {"elapsed", "163", "ms"}}},
    {"[bench][disk-stress] write=73.62 MiB/s read=70.01 MiB/s written=12MiB read=11MiB", "disk-stress", "rates", false,
     {{"write", "73.62", "MiB/s"}, {"read", "70.01", "MiB/s"}, {"written", "12", "MiB"}, {"read_total", "11", "MiB"}}},
    {"[bench][disk-stress] errors open=8 write=0 read=1 verify=2 unlink=0", "disk-stress", "errors", false,
     {{"open", "8", ""}, {"read", "1", ""}, {"verify", "2", ""}}},
    {"[bench][disk-stress] alloc failed", "disk-stress", "alloc-failed", true, {}},
    {"[bench][smp] workers=6 started=4 duration=10s report=0ms", "smp", "start", false,
     {{"workers", "6", ""}, {"started", "4", ""}, {"duration", "10", "s"}, {"report", "0", "ms"}}},
    {"[bench][smp] progress done=5/4 switches=48211 ipi_hits=0 cpu0=- cpu1=my task", "smp", "progress", false,
     {{"done", "5", ""}, {"started", "4", ""}, {"switches", "48211", ""}, {"cpu0", "-", ""}, {"cpu1", "my task", ""}}},
    {"[bench][smp] timeout waiting workers; forcing stop", "smp", "timeout", true, {}},
    {"[bench][smp] complete workers=0 elapsed=0ms", "smp", "complete", false, {{"workers", "0", ""}}},
    {"[bench][ram-delta] before=900 kB after=850 kB delta=-50 kB", "ram-delta", "delta", false,
     {{"before", "900", "kB"}, {"delta", "-50", "kB"}}},
    {"[bench][ram-delta] unavailable (cannot read /proc/meminfo)", "ram-delta", "unavailable", true, {}},
    {"[bench] warning: '/tmp' is on RAMFS (/tmp), this consumes RAM and may look like a leak", "warning", "ramfs", false,
     {{"file", "/tmp", ""}}},
};

TEST(LineParser, ParsesEveryLineShapeIntoNamedFieldsWithUnits) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        Record r = parse_line(c.line);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.failure, c.failure);
        for (const Expected& e : c.fields) {
            const Field* f = r.field(e.name);
            ASSERT_NE(f, nullptr) << e.name;
            EXPECT_EQ(f->text, e.text) << e.name;
            EXPECT_EQ(f->unit, e.unit) << e.name;
        }
    }
}

TEST(LineParser, NumbersKeepTheirSignAndValue) {
    Record delta = parse_line("[bench][ram-delta] before=900 kB after=850 kB delta=-50 kB");
    EXPECT_DOUBLE_EQ(delta.field("delta")->value, -50.0);
    Record rate = parse_line("[bench][ram] memcpy size=32MiB loops=64 elapsed=3ms throughput=682666.67 MiB/s");
    EXPECT_DOUBLE_EQ(rate.field("throughput")->value, 682666.67);
}

TEST(LineParser, LinesThatFitNoFormatAreUnparsedWithTheirTag) {
    struct Bad {
        const char* line;
        const char* tag;
    };
    const std::vector<Bad> bad = {
        {"[bench][cpu] iterations=200000000 elapsed=37", "cpu"},                        // cut short
        {"[bench][ram] memcpy size=32MiB loops=64 elapsed=131ms throughput=15633.5 MiB/s", "ram"},  // one decimal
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
        EXPECT_EQ(r.raw, b.line);
    }
}

}  // namespace
}  // namespace bench_report
