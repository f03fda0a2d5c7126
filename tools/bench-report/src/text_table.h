// Plain-text and markdown tables and number formatting for the reports.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "text_wrap.h"

namespace bench_report {

using Row = std::vector<std::string>;

// Writes the rows as columns padded to their widest cell; the first row is
// the header. Every cell is shown as shown_text() gives it, so that text
// taken from a log cannot act on the terminal.
void write_table(const std::vector<Row>& rows, std::ostream& out);

// The same within `max_width` columns where it can be: while the widest line
// would be wider, the widest of the columns in `cuttable` loses a column,
// down to its header's width; each cell longer than its column is cut and
// ends in "…". A row is never wrapped: a cut value stays on its row.
void write_table(const std::vector<Row>& rows, std::ostream& out, size_t max_width,
                 const std::vector<size_t>& cuttable);

// The rows as columns padded to their widest cell, like write_table, within
// `width` columns where the words allow: while the lines are wider, the
// widest column that can lose a column does, down to the narrowest its
// cells wrap to (narrowest_width); a cell wider than its column wraps as
// wrapped_lines() wraps it, and its row takes as many lines as its tallest
// cell. Every cell is shown as shown_text() gives it.
void write_wrapped_table(const std::vector<Row>& rows, size_t width, std::ostream& out);

// The rows as tables of the first `keys` columns and as many of the others
// as fit within `width`, one after another with a blank line between: a
// table too wide for a terminal is read in parts, each row whole. A column
// that alone is too wide takes a part of its own.
void write_table_in_parts(const std::vector<Row>& rows, size_t keys, size_t width, std::ostream& out);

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

// A change in percent with its sign, e.g. "+3.2%"; "0.0%" for one that rounds
// to nothing; "n/a" when not finite.
std::string percent_text(double v);

}  // namespace bench_report
