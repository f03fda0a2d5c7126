// read_u64_key on a /proc/smp_sched text of at most 8191 bytes, for each key
// that bench reads.  The first byte picks the key.  An absent key reads 0,
// and the number must be what read_str_key's copy of the same value holds.
#include "fuzz_input.h"

static const char* const smp_keys[] = {
    "syscall_waitpid_reaped_nohang",
    "syscall_waitpid_reaped",
    "schedule_switches",
    "resched_ipi_hits",
    "cpu0_current_name",
    "cpu1_current_name",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* key = smp_keys[data[0] % 6];
    char* text = fuzz_text(data + 1, size - 1, 8191);

    uint64_t got = read_u64_key(text, key);
    if (strstr(text, key) == nullptr) FUZZ_CHECK(got == 0);

    char value[32];
    read_str_key(text, key, value, sizeof value);
    if (strlen(value) < sizeof value - 1) FUZZ_CHECK(got == parse_u64_at(value));
    free(text);
    return 0;
}
