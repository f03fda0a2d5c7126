#include "tick_clock.h"

#include "numbers.h"

namespace kd {

bool parse_clock(const std::string& text, ClockSpec& out) {
    if (text == "real") {
        out = ClockSpec{};
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    int64_t v = 0;
    if (kind == "frozen") {
        if (!parse_int(rest, v) || v < 0) return false;
        out = ClockSpec{ClockSpec::Mode::frozen, static_cast<uint64_t>(v), 0};
        return true;
    }
    if (kind != "step") return false;
    std::string first = "0";
    size_t colon2 = rest.find(':');
    if (colon2 != std::string::npos) {
        first = rest.substr(colon2 + 1);
        rest = rest.substr(0, colon2);
    }
    int64_t f = 0;
    if (!parse_int(rest, v) || !parse_int(first, f) || f < 0) return false;
    out = ClockSpec{ClockSpec::Mode::step, static_cast<uint64_t>(f), v};
    return true;
}

TickClock::TickClock(const ClockSpec& spec)
    : spec_(spec), next_(spec.value), start_(std::chrono::steady_clock::now()) {}

uint64_t TickClock::read() {
    switch (spec_.mode) {
    case ClockSpec::Mode::frozen:
        return spec_.value;
    case ClockSpec::Mode::step: {
        uint64_t now = next_;
        next_ += static_cast<uint64_t>(spec_.step);
        return now;
    }
    case ClockSpec::Mode::real:
        break;
    }
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace kd
