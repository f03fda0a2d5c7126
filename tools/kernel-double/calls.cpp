/*
 * Translates system call numbers to names and back, and sorts calls into classes, all from one
 * constant table. Lookups by number share a linear search whose null result each caller turns into
 * its own default, so an unlisted number still gets a name, a class answer and an argument count.
 * Name lookup scans the same table in the other direction. Nothing here changes at run time, so
 * the order of calls doesn't matter.
 */
#include "calls.h"

#include <cstdlib>

namespace kd {
namespace {

struct CallInfo {
    long nr;
    const char* name;
    int args;
    // With both flags false, as for futex, the entry supplies only a name and an argument count,
    // and both class tests answer false, just as for an unlisted number.
    bool program;
    bool library;
};

// The program's twelve calls, then what a static C library does on its own.
const CallInfo kCalls[] = {
    {kRead, "read", 3, true, false},
    {kWrite, "write", 3, true, false},
    {kOpen, "open", 3, true, false},
    {kClose, "close", 1, true, false},
    {kSchedYield, "sched_yield", 0, true, false},
    {kFork, "fork", 0, true, false},
    {kExit, "exit", 1, true, false},
    {kWait4, "wait4", 4, true, false},
    {kKill, "kill", 2, true, false},
    {kFsync, "fsync", 1, true, false},
    {kUnlink, "unlink", 1, true, false},
    {kTicks, "ticks_ms", 0, true, false},
    {5, "fstat", 2, false, true},
    {8, "lseek", 3, false, true},
    {9, "mmap", 6, false, true},
    {10, "mprotect", 3, false, true},
    {11, "munmap", 2, false, true},
    {12, "brk", 1, false, true},
    {13, "rt_sigaction", 4, false, true},
    {14, "rt_sigprocmask", 4, false, true},
    {16, "ioctl", 3, false, true},
    {20, "writev", 3, false, true},
    {25, "mremap", 5, false, true},
    {28, "madvise", 3, false, true},
    {39, "getpid", 0, false, false},
    {kClone, "clone", 5, false, false},
    {kVfork, "vfork", 0, false, false},
    {59, "execve", 3, false, true},
    {63, "uname", 1, false, true},
    {89, "readlink", 3, false, true},
    {158, "arch_prctl", 2, false, true},
    {186, "gettid", 0, false, false},
    {202, "futex", 6, false, false},
    {218, "set_tid_address", 1, false, true},
    {kClockGettime, "clock_gettime", 2, false, false},
    {231, "exit_group", 1, false, true},
    {234, "tgkill", 3, false, false},
    {kWaitid, "waitid", 5, false, false},
    {257, "openat", 4, false, false},
    {262, "newfstatat", 4, false, true},
    {267, "readlinkat", 4, false, true},
    {273, "set_robust_list", 2, false, true},
    {302, "prlimit64", 4, false, true},
    {318, "getrandom", 3, false, true},
    {334, "rseq", 4, false, true},
    {kClone3, "clone3", 2, false, false},
};

// The pointer refers to the static table, so it stays valid and must not be freed.
const CallInfo* find_call(long nr) {
    for (const CallInfo& c : kCalls) {
        if (c.nr == nr) return &c;
    }
    return nullptr;
}

}  // namespace

std::string call_name(long nr) {
    const CallInfo* c = find_call(nr);
    if (c) return c->name;
    return "call_" + std::to_string(nr);
}

long call_number(const std::string& name) {
    for (const CallInfo& c : kCalls) {
        if (name == c.name) return c.nr;
    }
    // Digits only, so a sign, a space or the "call_400" form made by call_name gives -1, while
    // "400" gives 400 even though the table lacks it.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::strtol(name.c_str(), nullptr, 10);
}

bool is_program_call(long nr) {
    const CallInfo* c = find_call(nr);
    return c && c->program;
}

bool is_library_call(long nr) {
    const CallInfo* c = find_call(nr);
    return c && c->library;
}

int call_arg_count(long nr) {
    const CallInfo* c = find_call(nr);
    // Six is the most a system call can take in registers on x86-64, so an unlisted call has no
    // argument left out.
    return c ? c->args : 6;
}

}  // namespace kd
