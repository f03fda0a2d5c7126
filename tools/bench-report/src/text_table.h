// Plain-text tables and number formatting for the reports.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

using Row = std::vector<std::string>;

// Writes the rows as columns padded to their widest cell; the first row is
// the header.
void write_table(const std::vector<Row>& rows, std::ostream& out);

// The rows as a markdown table; the first row is the header. A '|' in a cell
// is escaped.
void write_markdown_table(const std::vector<Row>& rows, std::ostream& out);

// A number with `decimals` decimals; "inf" for infinite values.
std::string number_text(double v, int decimals = 2);

// A change in percent with its sign, e.g. "+3.2%"; "n/a" when not finite.
std::string percent_text(double v);

// The "unparsed [bench] lines" section shared by the reports.
void write_unparsed(const std::vector<Record>& unparsed, std::ostream& out);

}  // namespace bench_report
