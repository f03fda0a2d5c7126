// bench.elf: performance and stress tool for the Varnel kernel.
//
// Usage: bench.elf [all|cpu|ram|disk|disk-stress|smp] [opts]
//
// Measures the processor, memory bandwidth, sequential file throughput,
// a many-file create/write/sync/read/verify/remove cycle and the scheduler
// under many short-lived processes, and brackets every run with the
// kernel's free-memory figure.  Every result is one line on standard
// output of the form "[bench][tag] key=value ...", written as soon as it is
// printed; nothing is written to standard error.  The exit status is 0 for
// every known mode and 1 for an unknown one.
//
// The kernel is reached directly through numbered system calls, so the
// program needs nothing of the kernel beyond the twelve calls below and the
// C library's own needs for formatted output and the heap.

#include <cpuid.h>
#include <immintrin.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// System-call primitives.
//
// x86-64 convention: call number in rax, arguments in rdi, rsi, rdx, r10;
// the result comes back in rax; the instruction clobbers rcx and r11.  The
// kernel reads and fills the buffers whose addresses are passed, hence the
// memory clobber.  Results are returned unchanged: a negative value is the
// kernel's failure and nothing here looks at it.
//
// sc3 also pins r10 to zero.  Linux's call 61 takes a fourth argument (a
// resource-usage pointer) and would write through whatever r10 held.

static inline int64_t sc0(int64_t n) {
    int64_t ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(n) : "rcx", "r11", "memory");
    return ret;
}

static inline int64_t sc1(int64_t n, int64_t a1) {
    int64_t ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a1) : "rcx", "r11", "memory");
    return ret;
}

static inline int64_t sc2(int64_t n, int64_t a1, int64_t a2) {
    int64_t ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a1), "S"(a2) : "rcx", "r11", "memory");
    return ret;
}

static inline int64_t sc3(int64_t n, int64_t a1, int64_t a2, int64_t a3) {
    register int64_t r10 __asm__("r10") = 0;
    int64_t ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a1), "S"(a2), "d"(a3), "r"(r10)
                     : "rcx", "r11", "memory");
    return ret;
}

// ---------------------------------------------------------------------------
// Kernel wrappers: one call each, the raw result narrowed to its type.

static const int O_RDONLY = 0;
static const int O_WRONLY = 1;
static const int O_CREAT = 64;
static const int O_TRUNC = 512;

static const int WAIT_NOHANG = 1;  // WNOHANG: return at once when no child has ended
static const int SIG_KILL = 9;

static int64_t os_read(int fd, void* b, int64_t n) { return sc3(0, fd, (int64_t)(uintptr_t)b, n); }

static int64_t os_write(int fd, const void* b, int64_t n) { return sc3(1, fd, (int64_t)(uintptr_t)b, n); }

static int os_open(const char* p, int flags, int mode) {
    return (int)sc3(2, (int64_t)(uintptr_t)p, flags, mode);
}

static void os_close(int fd) { sc1(3, fd); }

static void os_sched_yield() { sc0(24); }

static int os_fork() { return (int)sc0(57); }

// Ends the process at once: no exit handlers and no flushing of the stdio
// buffers inherited from the parent.  Nothing after it may run, even if the
// kernel's exit call were to return.
[[noreturn]] static void os_exit(int code) {
    sc1(60, code);
    for (;;) os_sched_yield();
}

static int os_waitpid(int pid, int* status, int options) {
    return (int)sc3(61, pid, (int64_t)(uintptr_t)status, options);
}

static void os_kill(int pid, int sig) { sc2(62, pid, sig); }

static int os_fsync(int fd) { return (int)sc1(74, fd); }

static int os_unlink(const char* p) { return (int)sc1(87, (int64_t)(uintptr_t)p); }

// The Varnel kernel's tick call.  Where it does not exist (Linux answers
// -38), the monotonic clock is read through clock_gettime instead, so one
// binary serves both systems.
static uint64_t os_ticks_ms() {
    int64_t t = sc0(521);
    if (t >= 0) return (uint64_t)t;

    int64_t ts[2] = {0, 0};  // seconds, nanoseconds
    const int64_t clock_monotonic = 1;
    sc2(228, clock_monotonic, (int64_t)(uintptr_t)ts);
    return (uint64_t)ts[0] * 1000u + (uint64_t)ts[1] / 1000000u;
}

// ---------------------------------------------------------------------------
// Number and status readers.

static uint64_t parse_u64_at(const char* s) {
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (uint64_t)(*s - '0');
        s++;
    }
    return v;
}

// Fills out with up to cap - 1 bytes of the file and a NUL; returns the
// number of bytes placed there, 0 or less when there is no text.
static int read_text_file(const char* path, char* out, int cap) {
    out[0] = '\0';
    int fd = os_open(path, O_RDONLY, 0);
    if (fd < 0) return fd;

    int used = 0;
    while (used < cap - 1) {
        int64_t n = os_read(fd, out + used, cap - 1 - used);
        if (n <= 0) break;
        used += (int)n;
    }
    out[used] = '\0';
    os_close(fd);
    return used;
}

// The value of the first line that starts with key and exactly one space,
// or null when no line does.
static const char* find_key_value(const char* text, const char* key) {
    size_t klen = strlen(key);
    const char* line = text;
    for (;;) {
        if (strncmp(line, key, klen) == 0 && line[klen] == ' ') return line + klen + 1;
        const char* nl = strchr(line, '\n');
        if (nl == nullptr) return nullptr;
        line = nl + 1;
    }
}

static uint64_t read_u64_key(const char* text, const char* key) {
    const char* v = find_key_value(text, key);
    return v == nullptr ? 0 : parse_u64_at(v);
}

static void read_str_key(const char* text, const char* key, char* out, int out_cap) {
    out[0] = '\0';
    const char* v = find_key_value(text, key);
    if (v == nullptr) return;

    int n = 0;
    while (n < out_cap - 1 && v[n] != '\n' && v[n] != '\0') {
        out[n] = v[n];
        n++;
    }
    out[n] = '\0';
}

// The figure of key in a meminfo text: the first line that begins with key
// decides, its value following any run of ':', ' ' and '\t'.
static uint64_t mem_kb_in_text(const char* text, const char* key) {
    size_t key_len = strlen(key);
    const char* line = text;
    for (;;) {
        if (strncmp(line, key, key_len) == 0) {
            const char* p = line + key_len;
            while (*p == ':' || *p == ' ' || *p == '\t') p++;
            return parse_u64_at(p);
        }
        const char* nl = strchr(line, '\n');
        if (nl == nullptr) return 0;
        line = nl + 1;
    }
}

// Only what one read returns, at most 1023 bytes, is searched.
static uint64_t read_mem_kb_from_proc(const char* key) {
    char buf[1024];
    int fd = os_open("/proc/meminfo", O_RDONLY, 0);
    if (fd < 0) return 0;
    int64_t n = os_read(fd, buf, sizeof buf - 1);
    os_close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return mem_kb_in_text(buf, key);
}

// Free memory in kB, or 0 when it cannot be had.  A MemAvailable of 0 is
// treated like an absent one.
static uint64_t os_mem_available_kb() {
    uint64_t v = read_mem_kb_from_proc("MemAvailable");
    if (v == 0) v = read_mem_kb_from_proc("MemFree");
    return v;
}

// ---------------------------------------------------------------------------
// Shared helpers.

// A textual test only: no resolution of relative paths, dots or links.
static bool path_is_tmp(const char* p) {
    if (p == nullptr) return false;
    return strcmp(p, "/tmp") == 0 || strncmp(p, "/tmp/", 5) == 0;
}

// Prints a path or a name as it is, but each control byte (below 0x20, and
// 0x7f) as \xNN.  The text is the user's: a line end, carriage return or
// escape inside it would otherwise start a line of its own in the output,
// one that bench.elf never printed.
static void print_text(const char* s) {
    const char* run = s;
    for (const char* p = s;; p++) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c != 0x7f) continue;
        if (p > run) printf("%.*s", (int)(p - run), run);
        if (c == 0) return;
        printf("\\x%02x", c);
        run = p + 1;
    }
}

