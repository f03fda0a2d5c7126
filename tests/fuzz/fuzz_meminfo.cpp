// The /proc/meminfo walk of read_mem_kb_from_proc: the text of its one read
// (at most 1023 bytes) searched for either key it is asked for.  The first
// byte picks the key.  A key that occurs nowhere in the text must read 0.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* key = (data[0] & 1) ? "MemFree" : "MemAvailable";
    char* text = fuzz_text(data + 1, size - 1, 1023);

    uint64_t got = mem_kb_in_text(text, key);
    if (strstr(text, key) == nullptr) FUZZ_CHECK(got == 0);
    free(text);
    return 0;
}
