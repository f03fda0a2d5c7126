// A small static program that makes the kernel calls the way bench.elf
// does (raw numbers, no library wrappers), so the double can be tried on it.
//   probe ticks N          print N readings of call 521
//   probe monotonic N     print N readings of clock_gettime(CLOCK_MONOTONIC), in ms
//   probe cat PATH         print the file, or "open failed"
//   probe write PATH N     write N bytes in one write_all loop; print the calls
//   probe fork N           fork N children that exit with their index; reap them
//   probe leak PATH        open PATH and end without closing it
//   probe orphan           fork a child that never ends and return 3 unreaped
//   probe spawn HOW REAP   make a child with fork, vfork or clone that ends at
//                          once and print its pid; reap it with wait4 or
//                          waitid and return 0, or (REAP none) return 3
//   probe untraced THEN    clone an untraced child that never ends, print its
//                          pid, then wait for it forever or leave it and return 3
//   probe hold PATH        open PATH, print "opened PID" and sleep forever
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace {

long sc(long n, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0) {
    long ret;
    register long r10 __asm__("r10") = a4;
    register long r8 __asm__("r8") = a5;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return ret;
}

int ticks(int n) {
    for (int i = 0; i < n; ++i) std::printf("%llu\n", static_cast<unsigned long long>(sc(kd::kTicks)));
    return 0;
}

int monotonic(int n) {
    for (int i = 0; i < n; ++i) {
        long ts[2] = {0, 0};
        sc(kd::kClockGettime, 1, reinterpret_cast<long>(ts));
        std::printf("%ld\n", ts[0] * 1000 + ts[1] / 1000000);
    }
    return 0;
}

int cat(const char* path) {
    int fd = static_cast<int>(sc(kd::kOpen, reinterpret_cast<long>(path), 0, 0));
    if (fd < 0) {
        std::printf("open failed\n");
        return 0;
    }
    char buf[8192];
    long n = sc(kd::kRead, fd, reinterpret_cast<long>(buf), sizeof buf - 1);
    sc(kd::kClose, fd);
    if (n < 0) n = 0;
    buf[n] = '\0';
    std::fputs(buf, stdout);
    return 0;
}

int write_file(const char* path, long len) {
    char* buf = static_cast<char*>(std::malloc(len));
    std::memset(buf, 'x', len);
    int fd = static_cast<int>(sc(kd::kOpen, reinterpret_cast<long>(path), 577, 0644));
    if (fd < 0) {
        std::printf("open failed\n");
        std::free(buf);
        return 0;
    }
    long off = 0;
    int calls = 0;
    while (off < len) {
        long n = sc(kd::kWrite, fd, reinterpret_cast<long>(buf + off), len - off);
        calls += 1;
        if (n <= 0) break;
        off += n;
    }
    sc(kd::kClose, fd);
    std::free(buf);
    std::printf("written=%ld calls=%d\n", off, calls);
    return 0;
}

int fork_children(int n) {
    int started = 0;
    for (int i = 0; i < n; ++i) {
        long pid = sc(kd::kFork);
        if (pid == 0) {
            sc(kd::kExit, i);
            for (;;) sc(kd::kSchedYield);
        }
        if (pid > 0) started += 1;
    }
    int reaped = 0;
    while (reaped < started) {
        int status = 0;
        long w = sc(kd::kWait4, -1, reinterpret_cast<long>(&status), 0, 0);
        if (w <= 0) break;
        reaped += 1;
    }
    std::printf("started=%d reaped=%d\n", started, reaped);
    return 0;
}

int leak(const char* path) {
    long fd = sc(kd::kOpen, reinterpret_cast<long>(path), 0, 0);
    std::printf("fd=%ld\n", fd);
    return 0;
}

int orphan() {
    long pid = sc(kd::kFork);
    if (pid == 0) {
        for (;;) sc(kd::kSchedYield);
    }
    std::printf("child=%ld\n", pid);
    return 3;
}

[[noreturn]] void sleep_forever() {
    long ts[2] = {1, 0};
    for (;;) sc(35 /* nanosleep */, reinterpret_cast<long>(ts), 0);
}

// vfork's child shares the parent's stack: it must end without a call or
// a return of its own, so the call and the exit are one stretch of code.
long vfork_and_exit() {
    long ret;
    __asm__ volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "mov $60, %%eax\n\t"
        "xor %%edi, %%edi\n\t"
        "syscall\n"
        "1:"
        : "=a"(ret)
        : "a"(58L)
        : "rcx", "r11", "rdi", "memory");
    return ret;
}

int spawn(const char* how, const char* reap) {
    long pid = -1;
    if (std::strcmp(how, "vfork") == 0) {
        pid = vfork_and_exit();
    } else {
        pid = std::strcmp(how, "clone") == 0 ? sc(kd::kClone, SIGCHLD) : sc(kd::kFork);
        if (pid == 0) sc(kd::kExit, 0);
    }
    std::printf("child=%ld\n", pid);
    int status = 0;
    if (std::strcmp(reap, "wait4") == 0)
        return sc(kd::kWait4, pid, reinterpret_cast<long>(&status), 0, 0) == pid ? 0 : 1;
    siginfo_t info;
    if (std::strcmp(reap, "waitid") == 0)
        return sc(kd::kWaitid, P_PID, pid, reinterpret_cast<long>(&info), WEXITED) == 0 ? 0 : 1;
    return 3;
}

int untraced(const char* then) {
    long pid = sc(kd::kClone, SIGCHLD | CLONE_UNTRACED);
    if (pid == 0) sleep_forever();
    std::printf("child=%ld\n", pid);
    std::fflush(stdout);
    if (std::strcmp(then, "wait") != 0) return 3;
    int status = 0;
    sc(kd::kWait4, pid, reinterpret_cast<long>(&status), 0, 0);
    return 0;
}

int hold(const char* path) {
    long fd = sc(kd::kOpen, reinterpret_cast<long>(path), 0, 0);
    if (fd < 0) std::printf("open failed\n");
    else
        std::printf("opened %ld\n", sc(39 /* getpid */));
    std::fflush(stdout);
    sleep_forever();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "ticks") == 0) return ticks(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "monotonic") == 0) return monotonic(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "cat") == 0) return cat(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0) return write_file(argv[2], std::atol(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "fork") == 0) return fork_children(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "leak") == 0) return leak(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "orphan") == 0) return orphan();
    if (argc >= 4 && std::strcmp(argv[1], "spawn") == 0) return spawn(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "untraced") == 0) return untraced(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
    std::fprintf(stderr,
                 "usage: probe ticks N | monotonic N | cat PATH | write PATH N | fork N | leak PATH"
                 " | orphan | spawn fork|vfork|clone wait4|waitid|none | untraced wait|leave | hold PATH\n");
    return 2;
}
