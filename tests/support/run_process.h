// Runs a program to its end and captures what it printed, for end-to-end
// tests.  Header-only so that every test executable can take it in.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "text_files.h"

struct process_result {
    int status = -1;      // exit status, or -1 when it did not exit normally
    int term_signal = 0;  // the signal that ended it, if one did
    bool timed_out = false;
    std::string out;
    std::string err;
};

inline long long monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// In a forked child: becomes argv[0] with argv, or ends with status 127, as
// a shell does for a program that cannot be started.
[[noreturn]] inline void exec_or_exit(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Runs argv[0] with argv in cwd (the current directory when empty); kills it
// after timeout_ms so that a hang fails the test instead of the run.
inline process_result run_process(const std::vector<std::string>& argv, const std::string& cwd = "",
                                  int timeout_ms = 60000) {
    process_result r;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return r;
    }

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        exec_or_exit(argv);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    long long deadline = monotonic_ms() + timeout_ms;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, (int)left) < 0) break;
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[65536];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, (size_t)n);
                continue;
            }
            close(fds[k].fd);
            fds[k].fd = -1;
            open_fds--;
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }

    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.term_signal = WTERMSIG(st);
    return r;
}
