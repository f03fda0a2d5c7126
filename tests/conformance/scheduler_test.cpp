// Scheduler stress: progress lines from fixture, missing and live
// /proc/smp_sched, failed forks, the kernel's count running ahead, the
// timeout, and no worker left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

const char* const kNoneLeft = "children left unreaped: none";

// Workers that never reach their deadline, a parent clock that steps 100 ms
// per reading from 0: the wait times out in its 30th pass and the run takes
// 3100 ms of that clock; a huge report interval leaves only the first pass's line.
const std::vector<std::string> kNeverEnding = {"--clock", "step:100", "--child-clock", "frozen:0"};
const std::vector<std::string> kTwoWorkersOneReport = {"smp", "--workers", "2",      "--secs",
                                                       "1",   "--report",  "1000000"};

struct ProgressCase {
    const char* name;
    std::string smp_sched;  // "missing", "live", or the text of a fixture
    std::string progress;   // "": no progress line; a pattern for live text
};

const std::string kName40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

const ProgressCase kProgressCases[] = {
    {"names_cut_empty_and_totals",
     "syscall_waitpid_reaped_nohang 7\nsyscall_waitpid_reaped 9\nschedule_switches 123456789012\n"
     "resched_ipi_hits 42\ncpu0_current_name " +
         kName40 + "\ncpu1_current_name \n",
     "done=0/2 switches=123456789012 ipi_hits=42 cpu0=" + kName40.substr(0, 31) + " cpu1=-"},
    {"absent_keys", "cpu0_current_name idle\n", "done=0/2 switches=0 ipi_hits=0 cpu0=idle cpu1=-"},
    {"exactly_one_space",
     "schedule_switches  42\nresched_ipi_hits\t42\ncpu0_current_name  two\ncpu1_current_name last",
     "done=0/2 switches=0 ipi_hits=0 cpu0= two cpu1=last"},
    {"first_key_wins_digits_end", "schedule_switches 42abc\nschedule_switches 7\nresched_ipi_hits 3\n",
     "done=0/2 switches=42 ipi_hits=3 cpu0=- cpu1=-"},
    {"beyond_8191_bytes", "schedule_switches 5\n" + std::string(9000, 'x') + "\nresched_ipi_hits 6\n",
     "done=0/2 switches=5 ipi_hits=0 cpu0=- cpu1=-"},
    {"missing", "missing", ""},
    {"live", "live",
     "done=0/2 switches=[0-9]+ ipi_hits=[0-9]+ cpu0=(idle|" + std::string(program_name_pattern()) +
         ") cpu1=(idle|" + program_name_pattern() + ")"},
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, FirstPassLineThenTimeout) {
    const ProgressCase& c = GetParam();
    Scratch scratch;
    bool word = c.smp_sched == "missing" || c.smp_sched == "live";
    RunSetup setup;
    setup.double_args = kNeverEnding;
    setup.double_args.insert(setup.double_args.end(),
                             {"--smp-sched", word ? c.smp_sched : scratch.write("smp_sched", c.smp_sched)});
    setup.bench_args = kTwoWorkersOneReport;
    BenchRun run = run_bench(scratch, setup);

    std::vector<std::string> tail = {"[bench][smp] timeout waiting workers; forcing stop",
                                     "[bench][smp] complete workers=2 elapsed=3100ms", kMemLine};
    size_t progress_lines = c.progress.empty() ? 0 : 1;
    ASSERT_EQ(run.lines.size(), 1 + progress_lines + tail.size()) << run.out;
    EXPECT_EQ(run.lines[0], "[bench][smp] workers=2 started=2 duration=1s report=1000000ms");
    if (progress_lines) {
        EXPECT_TRUE(std::regex_match(run.lines[1], std::regex("\\[bench\\]\\[smp\\] progress " + c.progress)))
            << run.lines[1];
    }
    EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1 + progress_lines, run.lines.end()), tail);
    EXPECT_NE(run.summary.find(kNoneLeft), std::string::npos) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(SchedulerStress, Progress, ::testing::ValuesIn(kProgressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- how the wait ends and what the parent does with the workers left

// A worker ends with exit; under valgrind, which ends the process itself,
// with exit_group and the program's code.
std::vector<int64_t> exit_codes_in_fork_order(const BenchRun& run) {
    long exit_call = memcheck_mode() ? kd::kExitGroup : kd::kExit;
    std::vector<int64_t> codes;
    for (int pid : run.pids_forked()) {
        for (const TraceCall& c : run.calls_of(exit_call)) {
            if (c.pid == pid) codes.push_back(c.args[0]);
        }
    }
    return codes;
}

void every_worker_killed_and_reaped(const BenchRun& run) {
    std::vector<int> workers = run.pids_forked();
    for (int pid : workers) {
        bool killed = false;
        bool reaped = false;
        for (const TraceCall& c : run.calls_of(kd::kKill))
            killed = killed || (c.args[0] == pid && c.args[1] == 9);
        for (const TraceCall& c : run.calls_of(kd::kWait4)) reaped = reaped || c.result == pid;
        EXPECT_TRUE(killed) << "worker " << pid << " got no SIGKILL";
        EXPECT_TRUE(reaped) << "worker " << pid << " was not reaped";
    }
}

void failed_forks_shift_the_slots(const BenchRun& run) {
    // Indices 0, 2, 3 and 5 started; a worker that makes no step exits
    // with ((index + 1) ^ 0x15) & 0x7f.
    EXPECT_EQ(exit_codes_in_fork_order(run), (std::vector<int64_t>{20, 22, 17, 19}));
    EXPECT_TRUE(run.calls_of(kd::kKill).empty());
}

void count_ahead_ends_the_wait(const BenchRun& run) {
    EXPECT_EQ(run.pids_forked().size(), 3u);
    every_worker_killed_and_reaped(run);
}

void timeout_kills_and_reaps(const BenchRun& run) {
    EXPECT_EQ(run.pids_forked().size(), 2u);
    every_worker_killed_and_reaped(run);
}

void sixty_four_at_most(const BenchRun& run) { EXPECT_EQ(run.pids_forked().size(), 64u); }

// "--report 4G" wraps to 0 in 32 bits: no progress lines.
struct StopCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> bench_args;
    std::vector<std::string> lines;  // patterns, before the memory line
    void (*check)(const BenchRun&);
    const char* not_under_valgrind = nullptr;  // why the row cannot run in memcheck mode
};

const char* const kElapsed = "elapsed=[0-9]+ms";

const StopCase kStopCases[] = {
    {"two_forks_fail",
     {"--child-clock", "frozen:1000000000000", "--fail", "fork,nth=2,ret=-11", "--fail",
      "fork,nth=5,ret=-11"},
     {"smp", "--workers", "6", "--secs", "1", "--report", "4G"},
     {"workers=6 started=4 duration=1s report=0ms", std::string("complete workers=4 ") + kElapsed},
     failed_forks_shift_the_slots,
     "valgrind 3.19 leaves every signal blocked after a failed fork, so the program's next "
     "stack growth kills it (tools/reliability/memcheck checks this path with the sanitizers)"},
    {"kernel_count_runs_ahead",
     {"--child-clock", "frozen:0", "--smp-sched", "live", "--reap-offset", "3"},
     {"smp", "--workers", "3", "--secs", "1", "--report", "4G"},
     {"workers=3 started=3 duration=1s report=0ms", std::string("complete workers=3 ") + kElapsed},
     count_ahead_ends_the_wait},
    {"workers_never_reach_the_deadline",
     kNeverEnding,
     {"smp", "--workers", "2", "--secs", "1", "--report", "4G"},
     {"workers=2 started=2 duration=1s report=0ms", "timeout waiting workers; forcing stop",
      "complete workers=2 elapsed=3100ms"},
     timeout_kills_and_reaps},
    {"sixty_five_asked",
     {"--child-clock", "frozen:1000000000000"},
     {"smp", "--workers", "65", "--secs", "1", "--report", "4G"},
     {"workers=64 started=64 duration=1s report=0ms", std::string("complete workers=64 ") + kElapsed},
     sixty_four_at_most},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WaitEnd : public ::testing::TestWithParam<StopCase> {};

TEST_P(WaitEnd, LinesWorkersAndNoneLeft) {
    const StopCase& c = GetParam();
    if (memcheck_mode() && c.not_under_valgrind) GTEST_SKIP() << c.not_under_valgrind;
    Scratch scratch;
    std::vector<std::string> double_args = c.double_args;
    // Workers under valgrind take seconds to end, past the wait's deadline
    // on the real clock; on a frozen one the wait lasts until they are reaped.
    bool has_clock = std::find(double_args.begin(), double_args.end(), "--clock") != double_args.end();
    if (memcheck_mode() && !has_clock) double_args.insert(double_args.end(), {"--clock", "frozen:0"});
    BenchRun run = run_bench(scratch, double_args, c.bench_args);
    ASSERT_EQ(run.lines.size(), c.lines.size() + 1) << run.out;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(run.lines[i], std::regex("\\[bench\\]\\[smp\\] " + c.lines[i])))
            << run.lines[i];
    }
    EXPECT_EQ(run.lines.back(), kMemLine);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.summary.find(kNoneLeft), std::string::npos) << run.summary;
    c.check(run);
}

INSTANTIATE_TEST_SUITE_P(SchedulerStress, WaitEnd, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
