#include "text_table.h"

#include <cmath>
#include <cstdio>

namespace bench_report {

void write_table(const std::vector<Row>& rows, std::ostream& out) {
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

void write_markdown_table(const std::vector<Row>& rows, std::ostream& out) {
    for (size_t r = 0; r < rows.size(); ++r) {
        out << "|";
        for (const std::string& cell : rows[r]) {
            std::string text;
            for (char ch : cell) text += ch == '|' ? std::string("\\|") : std::string(1, ch);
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

std::string percent_text(double v) {
    if (!std::isfinite(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f%%", v);
    return buf;
}

void write_unparsed(const std::vector<Record>& unparsed, std::ostream& out) {
    out << "unparsed [bench] lines: " << unparsed.size() << "\n";
    for (const Record& r : unparsed) out << "  " << r.file << ":" << r.line << ": " << r.raw << "\n";
}

}  // namespace bench_report
