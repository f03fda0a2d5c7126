// Shared by the fuzz targets: bench's own source, and a helper that turns a
// fuzzer input into an exactly sized NUL-terminated heap string, so that
// AddressSanitizer sees any read past its end.
#pragma once

#include "../support/bench_source.h"
#include "fuzz_check.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Up to max_len bytes of data as a string; the caller frees it.  An
// embedded NUL ends the text early, as it would for the readers in bench.
static char* fuzz_text(const uint8_t* data, size_t size, size_t max_len) {
    size_t n = size < max_len ? size : max_len;
    char* s = (char*)malloc(n + 1);
    memcpy(s, data, n);
    s[n] = '\0';
    return s;
}
