// Whole numbers given on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace kd {

// The whole of `text` as a signed 64-bit number (decimal, or 0x hex).
bool parse_int(const std::string& text, int64_t& out);

// The whole of `text` as a decimal count from 0 to `max`: digits only, so
// a sign, a space or a number past `max` is refused rather than wrapped.
bool parse_count(const std::string& text, uint64_t max, uint64_t& out);

}  // namespace kd
