// The double on a small probe program: its clocks, its status files, its
// delay rule, what it reports and cleans up when the program does not, and
// its command line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "../support/run_process.h"
#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

// Sets up a run of the small probe instead of the default program. `double_args` are the double's
// own options and `args` the probe's command and operands. Other fields of the setup keep their
// defaults, so a test may still fill one in, as DelayedOpenStillSeesTheFixture does with
// `meminfo`.
RunSetup probe(std::vector<std::string> double_args, std::vector<std::string> args) {
    RunSetup setup;
    setup.program = PROBE;
    setup.double_args = std::move(double_args);
    setup.bench_args = std::move(args);
    return setup;
}

// One clock setting and the lines the probe must print under it, compared as text. The last two
// members have defaults that suit the tick clock, so only a row for another clock names them, and
// both must then change together.
struct ClockCase {
    const char* name;
    std::vector<std::string> double_args;
    std::vector<std::string> readings;
    const char* probe_word = "ticks";  // the clock the probe reads
    long served_call = kd::kTicks;
};

// A step clock is given as step:INCREMENT:START, so step:400:1000 reads 1000, 1400, 1800; without
// a start it begins at 0. In the fault row the second call returns -38, which the probe prints
// unsigned as 2^64 - 38 = 18446744073709551578, and the third reading is back at 77.
const ClockCase kClockCases[] = {
    {"frozen", {"--clock", "frozen:77"}, {"77", "77", "77"}},
    {"step_from_first", {"--clock", "step:400:1000"}, {"1000", "1400", "1800"}},
    {"step_back", {"--clock", "step:-5:100"}, {"100", "95", "90"}},
    {"child_clock_leaves_the_first_alone",
     {"--clock", "step:1", "--child-clock", "frozen:9"},
     {"0", "1", "2"}},
    {"fault_rule_on_the_tick_call",
     {"--clock", "frozen:77", "--fail", "ticks_ms,nth=2,ret=-38"},
     {"77", "18446744073709551578", "77"}},
    {"monotonic_from_the_tick_clock",
     {"--clock", "step:400:1000", "--monotonic", "tick"},
     {"1000", "1400", "1800"},
     "monotonic",
     kd::kClockGettime},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message; without it the message would show the struct's raw bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class Clock : public ::testing::TestWithParam<ClockCase> {};

// Checks both what the program saw and what the trace says. Every reading must be marked "served",
// the one answered by the fault rule included, so none may reach the host's clock. The 3 passed to
// the probe must equal the length of each row's `readings`.
TEST_P(Clock, Readings) {
    Scratch scratch;
    const ClockCase& c = GetParam();
    BenchRun run = run_bench(scratch, probe(c.double_args, {c.probe_word, "3"}));
    EXPECT_EQ(run.lines, c.readings);
    EXPECT_EQ(run.calls_of(c.served_call).size(), 3u);
    for (const TraceCall& call : run.calls_of(c.served_call)) EXPECT_EQ(call.how, "served");
}

// The row's name becomes part of the test's name, so names must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(KernelDouble, Clock, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no --clock option the count starts near zero; the bound of 10000 ms leaves room for a slow
// start. The two readings may be equal, since both can fall in the same millisecond.
TEST(KernelDouble, RealClockCountsMillisecondsSinceStart) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({}, {"ticks", "2"}));
    ASSERT_EQ(run.lines.size(), 2u);
    uint64_t first = std::stoull(run.lines[0]);
    EXPECT_LT(first, 10000u);
    EXPECT_LE(first, std::stoull(run.lines[1]));
}

// Freezing the tick clock must leave clock_gettime alone: both calls go through to the host and
// are marked "passed". Only `--monotonic tick`, tried in kClockCases, ties the two clocks
// together.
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
    // regex_match must cover the whole text, so an extra line, a missing final newline or a
    // changed order fails. The names may hold neither a space nor a newline, which keeps every
    // line at one key and one value.
    std::regex format(
        "syscall_waitpid_reaped_nohang 0\nsyscall_waitpid_reaped 0\nschedule_switches [0-9]+\n"
        "resched_ipi_hits [0-9]+\ncpu0_current_name [^ \n]+\ncpu1_current_name [^ \n]+\n");
    EXPECT_TRUE(std::regex_match(run.out, format)) << run.out;
}

