/*
 * Turns option text into numbers with the C library's converters, and leaves `out` untouched
 * unless the whole text is accepted.
 */
#include "numbers.h"

#include <cerrno>
#include <cstdlib>

namespace kd {

bool parse_int(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    bool hex = text.rfind("0x", 0) == 0 || text.rfind("-0x", 0) == 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // A bare "0x" stops at the x and "12k" at the k, so both are refused; errno catches numbers
    // past 64 bits.
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

bool parse_count(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > max) return false;
    out = v;
    return true;
}

}  // namespace kd
