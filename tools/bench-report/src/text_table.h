// Plain-text and markdown tables and number formatting for the reports.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace bench_report {

using Row = std::vector<std::string>;

// Writes the rows as columns padded to their widest cell; the first row is
// the header. Every cell is shown as shown_text() gives it, so that text
// taken from a log cannot act on the terminal.
void write_table(const std::vector<Row>& rows, std::ostream& out);

// The rows as a markdown table; the first row is the header. Every cell is
// shown as markdown_text() gives it, so a value reads as itself. A row's last
// cell (its verdict) that begins with `bold_word`, when that is not empty,
// shows that word in bold.
void write_markdown_table(const std::vector<Row>& rows, std::ostream& out, const std::string& bold_word = "");

// A number with `decimals` decimals; "inf" for infinite values.
std::string number_text(double v, int decimals = 2);

// Two significant digits at least, no more decimals than needed: 0.012,
// 3.1, 12, 1234.
std::string short_number(double v);

// A change in percent with its sign, e.g. "+3.2%"; "n/a" when not finite.
std::string percent_text(double v);

}  // namespace bench_report
