// The forms of a trend: text for a terminal (a row per build, a column per
// figure with its median, within 100 columns), markdown for a review
// comment (a row per figure, a column per build), both with the changes
// marked, JSON for scripts (every series, every change point, every
// build's provenance) and an HTML page with a chart per figure. Builds are
// named as build_names() names them, but in the JSON.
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
