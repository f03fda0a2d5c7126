// The kernel double's rules and command line on any words (the input split
// at NUL bytes). A fault rule that is taken keeps its text, names a call and
// an action that suits it, and fires on exactly the calls it says: every
// matching call, or only the Nth; one refused names itself in its message. A
// clock setting that is taken and frozen always reads its value. A command
// line is taken with a program to run, made of its own words, or refused
// with a reason.
#include <cstdint>
#include <string>
#include <vector>

#include "calls.h"
#include "faults.h"
#include "fuzz_check.h"
#include "options.h"
#include "tick_clock.h"

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void check_fault(const std::string& text) {
    kd::FaultRule rule;
    std::string error;
    if (!kd::parse_fault(text, rule, error)) {
        FUZZ_CHECK(!error.empty() && error.find(text) != std::string::npos);
        return;
    }
    FUZZ_CHECK(error.empty() && rule.text == text && rule.call >= 0);
    using A = kd::FaultRule::Action;
    if (rule.action == A::cap) FUZZ_CHECK(rule.value > 0);
    if (rule.action == A::cap || rule.action == A::at || rule.action == A::flip)
        FUZZ_CHECK(rule.call == kd::kRead || rule.call == kd::kWrite);
    if (rule.action == A::flip) FUZZ_CHECK(rule.call == kd::kRead);
    if (rule.action == A::at || rule.action == A::delay) FUZZ_CHECK(rule.value >= 0);

    // Calls that the rule names, as far as a call can.
    std::string path = rule.path.empty() ? "/a" + rule.path_part + "/b" : rule.path;
    bool matches = rule.path_part.empty() || path.find(rule.path_part) != std::string::npos;
    kd::CallFacts call;
    call.nr = rule.call;
    call.fd = rule.fd >= 0 ? rule.fd : 3;
    call.path = &path;
    call.flags = rule.has_flags ? rule.flags : 0;
    std::vector<kd::FaultRule> rules = {rule};
    uint64_t calls = rule.nth > 0 && rule.nth < 64 ? rule.nth + 2 : 8;
    for (uint64_t n = 1; n <= calls; ++n) {
        bool fired = kd::pick_fault(rules, call) != nullptr;
        bool expected = matches && (rule.nth == 0 || rule.nth == n);
        FUZZ_CHECK(fired == expected);
    }
    // Another call never fires it.
    kd::CallFacts other = call;
    other.nr = rule.call ^ 1;
    FUZZ_CHECK(kd::pick_fault(rules, other) == nullptr);
}

void check_clock(const std::string& text) {
    kd::ClockSetting setting;
    if (!kd::parse_clock(text, setting) || setting.mode != kd::ClockSetting::Mode::frozen) return;
    kd::TickClock clock(setting);
    for (int i = 0; i < 3; ++i) FUZZ_CHECK(clock.read() == setting.value);
}

void check_command_line(const std::vector<std::string>& words) {
    std::vector<std::string> copies = {"kernel-double"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    kd::Options options;
    std::string error;
    kd::Request r = kd::parse_options(static_cast<int>(copies.size()), argv.data(), options, error);
    if (r == kd::Request::bad) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    if (r != kd::Request::run) return;
    FUZZ_CHECK(!options.command.empty() && options.command.size() <= words.size());
    // The program's words are the last of the line, as given.
    for (size_t i = 0; i < options.command.size(); ++i)
        FUZZ_CHECK(options.command[i] == words[words.size() - options.command.size() + i]);
    for (const kd::FaultRule& rule : options.faults) FUZZ_CHECK(rule.call >= 0);
    FUZZ_CHECK(ends_with(options.command.back(), words.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size() && words.size() < 12) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    check_fault(words[0]);
    check_clock(words[0]);
    check_command_line(words);
    return 0;
}
