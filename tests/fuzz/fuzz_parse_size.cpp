// parse_size on any text.  The first byte picks the fallback; the rest is
// the option's value word.  Besides not crashing, the result must agree
// with parse_u64_at on the same digits and the suffix after them.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const uint64_t fallbacks[] = {0, 1, 65536, 33554432, UINT64_MAX};
    uint64_t fallback = fallbacks[data[0] % 5];
    char* s = fuzz_text(data + 1, size - 1, 4096);

    uint64_t got = parse_size(s, fallback);
    uint64_t v = parse_u64_at(s);
    if (v == 0) {
        FUZZ_CHECK(got == fallback);
    } else {
        size_t digits = strspn(s, "0123456789");
        char suffix = s[digits];
        int shift = 0;
        if (suffix == 'K' || suffix == 'k') shift = 10;
        else if (suffix == 'M' || suffix == 'm')
            shift = 20;
        else if (suffix == 'G' || suffix == 'g')
            shift = 30;
        FUZZ_CHECK(got == v << shift);
    }
    free(s);
    return 0;
}
