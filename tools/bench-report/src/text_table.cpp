#include "text_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_safety.h"

namespace bench_report {
namespace {

// The first `width` columns of a text, the last of them "…" when cut.
std::string cut_to(const std::string& s, size_t width) {
    if (text_width(s) <= width) return s;
    std::string out;
    size_t n = 0;
    for (char c : s) {
        bool starts = (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        if (starts && ++n > width - 1) break;
        out += c;
    }
    return out + "…";
}

std::vector<Row> shown_rows(const std::vector<Row>& rows) {
    std::vector<Row> out = rows;
    for (Row& row : out) {
        for (std::string& cell : row) cell = shown_text(cell);
    }
    return out;
}

std::vector<size_t> column_widths(const std::vector<Row>& rows) {
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], text_width(row[c]));
    }
    return widths;
}

size_t line_width(const std::vector<size_t>& widths) {
    size_t total = 0;
    for (size_t w : widths) total += w;
    return widths.empty() ? 0 : total + 2 * (widths.size() - 1);
}

// Narrows the cuttable columns, the widest first, until the lines fit.
void narrow(std::vector<size_t>& widths, const Row& header, size_t max_width,
            const std::vector<size_t>& cuttable) {
    while (line_width(widths) > max_width) {
        size_t widest = widths.size();
        for (size_t c : cuttable) {
            size_t least = std::max<size_t>(c < header.size() ? text_width(header[c]) : 0, 2);
            if (c < widths.size() && widths[c] > least &&
                (widest == widths.size() || widths[c] > widths[widest]))
                widest = c;
        }
        if (widest == widths.size()) return;
        --widths[widest];
    }
}

void write_rows(const std::vector<Row>& rows, const std::vector<size_t>& widths, std::ostream& out) {
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            std::string cell = cut_to(row[c], widths[c]);
            line += cell;
            if (c + 1 < row.size()) line += std::string(widths[c] - text_width(cell) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

}  // namespace

size_t text_width(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

void write_table(const std::vector<Row>& raw_rows, std::ostream& out) {
    std::vector<Row> rows = shown_rows(raw_rows);
    write_rows(rows, column_widths(rows), out);
}

void write_table(const std::vector<Row>& raw_rows, std::ostream& out, size_t max_width,
                 const std::vector<size_t>& cuttable) {
    std::vector<Row> rows = shown_rows(raw_rows);
    std::vector<size_t> widths = column_widths(rows);
    if (!rows.empty()) narrow(widths, rows[0], max_width, cuttable);
    write_rows(rows, widths, out);
}

std::string wrapped_text(const std::string& text, size_t max_width, size_t indent) {
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line;
        size_t word_at = at;
        while (word_at < end) {
            size_t space = text.find(' ', word_at);
            if (space == std::string::npos || space > end) space = end;
            std::string word = text.substr(word_at, space - word_at);
            if (!line.empty() && text_width(line) + 1 + text_width(word) > max_width) {
                out += line + "\n";
                line = std::string(indent, ' ');
            } else if (!line.empty() && line.find_first_not_of(' ') != std::string::npos) {
                line += " ";
            }
            line += word;
            word_at = space + 1;
        }
        out += line + "\n";
        if (end == text.size()) break;
        at = end + 1;
    }
    return out;
}

void write_markdown_table(const std::vector<Row>& rows, std::ostream& out, const std::string& bold_word) {
    for (size_t r = 0; r < rows.size(); ++r) {
        out << "|";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& cell = rows[r][c];
            bool bold = c + 1 == rows[r].size() && !bold_word.empty() && cell.rfind(bold_word, 0) == 0;
            std::string text = bold ? "**" + markdown_text(bold_word, false) + "**" +
                                          markdown_text(cell.substr(bold_word.size()), false)
                                    : markdown_text(cell, false);
            out << " " << text << " |";
        }
        out << "\n";
        if (r != 0) continue;
        out << "|";
        for (size_t c = 0; c < rows[r].size(); ++c) out << "---|";
        out << "\n";
    }
}

std::string number_text(double v, int decimals) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string short_number(double v) {
    if (!std::isfinite(v)) return number_text(v);
    double a = std::fabs(v);
    int decimals = a >= 10.0 || a == 0.0 ? 0 : a >= 1.0 ? 1 : a >= 0.1 ? 2 : 3;
    return number_text(v, decimals);
}

std::string percent_text(double v) {
    if (!std::isfinite(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f%%", v);
    // A change that rounds to nothing has no direction: "0.0%", never "-0.0%".
    std::string text = buf;
    return text == "+0.0%" || text == "-0.0%" ? "0.0%" : text;
}

}  // namespace bench_report
