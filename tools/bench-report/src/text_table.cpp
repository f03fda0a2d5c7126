/*
 * Lays out rows of cells as aligned terminal columns or as a markdown table, and formats numbers
 * for them. The terminal writers first turn cells into their shown form, then measure the columns,
 * narrow them if a limit is given, cut or wrap each cell to its column, and hand the resulting
 * lines to one row writer. That order matters, because escapes make a cell longer than its raw
 * text. No state is kept between calls: the widths computed for a table are passed along with its
 * rows.
 */
#include "text_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_safety.h"

namespace bench_report {
namespace {

// The first `width` columns of a text, the last of them "…" when cut.
std::string cut_to(const std::string& s, size_t width) {
    // Below this check `width` must be at least 1, or `width - 1` wraps around; narrowing leaves a
    // cuttable column 2 or more.
    if (text_width(s) <= width) return s;
    std::string out;
    size_t n = 0;
    for (char c : s) {
        // Only a character's first byte is counted, so a cut never splits a UTF-8 sequence:
        // "abcde" at width 3 becomes "ab…".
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
        // Rows may differ in length; the longest one sets the number of columns.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], text_width(row[c]));
    }
    return widths;
}

size_t line_width(const std::vector<size_t>& widths) {
    size_t total = 0;
    for (size_t w : widths) total += w;
    // Two spaces part the columns: widths 5, 3 and 4 give 12 + 4 = 16. Without the empty case,
    // `size() - 1` would wrap around.
    return widths.empty() ? 0 : total + 2 * (widths.size() - 1);
}

// Narrows the columns, the widest first (the leftmost of equals), each down
// to its `least`, until the lines fit.
void narrow(std::vector<size_t>& widths, const std::vector<size_t>& least, size_t max_width) {
    // Takes one column off per pass, so wide columns level out: widths 10 and 8 with a limit of 16
    // go 9/8, 8/8, 7/8, 7/7.
    while (line_width(widths) > max_width) {
        size_t widest = widths.size();
        for (size_t c = 0; c < widths.size(); ++c) {
            if (widths[c] > least[c] && (widest == widths.size() || widths[c] > widths[widest])) widest = c;
        }
        // Every column is at its least: the lines stay wider than asked, and returning here ends
        // the loop.
        if (widest == widths.size()) return;
        --widths[widest];
    }
}

// One row whose cells are given as their lines, padded to the widths; the
// row takes as many lines as its tallest cell.
void write_row(const std::vector<std::vector<std::string>>& cells, const std::vector<size_t>& widths,
               std::ostream& out) {
    size_t height = 0;
    for (const std::vector<std::string>& lines : cells) height = std::max(height, lines.size());
    for (size_t l = 0; l < height; ++l) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            // A cell with fewer lines than the tallest still yields a blank, which keeps the cells
            // to its right in their columns.
            const std::string text = l < cells[c].size() ? cells[c][l] : "";
            line += text;
            // The last cell gets no padding. The `min` keeps the subtraction from wrapping around
            // when a piece that cannot be broken is wider than its column.
            if (c + 1 < cells.size())
                line += std::string(widths[c] - std::min(widths[c], text_width(text)) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

// The rows with each cell longer than its column cut to it.
void write_cut_rows(const std::vector<Row>& rows, const std::vector<size_t>& widths, std::ostream& out) {
    for (const Row& row : rows) {
        std::vector<std::vector<std::string>> cells;
        for (size_t c = 0; c < row.size(); ++c) cells.push_back({cut_to(row[c], widths[c])});
        write_row(cells, widths, out);
    }
}

}  // namespace

void write_table(const std::vector<Row>& raw_rows, std::ostream& out) {
    std::vector<Row> rows = shown_rows(raw_rows);
    write_cut_rows(rows, column_widths(rows), out);
}

void write_table(const std::vector<Row>& raw_rows, std::ostream& out, size_t max_width,
                 const std::vector<size_t>& cuttable) {
    std::vector<Row> rows = shown_rows(raw_rows);
    std::vector<size_t> widths = column_widths(rows);
    if (!rows.empty()) {
        // A cut column keeps its header whole, and room for a character and "…".
        std::vector<size_t> least = widths;
        for (size_t c : cuttable) {
            // Indexes in `cuttable` beyond the table's columns are ignored.
            if (c < least.size())
                least[c] = std::max<size_t>(c < rows[0].size() ? text_width(rows[0][c]) : 0, 2);
        }
        narrow(widths, least, max_width);
    }
    write_cut_rows(rows, widths, out);
}

void write_wrapped_table(const std::vector<Row>& raw_rows, size_t width, std::ostream& out) {
    const std::vector<Row> rows = shown_rows(raw_rows);
    std::vector<size_t> widths = column_widths(rows);
    std::vector<size_t> least(widths.size(), 1);
    for (const Row& row : rows) {
        // A column can go no narrower than the longest unbreakable piece in any of its cells,
        // header included.
        for (size_t c = 0; c < row.size(); ++c) least[c] = std::max(least[c], narrowest_width(row[c]));
    }
    narrow(widths, least, width);
    for (const Row& row : rows) {
        std::vector<std::vector<std::string>> cells;
        for (size_t c = 0; c < row.size(); ++c) cells.push_back(wrapped_lines(row[c], widths[c]));
        write_row(cells, widths, out);
    }
}

void write_table_in_parts(const std::vector<Row>& raw_rows, size_t keys, size_t width, std::ostream& out) {
    // Widths are measured on the shown text, but the raw cells are passed on, since
    // write_wrapped_table() converts them itself.
    const std::vector<size_t> widths = column_widths(shown_rows(raw_rows));
    keys = std::min(keys, widths.size());
    // Key columns wider than half the line wrap, as write_wrapped_table wraps them.
    const size_t key_width =
        std::min(line_width(std::vector<size_t>(widths.begin(), widths.begin() + keys)), width / 2);
    // Runs at least once, so a table made only of key columns is still written.
    size_t first = keys;
    do {
        size_t last = first;  // one past the part's last column
        size_t used = key_width;
        // The first column of a part is taken even if too wide, or the loop would never advance.
        // With width 40, keys of 10 and columns of 12 each, `used` goes 10, 24, 38; a third would
        // make 52 and starts the next part.
        while (last < widths.size() && (last == first || used + 2 + widths[last] <= width))
            used += 2 + widths[last++];
        if (first > keys) out << "\n";
        std::vector<Row> part;
        for (const Row& row : raw_rows) {
            Row cells(row.begin(), row.begin() + std::min(keys, row.size()));
            // A row that ends before this part contributes its key cells alone.
            for (size_t c = first; c < last && c < row.size(); ++c) cells.push_back(row[c]);
            part.push_back(cells);
        }
        write_wrapped_table(part, width, out);
        first = last;
    } while (first < widths.size());
}

void write_markdown_table(const std::vector<Row>& rows, std::ostream& out, const std::string& bold_word) {
    for (size_t r = 0; r < rows.size(); ++r) {
        out << "|";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& cell = rows[r][c];
            // `rfind` from position 0 matches only at the cell's start. The word and the remainder
            // are escaped separately, so the added "**" stays markup.
            bool bold = c + 1 == rows[r].size() && !bold_word.empty() && cell.rfind(bold_word, 0) == 0;
            std::string text = bold ? "**" + markdown_text(bold_word, false) + "**" +
                                          markdown_text(cell.substr(bold_word.size()), false)
                                    : markdown_text(cell, false);
            out << " " << text << " |";
        }
        out << "\n";
        // Markdown needs the delimiter line directly after the header, with one entry for each
        // header cell.
        if (r != 0) continue;
        out << "|";
        for (size_t c = 0; c < rows[r].size(); ++c) out << "---|";
        out << "\n";
    }
}

std::string number_text(double v, int decimals) {
    // Spelled out here because printf may write either "inf" or "infinity".
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string short_number(double v) {
    if (!std::isfinite(v)) return number_text(v);
    double a = std::fabs(v);
    // Decimals depend on the magnitude, sign aside: 12.3 gives "12", -3.14 gives "-3.1", 0.123
    // gives "0.12" and 0.0123 gives "0.012".
    int decimals = a >= 10.0 || a == 0.0 ? 0 : a >= 1.0 ? 1 : a >= 0.1 ? 2 : 3;
    return number_text(v, decimals);
}

std::string percent_text(double v) {
    if (!std::isfinite(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f%%", v);
    // A change that rounds to nothing has no direction: "0.0%", never "-0.0%".
    std::string text = buf;
    // Compared after formatting, so printf's own rounding decides: 0.04 becomes "+0.0%" and then
    // "0.0%", while 0.06 stays "+0.1%".
    return text == "+0.0%" || text == "-0.0%" ? "0.0%" : text;
}

}  // namespace bench_report
