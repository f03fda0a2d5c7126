// A file the double writes its trace or summary to. It may be a pipe or a
// FIFO, whose reader can be slow, stop reading, or go away: waiting for the
// reader never outlasts a stop of the run (the timeout, or a signal sent to
// the double) by more than kStopGrace, and a reader that has gone is a
// failed write, never a SIGPIPE.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace kd {

// How long a write, or an open that waits for a FIFO's reader, may still
// wait once the run has been stopped.
constexpr int kStopGraceMs = 1000;

class OutputFile {
public:
    // `stop` is the signal that stopped the run, 0 while it goes on; the
    // double's handlers set it.
    explicit OutputFile(const volatile sig_atomic_t& stop) : stop_(stop) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates path for writing; an open of a FIFO waits for its
    // reader. False, with error() set, when it cannot be opened.
    bool open(const std::string& path);
    // Writes all `size` bytes, waiting for a slow reader. False, with
    // error() set, at the first failure; every later write is then false.
    bool write(const char* data, size_t size);
    // Closes the file; false, with error() set, if any write or the close
    // failed.
    bool close();
    // Why the last call failed.
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why);
    bool wait(bool for_output);

    const volatile sig_atomic_t& stop_;
    int fd_ = -1;
    bool failed_ = false;
    bool grace_started_ = false;
    long long grace_end_ms_ = 0;
    std::string error_;
};

}  // namespace kd
