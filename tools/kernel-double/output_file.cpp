#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kd {
namespace {

// How often an open looks again for a FIFO's reader.
constexpr long long kReaderRecheckMs = 10;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The signals whose handlers stop the run.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGALRM);
    return set;
}

bool is_fifo(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::fail(const std::string& why) {
    if (!failed_) error_ = why;
    failed_ = true;
    return false;
}

// Sleeps until the file takes more output (for_output), or a short while (an
// open that waits for a reader), or until a stop signal comes. False once
// the run has been stopped for longer than the grace.
bool OutputFile::wait(bool for_output) {
    // The stop signals are held while the flag is read and let in only
    // inside ppoll, so that one that comes in between still ends the wait.
    sigset_t stops = stop_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    long long limit_ms = for_output ? -1 : kReaderRecheckMs;
    if (stop_ != 0) {
        if (!grace_started_) grace_end_ms_ = now_ms() + kStopGraceMs;
        grace_started_ = true;
        long long left = grace_end_ms_ - now_ms();
        if (left <= 0) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return false;
        }
        if (limit_ms < 0 || left < limit_ms) limit_ms = left;
    }
    timespec limit{static_cast<time_t>(limit_ms / 1000), static_cast<long>(limit_ms % 1000 * 1000000)};
    pollfd out{fd_, POLLOUT, 0};
    ppoll(for_output ? &out : nullptr, for_output ? 1 : 0, limit_ms < 0 ? nullptr : &limit, &old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return true;
}

bool OutputFile::open(const std::string& path) {
    // Not blocking: a write that would wait is made to wait here, in ppoll,
    // where a stop signal ends it.
    while (true) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        if (errno == EINTR) continue;
        // A FIFO that no reader has open yet.
        if (errno != ENXIO || !is_fifo(path)) return fail(std::strerror(errno));
        if (!wait(false)) return fail("no reader opened it before the run was stopped");
    }
}

bool OutputFile::write(const char* data, size_t size) {
    if (failed_ || fd_ < 0) return false;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait(true)) {
                return fail("its reader took nothing for " + std::to_string(kStopGraceMs) +
                            " ms after the run was stopped");
            }
            continue;
        }
        return fail(n == 0 ? "nothing was written" : std::strerror(errno));
    }
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return !failed_;
    // On Linux the descriptor is gone after close, even when it fails.
    if (::close(fd_) != 0 && errno != EINTR) fail(std::strerror(errno));
    fd_ = -1;
    return !failed_;
}

}  // namespace kd
