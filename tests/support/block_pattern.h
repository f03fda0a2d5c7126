// The scratch files' expected contents, written out from the pattern's
// definition (one xorshift32 (13, 17, 5) step per byte, low byte kept) for
// tests to compare files with, independently of the program's fast path.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>

inline std::string reference_pattern(uint32_t seed, size_t n)
{
    uint32_t x = seed != 0 ? seed : 0x12345678u;
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (char)(x & 0xFF);
    }
    return b;
}

// A file of size bytes in blocks of bs whose first block has first_seed and
// each further block the next seed.
inline std::string patterned_file(uint32_t first_seed, size_t size, size_t bs)
{
    std::string f;
    for (uint32_t seed = first_seed; f.size() < size; seed++)
        f += reference_pattern(seed, std::min(bs, size - f.size()));
    return f;
}
