// The scratch files' expected contents, written out from the pattern's
// definition (one xorshift32 (13, 17, 5) step per byte, low byte kept) for
// tests to compare files with, independently of the program's fast path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>

// The state a block's seed starts the pattern from: seed 0 stands for
// 0x12345678, since xorshift32 would stay at 0.
inline uint32_t pattern_start_state(uint32_t seed) { return seed != 0 ? seed : 0x12345678u; }

// n bytes of the pattern from state x, one step per byte; returns the state
// after the last byte, from which the pattern would go on.
inline uint32_t plain_fill(uint8_t* b, size_t n, uint32_t x) {
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)(x & 0xFF);
    }
    return x;
}

inline std::string reference_pattern(uint32_t seed, size_t n) {
    std::string b(n, '\0');
    plain_fill((uint8_t*)b.data(), n, pattern_start_state(seed));
    return b;
}

// A file of size bytes in blocks of bs whose first block has first_seed and
// each further block the next seed.
inline std::string patterned_file(uint32_t first_seed, size_t size, size_t bs) {
    std::string f;
    for (uint32_t seed = first_seed; f.size() < size; seed++)
        f += reference_pattern(seed, std::min(bs, size - f.size()));
    return f;
}

// The published first bytes of a block for a few seeds: they anchor both the
// definition above and the program's own pattern to the documented one.
struct pattern_first_bytes {
    const char* name;
    uint32_t seed;
    uint8_t first[8];
};

inline const pattern_first_bytes PATTERN_FIRST_BYTES[] = {
    {"seed_1", 1, {0x21, 0x01, 0xc5, 0x4f, 0xd1, 0xd0, 0x1a, 0xb2}},
    {"seed_2", 2, {0x42, 0x02, 0x82, 0x06, 0x1a, 0x23, 0x59, 0xb6}},
    {"seed_0_is_the_default_state", 0, {0xa5, 0xa3, 0xc4, 0x98, 0x88, 0x4d, 0x1d, 0x29}},
    {"seed_0x12345678", 0x12345678u, {0xa5, 0xa3, 0xc4, 0x98, 0x88, 0x4d, 0x1d, 0x29}},
};