// Writes all len bytes; a call that writes nothing is a failure, not a
// reason to try again.
static int write_all(int fd, const void* buf, int len) {
    const char* b = (const char*)buf;
    int off = 0;
    while (off < len) {
        int64_t n = os_write(fd, b + off, (int64_t)(len - off));
        if (n <= 0) return -1;
        off += (int)n;
    }
    return 0;
}

// Reads exactly len bytes; an early end of file is a failure.
static int read_all(int fd, void* buf, int len) {
    char* b = (char*)buf;
    int off = 0;
    while (off < len) {
        int64_t n = os_read(fd, b + off, (int64_t)(len - off));
        if (n <= 0) return -1;
        off += (int)n;
    }
    return 0;
}

// A positive decimal number with an optional K, M or G suffix (powers of
// two), or fallback for any text that does not start with one.
static uint64_t parse_size(const char* s, uint64_t fallback) {
    if (s == nullptr || s[0] < '0' || s[0] > '9') return fallback;

    uint64_t v = 0;
    const char* p = s;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p - '0');
        p++;
    }
    if (v == 0) return fallback;

    switch (*p) {
    case 'K':
    case 'k': return v << 10;
    case 'M':
    case 'm': return v << 20;
    case 'G':
    case 'g': return v << 30;
    default: return v;
    }
}

// The signed 32-bit settings take the low 32 bits of the parsed value.
static int parse_int_option(const char* s, int current) {
    return (int)(uint32_t)parse_size(s, (uint64_t)(int64_t)current);
}

// A duration that is never 0: a clock that did not advance (or went back)
// counts as 1 ms.
static uint64_t elapsed_at_least_1ms(uint64_t t0, uint64_t t1) { return t1 > t0 ? t1 - t0 : 1; }

static double mbps(uint64_t bytes, uint64_t ms) {
    if (ms == 0) return 0.0;
    return ((double)bytes / 1048576.0) / ((double)ms / 1000.0);
}

// The allocation granule of the memory and block buffers.
static const size_t PAGE_BYTES = 4096;

// Tells the compiler that the bytes at p are read, so that stores into a
// buffer that is never read again are not removed.  Emits no instruction.
static inline void keep_memory(const void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// ---------------------------------------------------------------------------
// CPU loop.

// One step of the chain.  Each update loads x from memory once and stores
// it back, so the chain cannot be folded or kept in a register.  The addend
// of the third update depends only on i, so it is summed beside the chain;
// the empty asm keeps the compiler from adding the constant and i to x one
// after the other, which would put a second addition on the chain.
static inline void cpu_step(volatile uint64_t* x, uint64_t i) {
    uint64_t addend = 0xA0761D6478BD642Full + i;
    __asm__("" : "+r"(addend));
    uint64_t v = *x;
    *x = v ^ (v << 7);
    v = *x;
    *x = v ^ (v >> 9);
    v = *x;
    *x = v + addend;
}

static const uint64_t CPU_ITERATIONS = 200000000;

// Millions of iterations per second for the CPU_ITERATIONS of the loop.
static double cpu_mops(uint64_t dt) { return ((double)CPU_ITERATIONS / 1000000.0) / ((double)dt / 1000.0); }

static void bench_cpu() {
    const uint64_t iters = CPU_ITERATIONS;
    volatile uint64_t x = 0x9E3779B97F4A7C15ull;

    uint64_t t0 = os_ticks_ms();
    for (uint64_t i = 0; i < iters; i++) cpu_step(&x, i);
    uint64_t t1 = os_ticks_ms();

    uint64_t dt = elapsed_at_least_1ms(t0, t1);
    printf("[bench][cpu] iterations=%llu elapsed=%llums throughput=%.2f Mops/s sink=%llu\n",
           (unsigned long long)iters, (unsigned long long)dt, cpu_mops(dt), (unsigned long long)x);
}

// ---------------------------------------------------------------------------
// Memory bandwidth.

static const unsigned RAM_BUFFER_MIB = 32;
static const int RAM_PASSES = 64;

// Both measurements on buffers a and b of sz bytes: loops copies of a into
// b, then loops fills of a.
static void ram_copy_and_fill(unsigned char* a, unsigned char* b, size_t sz, int loops) {
    const uint64_t bytes = (uint64_t)sz * loops;

    // The first touch of every page, outside both measurements.
    memset(a, 0xA5, sz);
    memset(b, 0x5A, sz);
    keep_memory(a);
    keep_memory(b);

    uint64_t t0 = os_ticks_ms();
    for (int pass = 0; pass < loops; pass++) {
        memcpy(b, a, sz);
        keep_memory(b);
    }
    uint64_t t1 = os_ticks_ms();
    printf("[bench][ram] memcpy size=%uMiB loops=%d elapsed=%llums throughput=%.2f MiB/s\n", RAM_BUFFER_MIB,
           loops, (unsigned long long)(t1 - t0), mbps(bytes, t1 - t0));

    t0 = os_ticks_ms();
    for (int i = 0; i < loops; i++) {
        memset(a, (i * 37) % 256, sz);
        keep_memory(a);
    }
    t1 = os_ticks_ms();
    printf("[bench][ram] memset size=%uMiB loops=%d elapsed=%llums throughput=%.2f MiB/s\n", RAM_BUFFER_MIB,
           loops, (unsigned long long)(t1 - t0), mbps(bytes, t1 - t0));
}

static void bench_ram() {
    const size_t sz = (size_t)RAM_BUFFER_MIB << 20;

    // On page boundaries: glibc's malloc puts buffers of this size 16 bytes
    // past one, and its memcpy then ran 6 to 12% slower here.
    unsigned char* a = (unsigned char*)aligned_alloc(PAGE_BYTES, sz);
    unsigned char* b = (unsigned char*)aligned_alloc(PAGE_BYTES, sz);
    if (a != nullptr && b != nullptr) ram_copy_and_fill(a, b, sz, RAM_PASSES);
    else
        printf("[bench][ram] alloc failed (%u MiB x2)\n", RAM_BUFFER_MIB);
    free(a);
    free(b);
}

// ---------------------------------------------------------------------------
// Block pattern and checksum.

// The generator state that a seed starts from.  A state of 0 would stay 0
// for ever, so seed 0 takes this one instead.
static const uint32_t PATTERN_SEED_FOR_ZERO = 0x12345678u;

static const uint32_t FNV_OFFSET_BASIS = 0x811c9dc5u;
static const uint32_t FNV_PRIME = 0x01000193u;

static uint32_t pattern_start(uint32_t seed) { return seed != 0 ? seed : PATTERN_SEED_FOR_ZERO; }

// n bytes of the pattern from generator state x; returns the state after
// the last one.
static uint32_t pattern_bytes(uint8_t* b, int n, uint32_t x) {
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)(x & 0xFFu);
    }
    return x;
}

// The pattern: xorshift32 (13, 17, 5), one full step per byte, the low byte
// of the state kept.  A block depends only on its seed and length, so a
// shorter block is a prefix of a longer one.  The benchmarks fill their
// blocks with fill_block_fast, which gives the same bytes.
static void fill_block(uint8_t* b, int n, uint32_t seed) { pattern_bytes(b, n, pattern_start(seed)); }

// 32-bit FNV-1a.
static uint32_t fnv1a32(const uint8_t* p, int n) {
    uint32_t h = FNV_OFFSET_BASIS;
    for (int i = 0; i < n; i++) {
        h ^= p[i];
        h *= FNV_PRIME;
    }
    return h;
}

// Folds a block's FNV-1a into a file hash that starts at the FNV-1a offset
// basis.  The multiply makes the result depend on the order of the blocks:
// under a plain XOR of the block hashes, a file whose blocks came back in
// another order would still verify.
static uint32_t file_hash_fold(uint32_t h, uint32_t block_hash) { return (h ^ block_hash) * FNV_PRIME; }

