// The command line as users type it: modes, options, exit statuses, the
// RAMFS warning and the memory report.
#include "bench_run.h"

namespace {

// The first word is the mode: a help word there is an unknown mode (1),
// while a help word among the options asks for the usage text (0).
struct usage_case {
    const char* name;
    std::vector<std::string> words;
    int status;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in failure
// messages; without it a failing row would show up as raw bytes.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

const usage_case USAGE_CASES[] = {
    {"unknown mode alone", {"nonsense"}, 1},
    {"help word as the mode", {"-h"}, 1},
    {"long help word as the mode", {"--help"}, 1},
    {"option as the mode", {"--size", "8M"}, 1},
    {"help word after a mode", {"cpu", "-h"}, 0},
    {"long help word after an unknown mode", {"nonsense", "--help"}, 0},
    {"help word after other options", {"disk", "--size", "1M", "--help", "--keep"}, 0},
};

class UsageText : public ::testing::TestWithParam<usage_case> {};

// The whole output is compared, so a benchmark line or a memory report printed along with the
// usage text fails the row, whichever status it ends with.
TEST_P(UsageText, AloneWithStatusOneOnlyForAnUnknownMode) {
    const usage_case& c = GetParam();
    process_result r = run_bench(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, USAGE_TEXT) << "the usage text and nothing else";
}

// GoogleTest accepts only letters, digits and underscores in a parameter's test name and wants
// each one unique. The row names contain spaces, so they cannot serve as they are.
INSTANTIATE_TEST_SUITE_P(ExitStatus, UsageText, ::testing::ValuesIn(USAGE_CASES), row_name());

TEST(CpuMode, CpuLineThenMemoryLine) {
    process_result r = run_bench({"cpu"});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    expect_record(records[0], {"cpu", "loop", {{"iterations", 200000000}, {"sink", 2934142446422608207}}});
    int64_t dt = whole(records[0], "elapsed");
    EXPECT_GE(dt, 1) << "the cpu span is never 0 ms";
    // 200 stands for the 200000000 iterations in millions, and dt / 1000 is the span in seconds: a
    // span of 400 ms must come with 200 / 0.4 = 500.00.
    EXPECT_EQ(two_decimals(number(records[0], "throughput")), two_decimals(200.0 / ((double)dt / 1000.0)));
    expect_memory_record(records[1]);
    EXPECT_EQ(r.out.back(), '\n');
}

// The disk line's settings show how the options were scanned.
struct scan_case {
    const char* name;
    std::vector<std::string> options;
    // Whole MiB as the disk line reports them, while bs is in bytes.
    int64_t size_mib;
    int64_t bs;
};

void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

// 32 and 65536 are what the line shows when no usable value was given. A later unusable word
// leaves the earlier value standing, so "x" after 2M still gives 2. 3G is 3221225472, which as a
// signed 32-bit number is -1073741824. 1536K is 1.5 MiB and is reported as 1.
const scan_case SCAN_CASES[] = {
    {"a lone value option at the end is skipped", {"--size"}, 32, 65536},
    {"zero gives no value", {"--size", "0"}, 32, 65536},
    {"the value word is consumed whatever it is", {"--size", "--keep"}, 32, 65536},
    {"the last usable occurrence wins", {"--size", "1M", "--size", "2M", "--size", "x"}, 2, 65536},
    {"unknown words are skipped", {"--bogus", "--size", "1M", "extra"}, 1, 65536},
    {"options are whole words", {"--siz", "5M", "--size=4M", "--size", "1M"}, 1, 65536},
    {"4G wraps to 0, which the benchmark settles to 64K", {"--size", "1M", "--bs", "4G"}, 1, 65536},
    {"3G wraps negative, settled the same", {"--size", "1M", "--bs", "3G"}, 1, 65536},
    {"suffixes are powers of two", {"--size", "1536K", "--bs", "4k"}, 1, 4096},
};

class OptionWords : public ::testing::TestWithParam<scan_case> {};

TEST_P(OptionWords, DiskLineShowsTheValuesScanned) {
    const scan_case& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> words = {"disk", "--file", dir.at("b.bin")};
    // The row's options go last, so that a lone "--size" really is the final word of the command
    // line and has nothing after it to take.
    words.insert(words.end(), c.options.begin(), c.options.end());
    process_result r = run_bench(words);
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    expect_record(records[0], {"disk", "write", {{"size", c.size_mib}, {"bs", c.bs}}});
    // This also covers the row where "--size" takes "--keep" as its value: had "--keep" still
    // acted as an option, b.bin would remain here.
    EXPECT_TRUE(dir.entries().empty()) << "the file was kept";
}

INSTANTIATE_TEST_SUITE_P(OptionScan, OptionWords, ::testing::ValuesIn(SCAN_CASES), row_name());

TEST(OptionScan, FileTakesTheNextWordEvenAHelpWord) {
    scratch_dir dir;
    // The file name is relative, so the run starts inside the scratch directory; a leftover file
    // called "--help" would then be seen by the check on its entries.
    process_result r = run_bench({"disk", "--file", "--help", "--size", "1M"}, dir.path);
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    EXPECT_EQ(text(records[0], "file"), "--help");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(OptionScan, EmptyFirstWordRunsAllWithTheOptions) {
    scratch_dir dir;
    process_result r =
        run_bench({"", "--file", dir.at("b.bin"), "--size", "8M", "--files", "2", "--iters", "1"});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    // Nine records are one cpu, two ram, two disk, three disk-stress and the memory report, which
    // puts the disk write at index 3 and the stress setup at index 5.
    ASSERT_EQ(records.size(), 9u) << r.out;
    expect_record(records[3], {"disk", "write", {{"size", 8}}});
    expect_record(records[5], {"disk-stress", "setup", {{"files", 2}}});
}

struct ramfs_case {
    const char* name;
    const char* mode;
    const char* path;
    bool warned;
};

void PrintTo(const ramfs_case& c, std::ostream* os) { *os << c.name; }

// The prefix has to end at a path component, in lower case and from the root: "/tmp" and "/tmp/"
// count, "/tmpx", "/TMP" and "tmp/x" do not. The last four rows use a path that would be warned
// about for a storage mode, so only the mode can silence the warning.
const ramfs_case RAMFS_CASES[] = {
    {"disk on /tmp", "disk", "/tmp", true},
    {"disk on /tmp/", "disk", "/tmp/", true},
    {"disk on /tmpx", "disk", "/tmpx/none/b", false},
    {"disk on a relative tmp", "disk", "tmp/x", false},
    {"disk on /TMP", "disk", "/TMP/x", false},
    {"cpu on /tmp", "cpu", "/tmp/x", false},
    {"ram on /tmp", "ram", "/tmp/x", false},
    {"smp on /tmp", "smp", "/tmp/x", false},
    {"unknown mode on /tmp", "nonsense", "/tmp/x", false},
};

class RamfsPaths : public ::testing::TestWithParam<ramfs_case> {};

TEST_P(RamfsPaths, WarnedOnlyForStorageModesUnderTmp) {
    const ramfs_case& c = GetParam();
    // Also the working directory of the run, so the relative "tmp/x" points into a directory that
    // does not exist in here.
    scratch_dir dir;
    // None of the disk paths can be created, so nothing is written outside
    // the scratch directory.
    std::vector<std::string> words = {c.mode,   "--file", c.path,      "--size", "64K",
                                      "--secs", "1",      "--workers", "1"};
    // The exit status is left unchecked because the rows differ in it: the unknown mode ends with
    // 1.
    process_result r = run_bench(words, dir.path);
    std::vector<std::string> lines = split_lines(r.out);
    std::string first = lines.empty() ? "" : lines[0];
    std::string warning = std::string("[bench] warning: '") + c.path +
                          "' is on RAMFS (/tmp), this consumes RAM and may look like a leak";
    // Comparing the two booleans fails the row both ways, when a due warning is missing and when
    // one appears that is not due.
    EXPECT_EQ(first == warning, c.warned) << r.out;
    // With no occurrence both searches return npos, and with a single one both return its
    // position; they differ only from the second occurrence on.
    EXPECT_EQ(r.out.find("warning"), r.out.rfind("warning")) << "once at most";
}

INSTANTIATE_TEST_SUITE_P(RamfsWarning, RamfsPaths, ::testing::ValuesIn(RAMFS_CASES), row_name());

TEST(RamfsWarning, PrintedOnceBeforeTheBenchmark) {
    scratch_dir under_tmp("/tmp");  // where the warning is due
    std::string base = under_tmp.at("x");
    process_result r = run_bench({"disk-stress", "--file", base, "--files", "1", "--iters", "1"});
    std::vector<std::string> lines = split_lines(r.out);
    // The warning, three disk-stress lines and the memory line. The warning shifts the others by
    // one, so the errors line is at index 3.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "[bench] warning: '" + base +
                            "' is on RAMFS (/tmp), this consumes RAM and may look like a leak");
    EXPECT_EQ(lines[3], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");
}

class KnownMode : public ::testing::TestWithParam<const char*> {};

TEST_P(KnownMode, EndsWithTheMemoryLine) {
    process_result r = run_bench({GetParam()});
    std::vector<nlohmann::json> records = bench_records(r.out);
    // Must be fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    expect_memory_record(records.back());
    EXPECT_EQ(r.status, 0);
}

// The mode words are already valid test names, so they are used unchanged; a mode with a hyphen,
// such as disk-stress, would need converting first.
INSTANTIATE_TEST_SUITE_P(MemoryReport, KnownMode, ::testing::Values("cpu", "ram"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
