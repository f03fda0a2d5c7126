// main's command-line scan on any argument vector, with the benchmarks
// replaced by recording stand-ins (bench_stubs.h).  The input is split at
// NUL bytes into argument words, each its own exactly sized heap string.
// What a run may do:
// - return 0 or 1, and 1 only with no benchmark chosen;
// - choose benchmarks in the fixed order, each at most once, the scheduler
//   stress only alone and only for the mode word "smp";
// - pass as the path the default text or one of the words after the mode
//   word itself, never a copy or a pointer into another word.
#include "fuzz_input.h"

static const int max_words = 64;

static void check_run(int argc, char** argv, int rc)
{
    const stub_log* log = stub_log_of_run();
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1)
        FUZZ_CHECK(log->n == 0);

    bool smp_mode = argc > 1 && strcmp(argv[1], "smp") == 0;
    int last = 0;
    for (int i = 0; i < log->n; i++) {
        const stub_call* c = &log->calls[i];
        FUZZ_CHECK((int)c->which > last);
        last = (int)c->which;
        FUZZ_CHECK((c->which == STUB_SMP) == smp_mode);
        if (c->which == STUB_DISK || c->which == STUB_STRESS) {
            bool known = strcmp(c->path, "/disk/disk0/bench.bin") == 0;
            for (int k = 2; k < argc && !known; k++)
                known = c->path == argv[k];
            FUZZ_CHECK(known);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* argv[max_words + 2];
    int argc = 0;
    argv[argc++] = fuzz_text((const uint8_t*)"bench.elf", 9, 9);

    size_t start = 0;
    while (start < size && argc <= max_words) {
        const uint8_t* nul = (const uint8_t*)memchr(data + start, 0, size - start);
        size_t end = nul != nullptr ? (size_t)(nul - data) : size;
        argv[argc++] = fuzz_text(data + start, end - start, end - start);
        start = end + 1;
    }
    argv[argc] = nullptr;

    stub_log_of_run()->n = 0;
    int rc = bench_main(argc, argv);
    check_run(argc, argv, rc);

    for (int k = 0; k < argc; k++)
        free(argv[k]);
    return 0;
}
