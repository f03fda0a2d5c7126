// The double on a small probe program: its clocks, its status files, and
// what it reports and cleans up when the program does not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

RunSetup probe(std::vector<std::string> double_args, std::vector<std::string> args) {
    RunSetup setup;
    setup.program = PROBE;
    setup.double_args = std::move(double_args);
    setup.bench_args = std::move(args);
    return setup;
}

struct ClockCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> readings;
    const char* probe_word = "ticks";  // the clock the probe reads
    long served_call = kd::kTicks;
};

const ClockCase kClockCases[] = {
    {"frozen", {"--clock", "frozen:77"}, {"77", "77", "77"}},
    {"step_from_first", {"--clock", "step:400:1000"}, {"1000", "1400", "1800"}},
    {"step_back", {"--clock", "step:-5:100"}, {"100", "95", "90"}},
    {"child_clock_leaves_the_first_alone", {"--clock", "step:1", "--child-clock", "frozen:9"},
     {"0", "1", "2"}},
    {"monotonic_from_the_tick_clock", {"--clock", "step:400:1000", "--monotonic", "tick"},
     {"1000", "1400", "1800"}, "monotonic", kd::kClockGettime},
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, Readings) {
    Scratch scratch;
    const ClockCase& c = GetParam();
    BenchRun run = run_bench(scratch, probe(c.double_args, {c.probe_word, "3"}));
    EXPECT_EQ(run.lines, c.readings);
    EXPECT_EQ(run.calls_of(c.served_call).size(), 3u);
    for (const TraceCall& call : run.calls_of(c.served_call)) EXPECT_EQ(call.how, "served");
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, Clock, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelDouble, RealClockCountsMillisecondsSinceStart) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({}, {"ticks", "2"}));
    ASSERT_EQ(run.lines.size(), 2u);
    uint64_t first = std::stoull(run.lines[0]);
    EXPECT_LT(first, 10000u);
    EXPECT_LE(first, std::stoull(run.lines[1]));
}

TEST(KernelDouble, MonotonicClockIsTheHostsUnlessAsked) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({"--clock", "frozen:77"}, {"monotonic", "2"}));
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_NE(run.lines[0], "77");
    ASSERT_EQ(run.calls_of(kd::kClockGettime).size(), 2u);
    for (const TraceCall& call : run.calls_of(kd::kClockGettime)) EXPECT_EQ(call.how, "passed");
}

TEST(KernelDouble, LiveSchedTextIsOneKeyAndOneSpacePerLine) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({"--smp-sched", "live"}, {"cat", "/proc/smp_sched"}));
    std::regex format(
        "syscall_waitpid_reaped_nohang 0\nsyscall_waitpid_reaped 0\nschedule_switches [0-9]+\n"
        "resched_ipi_hits [0-9]+\ncpu0_current_name [^ \n]+\ncpu1_current_name [^ \n]+\n");
    EXPECT_TRUE(std::regex_match(run.out, format)) << run.out;
}

TEST(KernelDouble, StatusFileMissingOrFromFixture) {
    Scratch scratch;
    BenchRun missing = run_bench(scratch, probe({"--smp-sched", "missing"}, {"cat", "/proc/smp_sched"}));
    EXPECT_EQ(missing.out, "open failed\n");
    std::string text = "cpu0_current_name a b\r\nx";
    BenchRun fixture = run_bench(
        scratch, probe({"--smp-sched", scratch.write("fixture", text)}, {"cat", "/proc/smp_sched"}));
    EXPECT_EQ(fixture.out, text);
}

TEST(KernelDouble, ReportsADescriptorLeftOpen) {
    Scratch scratch;
    std::string file = scratch.write("kept-open", "x");
    BenchRun run = run_bench(scratch, probe({}, {"leak", file}));
    std::vector<TraceCall> opens = run.calls_of(kd::kOpen);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_GE(opens[0].result, 3);
    EXPECT_EQ(run.out, "fd=" + std::to_string(opens[0].result) + "\n");
    std::string listed = "pid " + std::to_string(opens[0].pid) + " fd " +
                         std::to_string(opens[0].result) + " " + file;
    EXPECT_NE(run.summary.find(listed), std::string::npos) << run.summary;
}

TEST(KernelDouble, KillsAndReportsAChildTheProgramLeft) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({}, {"orphan"}));
    EXPECT_EQ(run.status, 3);
    std::vector<int> children = run.pids_forked();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_NE(run.summary.find("children left unreaped:\n  pid " + std::to_string(run.calls[0].pid) +
                               ": " + std::to_string(children[0])),
              std::string::npos)
        << run.summary;
    EXPECT_EQ(kill(children[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(KernelDouble, SixtyFourForksAllTracedAndReaped) {
    for (int round = 0; round < 3; ++round) {
        Scratch scratch;
        BenchRun run = run_bench(scratch, probe({}, {"fork", "64"}));
        EXPECT_EQ(run.out, "started=64 reaped=64\n");
        EXPECT_NE(run.summary.find("processes traced: 65"), std::string::npos) << run.summary;
        EXPECT_NE(run.summary.find("children left unreaped: none"), std::string::npos);
        EXPECT_EQ(run.calls_of(kd::kExit).size(), 64u);
    }
}

TEST(KernelDouble, RefusesABadCommandLine) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(KERNEL_DOUBLE, KERNEL_DOUBLE, "--fail", "write,nth=0,ret=1", "--", PROBE, "ticks", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace conformance
