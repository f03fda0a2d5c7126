// Injected kernel answers: which calls they hit and what they do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kd {

struct FaultRule {
    enum class Action { result, cap, flip, at, delay };

    long call = -1;          // call number the rule applies to
    uint64_t nth = 0;        // 0: every matching call; N: only the Nth
    std::string path;        // exact path (of the call, or of the descriptor)
    std::string path_part;   // text the path must contain
    int64_t fd = -1;         // descriptor the call must name
    bool has_flags = false;  // open: flags must equal `flags`
    int64_t flags = 0;
    Action action = Action::result;
    int64_t value = 0;  // result to return, byte cap, file offset or microseconds held
    uint64_t seen = 0;  // matching calls so far
    std::string text;   // the rule as given, for messages
};

// What the double knows about a call when it looks for a rule.
struct CallFacts {
    long nr = -1;
    int64_t fd = -1;                    // read, write, close, fsync: the descriptor
    const std::string* path = nullptr;  // open, unlink: the path; read, write: the descriptor's
    int64_t flags = 0;                  // open: its flags
};

// Parses "CALL[,nth=N][,path=P][,path-has=S][,fd=N][,flags=N],ACTION", where ACTION is
// ret=V, cap=N, flip, at=OFFSET or delay-us=N.
bool parse_fault(const std::string& text, FaultRule& out, std::string& error);

// Counts the call against every rule it matches and returns the first
// rule that fires for it, or null.
FaultRule* pick_fault(std::vector<FaultRule>& rules, const CallFacts& call);

}  // namespace kd
