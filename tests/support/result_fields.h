// A rate written the way the program writes it (two decimals), to compare
// a figure read back from a line with the one its span gives.
#pragma once

#include <stdio.h>

#include <string>

inline std::string two_decimals(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
