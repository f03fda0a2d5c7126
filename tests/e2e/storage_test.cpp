// Memory bandwidth, the sequential file and the many-file stress on the
// local file system: their lines, the files they leave and their failures.
#include "bench_run.h"
#include "../support/block_pattern.h"

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The stress's settings as its first line shows them, once clamped.
struct stress_setup {
    int files;
    int iters;
    // Whole KiB, rounded down: a file size of 5000 bytes shows as 4. The block size below is in
    // bytes.
    int fsize_kib;
    int bs;
};

// The record's kind is asserted first because the numbers mean nothing in another kind of line. A
// failed ASSERT leaves only this helper, so the calling test goes on with its own checks.
void expect_stress_setup(const nlohmann::json& record, const stress_setup& want) {
    ASSERT_TRUE(is(record, "disk-stress", "setup")) << record["raw"];
    EXPECT_EQ(number(record, "files"), want.files) << record["raw"];
    EXPECT_EQ(number(record, "iters"), want.iters) << record["raw"];
    EXPECT_EQ(number(record, "fsize"), want.fsize_kib) << record["raw"];
    EXPECT_EQ(number(record, "bs"), want.bs) << record["raw"];
}

// The three records are memcpy, memset and the closing memory record, in that order.
TEST(RamMode, TwoLinesWithRatesThatMatchTheirSpans) {
    process_result r = run_bench({"ram"});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    const char* ops[] = {"memcpy", "memset"};
    for (int k = 0; k < 2; k++) {
        const nlohmann::json& rec = records[(size_t)k];
        ASSERT_TRUE(is(rec, "ram", ops[k])) << rec["raw"];
        EXPECT_EQ(number(rec, "size"), 32);
        EXPECT_EQ(number(rec, "loops"), 64);
        double ms = number(rec, "elapsed");
        // 64 passes over 32 MiB cannot take 0 ms unless the passes were
        // optimised away, nor run faster than 1 TB/s.
        EXPECT_GT(ms, 1) << rec["raw"];
        // 2048 is the MiB moved, 32 MiB times 64 loops, and ms / 1000 turns the span into seconds:
        // 512 ms must show 2048 / 0.512 = 4000 MiB/s. The rate is worked out from the printed
        // span, so the two fields of a line have to agree with each other.
        EXPECT_EQ(two_decimals(number(rec, "throughput")), two_decimals(2048.0 / (ms / 1000.0)));
    }
    expect_memory_record(records[2]);
}

// 5000 bytes in blocks of 4096 make one full block and a last one of 904, so the file must end at
// 5000 and not be padded to 8192. --keep is what leaves the file there to compare.
TEST(DiskMode, KeptFileHoldsThePatternWithAShortLastBlock) {
    scratch_dir dir;
    std::string path = dir.at("b.bin");
    process_result r = run_bench({"disk", "--file", path, "--size", "5000", "--bs", "4096", "--keep"});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    const char* phases[] = {"write", "read"};
    for (int k = 0; k < 2; k++) {
        const nlohmann::json& rec = records[(size_t)k];
        ASSERT_TRUE(is(rec, "disk", phases[k])) << rec["raw"];
        EXPECT_EQ(text(rec, "file"), path);
        // The lines give the size in whole MiB, so 5000 bytes show as 0.
        EXPECT_EQ(number(rec, "size"), 0);
        EXPECT_EQ(number(rec, "bs"), 4096);
    }
    expect_memory_record(records[2]);
    // The arguments are the seed, the file size and the block size; disk mode's files use seed 1
    // throughout these tests.
    EXPECT_EQ(read_file(path), patterned_file(1, 5000, 4096));
}

