// Writes a comparison as text, JSON or markdown: one row per measured span,
// then the memory delta, the counters that are not zero, and the runs that
// did not finish; last the result, which counts exactly the rows marked
// REGRESSION.
#pragma once

#include <ostream>
#include <string>

#include "compare.h"
#include "report_format.h"

namespace bench_report {

// The version of compare's JSON; docs/report-json.md documents every field.
constexpr int kCompareSchemaVersion = 2;

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out);

// The last line of every form: "no regression", "2 regressions", ...
std::string result_text(const Comparison& c);

// "regression", "undecided" or "no regression".
std::string result_word(const Comparison& c);

// What sets apart the works of the two sides of a row: "size 32MiB against
// 16MiB" for one work a side.
std::string work_difference(const std::vector<std::string>& base, const std::vector<std::string>& fresh);

}  // namespace bench_report
