#include "text_safety.h"

#include <cstdio>

namespace bench_report {
namespace {

// Length of the well-formed UTF-8 character at `at`, or 0.
size_t utf8_length(const std::string& s, size_t at) {
    auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    size_t len = lead < 0x80                    ? 1
                 : lead >= 0xc2 && lead <= 0xdf ? 2
                 : lead >= 0xe0 && lead <= 0xef ? 3
                 : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                : 0;
    if (len == 0 || at + len > s.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
    }
    unsigned char second = len > 1 ? byte(at + 1) : 0;
    // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
        return 0;
    }
    return len;
}

unsigned long code_point(const std::string& s, size_t at, size_t len) {
    auto byte = [&s](size_t i) { return static_cast<unsigned long>(static_cast<unsigned char>(s[i])); };
    if (len == 1) return byte(at);
    unsigned long cp = byte(at) & (0xff >> (len + 1));
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(at + i) & 0x3f);
    return cp;
}

// Characters a terminal acts on, or that reorder the text around them.
bool acts_on_display(unsigned long cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f || cp == 0x061c;
}

// Calls keep(at, len) for each character shown as it is, and
// replace(at, len, char_ok) for each one that is not: a single byte that is
// not UTF-8 (char_ok false) or a whole character that acts on the display.
template <typename Keep, typename Replace>
void walk(const std::string& s, Keep keep, Replace replace) {
    for (size_t at = 0; at < s.size();) {
        size_t len = utf8_length(s, at);
        if (len == 0) {
            replace(at, size_t{1}, false);
            at += 1;
            continue;
        }
        if (acts_on_display(code_point(s, at, len))) replace(at, len, true);
        else
            keep(at, len);
        at += len;
    }
}

bool is_space(const std::string& s, size_t at) { return at >= s.size() || s[at] == ' '; }

bool is_ascii_punctuation(char ch) {
    return (ch >= '!' && ch <= '/') || (ch >= ':' && ch <= '@') || (ch >= '[' && ch <= '`') ||
           (ch >= '{' && ch <= '~');
}

bool is_ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

bool is_ascii_alnum(char ch) { return is_ascii_letter(ch) || (ch >= '0' && ch <= '9'); }

// Whether the character at `at` would be read as markup where it stands: a
// code span, a link, a table cell's end, a tag, an entity, an escape or a
// hard line break, or a delimiter of emphasis, strikethrough or math that
// could open or close (one with a space or an end on both sides cannot, nor
// an underscore inside a word).
bool marks_up(const std::string& s, size_t at) {
    char ch = s[at];
    char next = at + 1 < s.size() ? s[at + 1] : '\0';
    switch (ch) {
    case '`':
    case '[':
    case '|': return true;
    case '\\': return next == '\0' || is_ascii_punctuation(next);
    case '<': return is_ascii_letter(next) || next == '/' || next == '!' || next == '?';
    case '&': return is_ascii_letter(next) || (next >= '0' && next <= '9') || next == '#';
    case '_':
        // Inside a word ("ipi_hits") it neither opens nor closes emphasis.
        if (at > 0 && is_ascii_alnum(s[at - 1]) && is_ascii_alnum(next)) return false;
        [[fallthrough]];
    case '*':
    case '~':
    case '$': return !((at == 0 || s[at - 1] == ' ') && is_space(s, at + 1));
    default: return false;
    }
}

// Where the text's first line marker stands, if the text opens with one that
// markdown would read as a block at the start of a line: a heading ("#"), a
// quote (">"), a list item ("-", "+", "*", "1." or "1)") or a rule or
// heading underline ("---", "==="). Returns the position of the character
// to escape, or npos. A number such as "-1.5" or "3.2" opens nothing.
size_t block_marker(const std::string& s) {
    // Up to three spaces may stand before a marker.
    size_t at = s.find_first_not_of(' ');
    if (at == std::string::npos || at > 3) return std::string::npos;
    char lead = s[at];
    if (lead == '#' || lead == '>') return at;
    if (lead == '-' || lead == '+' || lead == '*' || lead == '=') {
        bool rule = s.find_first_not_of(std::string(1, lead) + " ", at) == std::string::npos;
        return rule || is_space(s, at + 1) ? at : std::string::npos;
    }
    size_t end = at;
    while (end < s.size() && end - at < 10 && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == at || end - at > 9 || end >= s.size()) return std::string::npos;
    if ((s[end] == '.' || s[end] == ')') && is_space(s, end + 1)) return end;
    return std::string::npos;
}

}  // namespace

std::string shown_text(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    walk(
        s, [&](size_t at, size_t len) { out.append(s, at, len); },
        [&](size_t at, size_t len, bool char_ok) {
            char buf[16];
            if (char_ok && len > 1) {
                std::snprintf(buf, sizeof buf, "\\u{%04lX}", code_point(s, at, len));
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(s[at])));
            }
            out += buf;
        });
    return out;
}

std::string plot_text(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    walk(
        s, [&](size_t at, size_t len) { out.append(s, at, len); }, [&](size_t, size_t, bool) { out += '?'; });
    return out;
}

std::string markdown_text(const std::string& s, bool line_start) {
    std::string shown = shown_text(s);
    size_t marker = line_start ? block_marker(shown) : std::string::npos;
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (marks_up(shown, i) || i == marker) out += '\\';
        out += shown[i];
    }
    return out;
}

}  // namespace bench_report
