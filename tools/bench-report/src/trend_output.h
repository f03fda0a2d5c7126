// The forms of a trend: text for a terminal, markdown for a review comment
// (one row per figure, a column per build with its median, the changes
// marked), JSON for scripts (every series, every change point, every
// build's provenance) and an HTML page with a chart per figure.
#pragma once

#include <ostream>
#include <string>

#include "report_format.h"
#include "trend.h"

namespace bench_report {

void write_trend(const Trend& t, ReportFormat format, std::ostream& out);

// "no regression", "1 regression", "2 regressions", or "undecided: " and why.
std::string trend_result_text(const Trend& t);

}  // namespace bench_report
