// The whole sequence of "all" on a scratch directory, and the default run.
#include "bench_run.h"

namespace {

// The lines of "all" with the defaults, in order.
const expected_record ALL_LINES[] = {
    {"cpu", "loop", {{"iterations", 200000000}, {"sink", 2934142446422608207}}},
    {"ram", "memcpy", {{"size", 32}, {"loops", 64}}},
    {"ram", "memset", {{"size", 32}, {"loops", 64}}},
    {"disk", "write", {{"size", 32}, {"bs", 65536}}},
    {"disk", "read", {{"size", 32}, {"bs", 65536}}},
    {"disk-stress", "setup", {{"files", 64}, {"iters", 3}, {"fsize", 64}, {"bs", 65536}}},
    {"disk-stress", "rates", {{"written", 12}, {"read_total", 12}}},
    {"disk-stress", "errors", {{"open", 0}, {"write", 0}, {"read", 0}, {"verify", 0}, {"unlink", 0}}},
};

TEST(AllMode, FourBenchmarksInOrderAndNothingLeft) {
    scratch_dir dir;
    process_result r = run_bench({"all", "--file", dir.at("bench.bin")});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> records = bench_records(r.out);
    ASSERT_EQ(records.size(), 9u) << r.out;
    for (size_t k = 0; k < 8; k++) expect_record(records[k], ALL_LINES[k]);
    expect_memory_record(records[8]);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(AllMode, NoWordsRunsAllOnTheDefaultPath) {
    // /disk/disk0 does not exist on a build host: both storage benchmarks
    // then report their open failures, and there is no RAMFS warning.
    if (std::filesystem::exists("/disk/disk0")) GTEST_SKIP() << "this host has a /disk/disk0";
    process_result r = run_bench({});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    std::vector<nlohmann::json> records = bench_records(r.out);
    expect_record(records[0], ALL_LINES[0]);
    EXPECT_EQ(lines[3], "[bench][disk] open write failed: /disk/disk0/bench.bin");
    EXPECT_EQ(lines[6], "[bench][disk-stress] errors open=192 write=0 read=0 verify=0 unlink=0");
    expect_memory_record(records[7]);
}

}  // namespace
