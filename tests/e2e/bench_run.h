// Running the built bench.elf in end-to-end tests.
#pragma once

#include "../support/bench_records.h"
#include "../support/result_fields.h"
#include "../support/row_names.h"
#include "../support/run_process.h"
#include "../support/scratch_dir.h"
#include "../support/usage_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// Runs bench.elf with the given words; whatever the run, nothing may reach
// standard error and it must end by itself.
inline process_result run_bench(const std::vector<std::string>& words, const std::string& cwd = "") {
    std::vector<std::string> argv = {BENCH_ELF};
    argv.insert(argv.end(), words.begin(), words.end());
    process_result r = run_process(argv, cwd);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "") << "bench.elf wrote to standard error";
    return r;
}

// The memory report that ends every run, with both readings of a real
// /proc/meminfo.
inline void expect_memory_record(const nlohmann::json& record) {
    ASSERT_TRUE(is(record, "ram-delta", "delta")) << record["raw"];
    EXPECT_GT(whole(record, "before"), 0) << record["raw"];
    EXPECT_GT(whole(record, "after"), 0) << record["raw"];
}
