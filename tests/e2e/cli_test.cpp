// The command line as users type it: modes, options, exit statuses, the
// RAMFS warning and the memory report.
#include "bench_run.h"

namespace {

TEST(ExitStatus, UsageTable)
{
    const struct {
        const char* name;
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {"unknown mode alone", {"nonsense"}, 1},
        {"help word as the mode", {"-h"}, 1},
        {"long help word as the mode", {"--help"}, 1},
        {"option as the mode", {"--size", "8M"}, 1},
        {"help word after a mode", {"cpu", "-h"}, 0},
        {"long help word after an unknown mode", {"nonsense", "--help"}, 0},
        {"help word after other options", {"disk", "--size", "1M", "--help", "--keep"}, 0},
    };
    for (const auto& c : cases) {
        process_result r = run_bench(c.words);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, USAGE_TEXT) << c.name << ": the usage text and nothing else";
    }
}

TEST(CpuMode, CpuLineThenMemoryLine)
{
    process_result r = run_bench({"cpu"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_TRUE(matches(lines[0], R"(\[bench\]\[cpu\] iterations=200000000 elapsed=[1-9][0-9]*ms )"
                                  R"(throughput=[0-9]+\.[0-9]{2} Mops/s sink=2934142446422608207)"))
        << lines[0];
    uint64_t dt = std::stoull(field(lines[0], "elapsed"));
    EXPECT_EQ(field(lines[0], "throughput"), two_decimals(200.0 / ((double)dt / 1000.0)));
    EXPECT_TRUE(matches(lines[1], MEMORY_LINE)) << lines[1];
    EXPECT_EQ(r.out.back(), '\n');
}

// The disk line's settings show how the options were scanned.
struct scan_case {
    const char* name;
    std::vector<std::string> options;
    const char* size;
    const char* bs;
};

TEST(OptionScan, ValuesSeenThroughTheDiskLine)
{
    const scan_case cases[] = {
        {"a lone value option at the end is skipped", {"--size"}, "32MiB", "65536"},
        {"zero gives no value", {"--size", "0"}, "32MiB", "65536"},
        {"the value word is consumed whatever it is", {"--size", "--keep"}, "32MiB", "65536"},
        {"the last usable occurrence wins", {"--size", "1M", "--size", "2M", "--size", "x"},
         "2MiB", "65536"},
        {"unknown words are skipped", {"--bogus", "--size", "1M", "extra"}, "1MiB", "65536"},
        {"options are whole words", {"--siz", "5M", "--size=4M", "--size", "1M"}, "1MiB", "65536"},
        {"4G wraps to 0, which the benchmark settles to 64K", {"--size", "1M", "--bs", "4G"},
         "1MiB", "65536"},
        {"3G wraps negative, settled the same", {"--size", "1M", "--bs", "3G"}, "1MiB", "65536"},
        {"suffixes are powers of two", {"--size", "1536K", "--bs", "4k"}, "1MiB", "4096"},
    };
    for (const scan_case& c : cases) {
        scratch_dir dir;
        std::vector<std::string> words = {"disk", "--file", dir.at("b.bin")};
        words.insert(words.end(), c.options.begin(), c.options.end());
        process_result r = run_bench(words);
        EXPECT_EQ(r.status, 0) << c.name;
        std::vector<std::string> lines = split_lines(r.out);
        ASSERT_EQ(lines.size(), 3u) << c.name << "\n" << r.out;
        EXPECT_EQ(field(lines[0], "size"), c.size) << c.name;
        EXPECT_EQ(field(lines[0], "bs"), c.bs) << c.name;
        EXPECT_TRUE(dir.entries().empty()) << c.name << ": the file was kept";
    }
}

TEST(OptionScan, FileTakesTheNextWordEvenAHelpWord)
{
    scratch_dir dir;
    process_result r = run_bench({"disk", "--file", "--help", "--size", "1M"}, dir.path);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(field(lines[0], "file"), "--help");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(OptionScan, EmptyFirstWordRunsAllWithTheOptions)
{
    scratch_dir dir;
    process_result r = run_bench({"", "--file", dir.at("b.bin"), "--size", "8M", "--files", "2",
                                  "--iters", "1"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(field(lines[3], "size"), "8MiB");
    EXPECT_EQ(field(lines[5], "files"), "2");
}

TEST(RamfsWarning, OnlyForStorageModesAndTmpPaths)
{
    const struct {
        const char* mode;
        const char* path;
        bool warned;
    } cases[] = {
        {"disk", "/tmp", true},     {"disk", "/tmp/", true},
        {"disk", "/tmpx/none/b", false}, {"disk", "tmp/x", false},
        {"disk", "/TMP/x", false},  {"cpu", "/tmp/x", false},
        {"ram", "/tmp/x", false},   {"smp", "/tmp/x", false},
        {"nonsense", "/tmp/x", false},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        // None of the disk paths can be created, so nothing is written
        // outside the scratch directory.
        std::vector<std::string> words = {c.mode, "--file", c.path, "--size", "64K",
                                          "--secs", "1", "--workers", "1"};
        process_result r = run_bench(words, dir.path);
        std::string first = split_lines(r.out).empty() ? "" : split_lines(r.out)[0];
        std::string warning = std::string("[bench] warning: '") + c.path +
                              "' is on RAMFS (/tmp), this consumes RAM and may look like a leak";
        EXPECT_EQ(first == warning, c.warned) << c.mode << " " << c.path << "\n" << r.out;
        EXPECT_EQ(r.out.find("warning") == r.out.rfind("warning"), true) << c.mode << ": once at most";
    }
}

TEST(RamfsWarning, PrintedOnceBeforeTheBenchmark)
{
    char tmpl[] = "/tmp/bench-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = std::string(tmpl) + "/x";
    process_result r = run_bench({"disk-stress", "--file", base, "--files", "1", "--iters", "1"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "[bench] warning: '" + base +
                            "' is on RAMFS (/tmp), this consumes RAM and may look like a leak");
    EXPECT_EQ(lines[3], "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0");
    std::filesystem::remove_all(tmpl);
}

TEST(MemoryReport, EveryKnownModeEndsWithIt)
{
    for (const char* mode : {"cpu", "ram"}) {
        process_result r = run_bench({mode});
        std::vector<std::string> lines = split_lines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(matches(lines.back(), MEMORY_LINE)) << mode << ": " << lines.back();
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
