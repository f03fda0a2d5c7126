#include "text_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_safety.h"

namespace bench_report {
namespace {

// Columns a UTF-8 text takes: one per character.
size_t width_of(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

std::vector<Row> shown_rows(const std::vector<Row>& rows) {
    std::vector<Row> out = rows;
    for (Row& row : out) {
        for (std::string& cell : row) cell = shown_text(cell);
    }
    return out;
}

}  // namespace

void write_table(const std::vector<Row>& raw_rows, std::ostream& out) {
    std::vector<Row> rows = shown_rows(raw_rows);
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width_of(row[c]));
    }
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - width_of(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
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
    return buf;
}

}  // namespace bench_report
