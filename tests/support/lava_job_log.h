// A device's line as a LAVA dispatcher's job log holds it, for tests that
// make job logs: one record of level "target", the line JSON-quoted.
#pragma once

#include <string>

inline std::string lava_target(const std::string& line) {
    std::string quoted;
    for (char c : line) {
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return R"({"dt": "2026", "lvl": "target", "msg": ")" + quoted + "\"}\n";
}
