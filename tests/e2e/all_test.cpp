// The whole sequence of "all" on a scratch directory, and the default run.
#include "bench_run.h"

namespace {

const char* const ALL_LINES[] = {
    R"(\[bench\]\[cpu\] iterations=200000000 elapsed=[0-9]+ms throughput=[0-9.]+ Mops/s sink=2934142446422608207)",
    R"(\[bench\]\[ram\] memcpy size=32MiB loops=64 elapsed=[0-9]+ms throughput=[0-9.]+ MiB/s)",
    R"(\[bench\]\[ram\] memset size=32MiB loops=64 elapsed=[0-9]+ms throughput=[0-9.]+ MiB/s)",
    R"(\[bench\]\[disk\] write file=.* size=32MiB bs=65536 elapsed=[0-9]+ms throughput=[0-9.]+ MiB/s)",
    R"(\[bench\]\[disk\] read  file=.* size=32MiB bs=65536 elapsed=[0-9]+ms throughput=[0-9.]+ MiB/s)",
    R"(\[bench\]\[disk-stress\] files=64 iters=3 fsize=64KiB bs=65536 elapsed=[0-9]+ms)",
    R"(\[bench\]\[disk-stress\] write=[0-9.]+ MiB/s read=[0-9.]+ MiB/s written=12MiB read=12MiB)",
    R"(\[bench\]\[disk-stress\] errors open=0 write=0 read=0 verify=0 unlink=0)",
};

TEST(AllMode, FourBenchmarksInOrderAndNothingLeft)
{
    scratch_dir dir;
    process_result r = run_bench({"all", "--file", dir.at("bench.bin")});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    for (size_t k = 0; k < 8; k++)
        EXPECT_TRUE(matches(lines[k], ALL_LINES[k])) << lines[k];
    EXPECT_TRUE(matches(lines[8], MEMORY_LINE)) << lines[8];
    EXPECT_TRUE(dir.entries().empty());
}

TEST(AllMode, NoWordsRunsAllOnTheDefaultPath)
{
    // /disk/disk0 does not exist on a build host: both storage benchmarks
    // then report their open failures, and there is no RAMFS warning.
    if (std::filesystem::exists("/disk/disk0"))
        GTEST_SKIP() << "this host has a /disk/disk0";
    process_result r = run_bench({});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_TRUE(matches(lines[0], ALL_LINES[0]));
    EXPECT_EQ(lines[3], "[bench][disk] open write failed: /disk/disk0/bench.bin");
    EXPECT_EQ(lines[6], "[bench][disk-stress] errors open=192 write=0 read=0 verify=0 unlink=0");
    EXPECT_TRUE(matches(lines[7], MEMORY_LINE));
}

} // namespace
