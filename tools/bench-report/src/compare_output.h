// Writes a comparison as text, JSON or markdown.
#pragma once

#include <ostream>

#include "compare.h"
#include "report_format.h"

namespace bench_report {

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out);

// The last line of every form: "no regression", "2 regression(s)", ...
std::string result_text(const Comparison& c);

}  // namespace bench_report
