// Kernel calls: what the program hands the kernel and how it takes short,
// failing and odd answers, seen in the double's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

// The transfers made on the descriptor that the create of `path` gave.
std::vector<TraceCall> transfers_on(const BenchRun& run, const std::string& path, long nr) {
    // Walks the trace in order and follows the latest open of the path. A failed open leaves fd
    // negative, so nothing is picked until a later one succeeds.
    std::vector<TraceCall> picked;
    int64_t fd = -1;
    for (const TraceCall& c : run.calls) {
        if (c.nr == kd::kOpen && c.path == path) fd = c.result;
        if (c.nr == nr && fd >= 0 && c.args[0] == fd) picked.push_back(c);
    }
    return picked;
}

void capped_writes_complete_the_file(const Scratch& s, const BenchRun& run) {
    EXPECT_EQ(read_file(s.path("f.bin")), block_pattern_file(40000, 16384));
    std::vector<TraceCall> writes = transfers_on(run, s.path("f.bin"), kd::kWrite);
    // Each full block takes four writes, and 7232 bytes take two, of 4096 and 3136: 4 + 4 + 2 =
    // 10.
    ASSERT_EQ(writes.size(), 10u);  // blocks of 16384, 16384, 7232 in 4096-byte pieces
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].result, std::min<int64_t>(4096, writes[i].args[2]));
        // A short previous write means this one must carry on with the same block. Within a block
        // the requested counts go 16384, 12288, 8192, 4096; the last is met in full, so the next
        // write starts a new block and is not compared.
        bool same_block = i > 0 && writes[i - 1].result < writes[i - 1].args[2];
        if (!same_block) continue;
        EXPECT_EQ(writes[i].args[1], writes[i - 1].args[1] + 4096);  // continues at buf + off
        EXPECT_EQ(writes[i].args[2], writes[i - 1].args[2] - 4096);
    }
    // 40000 bytes are less than one MiB and show as 0, and the frozen clock gives 0 ms with a rate
    // of 0.00.
    EXPECT_EQ(run.lines.at(0), "[bench][disk] write file=" + s.path("f.bin") +
                                   " size=0MiB bs=16384 elapsed=0ms throughput=0.00 MiB/s");
}

void zero_write_is_a_failure(const Scratch& s, const BenchRun& run) {
    EXPECT_EQ(run.lines, (std::vector<std::string>{"[bench][disk] write failed at 0 bytes", kMemLine}));
    // Exactly one write shows that the program gives up on a result of 0 and does not retry, which
    // could go on forever.
    EXPECT_EQ(transfers_on(run, s.path("f.bin"), kd::kWrite).size(), 1u);
    EXPECT_EQ(read_file(s.path("f.bin")).size(), 0u);
}

// The injected 0x1ffffffff is positive as a 64-bit number, but its low 32 bits are -1 as an int.
// The message shows that the program goes by the low half.
void open_low_bits_negative_is_a_failure(const Scratch& s, const BenchRun& run) {
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"[bench][disk] open write failed: " + s.path("f.bin"), kMemLine}));
}

void wait_any_child_is_64bit_minus_one(const Scratch&, const BenchRun& run) {
    std::vector<int> forked = run.pids_forked();
    std::set<int64_t> allowed(forked.begin(), forked.end());
    // Arguments are compared as 64-bit values, so a -1 widened without its sign would appear as
    // 4294967295 and be rejected.
    allowed.insert(-1);
    std::vector<TraceCall> waits = run.calls_of(kd::kWait4);
    ASSERT_FALSE(waits.empty());
    bool any_child = false;
    for (const TraceCall& w : waits) {
        EXPECT_EQ(allowed.count(w.args[0]), 1u) << w.args[0];
        EXPECT_EQ(w.args[2], 1);  // WNOHANG, always
        EXPECT_EQ(w.args[3], 0);  // no resource record
        any_child = any_child || w.args[0] == -1;
    }
    EXPECT_TRUE(any_child);
}

