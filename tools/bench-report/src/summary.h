// The summary report: the runs of each mode, figure by figure.
#pragma once

#include <ostream>

#include "capture.h"
#include "report_format.h"

namespace bench_report {

void write_summary(const Capture& c, ReportFormat format, std::ostream& out);

}  // namespace bench_report
