// Every line the program prints, in every mode and on every failure path,
// read back by the built bench-report: none may be left unparsed, so that
// the program's line formats and the reader's can never drift apart.
#include <gtest/gtest.h>

#include <map>

#include "../support/bench_records.h"
#include "harness.h"

namespace conformance {
namespace {

// One run of the program and the text it must print. The arguments and the parts in shows may hold
// "{D}" or "{T}", which stand for directories known only once the test has its Scratch.
struct FormatCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> bench_args;
    uint64_t address_space_limit;
    std::vector<std::string> meminfo;  // empty: the default fixture
    std::vector<std::string> shows;    // parts of the lines the row is there for
};

// This and the two lists below are copied into kFormatCases when it is initialised. They must stay
// above it, because objects in one source file are initialised in the order they are defined.
const std::vector<std::string> kFrozen = {"--clock", "frozen:0"};
// 1M in blocks of 256K makes four blocks, so a fault on the third write or the second read strikes
// in the middle of the file. Changing either size can move those faults.
const std::vector<std::string> kSmallDisk = {"disk", "--file", "{D}/f.bin", "--size", "1M", "--bs", "256K"};
// Six files over three rounds make the 18 in "sync failed files=18". A fault tied to one file name
// strikes once a round, which gives the 3 of each counter in stress_every_counter. Its rules use
// five different names, so fewer files would leave some of them without a target.
const std::vector<std::string> kSmallStress = {"disk-stress", "--file",  "{D}/s", "--files", "6", "--iters",
                                               "3",           "--fsize", "4K",    "--bs",    "4K"};

// Each failure row pairs a fault with the line it must bring out. nth picks the call: the second
// open of the disk file is the one for reading, and the second unlink is the removal at the end.
// The alloc rows set a memory limit instead, such as 256u << 20 bytes against a block of 1G.
const FormatCase kFormatCases[] = {
    {"all_modes",
     {},
     {"all", "--file", "{D}/all.bin", "--size", "1M", "--files", "4", "--iters", "1"},
     0,
     {},
     {"[bench][cpu] ", "[bench][ram] memcpy ", "[bench][ram] memset ", "[bench][disk] write ",
      "[bench][disk] read  ", "[bench][disk-stress] files=", "[bench][disk-stress] write=",
      "[bench][disk-stress] errors ", "[bench][ram-delta] before="}},
    {"cpu_frozen_clock", kFrozen, {"cpu"}, 0, {}, {"[bench][cpu] "}},
    {"ram_frozen_clock", kFrozen, {"ram"}, 0, {}, {"[bench][ram] memcpy size=32MiB loops=64 elapsed=0ms"}},
    {"disk_frozen_clock", kFrozen, kSmallDisk, 0, {}, {"[bench][disk] read  "}},
    {"stress_frozen_clock", kFrozen, kSmallStress, 0, {}, {"[bench][disk-stress] errors open=0 "}},
    {"smp_progress_and_timeout",
     {"--clock", "step:100", "--child-clock", "frozen:0", "--smp-sched", "live"},
     {"smp", "--workers", "2", "--secs", "1", "--report", "1000000"},
     0,
     {},
     {"[bench][smp] workers=2 ", "[bench][smp] progress ", "[bench][smp] timeout ",
      "[bench][smp] complete "}},
    {"smp_fork_fails",
     {"--child-clock", "frozen:1000000000000", "--fail", "fork,nth=2,ret=-11"},
     {"smp", "--workers", "3", "--secs", "1", "--report", "4G"},
     0,
     {},
     {"started=2 "}},
    {"ramfs_warning",
     {},
     {"disk", "--file", "{T}/no-such-dir/x.bin"},
     0,
     {},
     {"[bench] warning: ", "[bench][disk] open write failed: "}},
    {"ram_alloc_fails", {}, {"ram"}, 48u << 20, {}, {"[bench][ram] alloc failed"}},
    {"disk_alloc_fails",
     {},
     {"disk", "--file", "{D}/f.bin", "--bs", "1G"},
     256u << 20,
     {},
     {"[bench][disk] alloc failed"}},
    {"disk_write_fails",
     {"--clock", "frozen:0", "--fail", "write,path={D}/f.bin,nth=3,ret=-5"},
     kSmallDisk,
     0,
     {},
     {"[bench][disk] write failed at "}},
    {"disk_reopen_fails",
     {"--clock", "frozen:0", "--fail", "open,path={D}/f.bin,nth=2,ret=-2"},
     kSmallDisk,
     0,
     {},
     {"[bench][disk] open read failed: "}},
    {"disk_read_fails",
     {"--clock", "frozen:0", "--fail", "read,path={D}/f.bin,nth=2,ret=-5"},
     kSmallDisk,
     0,
     {},
     {"[bench][disk] read error at "}},
    {"disk_sync_fails",
     {"--clock", "frozen:0", "--fail", "fsync,ret=-5"},
     kSmallDisk,
     0,
     {},
     {"[bench][disk] sync failed"}},
    {"disk_removal_fails",
     {"--clock", "frozen:0", "--fail", "unlink,path={D}/f.bin,nth=2,ret=-1"},
     kSmallDisk,
     0,
     {},
     {"[bench][disk] cleanup warning: "}},
    {"stress_alloc_fails",
     {},
     {"disk-stress", "--file", "{D}/s", "--files", "1", "--iters", "1", "--fsize", "1G", "--bs", "1G"},
     256u << 20,
     {},
     {"[bench][disk-stress] alloc failed"}},
    {"stress_every_counter",
     {"--clock", "frozen:0", "--fail", "write,path-has=_000.bin,ret=-5", "--fail",
      "open,path-has=_001.bin,flags=0,ret=-2", "--fail", "read,path-has=_002.bin,ret=-5", "--fail",
      "read,path-has=_003.bin,flip", "--fail", "unlink,path-has=_004.bin,ret=-1"},
     kSmallStress,
     0,
     {},
     {"errors open=3 write=3 read=3 verify=3 unlink=3"}},
    {"stress_sync_fails",
     {"--clock", "frozen:0", "--fail", "fsync,ret=-5"},
     kSmallStress,
     0,
     {},
     {"[bench][disk-stress] sync failed files=18"}},
    {"memory_unavailable", {}, {"cpu"}, 0, {"missing"}, {"[bench][ram-delta] unavailable"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// The kind bench-report gave each line of the output, by line number.
std::map<int, std::string> kinds_by_line(const std::string& out) {
    // A line without a record gets no entry, which is how the test tells a dropped line from one
    // read as "unparsed". A record lacking either field makes at() throw and so fails the test.
    std::map<int, std::string> kinds;
    for (const nlohmann::json& record : bench_records(out)) {
        kinds[record.at("line").get<int>()] = record.at("kind").get<std::string>();
    }
    return kinds;
}

class LineFormats : public ::testing::TestWithParam<FormatCase> {};

// The check runs both ways: each "[bench]" line must have a record of a known kind, and any other
// line must have none.
TEST_P(LineFormats, BenchReportParsesEveryLine) {
    const FormatCase& c = GetParam();
    if (memcheck_mode()) GTEST_SKIP() << "the lines are the same under valgrind; the plain run reads them";
    Scratch scratch;
    RunSetup setup;
    setup.double_args = c.double_args;
    setup.bench_args = c.bench_args;
    setup.address_space_limit = c.address_space_limit;
    // An empty list must not replace the default fixture of RunSetup. The "missing" row has one
    // entry, so it does get through.
    if (!c.meminfo.empty()) setup.meminfo = c.meminfo;
    BenchRun run = run_bench(scratch, setup);
    // The failure rows expect status 0 as well: the program tells of a failed step in its text,
    // not by its exit status.
    EXPECT_EQ(run.status, 0);
    // This proves that the row reached its path. If a fault never struck, the remaining lines
    // could all parse and the row would pass without testing its line.
    for (const std::string& part : c.shows) {
        EXPECT_NE(run.out.find(scratch.expand(part)), std::string::npos) << "no line with '" << part << "'\n"
                                                                         << run.out;
    }

    std::map<int, std::string> kinds = kinds_by_line(run.out);
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const std::string& line = run.lines[i];
        // Records number lines from 1 and the vector from 0, so the line at index 0 is looked up
        // as 1.
        int number = static_cast<int>(i) + 1;
        if (line.rfind("[bench]", 0) != 0) {
            EXPECT_EQ(kinds.count(number), 0u) << "not a result line, yet read as one: " << line;
            continue;
        }
        // The count comes before kinds[number], because operator[] would add an empty kind for a
        // dropped line and hide why the test failed.
        ASSERT_EQ(kinds.count(number), 1u) << "bench-report dropped: " << line;
        EXPECT_NE(kinds[number], "unparsed") << line;
        EXPECT_NE(kinds[number], "") << line;
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryModeAndFailure, LineFormats, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
