// The millisecond tick clock that the double serves for call 521.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kd {

struct ClockSetting {
    enum class Mode { real, frozen, step };
    Mode mode = Mode::real;
    uint64_t value = 0;  // frozen: every reading; step: the first reading
    int64_t step = 0;    // step: added after each reading (may be negative)
};

// Parses "real", "frozen:V" or "step:S[:FIRST]".
bool parse_clock(const std::string& text, ClockSetting& out);

class TickClock {
public:
    explicit TickClock(const ClockSetting& setting);
    uint64_t read();

private:
    ClockSetting setting_;
    uint64_t next_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kd
