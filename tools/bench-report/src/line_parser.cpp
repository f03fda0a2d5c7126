#include "line_parser.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "line_formats.h"

namespace bench_report {
namespace {

// A pattern cut into its pieces: literal text, numbers and free text.
struct Token {
    enum Kind { literal, number, text } kind = literal;
    std::string chars;  // the literal text
    std::string name;   // placeholders: field name, type and unit
    char type = 's';
    std::string unit;
};

// A format ready for matching. Free text takes the shortest stretch that
// lets the rest of the line match; every pattern puts a literal after each
// free text and keeps nothing but literals between two of them, so a line
// is matched in one pass: the pieces before the first free text from the
// left, those after the last one from the right (numbers are bounded by
// the literals around them, which neither start nor end with a digit), and
// each free text in between ends at the first place its literal appears.
struct CompiledFormat {
    const LineFormat* format = nullptr;
    std::vector<Token> tokens;
    size_t first_text = 0;  // index of the first free text; tokens.size() when none
    size_t last_text = 0;
};

Token token_of(const PatternPiece& piece) {
    Token t;
    if (!piece.placeholder) {
        t.chars = piece.literal;
        return t;
    }
    t.name = piece.name;
    t.type = piece.type.empty() ? '\0' : piece.type[0];
    t.unit = piece.unit;
    t.kind = t.type == 's' ? Token::text : Token::number;
    return t;
}

CompiledFormat compile(const LineFormat& format) {
    CompiledFormat c;
    c.format = &format;
    for (const PatternPiece& piece : pattern_pieces(format.pattern)) c.tokens.push_back(token_of(piece));
    c.first_text = c.tokens.size();
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        if (c.tokens[i].kind != Token::text) continue;
        if (c.first_text == c.tokens.size()) c.first_text = i;
        c.last_text = i;
    }
    return c;
}

const std::vector<CompiledFormat>& compiled_formats() {
    static const std::vector<CompiledFormat> formats = [] {
        std::vector<CompiledFormat> all;
        for (const LineFormat& f : line_formats()) all.push_back(compile(f));
        return all;
    }();
    return formats;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the number of the given type starting at `at`, or 0 when there
// is none: u digits, i digits with an optional minus, f digits, a point and
// exactly two digits.
size_t number_length(char type, std::string_view text, size_t at) {
    size_t n = at;
    if (type == 'i' && n < text.size() && text[n] == '-') ++n;
    size_t whole = n;
    while (n < text.size() && is_digit(text[n])) ++n;
    if (n == whole) return 0;
    if (type != 'f') return n - at;
    if (n >= text.size() || text[n] != '.') return 0;
    size_t decimals = ++n;
    while (n < text.size() && is_digit(text[n])) ++n;
    return n - decimals == 2 ? n - at : 0;
}

// Length of the number of the given type that ends just before `end`, or 0.
size_t number_length_before(char type, std::string_view text, size_t end) {
    size_t n = end;
    if (type == 'f') {
        if (n < 3 || !is_digit(text[n - 1]) || !is_digit(text[n - 2]) || text[n - 3] != '.') return 0;
        n -= 3;
    }
    size_t last = n;
    while (n > 0 && is_digit(text[n - 1])) --n;
    if (n == last) return 0;
    if (type == 'i' && n > 0 && text[n - 1] == '-') --n;
    return end - n;
}

struct Span {
    size_t at = 0;
    size_t len = 0;
};

// Matches tokens [from, to) forward from `at`; returns the end, or npos.
size_t match_forward(const CompiledFormat& c, size_t from, size_t to, std::string_view text, size_t at,
                     std::vector<Span>& spans) {
    for (size_t i = from; i < to; ++i) {
        const Token& t = c.tokens[i];
        if (t.kind == Token::literal) {
            if (text.compare(at, t.chars.size(), t.chars) != 0) return std::string_view::npos;
            at += t.chars.size();
            continue;
        }
        size_t len = number_length(t.type, text, at);
        if (len == 0) return std::string_view::npos;
        spans[i] = Span{at, len};
        at += len;
    }
    return at;
}

// Matches tokens [from, to) backward so that they end at `end`; returns
// where they start, or npos.
size_t match_backward(const CompiledFormat& c, size_t from, size_t to, std::string_view text, size_t end,
                      std::vector<Span>& spans) {
    for (size_t i = to; i > from; --i) {
        const Token& t = c.tokens[i - 1];
        if (t.kind == Token::literal) {
            size_t len = t.chars.size();
            if (end < len || text.compare(end - len, len, t.chars) != 0) return std::string_view::npos;
            end -= len;
            continue;
        }
        size_t len = number_length_before(t.type, text, end);
        if (len == 0) return std::string_view::npos;
        end -= len;
        spans[i - 1] = Span{end, len};
    }
    return end;
}

bool match(const CompiledFormat& c, std::string_view text, std::vector<Span>& spans) {
    spans.assign(c.tokens.size(), Span{});
    size_t n = c.tokens.size();
    if (c.first_text == n) return match_forward(c, 0, n, text, 0, spans) == text.size();
    size_t head_end = match_forward(c, 0, c.first_text, text, 0, spans);
    if (head_end == std::string_view::npos) return false;
    size_t tail_start = match_backward(c, c.last_text + 1, n, text, text.size(), spans);
    if (tail_start == std::string_view::npos || tail_start < head_end) return false;
    size_t at = head_end;
    for (size_t i = c.first_text; i < c.last_text; i += 2) {
        const std::string& lit = c.tokens[i + 1].chars;
        size_t found = text.substr(0, tail_start).find(lit, at);
        if (found == std::string_view::npos) return false;
        spans[i] = Span{at, found - at};
        at = found + lit.size();
    }
    spans[c.last_text] = Span{at, tail_start - at};
    return true;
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

// The fields of a matched line; names the first number out of range in
// `problem`.
std::vector<Field> make_fields(const CompiledFormat& c, std::string_view text, const std::vector<Span>& spans,
                               std::string& problem) {
    std::vector<Field> fields;
    fields.reserve(c.tokens.size());
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        const Token& t = c.tokens[i];
        if (t.kind == Token::literal) continue;
        Field f;
        f.name = t.name;
        f.text = std::string(text.substr(spans[i].at, spans[i].len));
        f.unit = t.unit;
        f.numeric = t.kind == Token::number;
        if (f.numeric && !read_number(t.type, f) && problem.empty())
            problem = f.name + "=" + f.text + " is out of range";
        fields.push_back(f);
    }
    return fields;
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
    std::vector<Span> spans;
    for (const CompiledFormat& c : compiled_formats()) {
        if (!match(c, text, spans)) continue;
        r.tag = c.format->tag;
        r.kind = c.format->kind;
        r.failure = c.format->failure();
        r.format = c.format;
        r.fields = make_fields(c, text, spans, r.problem);
        return r;
    }
    r.tag = tag_of_unparsed(text);
    r.kind = "unparsed";
    return r;
}

}  // namespace bench_report
