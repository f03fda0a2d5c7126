// Paths of the fixture logs.
#pragma once

#include <string>

inline std::string fixture(const std::string& name) {
    return std::string(BENCH_REPORT_FIXTURES) + "/" + name;
}
