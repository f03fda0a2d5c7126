// Reading a result line: the value of one key, and a rate written the way
// the program writes it (two decimals), to compare the two.
#pragma once

#include <stdio.h>

#include <string>

// The value of key=VALUE in a result line, up to the next space.
inline std::string field(const std::string& line, const std::string& key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size() + 2;
    size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string two_decimals(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