// ---------------------------------------------------------------------------
// Fast paths: the pattern and the checksum, many bytes at a time.
//
// Each function of this section gives exactly what its plain definition
// above gives, for every input it takes: fill_block_fast and fill_block_avx2
// the bytes of fill_block, fnv1a32_x4 the hashes of fnv1a32, and the jump
// algebra (xs32_jump_poly, xs32_mulmod, xs32_sqrmod) the states that plain
// steps of the generator reach.  The plain definitions are the contract and
// stay in the file.  tests/perf/fill_block_fast_test checks the fillers byte
// for byte against fill_block's definition and the jump algebra against
// plain steps; tests/unit/pattern_test checks fnv1a32_x4 against fnv1a32, and
// tests/unit/block_transfer_test the rings and the queue that feed it.

// The pattern's generator is xorshift32 (13, 17, 5).  Its step is linear
// over GF(2): a 32x32 bit matrix M with x(k) = M^k x(0).  M satisfies its
// characteristic polynomial p = z^32 + 0x003EC241 (bit i of the constant is
// the coefficient of z^i), so M^k equals r(M) with r = z^k reduced modulo p,
// and the state k steps ahead is the XOR of those of the next 32 states x(i)
// whose bit i is set in r.  The fast path uses this to start sixteen
// independent runs of the generator at once instead of one chain through
// the block.
//
// What makes 0x003EC241 right, to check by hand: from the state 1, the state
// 32 steps on, 0xCB682814, is the XOR of the states 0, 6, 9, 14, 15, 17, 18,
// 19, 20 and 21 steps on (the set bits of the constant):
//     0x00000001 0x2C6F5BD0 0x77877125 0x04E3F8AE 0x0536AFF5
//     0x35219908 0xC613DB08 0x13223391 0xFF571E19 0x8E123A33
// That is, p(M) sends the state 1 to 0.  One state is enough: the generator
// runs through all 2^32 - 1 nonzero states, so its characteristic polynomial
// is irreducible, and the polynomials that send a nonzero state to 0 are its
// multiples; p, monic and of the same degree, is that polynomial.

// h times the low terms 0x003EC241, to which z^32 is equal modulo the
// characteristic polynomial: one shifted copy of h for each of their set
// bits 0, 6, 9, 14, 15, 17, 18, 19, 20 and 21.
static inline uint64_t xs32_times_low_terms(uint64_t h) {
    return h ^ (h << 6) ^ (h << 9) ^ (h << 14) ^ (h << 15) ^ (h << 17) ^ (h << 18) ^ (h << 19) ^ (h << 20) ^
           (h << 21);
}

// A 63-bit product brought down modulo the characteristic polynomial: z^32
// replaced by its low terms until nothing is left above bit 31 (three folds
// suffice, since the low terms reach only bit 21).
static inline uint32_t xs32_reduce(uint64_t prod) {
    for (int fold = 0; fold < 3; fold++) prod = (prod & 0xFFFFFFFFull) ^ xs32_times_low_terms(prod >> 32);
    return (uint32_t)prod;
}

// a * b modulo the characteristic polynomial.
static uint32_t xs32_mulmod(uint32_t a, uint32_t b) {
    uint64_t prod = 0;
    for (int i = 0; i < 32; i++) prod ^= ((uint64_t)a << i) & (0ull - ((b >> i) & 1u));
    return xs32_reduce(prod);
}

// a * a modulo the characteristic polynomial.  Squaring over GF(2) only
// spreads the bits: bit i moves to bit 2i.
static uint32_t xs32_sqrmod(uint32_t a) {
    uint64_t x = a;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return xs32_reduce(x);
}

// z^k modulo the characteristic polynomial: the jump of k steps.
static uint32_t xs32_jump_poly(uint32_t k) {
    // No steps: z^0.  (__builtin_clz has no value for 0.)
    if (k == 0) return 1;
    uint32_t r = 1;
    for (int bit = 31 - __builtin_clz(k); bit >= 0; bit--) {
        r = xs32_sqrmod(r);
        if ((k >> bit) & 1u) r = xs32_reduce((uint64_t)r << 1);
    }
    return r;
}

// One generator step in each of four lanes.
static inline __m128i xs32_step4(__m128i x) {
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
    return _mm_xor_si128(x, _mm_slli_epi32(x, 5));
}

// Moves each lane of v ahead by K jumps at once, out[k] lane l being lane l
// of v moved by the polynomial in lane l of poly[k].  The K results share
// one walk through the 32 states that follow v.
template <int K>
static void xs32_jump4(__m128i v, const __m128i (&poly)[K], __m128i (&out)[K]) {
    __m128i p[K];
    for (int k = 0; k < K; k++) {
        p[k] = poly[k];
        out[k] = _mm_setzero_si128();
    }
    for (int i = 0; i < 32; i++) {
        for (int k = 0; k < K; k++) {
            __m128i take = _mm_srai_epi32(_mm_slli_epi32(p[k], 31), 31);
            out[k] = _mm_xor_si128(out[k], _mm_and_si128(v, take));
            p[k] = _mm_srli_epi32(p[k], 1);
        }
        v = xs32_step4(v);
    }
}

// One round of the 16x16 byte transpose in fill_runs16.
static inline void transpose_round(const __m128i (&in)[16], __m128i (&out)[16]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        out[2 * i] = _mm_unpacklo_epi8(in[i], in[i + 8]);
        out[2 * i + 1] = _mm_unpackhi_epi8(in[i], in[i + 8]);
    }
}

// The sixteen runs' first states for runs of run bytes from state x: lane l
// of s[j] starts 4j + l runs ahead of x.  Lanes 0 to 3 of s[0] start 0 to 3
// runs ahead; the others 4, 8 and 12 runs ahead of those.  Always inlined,
// so that each filler has its own copy, built for the filler's instruction
// set: in fill_runs16_avx2 it is AVX2 code like the rest of that function,
// not a call into code built for the baseline, which is what GCC makes of it
// otherwise (one copy for both).  Measured, the two ways run at the same
// speed within the noise (docs/performance.md): the attribute fixes which
// code each filler runs, not how fast.
__attribute__((always_inline)) static inline void fill_runs16_start(int run, uint32_t x, __m128i (&s)[4]) {
    uint32_t g1 = xs32_jump_poly((uint32_t)run);
    uint32_t g2 = xs32_sqrmod(g1);
    uint32_t g4 = xs32_sqrmod(g2);
    uint32_t g8 = xs32_sqrmod(g4);
    const __m128i first[1] = {_mm_setr_epi32(1, (int)g1, (int)g2, (int)xs32_mulmod(g2, g1))};
    __m128i lanes0[1];
    xs32_jump4(_mm_set1_epi32((int)x), first, lanes0);
    const __m128i ahead[3] = {_mm_set1_epi32((int)g4), _mm_set1_epi32((int)g8),
                              _mm_set1_epi32((int)xs32_mulmod(g8, g4))};
    __m128i lanes[3];
    xs32_jump4(lanes0[0], ahead, lanes);
    s[0] = lanes0[0];
    s[1] = lanes[0];
    s[2] = lanes[1];
    s[3] = lanes[2];
}

