/* The CPU loop's chain and nothing else: 200,000,000 iterations of three
 * updates of a volatile 64-bit value, each update one load and one store,
 * timed with the monotonic clock in nanoseconds.  The limit for that chain
 * on this processor, to hold bench.elf cpu against.
 *
 *   cpu_ref              x = x + (K + i), K + i summed beside the chain
 *   cpu_ref as-written   x = x + K + i as the compiler orders it when left
 *                        alone: two additions on the chain
 *
 * Prints "cpu_ref form=F elapsed_ns=N throughput=R Mops/s sink=S". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

int main(int argc, char** argv) {
    const uint64_t iters = 200000000;
    const uint64_t k = 0xA0761D6478BD642Full;
    int as_written = argc > 1 && strcmp(argv[1], "as-written") == 0;
    volatile uint64_t x = 0x9E3779B97F4A7C15ull;
    uint64_t v;

    uint64_t t0 = now_ns();
    if (as_written) {
        for (uint64_t i = 0; i < iters; i++) {
            v = x;
            x = v ^ (v << 7);
            v = x;
            x = v ^ (v >> 9);
            v = x;
            x = v + k + i;
        }
    } else {
        for (uint64_t i = 0; i < iters; i++) {
            uint64_t addend = k + i;
            __asm__("" : "+r"(addend)); /* summed beside the chain */
            v = x;
            x = v ^ (v << 7);
            v = x;
            x = v ^ (v >> 9);
            v = x;
            x = v + addend;
        }
    }
    uint64_t t1 = now_ns();

    double secs = (double)(t1 - t0) / 1e9;
    printf("cpu_ref form=%s elapsed_ns=%llu throughput=%.2f Mops/s sink=%llu\n",
           as_written ? "as-written" : "minimal", (unsigned long long)(t1 - t0), 200.0 / secs,
           (unsigned long long)x);
    return 0;
}