struct disk_size_case {
    const char* name;
    std::vector<std::string> options;
    // The bytes the kept file must hold, which may differ from the --size asked for.
    size_t file_size;
    size_t bs;
    int size_mib;  // the size the lines show, in whole MiB
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in failure
// messages; without it a row would show as raw bytes.
void PrintTo(const disk_size_case& c, std::ostream* os) { *os << c.name; }

// Options and what they settle to. A size of 100 with blocks of 8K is raised to one block, 8192
// bytes, while 1 MiB in blocks of 3000 stays 1048576: 349 full blocks and a last one of 1576. 3G
// is 3221225472, which does not fit a 32-bit int and becomes -1073741824, hence the negative block
// size.
const disk_size_case DISK_SIZE_CASES[] = {
    {"defaults: 512 blocks of 64 KiB", {}, 33554432, 65536, 32},
    {"a size below one block writes one block", {"--size", "100", "--bs", "8K"}, 8192, 8192, 0},
    {"a size of 1.5 MiB shows as 1 MiB", {"--size", "1536K"}, 1572864, 65536, 1},
    {"a negative block size is settled to 64 KiB", {"--size", "1M", "--bs", "3G"}, 1048576, 65536, 1},
    {"a block size that does not divide the size", {"--size", "1M", "--bs", "3000"}, 1048576, 3000, 1},
};

class DiskSizes : public ::testing::TestWithParam<disk_size_case> {};

TEST_P(DiskSizes, FileAndLinesShowTheSettledSizes) {
    const disk_size_case& c = GetParam();
    scratch_dir dir;
    std::string path = dir.at("b.bin");
    std::vector<std::string> words = {"disk", "--file", path, "--keep"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    process_result r = run_bench(words);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(number(records[(size_t)k], "size"), c.size_mib) << records[(size_t)k]["raw"];
        EXPECT_EQ(number(records[(size_t)k], "bs"), c.bs) << records[(size_t)k]["raw"];
    }
    // Passing the settled block size checks how the pattern was laid out in blocks, which the
    // file's length alone would not show.
    EXPECT_EQ(read_file(path), patterned_file(1, c.file_size, c.bs));
}

INSTANTIATE_TEST_SUITE_P(DiskMode, DiskSizes, ::testing::ValuesIn(DISK_SIZE_CASES), row_name());

// The whole directory is checked and not just b.bin, so a stray file under another name would fail
// the test too.
TEST(DiskMode, NothingLeftWithoutKeep) {
    scratch_dir dir;
    process_result r = run_bench({"disk", "--file", dir.at("b.bin"), "--size", "1M"});
    EXPECT_EQ(split_lines(r.out).size(), 3u) << r.out;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(DiskMode, OldFileIsReplaced) {
    scratch_dir dir;
    std::string path = dir.at("b.bin");
    // The old file is longer than the 4096 bytes written next, so a run that did not truncate it
    // would leave a tail of z. The temporary stream closes at the end of this statement, which
    // puts the bytes in the file before the run starts.
    std::ofstream(path) << std::string(100000, 'z');
    run_bench({"disk", "--file", path, "--size", "4096", "--bs", "4096", "--keep"});
    EXPECT_EQ(read_file(path), reference_pattern(1, 4096));
}

// A path that cannot be created: inside the scratch directory, which holds
// a directory "adir", unless it is absolute.
struct create_failure_case {
    const char* name;
    const char* path;
};

void PrintTo(const create_failure_case& c, std::ostream* os) { *os << c.name; }

// Three different reasons for the open to fail: the parent directory does not exist, the name is
// already a directory, and /proc does not let files be created in it.
const create_failure_case CREATE_FAILURE_CASES[] = {
    {"missing directory", "missing/b.bin"},
    {"a directory in the file's place", "adir"},
    {"a location that cannot hold files", "/proc/bench-e2e.bin"},
};

class CreateFailure : public ::testing::TestWithParam<create_failure_case> {};

TEST_P(CreateFailure, OneLineAndNothingTouched) {
    const create_failure_case& c = GetParam();
    scratch_dir dir;
    // Made for each row, not only the one that names it, so the last check of the test holds for
    // all of them.
    std::filesystem::create_directory(dir.at("adir"));
    std::string path = c.path[0] == '/' ? c.path : dir.at(c.path);
    process_result r = run_bench({"disk", "--file", path, "--size", "64K"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "[bench][disk] open write failed: " + path);
    expect_memory_record(bench_records(r.out)[1]);
    // A failed open is reported in the output only; the exit status stays 0, so a caller has to
    // read the lines to notice it.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.at("adir")));
}

INSTANTIATE_TEST_SUITE_P(DiskMode, CreateFailure, ::testing::ValuesIn(CREATE_FAILURE_CASES), row_name());

// A small RAM file system mounted for one test; skipped where mounting is
// not allowed.
struct small_fs {
    // Both the mount point and the way into the mount: while it is mounted, paths under dir lead
    // to the RAM file system.
    scratch_dir dir;
    bool mounted = false;
    explicit small_fs(const char* size) {
        std::string opts = std::string("size=") + size;
        // Mounting needs privileges that a test run often lacks, so a failure is only recorded
        // here and the test decides to skip.
        mounted = mount("bench-e2e", dir.path.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~small_fs() {
        // This body runs before dir is destroyed, so the mount is gone from the directory by the
        // time scratch_dir's own destructor runs. MNT_DETACH detaches it even if something still
        // has a file open there.
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
};

// 4 MiB cannot fit in 1 MiB, so the write must stop on the way. The only records are the failure
// and the memory record: no write or read line follows a failed write.
TEST(DiskMode, FullFileSystemStopsTheWriteAndLeavesThePartialFile) {
    small_fs fs("1m");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string path = fs.dir.at("b.bin");
    process_result r = run_bench({"disk", "--file", path, "--size", "4M", "--bs", "64K"});
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    ASSERT_TRUE(is(records[0], "disk", "write-failed")) << records[0]["raw"];
    uint64_t at = (uint64_t)number(records[0], "at");
    EXPECT_EQ(at % 65536, 0u) << "only whole blocks are counted";
    // The mount's full size, 16 blocks of 64 KiB, is the most that can have been written.
    EXPECT_LE(at, 1048576u);
    std::string left = read_file(path);
    EXPECT_GE(left.size(), at) << "the partial file stays";
    // The block that failed may have been written in part, so the file can be longer than at; only
    // the counted bytes are compared.
    EXPECT_EQ(left.substr(0, at), patterned_file(1, at, 65536));
}

TEST(DiskStress, KeptFilesCarryTheirIndicesSeeds) {
    scratch_dir dir;
    std::string base = dir.at("s");
    process_result r = run_bench({"disk-stress", "--file", base, "--files", "3", "--iters", "2", "--fsize",
                                  "5000", "--bs", "4096", "--keep"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_TRUE(is(records[0], "disk-stress", "setup")) << records[0]["raw"];
    expect_stress_setup(records[0], {3, 2, 4, 4096});
    EXPECT_GE(number(records[0], "elapsed"), 1) << "the stress span is never 0 ms";
    ASSERT_TRUE(is(records[1], "disk-stress", "rates")) << records[1]["raw"];
    // 3 files of 5000 bytes in 2 rounds make 30000 bytes, which is 0 in whole MiB.
    EXPECT_EQ(number(records[1], "written"), 0);
    // The rates line has two fields labelled read, a rate and an amount; the records hold them as
    // read and read_total.
    EXPECT_EQ(number(records[1], "read_total"), 0);
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");

    std::set<std::string> want = {"s.s00_000.bin", "s.s00_001.bin", "s.s00_002.bin",
                                  "s.s01_000.bin", "s.s01_001.bin", "s.s01_002.bin"};
    EXPECT_EQ(dir.entries(), want);
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 3; i++) {
            char name[32];
            snprintf(name, sizeof name, "s.s%02d_%03d.bin", round, i);
            // The seed depends on both round and index, so a file written in the wrong place or
            // left from another round would not match: round 1, index 2 gives 100000 + 62 + 1 =
            // 100063.
            uint32_t seed = 100000u * (uint32_t)round + 31u * (uint32_t)i + 1u;
            EXPECT_EQ(read_file(dir.at(name)), patterned_file(seed, 5000, 4096)) << name;
        }
    }
}

TEST(DiskStress, DefaultsMoveTwelveMiBAndLeaveNothing) {
    scratch_dir dir;
    process_result r = run_bench({"disk-stress", "--file", dir.at("s")});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    std::vector<nlohmann::json> records = bench_records(r.out);
    expect_stress_setup(records[0], {64, 3, 64, 65536});
    ASSERT_TRUE(is(records[1], "disk-stress", "rates")) << records[1]["raw"];
    // 64 files of 64 KiB are 4 MiB a round, and 3 rounds make 12.
    EXPECT_EQ(number(records[1], "written"), 12);
    EXPECT_EQ(number(records[1], "read_total"), 12);
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");
    EXPECT_TRUE(dir.entries().empty());
}

struct stress_settings_case {
    const char* name;
    std::vector<std::string> options;
    stress_setup settled;
};

void PrintTo(const stress_settings_case& c, std::ostream* os) { *os << c.name; }

// Sizes are cut to 32 bits where a count is wanted: 4G becomes 0 and 3G becomes negative, and both
// take the default. A negative block size becomes 4096 here, not the 64 KiB of disk mode. The last
// row's 5000-byte file shows as 4 KiB, yet its block size is lowered to the exact 5000.
const stress_settings_case STRESS_SETTINGS_CASES[] = {
    {"zero and negative counts take their defaults",
     {"--files", "4G", "--iters", "3G", "--fsize", "8K", "--bs", "4K"},
     {64, 3, 8, 4096}},
    {"a tiny file size becomes 4 KiB", {"--files", "1", "--iters", "1", "--fsize", "10"}, {1, 1, 4, 4096}},
    {"a negative block size becomes 4096",
     {"--files", "1", "--iters", "1", "--fsize", "64K", "--bs", "3G"},
     {1, 1, 64, 4096}},
    {"a block size above the file size is lowered to it",
     {"--files", "1", "--iters", "1", "--fsize", "5000", "--bs", "64K"},
     {1, 1, 4, 5000}},
};

class StressSettings : public ::testing::TestWithParam<stress_settings_case> {};

TEST_P(StressSettings, FirstLineShowsThemSettled) {
    const stress_settings_case& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> words = {"disk-stress", "--file", dir.at("s")};
    words.insert(words.end(), c.options.begin(), c.options.end());
    process_result r = run_bench(words);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    expect_stress_setup(bench_records(r.out)[0], c.settled);
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(DiskStress, StressSettings, ::testing::ValuesIn(STRESS_SETTINGS_CASES), row_name());

TEST(DiskStress, MissingDirectoryCountsEveryFileAsAnOpenError) {
    scratch_dir dir;
    process_result r = run_bench(
        {"disk-stress", "--file", dir.at("missing/s"), "--files", "5", "--iters", "2", "--fsize", "4K"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1], "[bench][disk-stress] write=0.00 MiB/s read=0.00 MiB/s written=0MiB read=0MiB");
    // 5 files in 2 rounds make 10 failed opens. A file that could not be created adds nothing to
    // the later counters.
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=10 write=0 read=0 verify=0 unlink=0");
    EXPECT_EQ(r.status, 0);
}

// A path of exactly length characters inside dir, through directories of
// 200-character names (a single name may not exceed 255).
std::string path_of_length(const scratch_dir& dir, size_t length) {
    std::string path = dir.path;
    // Stops while the last name still has at most 240 characters, which leaves room for the suffix
    // of a scratch name below the 255 limit. With a dir of 20 characters and a length of 636, the
    // path grows to 221 and 422, and the last name takes 213. The length must exceed that of
    // dir.path by at least 2, and be 40 or more, or the unsigned subtractions wrap around.
    while (path.size() + 1 + 200 < length - 40) {
        path += "/" + std::string(200, 'd');
        std::filesystem::create_directory(path);
    }
    // The last part is only named, not created: callers use it as the start of file names.
    return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST(DiskStress, NameTooLongForItsBufferTouchesNoOtherFile) {
    // Build a base path of 636 characters: its scratch names need 649, and
    // cut to 639 they would all read BASE.s0, a file that is not ours.
    scratch_dir dir;
    std::string base = path_of_length(dir, 636);
    // The decoy's name is a cut scratch name only at this exact length, so another length would
    // let the test pass without testing anything.
    ASSERT_EQ(base.size(), 636u);
    std::string decoy = base + ".s0";
    std::ofstream(decoy) << "not a scratch file";

    process_result r =
        run_bench({"disk-stress", "--file", base, "--files", "2", "--iters", "2", "--fsize", "4K"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // 2 files in 2 rounds: each name that does not fit counts as an open error.
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=4 write=0 read=0 verify=0 unlink=0");
    // Comparing the contents catches a decoy that was overwritten as well as one that was removed.
    EXPECT_EQ(read_file(decoy), "not a scratch file");
}

TEST(DiskStress, LongestNameThatFitsIsUsedWhole) {
    scratch_dir dir;
    std::string base = path_of_length(dir, 626);  // its names take 626 + 13 = 639
    process_result r =
        run_bench({"disk-stress", "--file", base, "--files", "1", "--iters", "1", "--fsize", "4K", "--keep"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");
    // Reading the file by its full name shows that nothing was cut; round 0, index 0 gives seed 1.
    EXPECT_EQ(read_file(base + ".s00_000.bin"), patterned_file(1, 4096, 4096));
}

TEST(DiskStress, FullFileSystemCountsWriteErrorsAndKeepsGoing) {
    // Every file is larger than the whole mount: each write phase fails,
    // is counted once, and leaves its partial file behind.
    small_fs fs("256k");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    process_result r = run_bench({"disk-stress", "--file", fs.dir.at("s"), "--files", "4", "--iters", "1",
                                  "--fsize", "512K", "--bs", "4K"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "[bench][disk-stress] errors open=0 write=4 read=0 verify=0 unlink=0");
    nlohmann::json rates = bench_records(r.out)[1];
    ASSERT_TRUE(is(rates, "disk-stress", "rates")) << rates["raw"];
    EXPECT_EQ(number(rates, "read"), 0) << "the read rate";
    EXPECT_EQ(number(rates, "read_total"), 0);
    // The files stay although --keep is not given, because a file whose write failed is not
    // removed; unlink=0 shows that this is not counted as an error.
    std::set<std::string> want = {"s.s00_000.bin", "s.s00_001.bin", "s.s00_002.bin", "s.s00_003.bin"};
    EXPECT_EQ(fs.dir.entries(), want);
    // Only the first file is sure to hold data, as it may use up the space and leave the later
    // ones empty.
    std::string first = read_file(fs.dir.at("s.s00_000.bin"));
    EXPECT_GT(first.size(), 0u);
    // Rounds down to whole blocks, leaving out a last block that was cut short: 10000 bytes would
    // be compared up to 8192.
    EXPECT_EQ(first.substr(0, first.size() / 4096 * 4096),
              patterned_file(1, first.size() / 4096 * 4096, 4096));
}

}  // namespace
