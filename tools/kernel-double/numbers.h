// Whole numbers given on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace kd {

// The whole of `text` as a signed 64-bit number (decimal, or 0x hex).
bool parse_int(const std::string& text, int64_t& out);

}  // namespace kd
