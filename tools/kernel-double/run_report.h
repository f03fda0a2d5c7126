// What the double gathered about a run, and the summary printed from it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kd {

struct ProcessReport {
    pid_t pid = 0;
    std::map<int, std::string> open_fds;  // descriptors above 2 still open at exit
    std::set<pid_t> unreaped;             // children it forked and never reaped
};

struct RunReport {
    std::vector<ProcessReport> processes;
    std::map<long, uint64_t> calls;  // entries per call number
    uint64_t output_writes = 0;      // writes to descriptors 1 and 2
    int exit_status = 0;             // of the first process
    bool timed_out = false;
    int stopped_by = 0;  // SIGTERM, SIGINT or SIGHUP sent to the double
};

void print_summary(const RunReport& report, FILE* out);

}  // namespace kd
