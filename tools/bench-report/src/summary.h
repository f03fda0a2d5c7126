// The summary report: the runs of each mode, figure by figure and work by
// work, with the runs that did not finish counted.
#pragma once

#include <ostream>

#include "capture.h"
#include "report_format.h"

namespace bench_report {

// The version of summary's JSON; docs/report-json.md documents every field.
constexpr int kSummarySchemaVersion = 2;

// Which face of a timed figure the text, markdown and HTML show: a rate and
// the span it is computed from say the same. `rates` shows the rates, and a
// span only where no rate of its work came with it (smp's elapsed time);
// `spans` the spans, and a rate only where its span is missing; `both`
// each. The scheduler's counts, which no span times, always show, and the
// JSON holds every figure whatever is shown.
enum class SummaryShow { rates, spans, both };

// The capture's unfinished runs must have been placed (place_unfinished).
void write_summary(const Capture& c, ReportFormat format, SummaryShow show, std::ostream& out);

}  // namespace bench_report