// Fills 16 runs of run bytes each (run a positive multiple of 16), run j
// holding bytes j * run to (j + 1) * run - 1 of the pattern that starts from
// state x.  Each run is one lane: every pass steps all sixteen lanes once and
// gathers their low bytes, sixteen passes make a 16x16 byte square, and the
// square is transposed so that each run gets 16 consecutive bytes.  Returns
// the state after the last byte of the last run.
static uint32_t fill_runs16(uint8_t* b, int run, uint32_t x) {
    __m128i s[4];
    fill_runs16_start(run, x, s);
    __m128i s0 = s[0];
    __m128i s1 = s[1];
    __m128i s2 = s[2];
    __m128i s3 = s[3];

    const __m128i low_byte = _mm_set1_epi32(0xFF);
    for (int t = 0; t < run; t += 16) {
        __m128i sq[16];  // sq[k] byte j: byte t + k of run j
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++) {
            s0 = xs32_step4(s0);
            s1 = xs32_step4(s1);
            s2 = xs32_step4(s2);
            s3 = xs32_step4(s3);
            __m128i lo = _mm_packs_epi32(_mm_and_si128(s0, low_byte), _mm_and_si128(s1, low_byte));
            __m128i hi = _mm_packs_epi32(_mm_and_si128(s2, low_byte), _mm_and_si128(s3, low_byte));
            sq[k] = _mm_packus_epi16(lo, hi);
        }
        // Each round moves the element at (row, column), read as the 8-bit
        // index row * 16 + column, to that index rotated left by one bit;
        // four rounds swap row and column.
        __m128i half[16];
        transpose_round(sq, half);
        transpose_round(half, sq);
        transpose_round(sq, half);
        transpose_round(half, sq);
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++)
            _mm_storeu_si128((__m128i*)(b + (size_t)j * (size_t)run + (size_t)t), sq[j]);
    }
    return (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(s3, 0xFF));
}

// The same sixteen runs in 256-bit registers, for processors with AVX2 whose
// kernel saves those registers (avx2_usable).  Compiled for AVX2 alone, so
// that the rest of the program runs on any x86-64 processor.

// One generator step in each of eight lanes.
__attribute__((target("avx2"))) static inline __m256i xs32_step8(__m256i x) {
    x = _mm256_xor_si256(x, _mm256_slli_epi32(x, 13));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 17));
    return _mm256_xor_si256(x, _mm256_slli_epi32(x, 5));
}

// One round of fill_runs16's transpose on rows held two to a register: the
// unpacks work within each 128-bit half, and rows i and i + 8 of the round
// stand in the same half of registers q and q + 4.
__attribute__((target("avx2"))) static inline void transpose_round8(const __m256i (&in)[8],
                                                                    __m256i (&out)[8]) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
        out[2 * q] = _mm256_unpacklo_epi8(in[q], in[q + 4]);
        out[2 * q + 1] = _mm256_unpackhi_epi8(in[q], in[q + 4]);
    }
}

// fill_runs16 with eight lanes per register: the same bytes and end state.
__attribute__((target("avx2"))) static uint32_t fill_runs16_avx2(uint8_t* b, int run, uint32_t x) {
    __m128i s[4];
    fill_runs16_start(run, x, s);
    // Runs 0 to 3 and 8 to 11 in a, 4 to 7 and 12 to 15 in c: the packs
    // below then leave the bytes of one pass in the order of the runs.
    __m256i a = _mm256_set_m128i(s[2], s[0]);
    __m256i c = _mm256_set_m128i(s[3], s[1]);

    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    for (int t = 0; t < run; t += 16) {
        // rows[m]: byte t + 2m of runs 0 to 15 in the low half, byte
        // t + 2m + 1 in the high half.
        __m256i rows[8];
#pragma GCC unroll 8
        for (int m = 0; m < 8; m++) {
            a = xs32_step8(a);
            c = xs32_step8(c);
            __m256i w0 = _mm256_packs_epi32(_mm256_and_si256(a, low_byte), _mm256_and_si256(c, low_byte));
            a = xs32_step8(a);
            c = xs32_step8(c);
            __m256i w1 = _mm256_packs_epi32(_mm256_and_si256(a, low_byte), _mm256_and_si256(c, low_byte));
            // 64-bit quarters: runs 0-7 of both passes, then runs 8-15 of
            // both; reordered to the first pass's 16 runs, then the second's.
            rows[m] = _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), 0xD8);
        }
        // Three rounds leave row r of the square in the low half of register
        // r and row r + 8 in its high half; the fourth needs those two in
        // the same half of registers q and q + 4, so the halves are regrouped.
        __m256i half[8];
        transpose_round8(rows, half);
        transpose_round8(half, rows);
        transpose_round8(rows, half);
#pragma GCC unroll 4
        for (int q = 0; q < 4; q++) {
            rows[q] = _mm256_permute2x128_si256(half[q], half[q + 4], 0x20);
            rows[q + 4] = _mm256_permute2x128_si256(half[q], half[q + 4], 0x31);
        }
        transpose_round8(rows, half);
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++) {
            _mm_storeu_si128((__m128i*)(b + (size_t)r * (size_t)run + (size_t)t),
                             _mm256_castsi256_si128(half[r]));
            _mm_storeu_si128((__m128i*)(b + (size_t)(r + 8) * (size_t)run + (size_t)t),
                             _mm256_extracti128_si256(half[r], 1));
        }
    }
    return (uint32_t)_mm256_extract_epi32(c, 7);
}

// Blocks from this length on are filled by sixteen runs; shorter ones do not
// repay the jump-ahead.
static const int FILL_RUNS_MIN = 512;

// Sixteen runs of the pattern written as 16-byte rows from state x; returns
// the state after the last byte.
typedef uint32_t (*runs_filler)(uint8_t* b, int run, uint32_t x);

// The pattern of fill_block.  Long blocks are produced by `runs` up to a
// multiple of 256 bytes, and the rest one step per byte from where it ended.
static inline void fill_block_by_runs(uint8_t* b, int n, uint32_t seed, runs_filler runs) {
    if (n < FILL_RUNS_MIN) {
        fill_block(b, n, seed);
        return;
    }
    int head = n - n % 256;
    uint32_t x = runs(b, head / 16, pattern_start(seed));
    pattern_bytes(b + head, n - head, x);
}

static void fill_block_fast(uint8_t* b, int n, uint32_t seed) { fill_block_by_runs(b, n, seed, fill_runs16); }

// fill_block_fast with the sixteen runs in 256-bit registers; call it only
// where avx2_usable says so.
static void fill_block_avx2(uint8_t* b, int n, uint32_t seed) {
    fill_block_by_runs(b, n, seed, fill_runs16_avx2);
}

// Whether the processor has AVX2 and the kernel saves the 256-bit registers
// on a switch.  A kernel that does not would let another program's values
// into them; it says so by leaving bits 1 and 2 (SSE and AVX state) of XCR0
// clear, which xgetbv reads where CPUID reports OSXSAVE.
static bool avx2_usable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0) return false;
    uint32_t xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const uint32_t sse_and_avx_state = 0x6;
    return (xcr0_lo & sse_and_avx_state) == sse_and_avx_state;
}

// The block filler for this processor and kernel, chosen once per
// benchmark: CPUID is slow under a hypervisor.
typedef void (*block_filler)(uint8_t* b, int n, uint32_t seed);

static block_filler pick_block_filler() { return avx2_usable() ? fill_block_avx2 : fill_block_fast; }

// The FNV-1a hashes of up to four blocks at once: out[k] = fnv1a32(block[k],
// len[k]) for k below count.  One hash is a serial chain of an xor and a
// multiply per byte, bound by the multiply's latency; four chains side by
// side keep the multiplier busy, four bytes in the time of one.  Lanes that
// have ended (and those past count) follow a live lane over its bytes, their
// values unused, until every lane has ended.
static void fnv1a32_x4(const uint8_t* const* block, const int* len, int count, uint32_t* out) {
    uint32_t h[4];
    const uint8_t* at[4];
    int left[4];
    bool ended[4];
    for (int k = 0; k < 4; k++) {
        int src = k < count ? k : 0;
        h[k] = FNV_OFFSET_BASIS;
        at[k] = block[src];
        left[k] = len[src];
        ended[k] = k >= count;
    }
    for (;;) {
        int live = -1;
        for (int k = 0; k < 4; k++) {
            if (!ended[k] && left[k] <= 0) {
                out[k] = h[k];
                ended[k] = true;
            }
            if (!ended[k] && (live < 0 || left[k] < left[live])) live = k;
        }
        if (live < 0) return;

        int m = left[live];
        for (int k = 0; k < 4; k++) {
            if (ended[k]) at[k] = at[live];
        }
        uint32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3];
        const uint8_t *p0 = at[0], *p1 = at[1], *p2 = at[2], *p3 = at[3];
        for (int i = 0; i < m; i++) {
            h0 = (h0 ^ p0[i]) * FNV_PRIME;
            h1 = (h1 ^ p1[i]) * FNV_PRIME;
            h2 = (h2 ^ p2[i]) * FNV_PRIME;
            h3 = (h3 ^ p3[i]) * FNV_PRIME;
        }
        h[0] = h0;
        h[1] = h1;
        h[2] = h2;
        h[3] = h3;
        for (int k = 0; k < 4; k++) {
            at[k] += m;
            left[k] -= m;
        }
    }
}

