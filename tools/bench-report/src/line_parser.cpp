#include "line_parser.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "line_formats.h"

namespace bench_report {
namespace {

struct Placeholder {
    std::string name;
    char type = 's';
    std::string unit;
    size_t end = 0;  // position in the pattern just after the closing brace
};

Placeholder read_placeholder(const std::string& pattern, size_t open) {
    Placeholder p;
    size_t close = pattern.find('}', open);
    std::string body = pattern.substr(open + 1, close - open - 1);
    size_t c1 = body.find(':');
    size_t c2 = body.find(':', c1 + 1);
    p.name = body.substr(0, c1);
    p.type = body[c1 + 1];
    if (c2 != std::string::npos) p.unit = body.substr(c2 + 1);
    p.end = close + 1;
    return p;
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

size_t digits_from(const std::string& text, size_t at) {
    size_t n = 0;
    while (at + n < text.size() && is_digit(text[at + n])) ++n;
    return n;
}

// Length of the number of the given type at `at`, or 0 when there is none.
size_t number_length(char type, const std::string& text, size_t at) {
    size_t sign = (type == 'i' && at < text.size() && text[at] == '-') ? 1 : 0;
    size_t whole = digits_from(text, at + sign);
    if (whole == 0) return 0;
    if (type != 'f') return sign + whole;
    size_t dot = at + sign + whole;
    if (dot >= text.size() || text[dot] != '.') return 0;
    if (digits_from(text, dot + 1) != 2) return 0;
    return sign + whole + 3;
}

Field make_field(const Placeholder& p, const std::string& text) {
    Field f;
    f.name = p.name;
    f.text = text;
    f.unit = p.unit;
    f.numeric = p.type != 's';
    return f;
}

// Reads the digits of a whole number exactly; false when the magnitude does
// not fit in 64 bits.
bool read_magnitude(const std::string& digits, size_t at, unsigned long long& out) {
    constexpr unsigned long long largest = ~0ULL;
    out = 0;
    for (; at < digits.size(); ++at) {
        unsigned d = static_cast<unsigned>(digits[at] - '0');
        if (out > (largest - d) / 10) return false;
        out = out * 10 + d;
    }
    return true;
}

// A rate has two decimals; with at most 15 significant digits it is carried
// exactly to those decimals by a double (whose 15 decimal digits are safe).
constexpr size_t kRateDigits = 15;

size_t significant_digits(const std::string& text) {
    size_t n = 0;
    for (char c : text) {
        if (c == '.' || (n == 0 && c == '0')) continue;
        ++n;
    }
    return n;
}

// Fills in the number of a field of the given type; false when it is out of
// the type's range: unsigned and signed 64 bits, or a rate too long to carry.
bool read_number(char type, Field& f) {
    if (type == 'f') {
        if (significant_digits(f.text) > kRateDigits) return false;
        f.value = std::strtod(f.text.c_str(), nullptr);
        return true;
    }
    f.whole = true;
    f.negative = !f.text.empty() && f.text[0] == '-';
    if (!read_magnitude(f.text, f.negative ? 1 : 0, f.magnitude)) return false;
    if (type == 'u') {
        f.value = static_cast<double>(f.magnitude);
        return true;
    }
    long long v = 0;
    if (!f.to_int64(v)) return false;
    f.value = static_cast<double>(v);
    return true;
}

// The fields come in the order of the pattern's placeholders: give each
// number its value, and name the first one out of range.
std::string read_numbers(const std::string& pattern, std::vector<Field>& fields) {
    size_t open = pattern.find('{');
    for (Field& f : fields) {
        Placeholder p = read_placeholder(pattern, open);
        open = pattern.find('{', p.end);
        if (p.type == 's' || read_number(p.type, f)) continue;
        return f.name + "=" + f.text + " is out of range";
    }
    return "";
}

// Matches text[ti..] against pattern[pi..] and appends the fields it finds.
// Text placeholders take the shortest stretch that lets the rest match.
bool match(const std::string& pattern, size_t pi, const std::string& text, size_t ti,
           std::vector<Field>& fields) {
    while (pi < pattern.size() && pattern[pi] != '{') {
        if (ti >= text.size() || text[ti] != pattern[pi]) return false;
        ++pi;
        ++ti;
    }
    if (pi == pattern.size()) return ti == text.size();

    Placeholder p = read_placeholder(pattern, pi);
    if (p.type != 's') {
        size_t len = number_length(p.type, text, ti);
        if (len == 0) return false;
        fields.push_back(make_field(p, text.substr(ti, len)));
        if (match(pattern, p.end, text, ti + len, fields)) return true;
        fields.pop_back();
        return false;
    }
    for (size_t len = 0; ti + len <= text.size(); ++len) {
        fields.push_back(make_field(p, text.substr(ti, len)));
        if (match(pattern, p.end, text, ti + len, fields)) return true;
        fields.pop_back();
    }
    return false;
}

std::string tag_of_unparsed(const std::string& text) {
    const std::string head = "[bench]";
    if (text.compare(0, head.size() + 1, head + "[") == 0) {
        size_t close = text.find(']', head.size() + 1);
        if (close != std::string::npos) return text.substr(head.size() + 1, close - head.size() - 1);
    }
    if (text.compare(0, head.size() + 9, head + " warning:") == 0) return "warning";
    return "";
}

}  // namespace

Record parse_line(const std::string& text) {
    Record r;
    r.raw = text;
    for (const LineFormat& format : line_formats()) {
        std::vector<Field> fields;
        if (!match(format.pattern, 0, text, 0, fields)) continue;
        r.tag = format.tag;
        r.kind = format.kind;
        r.failure = format.failure;
        r.problem = read_numbers(format.pattern, fields);
        r.fields = fields;
        return r;
    }
    r.tag = tag_of_unparsed(text);
    r.kind = "unparsed";
    return r;
}

}  // namespace bench_report
