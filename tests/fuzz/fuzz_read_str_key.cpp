// read_str_key on a /proc/smp_sched text of at most 8191 bytes, into an
// output buffer of exactly out_cap bytes (1 to 64, from the first byte) so
// that a write past it is caught.  The value is a single line that the
// text holds right after "key ".
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* key = (data[0] & 1) ? "cpu1_current_name" : "cpu0_current_name";
    int out_cap = 1 + data[1] % 64;
    char* text = fuzz_text(data + 2, size - 2, 8191);
    char* out = (char*)malloc((size_t)out_cap);
    memset(out, 0xAA, (size_t)out_cap);

    read_str_key(text, key, out, out_cap);
    size_t len = strnlen(out, (size_t)out_cap);
    FUZZ_CHECK(len < (size_t)out_cap);
    FUZZ_CHECK(strchr(out, '\n') == nullptr);
    if (len > 0) {
        char* pattern = (char*)malloc(strlen(key) + 2 + len);
        sprintf(pattern, "%s %s", key, out);
        FUZZ_CHECK(strstr(text, pattern) != nullptr);
        free(pattern);
    }
    free(out);
    free(text);
    return 0;
}
