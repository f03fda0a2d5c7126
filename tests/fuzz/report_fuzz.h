// Shared by the bench-report fuzz targets: a second, slow reading of a
// result line to hold the parser against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_formats.h"
#include "fuzz_check.h"

// What a line means: which format it fits and the text of each field.
struct LineReading {
    bool parsed = false;
    std::string tag;
    std::string kind;
    std::vector<std::string> fields;
};

// The plain backtracking reading of the line formats: at each placeholder
// it tries every length a free text can have, shortest first, and matches
// the rest of the pattern after it. Quadratic and worse in the line's
// length, so only for short lines, but obviously what the formats say.
class ReferenceReader {
public:
    static LineReading read(const std::string& text) {
        for (const bench_report::LineFormat& f : bench_report::line_formats()) {
            std::vector<std::string> fields;
            if (!match(f.pattern, 0, text, 0, fields)) continue;
            return LineReading{true, f.tag, f.kind, fields};
        }
        return LineReading{};
    }

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    static size_t digits(const std::string& t, size_t at) {
        size_t n = 0;
        while (at + n < t.size() && digit(t[at + n])) ++n;
        return n;
    }

    static size_t number(char type, const std::string& t, size_t at) {
        size_t sign = type == 'i' && at < t.size() && t[at] == '-' ? 1 : 0;
        size_t whole = digits(t, at + sign);
        if (whole == 0) return 0;
        if (type != 'f') return sign + whole;
        size_t dot = at + sign + whole;
        if (dot >= t.size() || t[dot] != '.' || digits(t, dot + 1) != 2) return 0;
        return sign + whole + 3;
    }

    static bool match(const std::string& p, size_t pi, const std::string& t, size_t ti,
                      std::vector<std::string>& fields) {
        while (pi < p.size() && p[pi] != '{') {
            if (ti >= t.size() || t[ti] != p[pi]) return false;
            ++pi;
            ++ti;
        }
        if (pi == p.size()) return ti == t.size();
        size_t close = p.find('}', pi);
        char type = p[p.find(':', pi) + 1];
        if (type != 's') {
            size_t len = number(type, t, ti);
            if (len == 0) return false;
            fields.push_back(t.substr(ti, len));
            if (match(p, close + 1, t, ti + len, fields)) return true;
            fields.pop_back();
            return false;
        }
        for (size_t len = 0; ti + len <= t.size(); ++len) {
            fields.push_back(t.substr(ti, len));
            if (match(p, close + 1, t, ti + len, fields)) return true;
            fields.pop_back();
        }
        return false;
    }
};
