// The output forms of summary, compare and trend: text for a terminal, JSON
// for scripts, markdown for a review comment, HTML for a page to look at.
#pragma once

namespace bench_report {

enum class ReportFormat { text, json, markdown, html };

}  // namespace bench_report
