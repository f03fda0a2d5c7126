/*
 * Turns a clock setting's text into a ClockSetting and serves millisecond readings from it.
 * parse_clock() picks the mode, TickClock keeps its own copy, and read() answers from it. In step
 * mode each reading moves the clock on, so the answers depend on how many came before.
 */
#include "tick_clock.h"

#include "numbers.h"

namespace kd {

bool parse_clock(const std::string& text, ClockSetting& out) {
    if (text == "real") {
        out = ClockSetting{};
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    int64_t v = 0;
    if (kind == "frozen") {
        if (!parse_int(rest, v) || v < 0) return false;
        out = ClockSetting{ClockSetting::Mode::frozen, static_cast<uint64_t>(v), 0};
        return true;
    }
    if (kind != "step") return false;
    // "step:5:100" splits into step 5 and first 100, so the readings go 100, 105, 110; "step:5"
    // starts at 0.
    std::string first = "0";
    size_t colon2 = rest.find(':');
    if (colon2 != std::string::npos) {
        first = rest.substr(colon2 + 1);
        rest = rest.substr(0, colon2);
    }
    int64_t f = 0;
    if (!parse_int(rest, v) || !parse_int(first, f) || f < 0) return false;
    out = ClockSetting{ClockSetting::Mode::step, static_cast<uint64_t>(f), v};
    return true;
}

TickClock::TickClock(const ClockSetting& setting)
    : setting_(setting), next_(setting.value), start_(std::chrono::steady_clock::now()) {}

uint64_t TickClock::read() {
    switch (setting_.mode) {
    case ClockSetting::Mode::frozen: return setting_.value;
    case ClockSetting::Mode::step: {
        uint64_t now = next_;
        // A negative step works through unsigned wraparound: 10 with step -3 gives 7, but 0 with
        // step -1 gives 2^64-1.
        next_ += static_cast<uint64_t>(setting_.step);
        return now;
    }
    case ClockSetting::Mode::real: break;
    }
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace kd
