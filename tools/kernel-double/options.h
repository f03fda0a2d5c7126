// The double's command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "faults.h"
#include "tick_clock.h"

namespace kd {

struct Options {
    ClockSetting clock;                 // the first process
    ClockSetting child_clock;           // forked processes
    bool child_clock_set = false;       // otherwise children share `clock`
    bool monotonic_from_ticks = false;  // clock_gettime(CLOCK_MONOTONIC) reads the tick clock too
    std::vector<std::string> meminfo;   // per successive open: a path or "missing"
    std::string smp_sched;              // "", "missing", "live" or a path
    uint64_t reap_offset = 0;           // added to live reap counters after the first reading
    std::vector<FaultRule> faults;
    std::string trace_path;
    std::string summary_path;
    unsigned timeout_secs = 0;  // 0: none
    bool provenance = false;    // a provenance line on standard output before the program's
    std::vector<std::string> command;
};

// What the command line asks for.
enum class Request { run, help, version, bad };

// Fills `out` from argv. On a bad command line sets `error` and returns
// Request::bad; --help and --version end the scan at once.
Request parse_options(int argc, char** argv, Options& out, std::string& error);

void print_usage(FILE* out);
void print_version(FILE* out);

}  // namespace kd
