#include "tracer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "descendants.h"

namespace kd {
namespace {

constexpr long kTraceOptions = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK |
                               PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;

[[noreturn]] void exec_traced(const std::vector<std::string>& command, const sigset_t& mask) {
    // The double ignores SIGPIPE; the program starts as it would without it.
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "kernel-double: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

int event_of(int status) { return status >> 16; }

// How often the process tree is searched again while everything is killed.
constexpr std::chrono::milliseconds kKillRecheck{10};

}  // namespace

Tracer::Tracer(Options& options, TraceLog& log, ProcFiles& files)
    : options_(options),
      log_(log),
      files_(files),
      root_clock_(options.clock),
      child_clock_(options.child_clock_set ? options.child_clock : options.clock) {}

bool Tracer::start(const std::vector<std::string>& command) {
    // Orphaned workers come back to the double, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Blocked, SIGCHLD stays pending, so that the wait for a held call's
    // time can also wake for the next stop (sigtimedwait).
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &start_mask_);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) exec_traced(command, start_mask_);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, kTraceOptions) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    Process& root = live_[pid];
    root.pid = pid;
    root.root = true;
    root.announced = true;
    root.first_stopped = true;
    root.clock = &root_clock_;
    root_pid_ = pid;
    resume(pid, 0);
    return true;
}

void Tracer::run(volatile const sig_atomic_t& stop) {
    while (true) {
        if (stop != 0 && !killing_) {
            if (stop == SIGALRM) report_.timed_out = true;
            else
                report_.stopped_by = stop;
            kill_all();
        }
        release_due();
        // Held calls and the last kills need the loop to wake on time too.
        bool timed = !held_.empty() || killing_;
        int status = 0;
        pid_t pid = waitpid(-1, &status, timed ? __WALL | WNOHANG : __WALL);
        if (pid > 0) {
            on_wait_result(pid, status);
            continue;
        }
        if (pid == 0) {
            await_next();
            // A process that forked as it was killed may have left a new one.
            if (killing_) kill_all();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == ECHILD) return;
        std::fprintf(stderr, "kernel-double: waitpid: %s\n", std::strerror(errno));
        kill_all();
        return;
    }
}

void Tracer::on_wait_result(pid_t pid, int status) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        on_end(pid, status);
        return;
    }
    if (WIFSTOPPED(status)) on_stop(pid, status);
}

void Tracer::on_stop(pid_t pid, int status) {
    auto found = live_.find(pid);
    if (found == live_.end() || !found->second.first_stopped) {
        on_first_stop(pid);
        return;
    }
    Process& p = found->second;
    int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
        on_syscall_stop(p);
        return;
    }
    int event = event_of(status);
    if (sig == SIGTRAP &&
        (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE)) {
        on_fork_event(p);
        return;
    }
    if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
        p.exec_seen = true;
        resume(pid, 0);
        return;
    }
    on_signal(p, sig);
}

// A new process stops once before it runs. It may stop before its parent's
// fork event arrives: then it waits, stopped, until the event tells whose
// descriptors it inherited.
void Tracer::on_first_stop(pid_t pid) {
    Process& p = live_[pid];
    p.pid = pid;
    p.first_stopped = true;
    p.exec_seen = true;
    p.clock = &child_clock_;
    if (killing_) kill(pid, SIGKILL);
    if (p.announced) resume(pid, 0);
}

void Tracer::on_fork_event(Process& parent) {
    unsigned long msg = 0;
    ptrace(PTRACE_GETEVENTMSG, parent.pid, nullptr, &msg);
    pid_t child_pid = static_cast<pid_t>(msg);
    std::map<int, std::string> fds = parent.fds;
    Process& child = live_[child_pid];
    child.pid = child_pid;
    child.announced = true;
    child.exec_seen = true;
    child.clock = &child_clock_;
    child.fds = fds;
    if (child.first_stopped) resume(child_pid, 0);
    resume(parent.pid, 0);
}

void Tracer::on_signal(Process& p, int sig) {
    siginfo_t info;
    if (ptrace(PTRACE_GETSIGINFO, p.pid, nullptr, &info) != 0) {
        // A group stop, not a signal on its way: just let it go on.
        resume(p.pid, 0);
        return;
    }
    resume(p.pid, sig);
}

void Tracer::on_end(pid_t pid, int status) {
    auto found = live_.find(pid);
    if (found == live_.end()) return;  // an orphan reaped after its trace ended
    Process& p = found->second;
    held_.erase(pid);
    if (p.call.active) log_call(p, false, 0);
    release_live_file(p.call);
    if (p.restarting) release_live_file(p.interrupted);
    ProcessReport done;
    done.pid = pid;
    for (const auto& fd : p.fds) {
        if (fd.first > 2) done.open_fds.insert(fd);
    }
    done.unreaped = p.children;
    report_.processes.push_back(done);
    if (pid == root_pid_) {
        report_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        kill_all();  // nothing the program started may outlive it
    }
    live_.erase(found);
}

// A process killed with SIGKILL is gone before the kill call returns, as
// on Varnel, so that the killer's next wait finds it ended. The host ends
// it in its own time; the double waits for that.
void Tracer::await_death(pid_t pid) {
    while (live_.count(pid)) {
        int status = 0;
        if (waitpid(pid, &status, __WALL) != pid) return;  // interrupted by the timeout
        on_wait_result(pid, status);
    }
}

void Tracer::resume(pid_t pid, int sig) {
    // ESRCH: the process died meanwhile; its end is reported by waitpid.
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
}

// Every process the program started: the traced ones, and any that run
// untraced (made with CLONE_UNTRACED, say), found in the process tree.
void Tracer::kill_all() {
    killing_ = true;
    for (const auto& entry : live_) kill(entry.first, SIGKILL);
    for (pid_t pid : descendants_of(getpid())) kill(pid, SIGKILL);
}

// A delayed call: the process stays stopped at the call's entry while the
// others are served, and goes on, the call unchanged, once its time is up.
void Tracer::hold(Process& p, int64_t micros) {
    held_[p.pid] = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
}

void Tracer::release_due() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        auto held = live_.find(it->first);
        if (held != live_.end() && held->second.call.read_clock_late) {
            held->second.call.value = static_cast<int64_t>(held->second.clock->read());
        }
        resume(it->first, 0);
        it = held_.erase(it);
    }
}

// Sleeps until a traced process stops (SIGCHLD), the first held call is
// due, or, while everything is being killed, a short while has passed to
// look again for survivors; a stop signal also ends it.
void Tracer::await_next() {
    auto now = std::chrono::steady_clock::now();
    auto until = now + kKillRecheck;
    for (const auto& entry : held_) until = std::min(until, entry.second);
    if (until <= now) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigtimedwait(&chld, nullptr, &wait);
}

std::vector<pid_t> Tracer::traced_pids() const {
    std::vector<pid_t> pids;
    for (const auto& entry : live_) {
        if (entry.second.first_stopped) pids.push_back(entry.first);
    }
    return pids;
}

}  // namespace kd