// ---------------------------------------------------------------------------
// Block transfers of the storage benchmarks.

// n bytes rounded up to whole pages.
static size_t whole_pages(size_t n) { return (n + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES; }

// A block buffer of at least bs bytes from the allocator, on a page boundary.
// The kernel copies blocks to and from such a buffer faster than to and
// from the 16-byte boundary that malloc gives for these sizes: a warm read
// into the latter took about a quarter longer here.  Released with free.
static uint8_t* alloc_block_buffer(size_t bs) { return (uint8_t*)aligned_alloc(PAGE_BYTES, whole_pages(bs)); }

// slots blocks of bs bytes, one after another, each on a page boundary:
// block k of a file goes to slot k % slots, so that the last few blocks
// are still there when they are hashed side by side.
struct block_ring {
    uint8_t* base;
    size_t stride;
    int slots;
};

// A ring of slots blocks in one allocation, base null when that failed.
static block_ring alloc_block_ring(int bs, int slots) {
    block_ring r;
    r.stride = whole_pages((size_t)bs);
    r.slots = slots;
    r.base = alloc_block_buffer(r.stride * (size_t)slots);
    return r;
}

static uint8_t* ring_slot(const block_ring* r, uint64_t k) {
    return r->base + (size_t)(k % (uint64_t)r->slots) * r->stride;
}

// Blocks waiting to be hashed, up to four side by side, each with the file
// hash that it is folded into.  The blocks of one file hash are folded in
// the order they were added.
struct hash_queue {
    const uint8_t* block[4];
    int len[4];
    uint32_t* hash[4];
    const block_ring* ring[4];  // where each block lies
    int count;
};

// Hashes every waiting block and folds each into its file hash.
static void hash_queue_flush(hash_queue* q) {
    uint32_t h[4];
    if (q->count == 1) h[0] = fnv1a32(q->block[0], q->len[0]);
    else if (q->count > 1)
        fnv1a32_x4(q->block, q->len, q->count, h);
    for (int k = 0; k < q->count; k++) *q->hash[k] = file_hash_fold(*q->hash[k], h[k]);
    q->count = 0;
}

// Makes the next slot of ring free to be filled: the queue is hashed first
// when that slot still holds a waiting block (every slot of the ring does).
static void hash_queue_free_slot(hash_queue* q, const block_ring* ring) {
    int waiting = 0;
    for (int k = 0; k < q->count; k++) {
        if (q->ring[k] == ring) waiting++;
    }
    if (waiting >= ring->slots) hash_queue_flush(q);
}

// Adds a block of ring to be folded into *hash; four waiting blocks are
// hashed at once.
static void hash_queue_add(hash_queue* q, const block_ring* ring, const uint8_t* block, int n,
                           uint32_t* hash) {
    q->block[q->count] = block;
    q->len[q->count] = n;
    q->hash[q->count] = hash;
    q->ring[q->count] = ring;
    q->count++;
    if (q->count == 4) hash_queue_flush(q);
}

// The length of the next block: a whole one, or what is left when that is
// less.
static int next_block_len(uint64_t remain, int bs) { return remain < (uint64_t)bs ? (int)remain : bs; }

// One pass over a file: total bytes through fd in blocks of bs, block k in
// slot k of ring.  Each block moved whole is added to *moved and, unless q
// is null, queued to be folded into *hash.
struct block_pass {
    int fd;
    const block_ring* ring;
    uint64_t total;
    int bs;
    uint64_t* moved;
    hash_queue* q;
    uint32_t* hash;
};

// Writes the pass's blocks, block k holding the pattern of seed + k, made by
// fill.  Returns 0, or -1 at the first block that could not be written whole.
static int write_pattern_blocks(const block_pass* w, uint32_t seed, block_filler fill) {
    uint64_t remain = w->total;
    for (uint64_t k = 0; remain != 0; k++) {
        int n = next_block_len(remain, w->bs);
        if (w->q != nullptr) hash_queue_free_slot(w->q, w->ring);
        uint8_t* buf = ring_slot(w->ring, k);
        fill(buf, n, seed);
        seed++;
        if (write_all(w->fd, buf, n) != 0) return -1;
        if (w->q != nullptr) hash_queue_add(w->q, w->ring, buf, n, w->hash);
        *w->moved += (uint64_t)n;
        remain -= (uint64_t)n;
    }
    return 0;
}

// Reads the pass's blocks, every one queued (q is never null here).
// Returns 0, or -1 at the first block that could not be read whole (an
// early end of file included).
static int read_hashed_blocks(const block_pass* r) {
    uint64_t remain = r->total;
    for (uint64_t k = 0; remain != 0; k++) {
        int n = next_block_len(remain, r->bs);
        hash_queue_free_slot(r->q, r->ring);
        uint8_t* buf = ring_slot(r->ring, k);
        if (read_all(r->fd, buf, n) != 0) return -1;
        hash_queue_add(r->q, r->ring, buf, n, r->hash);
        *r->moved += (uint64_t)n;
        remain -= (uint64_t)n;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sequential file throughput.

// The block size that a bs of 0 or less becomes, also the default of --bs;
// and the default size of the file.
static const int DISK_DEFAULT_BS = 65536;
static const uint64_t DISK_DEFAULT_BYTES = 32u << 20;

// A failure line that ends with the path: "[bench][disk] " head PATH.
static void print_disk_path_failure(const char* head, const char* path) {
    printf("[bench][disk] %s", head);
    print_text(path);
    printf("\n");
}

// "[bench][disk] write file=PATH ..." or "[bench][disk] read  file=PATH ...".
static void print_disk_result(const char* phase, const char* path, uint64_t bytes, int bs, uint64_t ms) {
    printf("[bench][disk] %s file=", phase);
    print_text(path);
    printf(" size=%lluMiB bs=%d elapsed=%llums throughput=%.2f MiB/s\n", (unsigned long long)(bytes >> 20),
           bs, (unsigned long long)ms, mbps(bytes, ms));
}

// Write span: pattern generation, every write, the sync and the close.
// Prints the write line, or the failure line and returns -1.  A sync that
// failed leaves the data unwritten, so the span timed no write to the disk:
// the line "sync failed" after the write line says so, and the run goes on.
static int disk_write_phase(const char* path, const block_ring* ring, uint64_t total_bytes, int bs,
                            block_filler fill) {
    int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        print_disk_path_failure("open write failed: ", path);
        return -1;
    }

    uint64_t t0 = os_ticks_ms();
    uint64_t written = 0;
    const block_pass w = {fd, ring, total_bytes, bs, &written, nullptr, nullptr};
    int rc = write_pattern_blocks(&w, 1, fill);
    int sync_rc = rc == 0 ? os_fsync(fd) : 0;
    os_close(fd);
    if (rc != 0) {
        printf("[bench][disk] write failed at %llu bytes\n", (unsigned long long)written);
        return -1;
    }
    uint64_t t1 = os_ticks_ms();
    print_disk_result("write", path, written, bs, t1 - t0);
    if (sync_rc < 0) printf("[bench][disk] sync failed\n");
    return 0;
}

// Read span: every read up to the one that returns 0, and the close.
// Prints the read line, or the failure line and returns -1.
static int disk_read_phase(const char* path, uint8_t* buf, int bs) {
    int fd = os_open(path, O_RDONLY, 0);
    if (fd < 0) {
        print_disk_path_failure("open read failed: ", path);
        return -1;
    }

    uint64_t readb = 0;
    uint64_t t0 = os_ticks_ms();
    int64_t n = os_read(fd, buf, bs);
    while (n > 0) {
        readb += (uint64_t)n;
        n = os_read(fd, buf, bs);
    }
    os_close(fd);
    if (n < 0) {
        printf("[bench][disk] read error at %llu bytes\n", (unsigned long long)readb);
        return -1;
    }
    uint64_t t1 = os_ticks_ms();
    print_disk_result("read ", path, readb, bs, t1 - t0);
    return 0;
}

static void bench_disk(const char* path, uint64_t total_bytes, int bs, bool keep_file) {
    if (bs <= 0) bs = DISK_DEFAULT_BS;
    if (total_bytes < (uint64_t)bs) total_bytes = (uint64_t)bs;

    block_ring ring = alloc_block_ring(bs, 1);
    if (ring.base == nullptr) {
        printf("[bench][disk] alloc failed bs=%d\n", bs);
        return;
    }

    // After a failed phase the file stays, showing how far the run got.
    block_filler fill = pick_block_filler();
    os_unlink(path);
    bool moved = disk_write_phase(path, &ring, total_bytes, bs, fill) == 0 &&
                 disk_read_phase(path, ring.base, bs) == 0;
    if (moved && !keep_file && os_unlink(path) != 0)
        print_disk_path_failure("cleanup warning: could not remove ", path);
    free(ring.base);
}

// ---------------------------------------------------------------------------
// Many-file stress.

// What the settings become when they are 0 or less, or for the file size
// below the smallest; the counts are also the defaults of their options.
static const int STRESS_DEFAULT_FILES = 64;
static const int STRESS_DEFAULT_ITERS = 3;
static const uint64_t STRESS_MIN_FILE_BYTES = 4096;
static const int STRESS_DEFAULT_BS = 4096;

// The many-file stress: its settings once clamped, the block filler and the
// rings its blocks pass through, and the bytes it has moved.
struct stress_run {
    const char* base_path;
    int file_count;
    int iters;
    uint64_t file_size;
    int bs;
    bool keep_files;
    block_filler fill;
    block_ring wring;
    block_ring rring;
    uint64_t total_written;
    uint64_t total_read;
};

// The outcome of one scratch file; each failure is counted once.
enum file_outcome { FILE_OK, FILE_OPEN_ERR, FILE_WRITE_ERR, FILE_READ_ERR, FILE_VERIFY_ERR };

// Creates, writes, syncs, reopens, reads back and verifies file p, its
// blocks seeded from seq.  The file hash folds in the FNV-1a of every block,
// in order.  The blocks are hashed four at a time as they come, from the
// rings' slots; the last few written wait to be hashed beside the first
// ones read.  *sync_failed tells whether the sync after the writes failed;
// the file is read back and verified all the same.
static file_outcome stress_one_file(stress_run* s, const char* p, uint32_t seq, bool* sync_failed) {
    hash_queue q;
    q.count = 0;
    *sync_failed = false;
    os_unlink(p);
    int fd = os_open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return FILE_OPEN_ERR;
    uint32_t wh = FNV_OFFSET_BASIS;
    const block_pass w = {fd, &s->wring, s->file_size, s->bs, &s->total_written, &q, &wh};
    int wrc = write_pattern_blocks(&w, seq, s->fill);
    *sync_failed = os_fsync(fd) < 0;
    os_close(fd);
    if (wrc != 0) return FILE_WRITE_ERR;

    fd = os_open(p, O_RDONLY, 0);
    if (fd < 0) return FILE_OPEN_ERR;
    uint32_t rh = FNV_OFFSET_BASIS;
    const block_pass r = {fd, &s->rring, s->file_size, s->bs, &s->total_read, &q, &rh};
    int rrc = read_hashed_blocks(&r);
    os_close(fd);
    if (rrc != 0) return FILE_READ_ERR;
    hash_queue_flush(&q);
    return rh == wh ? FILE_OK : FILE_VERIFY_ERR;
}

// One more failure on a counter that stops at the largest int: a run long
// enough to fail more often still prints a count, never a wrapped one.
static void count_failure(int* counter) {
    if (*counter < INT_MAX) (*counter)++;
}

// Slots per ring for the stress: four blocks to hash side by side, no more
// than a file has, and no more than fit in STRESS_RING_MAX bytes (one at
// least).  The limit keeps the program's requests for memory from the
// kernel what they were with one block per side (docs/performance.md).
static const size_t STRESS_RING_MAX = 32768;

static int stress_ring_slots(uint64_t file_size, int bs) {
    size_t stride = whole_pages((size_t)bs);
    uint64_t blocks = (file_size + (uint64_t)bs - 1) / (uint64_t)bs;
    uint64_t fit = STRESS_RING_MAX / stride;
    uint64_t slots = blocks < 4 ? blocks : 4;
    if (slots > fit) slots = fit;
    return slots < 1 ? 1 : (int)slots;
}

// The stress's write and read rings of slots blocks each; false when memory
// is short.  Who owns the memory: with one slot each ring owns a buffer of
// its own; with more the write ring owns one allocation for both and the
// read ring is its second half, owning nothing (one allocation, for the
// reason in docs/performance.md).  free_stress_rings frees what each owns,
// whatever this returned.
static bool alloc_stress_rings(int bs, int slots, block_ring* w, block_ring* r) {
    if (slots == 1) {
        *w = alloc_block_ring(bs, 1);
        *r = alloc_block_ring(bs, 1);
        return w->base != nullptr && r->base != nullptr;
    }
    *w = alloc_block_ring(bs, 2 * slots);
    w->slots = slots;
    *r = *w;
    if (w->base == nullptr) return false;
    r->base = w->base + (size_t)slots * w->stride;
    return true;
}

static void free_stress_rings(block_ring* w, block_ring* r) {
    free(w->base);
    if (w->slots == 1) free(r->base);
}

// Every round of every file, timed as one span, then the three result lines,
// and a fourth with the files whose sync failed when there are any: the
// rates then include syncs that wrote nothing to the disk.
static void stress_rounds(stress_run* s) {
    int open_err = 0, write_err = 0, read_err = 0, verify_err = 0, unlink_err = 0, sync_err = 0;
    char p[640];

    s->fill = pick_block_filler();
    uint64_t t0 = os_ticks_ms();
    for (int round = 0; round < s->iters; round++) {
        for (int i = 0; i < s->file_count; i++) {
            // A name that does not fit would be cut and could name some
            // other file, which would then be removed: count it as an open
            // failure and touch nothing.
            int len = snprintf(p, sizeof p, "%s.s%02d_%03d.bin", s->base_path, round, i);
            if (len < 0 || len >= (int)sizeof p) {
                count_failure(&open_err);
                continue;
            }
            uint32_t seq = 100000u * (uint32_t)round + 31u * (uint32_t)i + 1u;
            bool sync_failed = false;
            file_outcome r = stress_one_file(s, p, seq, &sync_failed);
            if (sync_failed) count_failure(&sync_err);
            // A file that failed before it was read back whole stays on disk.
            switch (r) {
            case FILE_OPEN_ERR: count_failure(&open_err); continue;
            case FILE_WRITE_ERR: count_failure(&write_err); continue;
            case FILE_READ_ERR: count_failure(&read_err); continue;
            case FILE_VERIFY_ERR: count_failure(&verify_err); break;
            case FILE_OK: break;
            }
            if (!s->keep_files && os_unlink(p) != 0) count_failure(&unlink_err);
        }
    }
    uint64_t dt = elapsed_at_least_1ms(t0, os_ticks_ms());

    printf("[bench][disk-stress] files=%d iters=%d fsize=%lluKiB bs=%d elapsed=%llums\n", s->file_count,
           s->iters, (unsigned long long)(s->file_size >> 10), s->bs, (unsigned long long)dt);
    printf("[bench][disk-stress] write=%.2f MiB/s read=%.2f MiB/s written=%lluMiB read=%lluMiB\n",
           mbps(s->total_written, dt), mbps(s->total_read, dt), (unsigned long long)(s->total_written >> 20),
           (unsigned long long)(s->total_read >> 20));
    printf("[bench][disk-stress] errors open=%d write=%d read=%d verify=%d unlink=%d\n", open_err, write_err,
           read_err, verify_err, unlink_err);
    if (sync_err > 0) printf("[bench][disk-stress] sync failed files=%d\n", sync_err);
}

static void bench_disk_stress(const char* base_path, int file_count, int iters, uint64_t file_size, int bs,
                              bool keep_files) {
    if (file_count <= 0) file_count = STRESS_DEFAULT_FILES;
    if (iters <= 0) iters = STRESS_DEFAULT_ITERS;
    if (file_size < STRESS_MIN_FILE_BYTES) file_size = STRESS_MIN_FILE_BYTES;
    if (bs <= 0) bs = STRESS_DEFAULT_BS;
    else if ((uint64_t)bs > file_size)
        bs = (int)file_size;

    stress_run s;
    s.base_path = base_path;
    s.file_count = file_count;
    s.iters = iters;
    s.file_size = file_size;
    s.bs = bs;
    s.keep_files = keep_files;
    s.fill = nullptr;
    s.total_written = 0;
    s.total_read = 0;
    if (alloc_stress_rings(bs, stress_ring_slots(file_size, bs), &s.wring, &s.rring)) stress_rounds(&s);
    else
        printf("[bench][disk-stress] alloc failed\n");
    free_stress_rings(&s.wring, &s.rring);
}

// ---------------------------------------------------------------------------
// Scheduler stress.

static const int SMP_MAX_WORKERS = 64;
static const int SMP_DEFAULT_WORKERS = 4;
static const int SMP_DEFAULT_SECS = 5;
static const int SMP_MAX_SECS = 300;
// How long past the workers' deadline the parent waits before it kills them.
static const uint64_t SMP_GRACE_MS = 2000;
// Sweeps of the final reap before the workers not yet reaped are left.
static const int SMP_FINAL_SWEEPS = 64;

static const char SMP_SCHED_PATH[] = "/proc/smp_sched";
// Room for one reading of the scheduler's status file and its NUL.
static const int SMP_SCHED_TEXT_BYTES = 8192;

// One mixing step of a worker; each statement loads and stores the state.
static inline void smp_mix_step(volatile uint64_t* x) {
    uint64_t v = *x;
    *x = v ^ (v << 7);
    v = *x;
    *x = v ^ (v >> 9);
    v = *x;
    *x = v + 0xa0761d6478bd642full;
}

// Runs in the forked process: mixes until the shared deadline, reading the
// clock before every step, and leaves through the raw exit call so that
// nothing of the parent's (its stdio buffers above all) is flushed twice.
[[noreturn]] static void smp_worker(int i, uint64_t end_at) {
    volatile uint64_t x = (uint64_t)(i + 1) ^ 0x9e3779b97f4a7c15ull;
    while (os_ticks_ms() < end_at) smp_mix_step(&x);
    os_exit((int)(x & 0x7f));
}

// The kernel's reap count: the larger of its two reap counters.
static uint64_t smp_reaped(const char* text) {
    uint64_t nohang = read_u64_key(text, "syscall_waitpid_reaped_nohang");
    uint64_t blocking = read_u64_key(text, "syscall_waitpid_reaped");
    return nohang > blocking ? nohang : blocking;
}

// The first live slot that holds pid, or -1.
static int smp_find_slot(const int* pids, const int* alive, int started, int pid) {
    for (int j = 0; j < started; j++) {
        if (alive[j] && pids[j] == pid) return j;
    }
    return -1;
}

static void smp_print_progress(int done, int started) {
    char smp[SMP_SCHED_TEXT_BYTES];
    if (read_text_file(SMP_SCHED_PATH, smp, sizeof smp) <= 0) return;

    char c0[32];
    char c1[32];
    uint64_t sw = read_u64_key(smp, "schedule_switches");
    uint64_t ipi = read_u64_key(smp, "resched_ipi_hits");
    read_str_key(smp, "cpu0_current_name", c0, sizeof c0);
    read_str_key(smp, "cpu1_current_name", c1, sizeof c1);
    // The names are the processes' own, which any program may set.
    printf("[bench][smp] progress done=%d/%d switches=%llu ipi_hits=%llu cpu0=", done, started,
           (unsigned long long)sw, (unsigned long long)ipi);
    print_text(c0[0] != '\0' ? c0 : "-");
    printf(" cpu1=");
    print_text(c1[0] != '\0' ? c1 : "-");
    printf("\n");
}

// Polls every live worker, drains any other ended child, and lets the
// kernel's reap count raise done; returns the new done.
static int smp_reap_pass(const int* pids, int* alive, int started, int done, uint64_t reaped_base) {
    for (int k = 0; k < started; k++) {
        if (!alive[k]) continue;
        int st = 0;
        int w = os_waitpid(pids[k], &st, WAIT_NOHANG);
        if (w == 0) continue;
        int j = w > 0 ? smp_find_slot(pids, alive, started, w) : -1;
        alive[j >= 0 ? j : k] = 0;
        done++;
    }

    for (;;) {
        int st_any = 0;
        int w_any = os_waitpid(-1, &st_any, WAIT_NOHANG);
        if (w_any <= 0) break;
        int j = smp_find_slot(pids, alive, started, w_any);
        if (j >= 0) {
            alive[j] = 0;
            done++;
        }
    }

    char smp_sync[SMP_SCHED_TEXT_BYTES];
    if (read_text_file(SMP_SCHED_PATH, smp_sync, sizeof smp_sync) > 0) {
        uint64_t reaped_now = smp_reaped(smp_sync);
        if (reaped_now >= reaped_base) {
            uint64_t delta = reaped_now - reaped_base;
            if (delta > (uint64_t)started) delta = (uint64_t)started;
            if (delta > (uint64_t)done) done = (int)delta;
        }
    }
    return done;
}

// Up to SMP_FINAL_SWEEPS sweeps of non-blocking waits over the slots still
// alive.
static void smp_final_reap(const int* pids, int* alive, int started) {
    for (int round = 0; round < SMP_FINAL_SWEEPS; round++) {
        int left = 0;
        for (int k = 0; k < started; k++) {
            if (!alive[k]) continue;
            int st = 0;
            int w = os_waitpid(pids[k], &st, WAIT_NOHANG);
            if (w == pids[k] || w < 0) alive[k] = 0;
            else
                left++;
        }
        if (left == 0) return;
        os_sched_yield();
    }
}

static void bench_smp(int workers, int secs, int report_ms) {
    if (workers <= 0) workers = SMP_DEFAULT_WORKERS;
    if (workers > SMP_MAX_WORKERS) workers = SMP_MAX_WORKERS;
    if (secs <= 0) secs = SMP_DEFAULT_SECS;
    if (secs > SMP_MAX_SECS) secs = SMP_MAX_SECS;
    if (report_ms < 0) report_ms = 0;

    uint64_t t0 = os_ticks_ms();
    uint64_t end_at = t0 + (uint64_t)secs * 1000u;
    uint64_t hard_stop_at = end_at + SMP_GRACE_MS;

    int pids[SMP_MAX_WORKERS];
    int alive[SMP_MAX_WORKERS];
    for (int k = 0; k < SMP_MAX_WORKERS; k++) {
        pids[k] = -1;
        alive[k] = 0;
    }

    int started = 0;
    for (int i = 0; i < workers; i++) {
        int pid = os_fork();
        if (pid == 0) smp_worker(i, end_at);
        if (pid > 0) {
            pids[started] = pid;
            alive[started] = 1;
            started++;
        }
    }

    printf("[bench][smp] workers=%d started=%d duration=%ds report=%dms\n", workers, started, secs,
           report_ms);

    char smp0[SMP_SCHED_TEXT_BYTES];
    uint64_t reaped_base = 0;
    if (read_text_file(SMP_SCHED_PATH, smp0, sizeof smp0) > 0) reaped_base = smp_reaped(smp0);

    if (started > 0) {
        int done = 0;
        uint64_t next_report = t0;
        do {
            done = smp_reap_pass(pids, alive, started, done, reaped_base);

            uint64_t now = os_ticks_ms();
            if (now >= hard_stop_at) {
                printf("[bench][smp] timeout waiting workers; forcing stop\n");
                break;
            }
            if (now >= next_report && report_ms > 0) {
                smp_print_progress(done, started);
                next_report = now + (uint64_t)report_ms;
            }
            os_sched_yield();
        } while (done < started);

        for (int k = 0; k < started; k++) {
            if (alive[k]) os_kill(pids[k], SIG_KILL);
        }
        smp_final_reap(pids, alive, started);
    }

    uint64_t t1 = os_ticks_ms();
    printf("[bench][smp] complete workers=%d elapsed=%llums\n", started,
           (unsigned long long)(t1 > t0 ? t1 - t0 : 0));
}

// ---------------------------------------------------------------------------
// Command line and run sequence.

// The run's settings: the mode word and the options' values.  The texts are
// the argument words themselves or constant texts, never copies.
struct bench_settings {
    const char* mode;
    const char* file;
    uint64_t size;
    int bs;
    int files;
    int iters;
    uint64_t fsize;
    int workers;
    int secs;
    int report_ms;
    bool keep;
};

// An option that takes the next word as its value, and the setting that the
// value goes to: exactly one of the three pointers is set.
struct value_option {
    const char* word;
    const char** text;
    uint64_t* bytes;
    int* number;
};

// The size and count options fall back to the setting's current value, so
// a word that gives no number leaves it as it was.
static void set_option_value(const value_option* o, const char* v) {
    if (o->text != nullptr) *o->text = v;
    else if (o->bytes != nullptr)
        *o->bytes = parse_size(v, *o->bytes);
    else
        *o->number = parse_int_option(v, *o->number);
}

enum scan_outcome { SCAN_RUN, SCAN_HELP };

// Fills s from the defaults, the mode word and the option words.  A help
// word ends the scan at once with SCAN_HELP; unknown words, and a value
// option with no word after it, are skipped.
static scan_outcome scan_command_line(int argc, char** argv, bench_settings* s) {
    s->mode = argc > 1 && argv[1][0] != '\0' ? argv[1] : "all";
    s->file = "/disk/disk0/bench.bin";
    s->size = DISK_DEFAULT_BYTES;
    s->bs = DISK_DEFAULT_BS;
    s->files = STRESS_DEFAULT_FILES;
    s->iters = STRESS_DEFAULT_ITERS;
    s->fsize = 64u << 10;
    s->workers = SMP_DEFAULT_WORKERS;
    s->secs = SMP_DEFAULT_SECS;
    s->report_ms = 1000;
    s->keep = false;

    const value_option options[] = {
        {"--file", &s->file, nullptr, nullptr},
        {"--size", nullptr, &s->size, nullptr},
        {"--bs", nullptr, nullptr, &s->bs},
        {"--files", nullptr, nullptr, &s->files},
        {"--iters", nullptr, nullptr, &s->iters},
        {"--fsize", nullptr, &s->fsize, nullptr},
        {"--workers", nullptr, nullptr, &s->workers},
        {"--secs", nullptr, nullptr, &s->secs},
        {"--report", nullptr, nullptr, &s->report_ms},
    };
    const int option_count = (int)(sizeof options / sizeof options[0]);

    for (int k = 2; k < argc; k++) {
        const char* w = argv[k];
        if (strcmp(w, "--keep") == 0) {
            s->keep = true;
            continue;
        }
        if (strcmp(w, "-h") == 0 || strcmp(w, "--help") == 0) return SCAN_HELP;
        if (k + 1 == argc) break;  // a value option as the last word acts as no option
        for (int j = 0; j < option_count; j++) {
            if (strcmp(w, options[j].word) == 0) {
                k++;  // the value word is consumed, whatever it is
                set_option_value(&options[j], argv[k]);
                break;
            }
        }
    }
    return SCAN_RUN;
}

// The benchmarks that a mode word runs, one bit each; 0 for a word that is
// no mode.
enum {
    RUN_CPU = 1,
    RUN_RAM = 2,
    RUN_DISK = 4,
    RUN_STRESS = 8,
    RUN_SMP = 16,
};

static int mode_benchmarks(const char* mode) {
    const struct {
        const char* word;
        int runs;
    } modes[] = {
        {"all", RUN_CPU | RUN_RAM | RUN_DISK | RUN_STRESS},  // the scheduler stress only alone
        {"cpu", RUN_CPU},
        {"ram", RUN_RAM},
        {"disk", RUN_DISK},
        {"disk-stress", RUN_STRESS},
        {"smp", RUN_SMP},
    };
    for (const auto& m : modes) {
        if (strcmp(mode, m.word) == 0) return m.runs;
    }
    return 0;
}

static void print_memory_report(uint64_t mem_before_kb) {
    uint64_t mem_after_kb = os_mem_available_kb();
    if (mem_before_kb == 0 || mem_after_kb == 0) {
        printf("[bench][ram-delta] unavailable (cannot read /proc/meminfo)\n");
        return;
    }
    int64_t delta_kb = (int64_t)(mem_after_kb - mem_before_kb);
    printf("[bench][ram-delta] before=%llu kB after=%llu kB delta=%lld kB\n",
           (unsigned long long)mem_before_kb, (unsigned long long)mem_after_kb, (long long)delta_kb);
}

static void usage() {
    printf(
        "Usage:\n"
        "  bench.elf [all|cpu|ram|disk|disk-stress|smp] [opts]\n"
        "  opts: --file PATH --size N --bs N --files N --iters N --fsize N --keep\n"
        "        --workers N --secs N --report N(ms)\n"
        "Examples:\n"
        "  bench.elf all\n"
        "  bench.elf disk --file /disk/disk0/bench.bin --size 64M --bs 64K\n"
        "  bench.elf disk-stress --file /disk/disk0/bench --files 96 --iters 4 --fsize 64K --bs 4K\n"
        "  bench.elf smp --workers 6 --secs 10 --report 1000\n"
        "  note: /tmp is RAMFS (not persistent disk)\n");
}

int main(int argc, char** argv) {
    // Every line reaches standard output as it is printed, so a run that is
    // killed or hangs keeps the lines it finished even when the output is a
    // file or a pipe.  Nothing is printed inside a measured span, and every
    // line ends before the scheduler stress forks, so its workers inherit
    // nothing to flush.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // The free-memory figure comes first, before anything of the run.
    uint64_t mem_before_kb = os_mem_available_kb();

    bench_settings s;
    if (scan_command_line(argc, argv, &s) == SCAN_HELP) {
        usage();
        return 0;
    }
    int runs = mode_benchmarks(s.mode);
    if (runs == 0) {
        usage();
        return 1;
    }

    if ((runs & (RUN_DISK | RUN_STRESS)) != 0 && path_is_tmp(s.file)) {
        printf("[bench] warning: '");
        print_text(s.file);
        printf("' is on RAMFS (/tmp), this consumes RAM and may look like a leak\n");
    }
    if ((runs & RUN_CPU) != 0) bench_cpu();
    if ((runs & RUN_RAM) != 0) bench_ram();
    if ((runs & RUN_DISK) != 0) bench_disk(s.file, s.size, s.bs, s.keep);
    if ((runs & RUN_STRESS) != 0) bench_disk_stress(s.file, s.files, s.iters, s.fsize, s.bs, s.keep);
    if ((runs & RUN_SMP) != 0) bench_smp(s.workers, s.secs, s.report_ms);

    print_memory_report(mem_before_kb);
    return 0;
}
