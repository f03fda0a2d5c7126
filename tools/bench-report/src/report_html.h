// Pieces of the HTML pages of summary, compare and trend: the provenance
// of each side, the warnings and caveats, the tables the text forms print,
// and a chart in its frame.
#pragma once

#include <string>
#include <vector>

#include "provenance.h"
#include "svg_chart.h"
#include "text_table.h"

namespace bench_report {

// A table of provenance_rows(), hashes whole; "" when no side has provenance.
std::string html_provenance(const std::vector<std::string>& names,
                            const std::vector<const Provenance*>& sides);

// Each warning and caveat in its box.
std::string html_notes(const std::vector<std::string>& warnings, const std::vector<std::string>& caveats);

// A table of the text forms (the first row is the header) as HTML, of class
// `cls`; a row whose last cell starts with "REGRESSION" is marked.
std::string html_rows(const std::vector<Row>& rows, const std::string& cls, const std::string& caption = "");

// The chart in a <figure>, with a caption that says how to read it.
std::string html_chart(const Chart& chart, const std::string& caption);

}  // namespace bench_report
