// Sequential file and many-file stress: every failure row with the lines it
// prints and the file it leaves, under a frozen clock so the lines are exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

// ---- sequential file: 1 MiB in four blocks of 256 KiB at {D}/f.bin

constexpr uint64_t kFileSize = 1u << 20;
// Rows append their extra words to these, so a second --bs has to override the 256K given here.
const std::vector<std::string> kDiskArgs = {"disk", "--file", "{D}/f.bin", "--size", "1M", "--bs", "256K"};
// The frozen clock makes the elapsed time 0 ms, for which the rate is printed as 0.00. {D} is
// expanded in the test, once the scratch directory exists.
const char* const kWriteLine =
    "[bench][disk] write file={D}/f.bin size=1MiB bs=262144 elapsed=0ms throughput=0.00 MiB/s";
const char* const kReadLine =
    "[bench][disk] read  file={D}/f.bin size=1MiB bs=262144 elapsed=0ms throughput=0.00 MiB/s";

// What the run does to the file at the target path: untouched keeps the earlier content "old",
// absent means no file, partial the leading blocks, and complete the whole pattern.
enum class Left { untouched, absent, partial, complete };

struct DiskCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> extra_args;
    // In bytes, 0 in the rows without an allocation failure. The 256 MiB limit leaves no room for
    // a 1 GiB block buffer.
    uint64_t address_space_limit;
    std::vector<std::string> lines;  // before the memory line
    Left left;
    // Read for Left::partial alone; the other rows hold 0, also where the file is complete.
    uint64_t partial_bytes;
};

