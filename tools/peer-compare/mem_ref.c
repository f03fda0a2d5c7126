/* The memory benchmark's work and nothing else: two 32 MiB buffers on page
 * boundaries from aligned_alloc, touched once, then 64 whole-buffer memcpy and 64 whole-buffer
 * memset passes, each set timed with the monotonic clock in nanoseconds.
 * Rates count the bytes written once per pass (2048 MiB per set), as
 * bench.elf ram does.
 *
 * Prints "mem_ref memcpy elapsed_ns=N throughput=R MiB/s" and the same
 * for memset. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* The buffer is read, as far as the compiler knows: keeps the passes. */
static void keep(void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

static void report(const char* what, uint64_t ns) {
    double mib = 32.0 * 64.0;
    printf("mem_ref %s elapsed_ns=%llu throughput=%.2f MiB/s\n", what, (unsigned long long)ns,
           mib / ((double)ns / 1e9));
}

int main(void) {
    const size_t sz = 33554432;
    unsigned char* a = aligned_alloc(4096, sz);
    unsigned char* b = aligned_alloc(4096, sz);
    if (a == NULL || b == NULL) return 1;
    memset(a, 0xA5, sz);
    memset(b, 0x5A, sz);
    keep(a);
    keep(b);

    uint64_t t0 = now_ns();
    for (int pass = 0; pass < 64; pass++) {
        memcpy(b, a, sz);
        keep(b);
    }
    uint64_t t1 = now_ns();
    report("memcpy", t1 - t0);

    t0 = now_ns();
    for (int i = 0; i < 64; i++) {
        memset(a, (i * 37) % 256, sz);
        keep(a);
    }
    t1 = now_ns();
    report("memset", t1 - t0);

    free(a);
    free(b);
    return 0;
}
