// bench_disk's write span taken apart: the same blocks, seeds, filler and
// calls, with the time of the pattern, the write calls and the fsync + close
// each summed from the monotonic clock.  Prints figures; it is not a test.
//
//   build/tools/perf/write_phases FILE [SIZE_MIB]
#define main bench_main
#include "../../userspace/apps/bench/main.cpp"
#undef main

#include <time.h>

static double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: write_phases FILE [SIZE_MIB]\n");
        return 2;
    }
    const char* path = argv[1];
    uint64_t total = (argc > 2 ? parse_u64_at(argv[2]) : 512) << 20;
    const int bs = 65536;
    uint8_t* buf = alloc_block_buffer(bs);
    os_unlink(path);
    int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (buf == nullptr || fd < 0) {
        printf("write_phases: cannot set up %s\n", path);
        return 1;
    }

    block_filler fill = pick_block_filler();
    double fill_ms = 0, write_ms = 0;
    double t0 = now_ms();
    uint32_t seed = 1;
    for (uint64_t remain = total; remain != 0; remain -= (uint64_t)bs) {
        double a = now_ms();
        fill(buf, bs, seed++);
        double b = now_ms();
        if (write_all(fd, buf, bs) != 0) {
            printf("write_phases: write failed\n");
            return 1;
        }
        write_ms += now_ms() - b;
        fill_ms += b - a;
    }
    double s = now_ms();
    os_fsync(fd);
    os_close(fd);
    double t1 = now_ms();
    printf(
        "write_phases size=%lluMiB filler=%s span=%.1fms pattern=%.1fms writes=%.1fms fsync_close=%.1fms\n",
        (unsigned long long)(total >> 20), fill == fill_block_avx2 ? "avx2" : "sse2", t1 - t0, fill_ms,
        write_ms, t1 - s);
    os_unlink(path);
    free(buf);
    return 0;
}
