// The system calls of the traced processes: what the double serves, alters
// or lets through, and what it notes about each.
#include <sched.h>
#include <signal.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "calls.h"
#include "tracee_memory.h"
#include "tracer.h"

namespace kd {
namespace {

constexpr uint64_t kPread = 17;
constexpr uint64_t kPwrite = 18;
constexpr uint64_t kNoCall = ~0ULL;     // an invalid call number: the kernel skips the call
constexpr uint64_t kBelowStack = 1024;  // well past the red zone below the stack pointer

bool get_regs(pid_t pid, user_regs_struct& regs) { return ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0; }

bool set_regs(pid_t pid, const user_regs_struct& regs) {
    return ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
}

// The host's results for a call that a signal interrupted and that it
// makes again once the signal is handled.
bool is_restart(int64_t rval) { return rval == -512 || rval == -513 || rval == -514; }

}  // namespace

void Tracer::on_syscall_stop(Process& p) {
    __ptrace_syscall_info info{};
    long got = ptrace(PTRACE_GET_SYSCALL_INFO, p.pid, sizeof info, &info);
    if (got > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY && p.exec_seen) {
        on_enter(p, info.entry.args, static_cast<long>(info.entry.nr));
    } else if (got > 0 && info.op == PTRACE_SYSCALL_INFO_EXIT && p.call.active) {
        on_exit(p, info.exit.rval);
    }
    if (!held_.count(p.pid)) resume(p.pid, 0);
}

void Tracer::on_enter(Process& p, const uint64_t args[6], long nr) {
    if (resume_interrupted(p, nr)) return;
    PendingCall& c = p.call;
    c = PendingCall{};
    c.active = true;
    c.nr = nr;
    for (int i = 0; i < 6; ++i) c.args[i] = args[i];
    bool output = nr == kWrite && (args[0] == 1 || args[0] == 2);
    if (output) report_.output_writes += 1;
    else
        report_.calls[nr] += 1;
    if (nr == kTicks) {
        enter_ticks(p);
        return;
    }
    if (nr == kClockGettime && options_.monotonic_from_ticks && args[0] == CLOCK_MONOTONIC) {
        serve_monotonic(p);
        return;
    }
    if (nr == kOpen) {
        enter_open(p);
        return;
    }
    if (nr == kRead || nr == kWrite) {
        enter_transfer(p);
        return;
    }
    CallFacts facts;
    facts.nr = nr;
    if (nr == kUnlink) {
        c.has_path = read_tracee_string(p.pid, c.args[0], c.path);
        facts.path = c.has_path ? &c.path : nullptr;
    }
    if (nr == kClose || nr == kFsync) facts.fd = static_cast<int>(c.args[0]);
    if (FaultRule* rule = pick_fault(options_.faults, facts)) apply_fault(p, *rule);
}

// The tick call is the double's to answer; a rule may give another answer,
// or hold the call before the reading.
void Tracer::enter_ticks(Process& p) {
    CallFacts facts;
    facts.nr = kTicks;
    FaultRule* rule = pick_fault(options_.faults, facts);
    if (rule && rule->action == FaultRule::Action::result) {
        serve(p, rule->value);
        return;
    }
    if (!rule) {
        serve(p, static_cast<int64_t>(p.clock->read()));
        return;
    }
    // Held: the reading is taken when the call goes on, as a slow kernel
    // would answer, so the hold lies inside the span the program measures.
    serve(p, 0);
    p.call.read_clock_late = true;
    apply_fault(p, *rule);
}

// The restarted call gets what the interrupted one got, and is neither
// counted nor matched against the fault rules a second time.
bool Tracer::resume_interrupted(Process& p, long nr) {
    if (!p.restarting) return false;
    p.restarting = false;
    if (p.interrupted.nr != nr) {
        release_live_file(p.interrupted);
        return false;
    }
    p.call = p.interrupted;
    p.interrupted.live_fd = -1;  // the call owns it again
    p.call.active = true;
    if (p.call.cap >= 0) set_count(p, static_cast<uint64_t>(p.call.cap));
    if (!p.call.redirect.empty()) redirect_path(p, p.call.redirect);
    return true;
}

void Tracer::enter_open(Process& p) {
    PendingCall& c = p.call;
    c.has_path = read_tracee_string(p.pid, c.args[0], c.path);
    CallFacts facts;
    facts.nr = kOpen;
    facts.path = c.has_path ? &c.path : nullptr;
    facts.flags = static_cast<int64_t>(c.args[1]);
    FaultRule* rule = pick_fault(options_.faults, facts);
    if (rule) apply_fault(p, *rule);
    // A delayed open still sees what it would have seen without the delay.
    if (rule && rule->action != FaultRule::Action::delay) return;
    OpenAnswer answer = files_.answer(c.path, traced_pids(), reaps_);
    if (answer.kind == OpenAnswer::Kind::missing) serve(p, -ENOENT);
    if (answer.kind != OpenAnswer::Kind::redirect) return;
    c.live_fd = answer.live_fd;
    if (!redirect_path(p, answer.path)) {
        release_live_file(c);
        return;
    }
    c.how = "altered";
    c.redirect = answer.path;
}

void Tracer::enter_transfer(Process& p) {
    PendingCall& c = p.call;
    int fd = static_cast<int>(c.args[0]);
    auto open = p.fds.find(fd);
    CallFacts facts;
    facts.nr = c.nr;
    facts.fd = fd;
    facts.path = open == p.fds.end() ? nullptr : &open->second;
    if (FaultRule* rule = pick_fault(options_.faults, facts)) apply_fault(p, *rule);
}

void Tracer::apply_fault(Process& p, const FaultRule& rule) {
    PendingCall& c = p.call;
    if (rule.action == FaultRule::Action::result) {
        serve(p, rule.value);
        return;
    }
    if (rule.action == FaultRule::Action::flip) {
        c.flip = true;
        return;
    }
    if (rule.action == FaultRule::Action::delay) {
        c.how = "delayed";
        hold(p, rule.value);
        return;
    }
    if (rule.action == FaultRule::Action::at) {
        transfer_at(p, static_cast<uint64_t>(rule.value));
        return;
    }
    if (static_cast<int64_t>(c.args[2]) <= rule.value) return;
    if (!set_count(p, static_cast<uint64_t>(rule.value))) return;
    c.how = "altered";
    c.cap = rule.value;
}

// Makes the read or write one at `offset` that leaves the file position
// where it was (pread64, pwrite64).
void Tracer::transfer_at(Process& p, uint64_t offset) {
    user_regs_struct regs;
    if (!get_regs(p.pid, regs)) return;
    regs.orig_rax = p.call.nr == kRead ? kPread : kPwrite;
    regs.r10 = offset;
    if (set_regs(p.pid, regs)) p.call.how = "altered";
}

bool Tracer::set_count(Process& p, uint64_t count) {
    user_regs_struct regs;
    if (!get_regs(p.pid, regs)) return false;
    regs.rdx = count;
    return set_regs(p.pid, regs);
}

// The call is not made: the kernel skips an invalid number, and the exit
// stop puts `value` in its place.
void Tracer::serve(Process& p, int64_t value) {
    user_regs_struct regs;
    if (!get_regs(p.pid, regs)) return;
    regs.orig_rax = kNoCall;
    if (!set_regs(p.pid, regs)) return;
    p.call.answer = true;
    p.call.value = value;
    p.call.how = "served";
}

// A reading of the tick clock as the timespec of clock_gettime. A program
// run inside an emulator such as valgrind needs this: the emulator answers
// call 521 itself with -38, unseen by the double, and the program falls
// back to the monotonic clock, which the emulator does pass on.
void Tracer::serve_monotonic(Process& p) {
    uint64_t ms = p.clock->read();
    int64_t ts[2] = {static_cast<int64_t>(ms / 1000), static_cast<int64_t>(ms % 1000) * 1000000};
    serve(p, write_tracee(p.pid, p.call.args[1], ts, sizeof ts) ? 0 : -EFAULT);
}

// Points the path argument at `path`, written below the tracee's stack.
bool Tracer::redirect_path(Process& p, const std::string& path) {
    user_regs_struct regs;
    if (!get_regs(p.pid, regs)) return false;
    uint64_t addr = (regs.rsp - kBelowStack - path.size() - 1) & ~uint64_t{15};
    if (!write_tracee(p.pid, addr, path.c_str(), path.size() + 1)) return false;
    regs.rdi = addr;
    return set_regs(p.pid, regs);
}

void Tracer::on_exit(Process& p, int64_t rval) {
    PendingCall& c = p.call;
    if (!c.answer && is_restart(rval)) {
        p.interrupted = c;
        p.restarting = true;
        c.active = false;
        c.live_fd = -1;  // the interrupted call keeps it for the restart
        return;
    }
    int64_t result = rval;
    user_regs_struct regs;
    if (c.answer && get_regs(p.pid, regs)) {
        regs.rax = static_cast<uint64_t>(c.value);
        if (set_regs(p.pid, regs)) result = c.value;
    }
    unsigned char first = 0;
    if (c.flip && result > 0 && read_tracee(p.pid, c.args[1], &first, 1)) {
        first ^= 0xff;
        if (write_tracee(p.pid, c.args[1], &first, 1)) c.how = "altered";
    }
    finish_call(p, result);
    log_call(p, true, result);
    release_live_file(c);
    c.active = false;
}

// The program's open holds the live text now (or failed): the double's own
// descriptor can go.
void Tracer::release_live_file(PendingCall& c) {
    if (c.live_fd < 0) return;
    close(c.live_fd);
    c.live_fd = -1;
}

// What the result of a call changes in the double's picture of the process.
void Tracer::finish_call(Process& p, int64_t result) {
    const PendingCall& c = p.call;
    if (c.nr == kOpen && !c.answer && result >= 0) p.fds[static_cast<int>(result)] = c.path;
    if (c.nr == kClose && result == 0) p.fds.erase(static_cast<int>(c.args[0]));
    if (result > 0) note_child(p, result);
    bool sigkill = c.nr == kKill && result == 0 && c.args[1] == SIGKILL;
    pid_t target = static_cast<pid_t>(c.args[0]);
    if (sigkill && target > 0 && target != p.pid) await_death(target);
    if (c.nr == kWait4 && result > 0) {
        bool nohang = (static_cast<int64_t>(c.args[2]) & kWnohang) != 0;
        (nohang ? reaps_.nohang : reaps_.blocking) += 1;
        p.children.erase(static_cast<pid_t>(result));
    }
    if (c.nr == kWaitid && result == 0) forget_waited(p);
}

// waitid names the child it reaped in the siginfo it fills, not in its
// result; with WNOWAIT the child stays to be reaped again.
void Tracer::forget_waited(Process& p) {
    const PendingCall& c = p.call;
    if ((c.args[3] & WNOWAIT) != 0 || c.args[2] == 0) return;
    siginfo_t info{};
    if (!read_tracee(p.pid, c.args[2], &info, sizeof info)) return;
    if (info.si_pid > 0) p.children.erase(info.si_pid);
}

// A new process that its parent must reap: one from fork or vfork, or from
// clone or clone3 unless it is a thread of the caller.
void Tracer::note_child(Process& p, int64_t result) {
    const PendingCall& c = p.call;
    uint64_t flags = 0;
    if (c.nr == kClone) flags = c.args[0];
    bool clone3 = c.nr == kClone3 && read_tracee(p.pid, c.args[0], &flags, sizeof flags);
    bool process = c.nr == kFork || c.nr == kVfork || c.nr == kClone || clone3;
    if (process && (flags & CLONE_THREAD) == 0) p.children.insert(static_cast<pid_t>(result));
}

void Tracer::log_call(const Process& p, bool has_result, int64_t result) {
    const PendingCall& c = p.call;
    CallRecord record;
    record.pid = p.pid;
    record.nr = c.nr;
    for (int i = 0; i < call_arg_count(c.nr); ++i) record.args.push_back(static_cast<int64_t>(c.args[i]));
    record.path = c.has_path ? &c.path : nullptr;
    record.has_result = has_result;
    record.result = result;
    record.how = c.how;
    log_.write(record);
}

}  // namespace kd
