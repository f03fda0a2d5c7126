// parse_u64_at on any text.  Where the digit run fits in 19 digits (no
// wrap-around possible) the value must equal the C library's reading.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* s = fuzz_text(data, size, 4096);
    uint64_t got = parse_u64_at(s);

    size_t digits = strspn(s, "0123456789");
    if (digits == 0) {
        FUZZ_CHECK(got == 0);
    } else if (digits <= 19) {
        char run[20];
        memcpy(run, s, digits);
        run[digits] = '\0';
        FUZZ_CHECK(got == strtoull(run, nullptr, 10));
    }
    free(s);
    return 0;
}
