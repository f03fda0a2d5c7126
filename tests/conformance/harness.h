// Runs a program (the real bench.elf unless told otherwise) under
// kernel-double and reads back what it left: standard output, exit status,
// the trace, the summary and scratch files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/text_files.h"

namespace conformance {

// The memory line of every run whose /proc/meminfo is the default fixture.
extern const char* const kMemLine;

struct TraceCall {
    int pid = 0;
    long nr = -1;
    std::vector<int64_t> args;
    std::string path;
    bool has_result = false;
    int64_t result = 0;
    std::string how;
};

struct RunSetup {
    std::string program = BENCH_ELF;       // what the double runs
    std::vector<std::string> double_args;  // "{D}", "{T}": see Scratch::expand
    std::vector<std::string> bench_args;   // likewise
    // Text of /proc/meminfo for each successive open ("missing": no file).
    std::vector<std::string> meminfo = {"MemAvailable: 1000 kB\n"};
    uint64_t address_space_limit = 0;  // bytes; 0: none
};

struct BenchRun {
    std::string out;
    std::vector<std::string> lines;
    int status = -1;
    std::vector<TraceCall> calls;
    std::string summary;

    std::vector<TraceCall> calls_of(long nr) const;
    std::vector<int> pids_forked() const;  // successful fork results, in order
};

// A fresh directory for one test's files, removed with everything in it.
class Scratch {
public:
    const std::string& dir() const { return dir_.path; }
    std::string path(const std::string& name) const { return dir_.at(name); }
    std::string write(const std::string& name, const std::string& text) const {
        return dir_.write(name, text);
    }
    // "{D}" -> dir(); "{T}" -> a directory of this test's own under /tmp,
    // made when first asked for, for runs that must see a RAMFS path.
    std::string expand(const std::string& text) const;

private:
    scratch_dir dir_;
    mutable std::optional<scratch_dir> under_tmp_;
};

BenchRun run_bench(const Scratch& scratch, const RunSetup& setup);
// The same with the default /proc/meminfo fixture and no memory limit.
BenchRun run_bench(const Scratch& scratch, const std::vector<std::string>& double_args,
                   const std::vector<std::string>& bench_args);

// Memcheck mode: CONFORMANCE_MEMCHECK=1 in the environment, in a build
// configured with -DBENCH_MEMCHECK_TESTS=ON. Each run_bench then runs the
// dynamically linked bench-dyn.elf inside valgrind memcheck under the
// double (the double traces valgrind, and with it the program and every
// process it forks), and adds a failure to the test for a memcheck error,
// a heap block in use at exit, a descriptor the program opened and left
// open, and for a descriptor left open or a child left unreaped in the
// double's summary. The summary it returns no longer lists valgrind's own
// log descriptors.
bool memcheck_mode();
// Whether the test may check `what`, a detail of the exact trace: valgrind's
// own calls are in the trace too, and valgrind ends a process with exit_group
// itself. In memcheck mode false, and `what` is noted as not checked.
bool exact_trace(const char* what);
// A pattern for the name a running program has in live /proc/smp_sched.
const char* program_name_pattern();

// The double's options for a frozen clock and the given fault rules.
std::vector<std::string> frozen_with_faults(const std::vector<std::string>& rules);

using ::split_lines;
bool file_exists(const std::string& path);
using ::read_file;

// What the sequential benchmark writes: block k holds the seed k + 1 pattern.
std::string block_pattern_file(uint64_t total, int bs);

}  // namespace conformance
