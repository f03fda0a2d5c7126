#include "text_wrap.h"

#include <algorithm>

#include "text_safety.h"

namespace bench_report {
namespace {

size_t columns_of(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

bool is_separator(char c) { return c == '/' || c == '-' || c == '_' || c == '.'; }

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        if (space > at) words.push_back(text.substr(at, space - at));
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

// The narrowest a column of these cells can be: its longest piece.
size_t least_width(const std::vector<Row>& rows, size_t column) {
    size_t least = 0;
    for (const Row& row : rows) {
        if (column >= row.size()) continue;
        for (const std::string& word : words_of(row[column])) {
            for (const std::string& piece : pieces_of(word)) least = std::max(least, columns_of(piece));
        }
    }
    return std::max<size_t>(least, 1);
}

std::vector<size_t> natural_widths(const std::vector<Row>& rows) {
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], columns_of(row[c]));
    }
    return widths;
}

size_t line_width(const std::vector<size_t>& widths) {
    size_t total = 0;
    for (size_t w : widths) total += w;
    return widths.empty() ? 0 : total + 2 * (widths.size() - 1);
}

std::vector<Row> shown_rows(const std::vector<Row>& rows) {
    std::vector<Row> shown = rows;
    for (Row& row : shown) {
        for (std::string& cell : row) cell = shown_text(cell);
    }
    return shown;
}

void write_padded(const std::vector<std::vector<std::string>>& cells, const std::vector<size_t>& widths,
                  std::ostream& out) {
    size_t height = 0;
    for (const std::vector<std::string>& lines : cells) height = std::max(height, lines.size());
    for (size_t l = 0; l < height; ++l) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            const std::string text = l < cells[c].size() ? cells[c][l] : "";
            line += text;
            if (c + 1 < cells.size())
                line += std::string(widths[c] - std::min(widths[c], columns_of(text)) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

// The lines of wrapped_lines(), the first of at most `first` columns, the
// others of at most `rest`.
std::vector<std::string> wrapped(const std::string& text, size_t first, size_t rest) {
    std::vector<std::string> lines;
    std::string line;
    auto end_line = [&] {
        lines.push_back(line);
        line.clear();
    };
    auto put = [&](const std::string& piece, bool spaced) {
        const std::string joined = line.empty() ? piece : line + (spaced ? " " : "") + piece;
        if (!line.empty() && columns_of(joined) > (lines.empty() ? first : rest)) end_line();
        line = line.empty() ? piece : joined;
    };
    for (const std::string& word : words_of(text)) {
        if (columns_of(word) <= (lines.empty() && line.empty() ? first : rest)) {
            put(word, true);
            continue;
        }
        // Too long for a line of its own: broken after its separators.
        if (!line.empty()) end_line();
        for (const std::string& piece : pieces_of(word)) put(piece, false);
        end_line();
    }
    if (!line.empty() || lines.empty()) end_line();
    return lines;
}

}  // namespace

std::vector<std::string> wrapped_lines(const std::string& text, size_t width) {
    return wrapped(text, width, width);
}

std::string wrapped_paragraph(const std::string& text, size_t width, size_t indent, size_t first_indent) {
    auto room = [width](size_t taken) { return width > taken ? width - taken : 1; };
    std::vector<std::string> lines = wrapped(text, room(first_indent), room(indent));
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += std::string(i == 0 ? first_indent : indent, ' ') + lines[i] + "\n";
    return out;
}

void write_wrapped_table(const std::vector<Row>& raw_rows, size_t width, std::ostream& out) {
    const std::vector<Row> rows = shown_rows(raw_rows);
    std::vector<size_t> widths = natural_widths(rows);
    std::vector<size_t> least(widths.size());
    for (size_t c = 0; c < widths.size(); ++c) least[c] = least_width(rows, c);
    while (line_width(widths) > width) {
        size_t widest = widths.size();
        for (size_t c = 0; c < widths.size(); ++c) {
            if (widths[c] > least[c] && (widest == widths.size() || widths[c] > widths[widest])) widest = c;
        }
        if (widest == widths.size()) break;
        --widths[widest];
    }
    for (const Row& row : rows) {
        std::vector<std::vector<std::string>> cells;
        for (size_t c = 0; c < row.size(); ++c) cells.push_back(wrapped_lines(row[c], widths[c]));
        write_padded(cells, widths, out);
    }
}

void write_table_in_parts(const std::vector<Row>& raw_rows, size_t keys, size_t width, std::ostream& out) {
    const std::vector<size_t> widths = natural_widths(shown_rows(raw_rows));
    keys = std::min(keys, widths.size());
    // Key columns wider than half the line wrap, as write_wrapped_table wraps them.
    const size_t key_width =
        std::min(line_width(std::vector<size_t>(widths.begin(), widths.begin() + keys)), width / 2);
    size_t first = keys;
    do {
        size_t last = first;  // one past the part's last column
        size_t used = key_width;
        while (last < widths.size() && (last == first || used + 2 + widths[last] <= width))
            used += 2 + widths[last++];
        if (first > keys) out << "\n";
        std::vector<Row> part;
        for (const Row& row : raw_rows) {
            Row cells(row.begin(), row.begin() + std::min(keys, row.size()));
            for (size_t c = first; c < last && c < row.size(); ++c) cells.push_back(row[c]);
            part.push_back(cells);
        }
        write_wrapped_table(part, width, out);
        first = last;
    } while (first < widths.size());
}

}  // namespace bench_report
