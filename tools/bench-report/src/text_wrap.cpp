#include "text_wrap.h"

#include <algorithm>

namespace bench_report {
namespace {

bool is_separator(char c) { return c == '/' || c == '-' || c == '_' || c == '.'; }

// The words between single spaces; two spaces in a row make an empty word,
// so that a run of spaces within a line stays as it was.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// A word cut after each of its separators.
std::vector<std::string> pieces_of(const std::string& word) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : word) {
        piece += c;
        if (is_separator(c)) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// The lines of a text, the first of at most `first` columns, the others of
// at most `rest`; a word longer than its line broken after its separators
// when `break_words`, else kept whole on a line of its own.
std::vector<std::string> wrapped(const std::string& text, size_t first, size_t rest, bool break_words) {
    std::vector<std::string> lines;
    std::string line;
    auto end_line = [&] {
        lines.push_back(line);
        line.clear();
    };
    auto put = [&](const std::string& piece, bool spaced) {
        const std::string joined = line.empty() ? piece : line + (spaced ? " " : "") + piece;
        if (!line.empty() && text_width(joined) > (lines.empty() ? first : rest)) end_line();
        line = line.empty() ? piece : joined;
    };
    for (const std::string& word : words_of(text)) {
        if (text_width(word) <= (lines.empty() && line.empty() ? first : rest)) {
            put(word, true);
            continue;
        }
        // Too long for a line of its own.
        if (!line.empty()) end_line();
        for (const std::string& piece : break_words ? pieces_of(word) : std::vector<std::string>{word})
            put(piece, false);
        end_line();
    }
    if (!line.empty() || lines.empty()) end_line();
    return lines;
}

std::string indented(const std::vector<std::string>& lines, size_t indent, size_t first_indent) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += std::string(i == 0 ? first_indent : indent, ' ') + lines[i] + "\n";
    return out;
}

size_t room(size_t width, size_t taken) { return width > taken ? width - taken : 1; }

}  // namespace

size_t text_width(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

std::vector<std::string> wrapped_lines(const std::string& text, size_t width) {
    return wrapped(text, width, width, true);
}

size_t narrowest_width(const std::string& text) {
    size_t least = 1;
    for (const std::string& word : words_of(text)) {
        for (const std::string& piece : pieces_of(word)) least = std::max(least, text_width(piece));
    }
    return least;
}

std::string wrapped_paragraph(const std::string& text, size_t width, size_t indent, size_t first_indent) {
    return indented(wrapped(text, room(width, first_indent), room(width, indent), true), indent,
                    first_indent);
}

std::string wrapped_text(const std::string& text, size_t max_width, size_t indent) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out += indented(wrapped(text.substr(at, end - at), max_width, room(max_width, indent), false), indent,
                        0);
        if (end == text.size()) return out;
        at = end + 1;
    }
}

}  // namespace bench_report