// With exit made to return, a worker may only yield until the parent kills it. Its frozen clock
// keeps it from seeing its run time pass, which leads to the forced stop and one kill for each of
// the two workers.
void nothing_runs_after_exit(const Scratch&, const BenchRun& run) {
    std::vector<int> workers = run.pids_forked();
    ASSERT_EQ(workers.size(), 2u);
    for (int pid : workers) {
        bool exited = false;
        for (const TraceCall& c : run.calls) {
            // The trace mixes calls of all processes, so each worker's calls are picked out by
            // pid.
            if (c.pid != pid) continue;
            if (exited) {
                EXPECT_EQ(c.nr, kd::kSchedYield) << "pid " << pid << " made call " << c.nr;
            }
            // Set after the check, so the first exit is not held against the worker, but a second
            // one would be.
            exited = exited || c.nr == kd::kExit;
        }
        EXPECT_TRUE(exited);
    }
    EXPECT_EQ(run.lines.at(1), "[bench][smp] timeout waiting workers; forcing stop");
    EXPECT_EQ(run.calls_of(kd::kKill).size(), 2u);
    EXPECT_NE(run.summary.find("children left unreaped: none"), std::string::npos);
}

void all_needs_only_the_twelve(const Scratch&, const BenchRun& run) {
    // Valgrind's own calls would appear in the list, so only this check is dropped in memcheck
    // mode; the others hold in both.
    if (exact_trace("no call outside the twelve")) {
        EXPECT_NE(run.summary.find("calls outside the twelve: none"), std::string::npos) << run.summary;
    }
    EXPECT_NE(run.summary.find("descriptors left open at exit: none"), std::string::npos);
    EXPECT_EQ(run.lines.back(), kMemLine);
    EXPECT_FALSE(run.calls_of(kd::kRead).empty());
}

struct CallCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> bench_args;
    // Checks return void because the ASSERT macros leave the function with a plain return. That
    // ends the check only, not the test body that called it.
    void (*check)(const Scratch&, const BenchRun&);
    const char* not_under_valgrind = nullptr;  // why the row cannot run in memcheck mode
};

// The size is deliberately no multiple of the block size, leaving a last block of 7232 bytes. With
// --keep the file is still there for the checks to read back.
const std::vector<std::string> kSmallDisk = {"disk",  "--file", "{D}/f.bin", "--size",
                                             "40000", "--bs",   "16384",     "--keep"};
const std::vector<std::string> kTwoWorkers = {"smp", "--workers", "2", "--secs", "1", "--report", "0"};

const CallCase kCallCases[] = {
    {"writes_capped_at_4096",
     {"--clock", "frozen:0", "--fail", "write,path={D}/f.bin,cap=4096"},
     kSmallDisk,
     capped_writes_complete_the_file},
    {"write_returning_0", {"--fail", "write,path={D}/f.bin,ret=0"}, kSmallDisk, zero_write_is_a_failure},
    {"open_result_negative_in_low_32_bits",
     {"--fail", "open,path={D}/f.bin,ret=0x1ffffffff"},
     kSmallDisk,
     open_low_bits_negative_is_a_failure},
    {"wait_for_any_child",
     {"--child-clock", "frozen:1000000000000"},
     kTwoWorkers,
     wait_any_child_is_64bit_minus_one},
    {"exit_that_returns",
     {"--clock", "step:2", "--child-clock", "frozen:1000000000000", "--fail", "exit,ret=0"},
     kTwoWorkers,
     nothing_runs_after_exit,
     "valgrind ends a process with exit_group itself when the program calls exit, so an exit "
     "that returns cannot be injected"},
    {"all_modes_in_one_run",
     {},
     {"all", "--file", "{D}/all.bin", "--size", "1M", "--files", "4", "--iters", "1"},
     all_needs_only_the_twelve},
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class KernelCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(KernelCalls, TraceShowsWhatTheKernelWasAsked) {
    const CallCase& c = GetParam();
    // Skips before the program is started, so such a row leaves no run to check.
    if (memcheck_mode() && c.not_under_valgrind) GTEST_SKIP() << c.not_under_valgrind;
    Scratch scratch;
    BenchRun run = run_bench(scratch, c.double_args, c.bench_args);
    // Status 0 is expected in each row, including those where the disk open or write is made to
    // fail: such failures show in the output lines only.
    EXPECT_EQ(run.status, 0);
    c.check(scratch, run);
}

INSTANTIATE_TEST_SUITE_P(KernelCalls, KernelCalls, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