const DiskCase kDiskCases[] = {
    {"all_well", {}, {}, 0, {kWriteLine, kReadLine}, Left::absent, 0},
    {"buffer_allocation",
     {},
     {"--bs", "1G"},
     256u << 20,
     {"[bench][disk] alloc failed bs=1073741824"},
     Left::untouched,
     0},
    {"create",
     {"open,path={D}/f.bin,ret=-13"},
     {},
     0,
     {"[bench][disk] open write failed: {D}/f.bin"},
     Left::absent,
     0},
    {"third_block_write",
     {"write,path={D}/f.bin,nth=3,ret=-5"},
     {},
     0,
     {"[bench][disk] write failed at 524288 bytes"},
     Left::partial,
     524288},
    {"reopen",
     {"open,path={D}/f.bin,nth=2,ret=-2"},
     {},
     0,
     {kWriteLine, "[bench][disk] open read failed: {D}/f.bin"},
     Left::complete,
     0},
    {"second_read",
     {"read,path={D}/f.bin,nth=2,ret=-5"},
     {},
     0,
     {kWriteLine, "[bench][disk] read error at 262144 bytes"},
     Left::complete,
     0},
    {"final_removal",
     {"unlink,path={D}/f.bin,nth=2,ret=-1"},
     {},
     0,
     {kWriteLine, kReadLine, "[bench][disk] cleanup warning: could not remove {D}/f.bin"},
     Left::complete,
     0},
    // The sync's failure follows the write line; the read goes on.
    {"sync", {"fsync,ret=-5"}, {}, 0, {kWriteLine, "[bench][disk] sync failed", kReadLine}, Left::absent, 0},
    {"short_reads_counted_as_they_come",
     {"read,path={D}/f.bin,cap=1000"},
     {},
     0,
     {kWriteLine, kReadLine},
     Left::absent,
     0},
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class SequentialFile : public ::testing::TestWithParam<DiskCase> {};

TEST_P(SequentialFile, LinesAndFileLeft) {
    const DiskCase& c = GetParam();
    Scratch scratch;
    // The old content tells a file the run never touched from one it removed or rewrote.
    std::string file = scratch.write("f.bin", "old");
    RunSetup setup;
    setup.double_args = frozen_with_faults(c.faults);
    setup.bench_args = kDiskArgs;
    // Appended last, so that a row's words come after the defaults they replace.
    setup.bench_args.insert(setup.bench_args.end(), c.extra_args.begin(), c.extra_args.end());
    setup.address_space_limit = c.address_space_limit;
    BenchRun run = run_bench(scratch, setup);

    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(scratch.expand(line));
    expected.push_back(kMemLine);
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.status, 0);
    // The block size has to match the --bs in kDiskArgs, or the expected bytes would differ from
    // those written.
    std::string pattern = block_pattern_file(kFileSize, 262144);
    switch (c.left) {
    case Left::untouched: EXPECT_EQ(read_file(file), "old"); break;
    case Left::absent: EXPECT_FALSE(file_exists(file)); break;
    // Compares content and length: the two blocks written before the fault must be there, and
    // nothing after them.
    case Left::partial: EXPECT_EQ(read_file(file), pattern.substr(0, c.partial_bytes)); break;
    case Left::complete: EXPECT_EQ(read_file(file), pattern); break;
    }
    // Holds for the failure rows too, so each early exit they take has to close its descriptor.
    EXPECT_NE(run.summary.find("descriptors left open at exit: none"), std::string::npos) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(SequentialFile, SequentialFile, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- many-file stress: 2 files of 2 MiB in blocks of 1 MiB, one iteration;
// the faults hit the second file, {D}/s.s00_001.bin.

const char* const kTarget = "{D}/s.s00_001.bin";

struct StressCase {
    const char* name;
    std::vector<std::string> faults;
    int written_mib;
    int read_mib;
    const char* errors;
    Left left;
    int sync_failed = 0;  // files whose sync failed: a line of their own when any
};

const StressCase kStressCases[] = {
    {"all_well", {}, 4, 4, "open=0 write=0 read=0 verify=0 unlink=0", Left::absent},
    // The file is read back and verified all the same.
    {"sync", {"fsync,nth=2,ret=-5"}, 4, 4, "open=0 write=0 read=0 verify=0 unlink=0", Left::absent, 1},
    {"every_sync", {"fsync,ret=-5"}, 4, 4, "open=0 write=0 read=0 verify=0 unlink=0", Left::absent, 2},
    // A sync after a failed write counts too.
    {"second_block_write_then_sync",
     {"write,path={D}/s.s00_001.bin,nth=2,ret=-5", "fsync,nth=2,ret=-5"},
     3,
     2,
     "open=0 write=1 read=0 verify=0 unlink=0",
     Left::partial,
     1},
    {"create",
     {"open,path={D}/s.s00_001.bin,flags=577,ret=-13"},
     2,
     2,
     "open=1 write=0 read=0 verify=0 unlink=0",
     Left::absent},
    {"second_block_write",
     {"write,path={D}/s.s00_001.bin,nth=2,ret=-5"},
     3,
     2,
     "open=0 write=1 read=0 verify=0 unlink=0",
     Left::partial},
    {"reopen",
     {"open,path={D}/s.s00_001.bin,flags=0,ret=-2"},
     4,
     2,
     "open=1 write=0 read=0 verify=0 unlink=0",
     Left::complete},
    {"second_block_read_ends_early",
     {"read,path={D}/s.s00_001.bin,nth=2,ret=0"},
     4,
     3,
     "open=0 write=0 read=1 verify=0 unlink=0",
     Left::complete},
    {"hashes_differ",
     {"read,path={D}/s.s00_001.bin,nth=1,flip"},
     4,
     4,
     "open=0 write=0 read=0 verify=1 unlink=0",
     Left::absent},
    {"final_removal",
     {"unlink,path={D}/s.s00_001.bin,nth=2,ret=-1"},
     4,
     4,
     "open=0 write=0 read=0 verify=0 unlink=1",
     Left::complete},
    {"short_transfers_still_verify",
     {"write,path={D}/s.s00_001.bin,cap=4096", "read,path={D}/s.s00_001.bin,cap=4096"},
     4,
     4,
     "open=0 write=0 read=0 verify=0 unlink=0",
     Left::absent},
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

// One MiB in 1 ms is 1000 MiB/s, so totals of 3 and 2 give write=3000.00 and read=2000.00.
std::string stress_rates(int written_mib, int read_mib) {
    // Frozen clock: 1 ms for the whole run.
    return "[bench][disk-stress] write=" + std::to_string(written_mib * 1000) +
           ".00 MiB/s read=" + std::to_string(read_mib * 1000) +
           ".00 MiB/s written=" + std::to_string(written_mib) + "MiB read=" + std::to_string(read_mib) +
           "MiB";
}

class ManyFileStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(ManyFileStress, CountersTotalsAndFileLeft) {
    const StressCase& c = GetParam();
    Scratch scratch;
    BenchRun run = run_bench(scratch, frozen_with_faults(c.faults),
                             {"disk-stress", "--file", "{D}/s", "--files", "2", "--iters", "1", "--fsize",
                              "2M", "--bs", "1M"});

    std::vector<std::string> expected = {
        "[bench][disk-stress] files=2 iters=1 fsize=2048KiB bs=1048576 elapsed=1ms",
        stress_rates(c.written_mib, c.read_mib), std::string("[bench][disk-stress] errors ") + c.errors};
    if (c.sync_failed > 0)
        expected.push_back("[bench][disk-stress] sync failed files=" + std::to_string(c.sync_failed));
    expected.push_back(kMemLine);
    EXPECT_EQ(run.lines, expected);
    EXPECT_FALSE(file_exists(scratch.path("s.s00_000.bin")));
    std::string target = scratch.expand(kTarget);
    std::string body = read_file(target);
    switch (c.left) {
    case Left::untouched:
    case Left::absent: EXPECT_FALSE(file_exists(target)); break;
    case Left::partial: EXPECT_EQ(body.size(), 1u << 20); break;
    case Left::complete: EXPECT_EQ(body.size(), 2u << 20); break;
    }
    EXPECT_NE(run.summary.find("descriptors left open at exit: none"), std::string::npos) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(ManyFileStress, ManyFileStress, ::testing::ValuesIn(kStressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- many-file stress under faults that repeat in every iteration:
// 6 files, 3 iterations, one block of 4 KiB per file.

struct RepeatCase {
    const char* name;
    std::vector<std::string> faults;
    // Totals over the whole run: a fault that matches one file is counted once in each of the 3
    // iterations.
    const char* errors;
    std::vector<std::string> left;  // files left on disk, by suffix, in every iteration
};

// A file stops at its first failed stage: when all writes and all reads are set to fail, write
// reaches 6 * 3 = 18 and read stays 0. A write that returns 0 counts as failed. In the first row
// _003 is missing from the files left because a file with a wrong hash is still removed, and _005
// because no fault matches it.
const RepeatCase kRepeatCases[] = {
    {"one_fault_per_file",
     {"write,path-has=_000.bin,ret=-5", "open,path-has=_001.bin,flags=0,ret=-2",
      "read,path-has=_002.bin,ret=-5", "read,path-has=_003.bin,flip", "unlink,path-has=_004.bin,ret=-1"},
     "open=3 write=3 read=3 verify=3 unlink=3",
     {"_000.bin", "_001.bin", "_002.bin", "_004.bin"}},
    {"every_create_fails",
     {"open,path-has={D}/s.,flags=577,ret=-13"},
     "open=18 write=0 read=0 verify=0 unlink=0",
     {}},
    {"every_write_and_read_fails",
     {"write,path-has={D}/s.,ret=0", "read,path-has={D}/s.,ret=-5"},
     "open=0 write=18 read=0 verify=0 unlink=0",
     {"_000.bin", "_001.bin", "_002.bin", "_003.bin", "_004.bin", "_005.bin"}},
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

// Adds the counters that end a file's round. unlink is left out because a file that fails
// verification is still removed, so it could count there as well. A key that is not found adds
// nothing, and atoi stops at the space after the digits. The first row gives 3 + 3 + 3 + 3 = 12.
int counter_sum(const std::string& errors_line) {
    int sum = 0;
    for (const char* key : {"open=", "write=", "read=", "verify="}) {
        size_t at = errors_line.find(key);
        if (at != std::string::npos) sum += std::atoi(errors_line.c_str() + at + std::strlen(key));
    }
    return sum;
}

class RepeatedFaults : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedFaults, EachCounterOncePerFileAndIteration) {
    const RepeatCase& c = GetParam();
    Scratch scratch;
    BenchRun run = run_bench(scratch, frozen_with_faults(c.faults),
                             {"disk-stress", "--file", "{D}/s", "--files", "6", "--iters", "3", "--fsize",
                              "4K", "--bs", "4K"});
    // The indexing below needs all four lines: settings, rates, errors and memory.
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[2], std::string("[bench][disk-stress] errors ") + c.errors);
    // Six files in three iterations give 18 rounds, and a round may add to no more than one of the
    // summed counters.
    EXPECT_LE(counter_sum(run.lines[2]), 6 * 3);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) {
            char name[32];
            // The iteration comes first and the file index second, so round 2 and file 4 give
            // "s.s02_004.bin". At 13 characters the name fits the buffer.
            std::snprintf(name, sizeof name, "s.s%02d_%03d.bin", round, i);
            bool kept = false;
            for (const std::string& suffix : c.left)
                kept = kept || std::string(name).find(suffix) != std::string::npos;
            // Checks both directions: a listed file must remain, and one not listed must be gone.
            // Names differ per iteration, so a later round cannot hide what an earlier one left.
            EXPECT_EQ(file_exists(scratch.path(name)), kept) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ManyFileStress, RepeatedFaults, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance

namespace conformance {
namespace {

// ---- verification and names that must not be trusted

const std::vector<std::string> kTwoBlockFiles = {"disk-stress", "--file",  "{D}/s", "--files", "2", "--iters",
                                                 "1",           "--fsize", "2M",    "--bs",    "1M"};

// The file hash sees the order of the blocks: a file whose two blocks come
// back swapped fails verification (and is still removed).
TEST(ManyFileStressVerify, BlocksReadBackSwappedFailVerification) {
    Scratch scratch;
    // First read of the second file at offset 1 MiB, the next at the file
    // position, still 0: the blocks arrive in the order 2, 1.
    BenchRun run = run_bench(scratch, frozen_with_faults({"read,path={D}/s.s00_001.bin,nth=1,at=1048576"}),
                             kTwoBlockFiles);
    ASSERT_EQ(run.lines.size(), 4u) << run.out;
    // read stays 0 because the full number of bytes arrives; their order is the one thing wrong.
    EXPECT_EQ(run.lines[2], "[bench][disk-stress] errors open=0 write=0 read=0 verify=1 unlink=0");
}

// A name too long for the 640-byte buffer would be cut, and the cut name
// could be some other file: it counts as an open failure, and no call is
// made on any name of it.
TEST(ManyFileStressVerify, NamesTooLongToFitAreNeverCutAndUsed) {
    Scratch scratch;
    // The length is spread over directories of 250 characters, since a single path component is
    // limited to 255 bytes on common Linux file systems.
    std::string dir = scratch.dir() + "/" + std::string(250, 'a') + "/" + std::string(250, 'b');
    // The two directories add 502 characters, so this skips when the scratch path is longer than
    // 98. Below that limit at least 29 characters remain for the last component.
    if (dir.size() > 600) GTEST_SKIP() << "scratch path too long for a 630-character base";
    // The directories have to exist, or the opens would fail for a missing directory and the count
    // of 2 would prove nothing about the length.
    std::filesystem::create_directories(dir);
    // base + ".s00_000.bin" is 642 characters; cut, it would end in ".s00_000."
    std::string base = dir + "/" + std::string(630 - dir.size() - 1, 'c');
    ASSERT_EQ(base.size(), 630u);
    BenchRun run = run_bench(scratch, frozen_with_faults({}),
                             {"disk-stress", "--file", base, "--files", "2", "--iters", "1"});
    ASSERT_EQ(run.lines.size(), 4u) << run.out;
    // One open failure for each of the two files in the single iteration.
    EXPECT_EQ(run.lines[2], "[bench][disk-stress] errors open=2 write=0 read=0 verify=0 unlink=0");
    // Removal is checked along with opening, because the program also unlinks a file's name before
    // creating it, and a cut name there could delete another file.
    for (long nr : {kd::kOpen, kd::kUnlink}) {
        for (const TraceCall& c : run.calls_of(nr))
            EXPECT_NE(c.path.rfind(base, 0), 0u) << "call " << nr << " on " << c.path;
    }
}

}  // namespace
}  // namespace conformance
