// The trace: one JSON line per call the traced processes make.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kd {

struct CallRecord {
    pid_t pid = 0;
    long nr = -1;
    std::vector<int64_t> args;
    const std::string* path = nullptr;  // the path argument, when the call has one
    bool has_result = false;            // false for calls that never return
    int64_t result = 0;
    const char* how = "passed";  // "served", "altered" or "passed"
};

class TraceLog {
public:
    TraceLog() = default;
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // With an empty path the log stays closed and writes nothing.
    bool open(const std::string& path);
    // A failed write is reported on standard error at once; the trace
    // stops there, and finish() returns false.
    void write(const CallRecord& call);
    // Flushes and closes the trace; false if any of it could not be written.
    bool finish();

private:
    void fail();

    FILE* out_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

}  // namespace kd