// The option takes the word "missing" or a file's path. The fixture has a space inside a name, a
// carriage return and no final newline, so any tidying of the text on its way to the program would
// show.
TEST(KernelDouble, StatusFileMissingOrFromFixture) {
    Scratch scratch;
    BenchRun missing = run_bench(scratch, probe({"--smp-sched", "missing"}, {"cat", "/proc/smp_sched"}));
    EXPECT_EQ(missing.out, "open failed\n");
    std::string text = "cpu0_current_name a b\r\nx";
    BenchRun fixture = run_bench(scratch, probe({"--smp-sched", scratch.write("fixture", text)},
                                                {"cat", "/proc/smp_sched"}));
    EXPECT_EQ(fixture.out, text);
}

// --provenance marks the capture as the double's, with the time the run
// started, on a line of its own before the program's output, which it
// leaves as it was.
TEST(KernelDouble, ProvenanceLineComesBeforeTheProgramsOutput) {
    Scratch scratch;
    BenchRun plain = run_bench(scratch, probe({"--clock", "frozen:77"}, {"ticks", "2"}));
    // Both runs use the same frozen clock, so their program output can be compared byte for byte
    // once the first line is cut off.
    BenchRun marked = run_bench(scratch, probe({"--clock", "frozen:77", "--provenance"}, {"ticks", "2"}));
    const std::regex line(R"(\[bench-meta\] provenance \{"format":1,"tool":"kernel-double",)"
                          R"("time":"20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ"\}\n)");
    // With no newline in the output, npos + 1 wraps to 0: the first part is then empty and the
    // match fails, where a bare npos would have lost the distinction.
    const size_t end = marked.out.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(marked.out.substr(0, end), line)) << marked.out;
    EXPECT_EQ(marked.out.substr(end), plain.out);
}

// The descriptor is taken from the traced open and must agree with what the probe printed. It is
// at least 3 because 0 to 2 are the standard streams. The summary must then tie process,
// descriptor and path together on one line.
TEST(KernelDouble, ReportsADescriptorLeftOpen) {
    Scratch scratch;
    std::string file = scratch.write("kept-open", "x");
    BenchRun run = run_bench(scratch, probe({}, {"leak", file}));
    std::vector<TraceCall> opens = run.calls_of(kd::kOpen);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_GE(opens[0].result, 3);
    EXPECT_EQ(run.out, "fd=" + std::to_string(opens[0].result) + "\n");
    std::string listed = "pid " + std::to_string(opens[0].pid) + " fd " + std::to_string(opens[0].result) +
                         " " + file;
    EXPECT_NE(run.summary.find(listed), std::string::npos) << run.summary;
}

