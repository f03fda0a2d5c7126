// Standard output in the double's trace: every line is its own write, made
// as the line is printed, never between the two clock readings of a
// measured span, and never by a worker.
#include <gtest/gtest.h>

#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

struct WritesCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> bench_args;
    bool spans_in_pairs;  // every two tick readings of the program bracket one span
};

const WritesCase kWritesCases[] = {
    {"all_small",
     {"--clock", "frozen:0"},
     {"all", "--file", "{D}/b.bin", "--size", "1M", "--files", "2", "--iters", "1", "--fsize", "4K"},
     true},
    // The workers never reach their deadline: the run ends in the timeout
    // line and the kill.
    {"smp_timeout",
     {"--clock", "step:100", "--child-clock", "frozen:0", "--smp-sched", "live"},
     {"smp", "--workers", "2", "--secs", "1", "--report", "1000000"},
     false},
};

void PrintTo(const WritesCase& c, std::ostream* os) { *os << c.name; }

bool is_output_write(const TraceCall& c) { return c.nr == kd::kWrite && !c.args.empty() && c.args[0] == 1; }

class OutputWrites : public ::testing::TestWithParam<WritesCase> {};

TEST_P(OutputWrites, OneWritePerLineOutsideEverySpan) {
    const WritesCase& c = GetParam();
    Scratch scratch;
    BenchRun run = run_bench(scratch, c.double_args, c.bench_args);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_GE(run.lines.size(), 3u) << run.out;

    int parent = run.calls.empty() ? 0 : run.calls.front().pid;
    std::vector<TraceCall> writes;
    for (const TraceCall& call : run.calls) {
        if (!is_output_write(call)) continue;
        EXPECT_EQ(call.pid, parent) << "a worker wrote to standard output";
        writes.push_back(call);
    }
    ASSERT_EQ(writes.size(), run.lines.size()) << run.out;
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].args[2], static_cast<int64_t>(run.lines[i].size() + 1)) << run.lines[i];
        EXPECT_EQ(writes[i].result, writes[i].args[2]) << run.lines[i];
    }

    if (!c.spans_in_pairs || !exact_trace("no write inside a measured span")) return;
    int ticks = 0;
    for (const TraceCall& call : run.calls) {
        if (call.pid != parent) continue;
        if (call.nr == kd::kTicks) ++ticks;
        if (is_output_write(call)) {
            EXPECT_EQ(ticks % 2, 0) << "a write after tick reading " << ticks;
        }
    }
    EXPECT_EQ(ticks, 12) << "cpu 2, ram 4, disk 4, disk-stress 2";
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, OutputWrites, ::testing::ValuesIn(kWritesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
