// The output forms of summary and compare: text for a terminal, JSON for
// scripts, markdown for a review comment.
#pragma once

namespace bench_report {

enum class ReportFormat { text, json, markdown };

}  // namespace bench_report