// The status 3 is the probe's own return value, handed on by the double. The first traced call
// belongs to the parent, as no child exists before it, so `calls[0].pid` is the pid the summary
// lists the child under.
TEST(KernelDouble, KillsAndReportsAChildTheProgramLeft) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({}, {"orphan"}));
    EXPECT_EQ(run.status, 3);
    std::vector<int> children = run.pids_forked();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_NE(run.summary.find("children left unreaped:\n  pid " + std::to_string(run.calls[0].pid) + ": " +
                               std::to_string(children[0])),
              std::string::npos)
        << run.summary;
    // Signal 0 sends nothing and only asks whether the pid exists. ESRCH means that the child is
    // dead and also reaped, since a zombie would still be found.
    EXPECT_EQ(kill(children[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// 65 processes are the 64 children and the probe itself. The 64 exit calls are the children's
// alone, as the probe ends by returning from main. Parent and children interleave differently from
// run to run, hence several rounds.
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

// Each held write lies inside the write span, so the span is at least their
// sum (less one tick: the span is read from a millisecond clock). No upper
// bound: on a busy machine the span may be longer still.
TEST(KernelDouble, DelayedCallsLengthenTheSpanAndStillHappen) {
    // 1M in blocks of 64K makes 16 writes, each held for 20000 us, so the span must be at least 16
    // * 20000 / 1000 - 1 = 319 ms.
    constexpr int kBlocks = 16;
    constexpr int kDelayUs = 20000;
    Scratch scratch;
    BenchRun run = run_bench(scratch, {"--fail", "write,path={D}/f.bin,delay-us=" + std::to_string(kDelayUs)},
                             {"disk", "--file", "{D}/f.bin", "--size", "1M", "--bs", "64K", "--keep"});
    ASSERT_FALSE(run.lines.empty());
    std::smatch elapsed;
    ASSERT_TRUE(std::regex_search(run.lines[0], elapsed, std::regex("write .* elapsed=([0-9]+)ms")))
        << run.lines[0];
    EXPECT_GE(std::stol(elapsed[1]), kBlocks * kDelayUs / 1000 - 1);

    std::vector<TraceCall> writes;
    // Call 1 is write on x86-64. The program's report lines use it too, on descriptors 1 and 2, so
    // only higher descriptors are counted as writes to the file.
    for (const TraceCall& call : run.calls_of(1)) {
        if (call.args[0] > 2) writes.push_back(call);
    }
    ASSERT_EQ(writes.size(), static_cast<size_t>(kBlocks));
    for (const TraceCall& call : writes) {
        EXPECT_EQ(call.how, "delayed");
        EXPECT_EQ(call.result, 65536);
    }
    // The traced results only say that 65536 bytes were reported written; comparing the file shows
    // that the held calls really took place, with the right data in the right order.
    EXPECT_EQ(read_file(scratch.path("f.bin")), block_pattern_file(1u << 20, 65536));
}

// The second call is held for 200 ms and must read the clock after the hold. Were the clock read
// on entry, the two readings would be almost equal. The bound is 199 because each reading is cut
// to a whole millisecond.
TEST(KernelDouble, DelayedTickCallReadsTheClockWhenItGoesOn) {
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({"--fail", "ticks_ms,nth=2,delay-us=200000"}, {"ticks", "2"}));
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_GE(std::stoll(run.lines[1]) - std::stoll(run.lines[0]), 199);
}

// The delay rule and the replaced file both act on the same open call, so holding the call must
// not lose the replacement: the probe has to print the fixture, not the host's meminfo.
TEST(KernelDouble, DelayedOpenStillSeesTheFixture) {
    Scratch scratch;
    RunSetup setup = probe({"--fail", "open,path=/proc/meminfo,delay-us=1000"}, {"cat", "/proc/meminfo"});
    setup.meminfo = {"MemAvailable: 42 kB\n"};
    BenchRun run = run_bench(scratch, setup);
    EXPECT_EQ(run.out, setup.meminfo[0]);
}

// ---- children: every way of making one, and the ones that run untraced

int child_in(const std::string& out) {
    // The probe prints "child=PID"; the 6 skips "child=" and atoi stops at the line's end. The -1
    // for a missing mark makes the callers' ASSERT_GT(child, 0) stop the test before the pid
    // reaches kill, where -1 would address every process the test may signal.
    size_t at = out.find("child=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

std::string unreaped_line(int parent, int child) {
    return "children left unreaped:\n  pid " + std::to_string(parent) + ": " + std::to_string(child);
}

struct ChildCase {
    const char* name;
    const char* how;   // fork, vfork or clone
    const char* reap;  // wait4, waitid or none
};

// The reaping word also decides the expected status: the probe returns 3 when told "none", and 0
// when its wait call succeeds.
const ChildCase kChildCases[] = {
    {"fork_left_unreaped", "fork", "none"},      {"vfork_left_unreaped", "vfork", "none"},
    {"clone_left_unreaped", "clone", "none"},    {"clone_reaped_by_wait4", "clone", "wait4"},
    {"fork_reaped_by_waitid", "fork", "waitid"}, {"vfork_reaped_by_waitid", "vfork", "waitid"},
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class Children : public ::testing::TestWithParam<ChildCase> {};

// However the child was made, two processes must be traced: the probe and its child. The summary
// has to agree with the reaping, either naming the child under its parent or saying "none".
TEST_P(Children, CountedHoweverMadeAndReaped) {
    const ChildCase& c = GetParam();
    Scratch scratch;
    BenchRun run = run_bench(scratch, probe({}, {"spawn", c.how, c.reap}));
    bool reaped = std::string(c.reap) != "none";
    EXPECT_EQ(run.status, reaped ? 0 : 3);
    int child = child_in(run.out);
    ASSERT_GT(child, 0) << run.out;
    ASSERT_FALSE(run.calls.empty());
    std::string expected = reaped ? "children left unreaped: none" : unreaped_line(run.calls[0].pid, child);
    EXPECT_NE(run.summary.find(expected), std::string::npos) << run.summary;
    EXPECT_NE(run.summary.find("processes traced: 2"), std::string::npos) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, Children, ::testing::ValuesIn(kChildCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UntracedCase {
    const char* name;
    std::vector<std::string> double_args;
    const char* then;  // what the probe does after making the child
    int status;
};

// In the first row the probe waits for a child that never ends, so the timeout kills it and the
// status is 128 + 9 = 137. In the second the probe returns 3 at once, leaving the child behind.
const UntracedCase kUntracedCases[] = {
    {"timeout_ends_it", {"--timeout", "1"}, "wait", 128 + SIGKILL},
    {"the_programs_end_ends_it", {}, "leave", 3},
};

void PrintTo(const UntracedCase& c, std::ostream* os) { *os << c.name; }

class UntracedChild : public ::testing::TestWithParam<UntracedCase> {};

// A child made with CLONE_UNTRACED is out of the double's sight, yet must
// not outlive the run: the double then waits for it (or hangs).
TEST_P(UntracedChild, EndsWithTheRun) {
    const UntracedCase& c = GetParam();
    Scratch scratch;
    std::vector<std::string> argv = {KERNEL_DOUBLE, "--summary", scratch.path("summary.txt")};
    argv.insert(argv.end(), c.double_args.begin(), c.double_args.end());
    argv.insert(argv.end(), {"--", PROBE, "untraced", c.then});
    process_result run = run_process(argv);
    // This comes first because a surviving child shows up as a hang of the double, and the status
    // and output of such a run would say nothing useful.
    ASSERT_FALSE(run.timed_out) << "the double waited for the untraced child";
    EXPECT_EQ(run.status, c.status) << run.err;
    int child = child_in(run.out);
    ASSERT_GT(child, 0) << run.out;
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, UntracedChild, ::testing::ValuesIn(kUntracedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the double stopped from outside

bool ended(int pid) {
    // A process counts as ended when it is gone or is a zombie. kill still succeeds on a zombie,
    // so the state letter in /proc/PID/stat has to settle that case.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // is the one that closes it. In "12 (a) b) Z 1" the state is the 'Z' two characters after that
    // one. If no text could be read the answer is false, and the next poll finds the pid gone.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Waits for `pid` to end, for as long as a loaded machine may need.
bool ends_in_time(int pid) {
    // Polls every 10 ms, up to 1000 times, so about 10 s at least before giving up. The check
    // after the loop gives the final answer.
    for (int i = 0; i < 1000 && !ended(pid); ++i) usleep(10000);
    return ended(pid);
}

// Reads one byte at a time, so nothing after the newline is taken from the pipe. End of file or an
// error also ends the line, and the caller then gets whatever came before it.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

bool empty_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names.empty();
}

class StoppedDouble : public ::testing::TestWithParam<int> {};

// The live status text lives in files without a name, so the double leaves
// nothing in TMPDIR however it ends; and what it ran ends with it.
TEST_P(StoppedDouble, LeavesNothingBehind) {
    int sig = GetParam();
    Scratch scratch;
    std::string tmp = scratch.path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string summary = scratch.path("summary.txt");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Forked by hand, since the test needs the double's pid to signal it and its raw wait status
    // afterwards.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Set after the fork, so only the double and what it runs see this TMPDIR; the test
        // process keeps its own.
        setenv("TMPDIR", tmp.c_str(), 1);
        execl(KERNEL_DOUBLE, KERNEL_DOUBLE, "--smp-sched", "live", "--summary", summary.c_str(), "--timeout",
              "60", "--", PROBE, "hold", "/proc/smp_sched", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which must not run twice.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read_line would never see end of file if the
    // double died before printing.
    close(out[1]);
    std::string line = read_line(out[0]);
    close(out[0]);
    // This line is also the signal that the probe has the status file open, so the directory check
    // below happens while the live text is in use. The 7 characters of "opened " are followed by
    // the probe's pid.
    ASSERT_EQ(line.rfind("opened ", 0), 0u) << line;
    int held = std::atoi(line.c_str() + 7);
    EXPECT_TRUE(empty_dir(tmp));

    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // The double must die of the signal itself, so that its parent sees the true cause; an
    // ordinary exit with some status would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_TRUE(empty_dir(tmp));
    // With the double dead the probe has a new parent, which may take a while to reap it. That is
    // why this polls and accepts a zombie, unlike the ESRCH checks above.
    EXPECT_TRUE(ends_in_time(held));
    // SIGKILL cannot be caught, so a double ended by it has no chance to write a summary.
    if (sig != SIGKILL) {
        std::string stopped = "stopped by signal " + std::to_string(sig);
        EXPECT_NE(read_file(summary).find(stopped), std::string::npos) << read_file(summary);
    }
}

std::string signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    }
    return std::to_string(sig);
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, StoppedDouble, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         [](const auto& info) { return signal_name(info.param); });

// ---- a trace that cannot be written at once

// Who reads the trace: nobody opens the FIFO; a reader holds it open and
// never reads; a reader takes the first 100 bytes and leaves, as
// `| head -c 100` does.
enum class Reader { none, stalled, leaves };

struct TraceReaderCase {
    const char* name;
    Reader reader;
    std::vector<std::string> double_args;
    const char* err;          // part of standard error; "{T}": the trace's name
    const char* summary_has;  // part of the summary; null: no summary is written
};

// The rows differ in how far the run gets. With no reader there is no summary at all; with a
// stalled one the timeout ends the run and the summary says so; with one that leaves, the program
// still finishes with status 0.
const TraceReaderCase kTraceReaderCases[] = {
    {"fifo_that_nobody_opens",
     Reader::none,
     {"--timeout", "1"},
     "cannot write {T}: no reader opened it before the run was stopped",
     nullptr},
    {"reader_that_stops",
     Reader::stalled,
     {"--timeout", "1"},
     "cannot write the trace {T}: its reader took nothing",
     "timed out: every process the program started was killed"},
    {"reader_that_leaves", Reader::leaves, {}, "cannot write the trace {T}: Broken pipe", "exit status: 0\n"},
};

void PrintTo(const TraceReaderCase& c, std::ostream* os) { *os << c.name; }

class TraceReader : public ::testing::TestWithParam<TraceReaderCase> {};

// The double must not wait past its timeout, nor die of SIGPIPE: a trace
// that cannot be written is a failed write (status 2), and the summary of
// the run is written all the same.
TEST_P(TraceReader, FailedWriteNotAHangOrADeath) {
    const TraceReaderCase& c = GetParam();
    Scratch scratch;
    std::string fifo = scratch.path("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // For the reader that leaves, the trace goes to descriptor 3, which the shell command below
    // connects to head's pipe; the FIFO is then unused.
    std::string trace = c.reader == Reader::leaves ? "/dev/fd/3" : fifo;
    std::string summary = scratch.path("summary.txt");
    std::vector<std::string> argv = {KERNEL_DOUBLE, "--clock",   "frozen:1", "--trace",
                                     trace,         "--summary", summary};
    argv.insert(argv.end(), c.double_args.begin(), c.double_args.end());
    // A pipe holds 64 KiB by default on Linux, so 5000 calls overfill it once each takes 14 bytes
    // or more of trace. A short trace would fit and the stalled reader would go unnoticed.
    argv.insert(argv.end(), {"--", PROBE, "ticks", "5000"});
    if (c.reader == Reader::leaves) {
        // Redirections apply from left to right: 3 takes the pipe first, then standard output goes
        // to /dev/null, so head receives the trace alone. PIPESTATUS[0] hands back the double's
        // status in place of head's. The last word, "bash", becomes $0, which lets "$@" start at
        // the double's path.
        argv.insert(argv.begin(),
                    {"/bin/bash", "-c",
                     "\"$@\" 3>&1 >/dev/null | head -c 100 >/dev/null; exit \"${PIPESTATUS[0]}\"", "bash"});
    }
    // On Linux, opening a FIFO for both reading and writing does not block, and it gives the
    // double a reader that never reads. O_CLOEXEC keeps the descriptor out of the programs started
    // next, so this process alone holds it.
    int held = c.reader == Reader::stalled ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    process_result run = run_process(argv, "", 20000);
    if (held >= 0) close(held);
    ASSERT_FALSE(run.timed_out) << "the double waited for its trace's reader";
    // The failed trace decides the status over the run's own result: the program exited with 0 in
    // one row, and a timeout otherwise gives 137, as in kUntracedCases.
    EXPECT_EQ(run.status, 2) << run.err;
    std::string err = c.err;
    err.replace(err.find("{T}"), 3, trace);
    EXPECT_NE(run.err.find(err), std::string::npos) << run.err;
    if (c.summary_has)
        EXPECT_NE(read_file(summary).find(c.summary_has), std::string::npos) << read_file(summary);
    else
        EXPECT_FALSE(file_exists(summary));
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, TraceReader, ::testing::ValuesIn(kTraceReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the command line, and what the double cannot do

struct CommandCase {
    const char* name;
    std::vector<std::string> words;  // "{P}": the probe, "{D}": the scratch directory
    int status;
    const char* out;  // part of standard output
    const char* err;  // part of standard error; null: nothing there
};

// 4294967296 is 2^32, one more than the 32-bit seconds count of alarm can hold. Writes to
// /dev/full fail with "no space left", which stands for a full disk; in the trace row the
// program's own output must still arrive. Status 2 marks the double's own failures, 127 a program
// that cannot be started.
const CommandCase kCommandCases[] = {
    {"help_on_standard_output", {"--help"}, 0, "usage: kernel-double [options] [--] PROGRAM", nullptr},
    {"help_among_options", {"--clock", "frozen:1", "-h", "--", "{P}"}, 0, "--timeout SECS", nullptr},
    {"version", {"--version"}, 0, "kernel-double 1.1\n", nullptr},
    {"values_after_equals",
     {"--clock=frozen:5", "--summary={D}/s", "{P}", "ticks", "2"},
     0,
     "5\n5\n",
     nullptr},
    {"nth_zero", {"--fail", "write,nth=0,ret=1", "--", "{P}", "ticks", "1"}, 2, "", "bad field 'nth=0'"},
    {"timeout_past_the_alarm",
     {"--timeout", "4294967296", "--", "{P}", "ticks", "1"},
     2,
     "",
     "bad number '4294967296' for --timeout"},
    {"meminfo_file_not_there",
     {"--meminfo", "{D}/no-meminfo", "--", "{P}", "ticks", "1"},
     2,
     "",
     "{D}/no-meminfo"},
    {"smp_sched_file_not_there",
     {"--smp-sched", "{D}/no-smp", "--", "{P}", "ticks", "1"},
     2,
     "",
     "{D}/no-smp"},
    {"negative_descriptor",
     {"--fail", "read,fd=-7,ret=0", "--", "{P}", "ticks", "1"},
     2,
     "",
     "bad field 'fd=-7'"},
    {"flip_on_write",
     {"--fail", "write,flip", "--", "{P}", "ticks", "1"},
     2,
     "",
     "flip applies to read only"},
    {"program_cannot_start",
     {"--summary", "{D}/s", "--", "{D}/no-program"},
     127,
     "",
     "cannot run {D}/no-program"},
    {"trace_cannot_be_written",
     {"--clock", "frozen:7", "--trace", "/dev/full", "--summary", "{D}/s", "--", "{P}", "ticks", "2"},
     2,
     "7\n7\n",
     "cannot write the trace /dev/full"},
    {"summary_cannot_be_written",
     {"--summary", "/dev/full", "--", "{P}", "ticks", "1"},
     2,
     "",
     "cannot write the summary /dev/full"},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Puts the probe's path in place of the first "{P}" and leaves "{D}" to the scratch directory.
// Expected messages go through it as well as arguments, since some of them name a file in that
// directory.
std::string fill_in(const Scratch& scratch, std::string word) {
    size_t at = word.find("{P}");
    if (at != std::string::npos) word.replace(at, 3, PROBE);
    return scratch.expand(word);
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, StatusAndMessages) {
    const CommandCase& c = GetParam();
    Scratch scratch;
    std::vector<std::string> argv = {KERNEL_DOUBLE};
    for (const std::string& word : c.words) argv.push_back(fill_in(scratch, word));
    process_result run = run_process(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty expected text is found in any output, so rows with "" make no demand on standard
    // output. A null `err` is strict instead: standard error must be empty.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.err) EXPECT_NE(run.err.find(fill_in(scratch, c.err)), std::string::npos) << run.err;
    else
        EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, CommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
