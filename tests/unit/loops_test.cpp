// The CPU chain, the scheduler workers' mixing step and their exit status,
// and the slot lookup of the wait loop.
#include "bench_source.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each step works on the state the one before it left, so a single wrong step shows in the final
// value.
uint64_t cpu_chain(uint64_t iterations) {
    volatile uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t i = 0; i < iterations; i++) cpu_step(&x, i);
    return x;
}

TEST(CpuStep, ReferenceStates) {
    EXPECT_EQ(cpu_chain(1), 0x263F7E38D1D6B0DDull);
    EXPECT_EQ(cpu_chain(1000), 0x87DCE6B9AD3C228Eull);
}

TEST(SmpMixStep, OneStepFromTheStartOfIndexZero) {
    // This is the seed of index 0: the constant ending in 7c15, XORed with index + 1, here 1.
    volatile uint64_t x = 0x9e3779b97f4a7c14ull;
    smp_mix_step(&x);
    EXPECT_EQ(x, 0x263f7e38d1d6b05eull);
}

int worker_status(int index, uint64_t end_at) {
    pid_t child = fork();
    // The child is expected to end inside smp_worker; were it to return, the child would run on
    // into the parent's checks.
    if (child == 0) smp_worker(index, end_at);
    int st = 0;
    EXPECT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st));
    return WEXITSTATUS(st);
}

TEST(SmpWorker, PastDeadlineExitsWithTheLowBitsOfItsSeed) {
    // The low seven bits of the constant are 0x15: XORed with 1 they give 0x14, which is 20, and
    // with 2 they give 0x17, which is 23.
    EXPECT_EQ(worker_status(0, 0), 20);
    EXPECT_EQ(worker_status(1, 0), 23);
    EXPECT_EQ(worker_status(2, 0), (int)((3 ^ 0x9e3779b97f4a7c15ull) & 0x7f));
}

TEST(SmpWorker, RunsUntilTheDeadline) {
    uint64_t start = os_ticks_ms();
    worker_status(0, start + 100);
    EXPECT_GE(os_ticks_ms(), start + 100);
}

TEST(SmpFindSlot, FirstLiveSlotWithThePid) {
    const int pids[] = {10, 11, 11, 12};
    int alive[] = {1, 0, 1, 1};
    // Slot 1 also holds pid 11 but is not alive, so the lookup must pass over it to slot 2.
    EXPECT_EQ(smp_find_slot(pids, alive, 4, 11), 2);
    EXPECT_EQ(smp_find_slot(pids, alive, 4, 10), 0);
    EXPECT_EQ(smp_find_slot(pids, alive, 3, 12), -1) << "only started slots count";
    EXPECT_EQ(smp_find_slot(pids, alive, 4, 99), -1);
}

TEST(SmpReaped, LargerOfTheTwoCounters) {
    // One counter's name is the beginning of the other's, so the two texts swap both the line
    // order and which of them is larger.
    EXPECT_EQ(smp_reaped("syscall_waitpid_reaped_nohang 7\nsyscall_waitpid_reaped 9\n"), 9u);
    EXPECT_EQ(smp_reaped("syscall_waitpid_reaped 3\nsyscall_waitpid_reaped_nohang 8\n"), 8u);
    EXPECT_EQ(smp_reaped("other 1\n"), 0u);
}

}  // namespace
