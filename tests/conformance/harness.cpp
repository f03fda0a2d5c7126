/*
 * Starts kernel-double in a child process, collects its output through a pipe and turns the files
 * it leaves into a BenchRun. The command line is built in the parent, the child applies the memory
 * limit and executes it, and the parent drains the pipe, waits, and only then reads the trace and
 * summary. In memcheck mode valgrind is placed between the double and the program, and its logs
 * are checked after the run, with problems added as failures of the current test. The Scratch
 * directory ties the steps together, since trace, summary, fixtures and logs all live there under
 * fixed names.
 */
#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "../support/block_pattern.h"

namespace conformance {

// The default fixture says 1000 kB at both readings, hence the delta of 0.
const char* const kMemLine = "[bench][ram-delta] before=1000 kB after=1000 kB delta=0 kB";

namespace {

// One line of the double's trace, a JSON object (tools/kernel-double/README.md).
TraceCall parse_call(const std::string& line) {
    // Malformed JSON or a missing required key throws and so fails the test; only the path may be
    // absent, and it then becomes empty.
    nlohmann::json j = nlohmann::json::parse(line);
    TraceCall call;
    call.pid = j.at("pid").get<int>();
    call.nr = j.at("nr").get<long>();
    call.args = j.at("args").get<std::vector<int64_t>>();
    call.path = j.value("path", "");
    // A null result is kept apart from a real 0: both store 0 in result, so callers that care must
    // look at has_result.
    call.has_result = !j.at("result").is_null();
    call.result = call.has_result ? j.at("result").get<int64_t>() : 0;
    call.how = j.at("how").get<std::string>();
    return call;
}

// Under valgrind: its log of each process goes to DIR/vg.PID.
const char* const kValgrindLogs = "valgrind";

// Valgrind and memcheck's shadow memory take about 88 MiB of address space
// beside the program's (valgrind 3.19: it starts in some 100 MiB). With
// this much more, a limit of 48 MiB still gives the first 32 MiB buffer
// and refuses the second, as it does the program alone.
constexpr uint64_t kValgrindAddressSpace = 88u << 20;

// Only the default program is swapped for its dynamically linked build; a test that names another
// program gets that one, in memcheck mode too.
std::string program_to_run(const RunSetup& setup) {
    if (!memcheck_mode() || setup.program != BENCH_ELF) return setup.program;
#ifdef BENCH_DYN_ELF
    return BENCH_DYN_ELF;
#else
    throw std::runtime_error("CONFORMANCE_MEMCHECK needs a build with -DBENCH_MEMCHECK_TESTS=ON");
#endif
}

std::vector<std::string> valgrind_argv(const Scratch& scratch) {
#ifdef VALGRIND
    std::string logs = scratch.path(kValgrindLogs);
    // The directory has to exist before valgrind starts, because valgrind opens its log there but
    // does not create directories.
    mkdir(logs.c_str(), 0755);
    // Valgrind replaces %p with the process id, giving each process its own log. The leak options
    // make even still reachable blocks count as errors, and an error turns the exit status into
    // 99.
    return {VALGRIND,
            "--leak-check=full",
            "--show-leak-kinds=all",
            "--errors-for-leak-kinds=all",
            "--error-exitcode=99",
            "--track-fds=yes",
            "--log-file=" + logs + "/vg.%p"};
#else
    (void)scratch;
    throw std::runtime_error("CONFORMANCE_MEMCHECK needs a build with -DBENCH_MEMCHECK_TESTS=ON");
#endif
}

// The order matters: the double's options, then "--", then valgrind with its options if used, then
// the program and its arguments. What follows "--" is the command to run.
std::vector<std::string> double_argv(const Scratch& scratch, const RunSetup& setup) {
    std::vector<std::string> argv = {KERNEL_DOUBLE};
    for (size_t i = 0; i < setup.meminfo.size(); ++i) {
        const std::string& text = setup.meminfo[i];
        argv.push_back("--meminfo");
        // The index gives each text its own file, meminfo.0, meminfo.1 and so on, so a later
        // fixture does not overwrite an earlier one. The word "missing" is handed over as it
        // stands.
        argv.push_back(text == "missing" ? text : scratch.write("meminfo." + std::to_string(i), text));
    }
    for (const std::string& word : setup.double_args) argv.push_back(scratch.expand(word));
    // Valgrind is slow; and its answer to call 521 sends the program to the
    // monotonic clock, which the double then serves from the tick clock.
    bool memcheck = memcheck_mode();
    if (memcheck) argv.insert(argv.end(), {"--monotonic", "tick"});
    argv.insert(argv.end(), {"--trace", scratch.path("trace.json"), "--summary", scratch.path("summary.txt"),
                             "--timeout", memcheck ? "240" : "60", "--"});
    if (memcheck) {
        std::vector<std::string> vg = valgrind_argv(scratch);
        argv.insert(argv.end(), vg.begin(), vg.end());
    }
    argv.push_back(program_to_run(setup));
    for (const std::string& word : setup.bench_args) argv.push_back(scratch.expand(word));
    return argv;
}

// Runs in the forked child and never returns. out_fd must not be 1, or the close would take away
// the standard output just set up.
[[noreturn]] void exec_double(const std::vector<std::string>& words, int out_fd, uint64_t limit) {
    dup2(out_fd, 1);
    close(out_fd);
    if (limit) {
        if (memcheck_mode()) limit += kValgrindAddressSpace;
        // The limit survives execv, so it covers the double as well as the program it starts.
        // Setting the hard limit too keeps an unprivileged process from raising it again. Under
        // memcheck 48 MiB becomes 136 MiB.
        rlimit r{limit, limit};
        setrlimit(RLIMIT_AS, &r);
    }
    std::vector<char*> argv;
    // The pointers refer into words, which therefore has to stay alive and unchanged until execv.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    _exit(127);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What valgrind reported after its banner, for a failure message.
std::string report_of(const std::string& log) {
    // Without a "Parent PID:" line, from ends at the line count and the report is empty. Otherwise
    // at most 59 lines after the banner are kept.
    std::vector<std::string> lines = split_lines(log);
    size_t from = 0;
    while (from < lines.size() && !contains(lines[from], "Parent PID:")) ++from;
    std::string out;
    for (size_t i = from + 1; i < lines.size() && i < from + 60; ++i) out += lines[i] + "\n";
    return out;
}

// Descriptors open at exit that the process did not inherit.
int descriptors_opened(const std::string& log) {
    std::vector<std::string> lines = split_lines(log);
    int n = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!contains(lines[i], "Open file descriptor")) continue;
        // The mark for an inherited descriptor is looked for on the very next line, so an entry on
        // the last line of the log counts as opened by the process.
        if (i + 1 == lines.size() || !contains(lines[i + 1], "<inherited from parent>")) ++n;
    }
    return n;
}

// A directory that cannot be opened gives an empty list, which check_valgrind_logs then reports as
// a failure. Names come in no particular order.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// The pids the program killed with SIGKILL: their logs end where they were killed.
std::set<int> killed(const BenchRun& run) {
    std::set<int> pids;
    for (const TraceCall& c : run.calls_of(kd::kKill)) {
        // Only kills that succeeded count; a refused one does not excuse a log that ends early.
        if (c.result == 0 && c.args.size() == 2 && c.args[1] == SIGKILL)
            pids.insert(static_cast<int>(c.args[0]));
    }
    return pids;
}

void check_valgrind_logs(const Scratch& scratch, const BenchRun& run) {
    std::string dir = scratch.path(kValgrindLogs);
    std::vector<std::string> logs = files_in(dir);
    // Without this check, a run that never got as far as valgrind would pass, as the loop below
    // would have nothing to look at.
    EXPECT_FALSE(logs.empty()) << "memcheck: no valgrind log in " << dir;
    std::set<int> gone = killed(run);
    for (const std::string& name : logs) {
        std::string log = read_file(dir + "/" + name);
        // Skips the three characters "vg.", so "vg.1234" gives 1234.
        int pid = std::atoi(name.c_str() + 3);
        std::string where = "memcheck, process " + std::to_string(pid) + ": ";
        if (!contains(log, "ERROR SUMMARY:")) {
            // Killed before valgrind's reports at exit: only errors found
            // before then (each with its stack) show.
            EXPECT_TRUE(gone.count(pid)) << where << "log ends early\n" << report_of(log);
            EXPECT_FALSE(contains(log, " at 0x")) << where << "error reported\n" << report_of(log);
            continue;
        }
        EXPECT_TRUE(contains(log, "ERROR SUMMARY: 0 errors")) << where << "errors\n" << report_of(log);
        EXPECT_TRUE(contains(log, "in use at exit: 0 bytes in 0 blocks")) << where << "heap in use at exit\n"
                                                                          << report_of(log);
        EXPECT_EQ(descriptors_opened(log), 0) << where << "descriptors left open\n" << report_of(log);
    }
}

// The summary without valgrind's log descriptors, which stay open to its end.
std::string without_valgrind_logs(const Scratch& scratch, const std::string& summary) {
    const std::string header = "descriptors left open at exit:";
    std::string logs = scratch.path(kValgrindLogs) + "/vg.";
    std::string out;
    bool listed = false;
    bool in_list = false;
    for (const std::string& line : split_lines(summary)) {
        if (line == header) {
            in_list = true;
            continue;
        }
        if (in_list && line.rfind("  pid ", 0) == 0) {
            if (contains(line, logs)) continue;
            if (!listed) out += header + "\n";
            listed = true;
        } else if (in_list) {
            if (!listed) out += header + " none\n";
            in_list = false;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

bool memcheck_mode() {
    // Unset, empty and "0" mean off; any other value, even "no", means on.
    const char* value = std::getenv("CONFORMANCE_MEMCHECK");
    return value && *value && std::strcmp(value, "0") != 0;
}

bool exact_trace(const char* what) {
    if (!memcheck_mode()) return true;
    // The printed line keeps each skipped check, whereas the recorded property holds only the last
    // one noted in a test, since the key is the same.
    std::cout << "[ memcheck ] not checked under valgrind: " << what << std::endl;
    ::testing::Test::RecordProperty("not_checked_under_valgrind", what);
    return false;
}

const char* program_name_pattern() {
    // The kernel's name of valgrind's tool process, memcheck-amd64-linux, cut to 15 characters.
    return memcheck_mode() ? "memcheck-amd64-" : "bench\\.elf";
}

std::vector<TraceCall> BenchRun::calls_of(long nr) const {
    std::vector<TraceCall> picked;
    for (const TraceCall& c : calls) {
        if (c.nr == nr) picked.push_back(c);
    }
    return picked;
}

std::vector<int> BenchRun::pids_forked() const {
    std::vector<int> pids;
    for (const TraceCall& c : calls_of(kd::kFork)) {
        // Drops failed forks, which are negative, and a result of 0, which is what the child
        // itself sees.
        if (c.result > 0) pids.push_back(static_cast<int>(c.result));
    }
    return pids;
}

std::string Scratch::expand(const std::string& text) const {
    std::string out = replaced(text, "{D}", dir());
    if (out.find("{T}") == std::string::npos) return out;
    // Made once and kept for the life of the Scratch, so "{T}" in the double's options and in the
    // program's arguments names the same directory. The member is mutable because expand is const.
    if (!under_tmp_) under_tmp_.emplace("/tmp");
    return replaced(out, "{T}", under_tmp_->path);
}

BenchRun run_bench(const Scratch& scratch, const RunSetup& setup) {
    // Built before the fork, so that an exception from a build without valgrind is thrown in the
    // test process, not in the child.
    std::vector<std::string> argv = double_argv(scratch, setup);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        exec_double(argv, pipe_fds[1], setup.address_space_limit);
    }
    // The parent must drop its copy of the write end, or the read loop would never see end of
    // file.
    close(pipe_fds[1]);
    BenchRun run;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) run.out.append(buf, n);
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe could not exit. The loop ends
    // once every process holding the write end has closed it, forked workers included.
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, which no exit status can equal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = split_lines(run.out);
    for (const std::string& line : split_lines(read_file(scratch.path("trace.json")))) {
        run.calls.push_back(parse_call(line));
    }
    run.summary = read_file(scratch.path("summary.txt"));
    if (memcheck_mode()) {
        // Needs run.calls filled already, because the trace tells which processes were killed. The
        // summary is filtered before the two checks below, or valgrind's own logs would fail them.
        check_valgrind_logs(scratch, run);
        run.summary = without_valgrind_logs(scratch, run.summary);
        EXPECT_TRUE(contains(run.summary, "descriptors left open at exit: none")) << run.summary;
        EXPECT_TRUE(contains(run.summary, "children left unreaped: none")) << run.summary;
    }
    return run;
}

BenchRun run_bench(const Scratch& scratch, const std::vector<std::string>& double_args,
                   const std::vector<std::string>& bench_args) {
    RunSetup setup;
    setup.double_args = double_args;
    setup.bench_args = bench_args;
    return run_bench(scratch, setup);
}

std::vector<std::string> frozen_with_faults(const std::vector<std::string>& rules) {
    std::vector<std::string> args = {"--clock", "frozen:0"};
    // Each rule gets its own "--fail", so two rules add four words, in the order given.
    for (const std::string& rule : rules) args.insert(args.end(), {"--fail", rule});
    return args;
}

bool file_exists(const std::string& path) {
    // Any stat error counts as absent, a dangling symbolic link included; a directory counts as
    // present.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string block_pattern_file(uint64_t total, int bs) {
    return patterned_file(1, total, static_cast<size_t>(bs));
}

}  // namespace conformance
