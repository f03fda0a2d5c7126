// The summary report: the runs of each mode, figure by figure and work by
// work, with the runs that did not finish counted.
#pragma once

#include <ostream>

#include "capture.h"
#include "report_format.h"

namespace bench_report {

// The version of summary's JSON; docs/report-json.md documents every field.
constexpr int kSummarySchemaVersion = 2;

// The capture's unfinished runs must have been placed (place_unfinished).
void write_summary(const Capture& c, ReportFormat format, std::ostream& out);

}  // namespace bench_report
