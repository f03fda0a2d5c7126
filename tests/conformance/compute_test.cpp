// CPU loop and memory bandwidth: the result lines under frozen, stepping
// and backward clocks, and with too little memory for the buffers.
#include <gtest/gtest.h>

#include "harness.h"

namespace conformance {
namespace {

const char* const kCpu = "[bench][cpu] iterations=200000000 elapsed=";
// Both CPU timing and clock faults leave this value unchanged, so the loop has to do the same
// arithmetic in every row.
const char* const kSink = " sink=2934142446422608207";

// The rate is 200000000 iterations over the elapsed time: 400 ms gives 500.00 Mops/s and 3 ms
// gives 66666.67. Both are passed as text, so rounding is compared too.
std::string cpu_line(const char* elapsed, const char* rate) {
    return std::string(kCpu) + elapsed + "ms throughput=" + rate + " Mops/s" + kSink;
}

// 64 loops of 32 MiB move 2048 MiB, so 1000 ms gives 2048.00 MiB/s. Memcpy and memset share one
// tail because each must measure the same time.
std::string ram_lines(const char* elapsed, const char* rate) {
    std::string tail = std::string(" size=32MiB loops=64 elapsed=") + elapsed + "ms throughput=" + rate +
                       " MiB/s";
    return "[bench][ram] memcpy" + tail + "\n[bench][ram] memset" + tail + "\n";
}

struct ComputeCase {
    const char* name;
    const char* mode;
    const char* clock;
    uint64_t address_space_limit;
    std::string out;  // before the memory line
};

// With no forward time, the CPU line reports 1 ms, while the memory lines report 0 ms and a rate
// of 0.00. The 48 MiB limit has room for one 32 MiB buffer but not two.
const ComputeCase kComputeCases[] = {
    {"cpu_frozen_clock", "cpu", "frozen:5000", 0, cpu_line("1", "200000.00") + "\n"},
    {"cpu_clock_going_back", "cpu", "step:-7:100000", 0, cpu_line("1", "200000.00") + "\n"},
    {"cpu_step_400", "cpu", "step:400", 0, cpu_line("400", "500.00") + "\n"},
    {"cpu_step_3", "cpu", "step:3", 0, cpu_line("3", "66666.67") + "\n"},
    {"ram_frozen_clock", "ram", "frozen:5000", 0, ram_lines("0", "0.00")},
    {"ram_step_1000", "ram", "step:1000", 0, ram_lines("1000", "2048.00")},
    {"ram_step_3", "ram", "step:3", 0, ram_lines("3", "682666.67")},
    {"ram_without_memory", "ram", "real", 48u << 20, "[bench][ram] alloc failed (32 MiB x2)\n"},
};

void PrintTo(const ComputeCase& c, std::ostream* os) { *os << c.name; }

class Compute : public ::testing::TestWithParam<ComputeCase> {};

// A failed allocation also has to end with status 0 and still print the memory line.
TEST_P(Compute, ResultLines) {
    const ComputeCase& c = GetParam();
    Scratch scratch;
    RunSetup setup;
    setup.double_args = {"--clock", c.clock};
    setup.bench_args = {c.mode};
    setup.address_space_limit = c.address_space_limit;
    BenchRun run = run_bench(scratch, setup);
    EXPECT_EQ(run.out, c.out + kMemLine + "\n");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(CpuLoopAndMemoryBandwidth, Compute, ::testing::ValuesIn(kComputeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
