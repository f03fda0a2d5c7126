// main's command-line scan and mode choice on any argument vector.  The
// input is split at NUL bytes into argument words, each its own exactly
// sized heap string.  What a scan may do:
// - fill every setting, whatever the settings held before;
// - take as the mode the first word when it is not empty, else "all";
// - take as the path the default text or one of the words after the mode
//   word itself, never a copy or a pointer into another word;
// - stop for help, or set keep, only where such a word appears;
// - choose benchmarks only for a known mode, the scheduler stress only alone
//   and only for the mode word "smp".
#include "fuzz_input.h"

static const int max_words = 64;

static bool settings_equal(const bench_settings& a, const bench_settings& b) {
    return a.mode == b.mode && a.file == b.file && a.size == b.size && a.bs == b.bs && a.files == b.files &&
           a.iters == b.iters && a.fsize == b.fsize && a.workers == b.workers && a.secs == b.secs &&
           a.report_ms == b.report_ms && a.keep == b.keep;
}

static bool word_after_mode(int argc, char** argv, const char* word) {
    for (int k = 2; k < argc; k++) {
        if (strcmp(argv[k], word) == 0) return true;
    }
    return false;
}

static void check_scan(int argc, char** argv) {
    bench_settings s;
    memset(&s, 0, sizeof s);
    scan_outcome outcome = scan_command_line(argc, argv, &s);
    bench_settings again;
    memset(&again, 0xA5, sizeof again);
    FUZZ_CHECK(scan_command_line(argc, argv, &again) == outcome);
    FUZZ_CHECK(settings_equal(s, again));

    if (outcome == SCAN_HELP)
        FUZZ_CHECK(word_after_mode(argc, argv, "-h") || word_after_mode(argc, argv, "--help"));
    if (s.keep) FUZZ_CHECK(word_after_mode(argc, argv, "--keep"));

    bool named = argc > 1 && argv[1][0] != '\0';
    FUZZ_CHECK(named ? s.mode == argv[1] : strcmp(s.mode, "all") == 0);

    bool known = strcmp(s.file, "/disk/disk0/bench.bin") == 0;
    for (int k = 2; k < argc && !known; k++) known = s.file == argv[k];
    FUZZ_CHECK(known);

    int runs = mode_benchmarks(s.mode);
    static const char* const modes[] = {"all", "cpu", "ram", "disk", "disk-stress", "smp"};
    bool is_mode = false;
    for (const char* m : modes) is_mode = is_mode || strcmp(s.mode, m) == 0;
    FUZZ_CHECK((runs != 0) == is_mode);
    if ((runs & RUN_SMP) != 0) FUZZ_CHECK(runs == RUN_SMP && strcmp(s.mode, "smp") == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

    check_scan(argc, argv);

    for (int k = 0; k < argc; k++) free(argv[k]);
    return 0;
}
