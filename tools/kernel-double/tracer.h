// The ptrace loop that runs the program and its forked processes in the
// kernel's place.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "options.h"
#include "proc_files.h"
#include "run_report.h"
#include "sched_text.h"
#include "tick_clock.h"
#include "trace_log.h"

namespace kd {

// A call between its entry stop and its exit stop.
struct PendingCall {
    bool active = false;
    long nr = -1;
    uint64_t args[6] = {};
    std::string path;
    bool has_path = false;
    const char* how = "passed";
    bool answer = false;  // the double gives `value` as the result
    int64_t value = 0;
    bool flip = false;             // read: spoil the first byte that came in
    int64_t cap = -1;              // read, write: the count was cut to this
    std::string redirect;          // open: the path it was pointed at instead
    int live_fd = -1;              // open: the double's descriptor behind `redirect`
    bool read_clock_late = false;  // a held tick call: read when it goes on
};

struct Process {
    pid_t pid = 0;
    bool root = false;
    bool announced = false;      // its parent's fork event has been seen
    bool first_stopped = false;  // its first stop has been seen
    bool exec_seen = false;      // the root: calls before its exec are the launcher's
    TickClock* clock = nullptr;
    std::map<int, std::string> fds;  // descriptors it opened, with their paths
    std::set<pid_t> children;        // forked and not yet reaped
    PendingCall call;
    // A call that a signal interrupted and the host will restart: its
    // second entry is the same call, not a new one.
    bool restarting = false;
    PendingCall interrupted;
};

class Tracer {
public:
    Tracer(Options& options, TraceLog& log, ProcFiles& files);

    // Starts the program stopped under trace; false if it could not start.
    bool start(const std::vector<std::string>& command);
    // Serves every traced process until none is left. A `stop` signal
    // (SIGALRM: the timeout) ends every process the program started.
    void run(volatile const sig_atomic_t& stop);
    RunReport& report() { return report_; }

private:
    // tracer.cpp: processes and stops
    void on_wait_result(pid_t pid, int status);
    void on_stop(pid_t pid, int status);
    void on_end(pid_t pid, int status);
    void on_first_stop(pid_t pid);
    void on_fork_event(Process& parent);
    void on_signal(Process& p, int sig);
    void resume(pid_t pid, int sig);
    void await_death(pid_t pid);
    void kill_all();
    std::vector<pid_t> traced_pids() const;
    void hold(Process& p, int64_t micros);
    void release_due();
    void await_next();

    // tracer_calls.cpp: system calls
    void on_syscall_stop(Process& p);
    void on_enter(Process& p, const uint64_t args[6], long nr);
    bool resume_interrupted(Process& p, long nr);
    bool set_count(Process& p, uint64_t count);
    void transfer_at(Process& p, uint64_t offset);
    void on_exit(Process& p, int64_t rval);
    void enter_ticks(Process& p);
    void enter_open(Process& p);
    void enter_transfer(Process& p);
    void apply_fault(Process& p, const FaultRule& rule);
    void serve(Process& p, int64_t value);
    void serve_monotonic(Process& p);
    bool redirect_path(Process& p, const std::string& path);
    void finish_call(Process& p, int64_t result);
    void note_child(Process& p, int64_t result);
    void forget_waited(Process& p);
    void log_call(const Process& p, bool has_result, int64_t result);
    void release_live_file(PendingCall& c);

    Options& options_;
    TraceLog& log_;
    ProcFiles& files_;
    TickClock root_clock_;
    TickClock child_clock_;
    std::map<pid_t, Process> live_;
    pid_t root_pid_ = 0;
    bool killing_ = false;
    // Processes held at the entry of a delayed call, with the time they go on.
    std::map<pid_t, std::chrono::steady_clock::time_point> held_;
    sigset_t start_mask_;  // the double's signal mask before SIGCHLD was blocked
    ReapCounts reaps_;
    RunReport report_;
};

}  // namespace kd
