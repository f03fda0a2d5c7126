// The trace: one JSON line per call the traced processes make.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace kd {

struct CallRecord {
    pid_t pid = 0;
    long nr = -1;
    std::vector<int64_t> args;
    const std::string* path = nullptr;  // the path argument, when the call has one
    bool has_result = false;            // false for calls that never return
    int64_t result = 0;
    const char* how = "passed";  // "served", "altered", "delayed" or "passed"
};

class TraceLog {
public:
    // `stop` as for OutputFile: the signal that stopped the run, or 0.
    explicit TraceLog(const volatile sig_atomic_t& stop) : out_(stop) {}

    // With an empty path the log stays closed and writes nothing. False,
    // with error() set, when the file cannot be opened.
    bool open(const std::string& path);
    // A failed write is reported on standard error at once; the trace
    // stops there, and finish() returns false.
    void write(const CallRecord& call);
    // Writes what is left and closes the trace; false if any of it could
    // not be written.
    bool finish();
    const std::string& error() const { return out_.error(); }

private:
    void flush();

    OutputFile out_;
    bool open_ = false;
    std::string path_;
    std::string pending_;  // records not yet written
    bool failed_ = false;
};

}  // namespace kd
