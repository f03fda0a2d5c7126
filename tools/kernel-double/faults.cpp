/*
 * Turns the text of a fault rule into a FaultRule and later decides which rule, if any, answers a
 * given call. Parsing splits the text at commas, resolves the first field as the call, applies the
 * others one by one and then checks that the action suits the call. Matching compares a parsed
 * rule with the facts of one call. The rules carry their own counters, so picking changes them,
 * and the outcome depends on the calls seen before.
 */
#include "faults.h"

#include "calls.h"
#include "numbers.h"

namespace kd {
namespace {

// About eleven days: far beyond any run, and the deadline stays in range.
constexpr int64_t kLongestDelayUs = 1000000000000;

// Yields at least one part, even for empty text, which is why parse_fault may read fields[0]
// unchecked. A comma always separates, so no value can contain one.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // For the last part comma is npos, and the huge length that results is clipped by substr
        // to the end of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

bool apply_field(const std::string& field, FaultRule& rule, bool& has_action) {
    if (field == "flip") {
        rule.action = FaultRule::Action::flip;
        has_action = true;
        return true;
    }
    // Splits at the first '=', so a path value may itself contain one.
    size_t eq = field.find('=');
    if (eq == std::string::npos) return false;
    std::string key = field.substr(0, eq);
    std::string val = field.substr(eq + 1);
    if (key == "path") {
        rule.path = val;
        return true;
    }
    if (key == "path-has") {
        rule.path_part = val;
        return true;
    }
    // The text keys have returned by now; the remaining ones need a number. A known key with a
    // value out of range, such as nth=0, falls through to the final false and is reported like an
    // unknown key.
    int64_t n = 0;
    if (!parse_int(val, n)) return false;
    if (key == "nth" && n > 0) {
        rule.nth = static_cast<uint64_t>(n);
        return true;
    }
    if (key == "fd" && n >= 0) {
        rule.fd = n;
        return true;
    }
    if (key == "flags") {
        rule.has_flags = true;
        rule.flags = n;
        return true;
    }
    if (key == "at" && n >= 0) {
        rule.action = FaultRule::Action::at;
        rule.value = n;
        has_action = true;
        return true;
    }
    if (key == "delay-us" && n >= 0 && n <= kLongestDelayUs) {
        rule.action = FaultRule::Action::delay;
        rule.value = n;
        has_action = true;
        return true;
    }
    // A result may be zero or negative, but a cap must be at least 1. If a rule names several
    // actions, the last one sets the action.
    if (key == "ret" || (key == "cap" && n > 0)) {
        rule.action = key == "ret" ? FaultRule::Action::result : FaultRule::Action::cap;
        rule.value = n;
        has_action = true;
        return true;
    }
    return false;
}

bool rule_matches(const FaultRule& rule, const CallFacts& call) {
    if (rule.call != call.nr) return false;
    // A negative rule.fd means no constraint. A call without a descriptor carries -1, so it can't
    // match a rule that names one.
    if (rule.fd >= 0 && rule.fd != call.fd) return false;
    if (rule.has_flags && rule.flags != call.flags) return false;
    bool wants_path = !rule.path.empty() || !rule.path_part.empty();
    if (!wants_path) return true;
    // A rule with a path condition never matches a call whose path is unknown. When both path and
    // path-has are given, both must hold.
    if (!call.path) return false;
    if (!rule.path.empty() && rule.path != *call.path) return false;
    return rule.path_part.empty() || call.path->find(rule.path_part) != std::string::npos;
}

}  // namespace

bool parse_fault(const std::string& text, FaultRule& out, std::string& error) {
    // Built in a local and copied at the end, so a failed parse leaves out untouched.
    FaultRule rule;
    rule.text = text;
    std::vector<std::string> fields = split_commas(text);
    rule.call = call_number(fields[0]);
    if (rule.call < 0) {
        error = "unknown call in fault rule: " + text;
        return false;
    }
    bool has_action = false;
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!apply_field(fields[i], rule, has_action)) {
            error = "bad field '" + fields[i] + "' in fault rule: " + text;
            return false;
        }
    }
    if (!has_action) {
        error = "fault rule needs ret=V, cap=N, flip, at=OFFSET or delay-us=N: " + text;
        return false;
    }
    bool transfer = rule.call == kRead || rule.call == kWrite;
    bool any_call = rule.action == FaultRule::Action::result || rule.action == FaultRule::Action::delay;
    if (!any_call && !transfer) {
        error = "cap, flip and at apply to read and write only: " + text;
        return false;
    }
    // Spoiling a byte makes sense only for data coming in.
    if (rule.action == FaultRule::Action::flip && rule.call != kRead) {
        error = "flip applies to read only: " + text;
        return false;
    }
    out = rule;
    return true;
}

FaultRule* pick_fault(std::vector<FaultRule>& rules, const CallFacts& call) {
    FaultRule* fired = nullptr;
    for (FaultRule& rule : rules) {
        if (!rule_matches(rule, call)) continue;
        // Counting goes on after a rule has fired, so nth means the Nth matching call whichever
        // rule answers. With read,nth=1,ret=0 and read,nth=2,ret=5, the first read gets 0 and
        // brings both counters to 1; the second gets 5. Stopping early would delay the second rule
        // by one read.
        rule.seen += 1;
        bool fires = rule.nth == 0 || rule.seen == rule.nth;
        // List order decides between rules that fire together, and an nth rule that loses has used
        // up its only turn. The pointer returned is into the caller's vector, so it lasts only
        // until that vector reallocates.
        if (fires && !fired) fired = &rule;
    }
    return fired;
}

}  // namespace kd
