// Writes a comparison as text, markdown, HTML or JSON. The first three forms
// give the result first, which counts exactly the rows marked REGRESSION,
// then per mode one row per measured span, the memory delta, the counters
// that are not zero and the runs that did not finish; after them the
// warnings, what made the runs, and last how the sides were tested.
#pragma once

#include <ostream>
#include <string>

#include "compare.h"
#include "report_format.h"

namespace bench_report {

// The version of compare's JSON; docs/report-json.md documents every field.
constexpr int kCompareSchemaVersion = 2;

// How much the text and markdown forms show. By default the result and a
// compact row per figure come first, within 100 columns in text, and the
// test is described in a line; `wide` gives every column of every table
// uncut and each side's whole provenance, `verbose` the test's whole method.
// HTML takes `verbose` only: its tables have every column. JSON takes none.
struct ReportLayout {
    bool wide = false;
    bool verbose = false;
};

void write_comparison(const Comparison& c, ReportFormat format, std::ostream& out,
                      const ReportLayout& layout = {});

// The last line of every form: "no regression", "2 regressions", ...
std::string result_text(const Comparison& c);

// "regression", "undecided" or "no regression".
std::string result_word(const Comparison& c);

// What sets apart the works of the two sides of a row: "size 32MiB against
// 16MiB" for one work a side.
std::string work_difference(const std::vector<std::string>& base, const std::vector<std::string>& fresh);

}  // namespace bench_report
