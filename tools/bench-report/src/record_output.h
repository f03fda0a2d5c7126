// Writes parsed records as CSV or as JSON lines, one record per line, each
// as soon as it is read.
#pragma once

#include <ostream>

#include "record.h"

namespace bench_report {

// Columns: file,line,run,tag,kind,failure,span_ms,low_confidence,
// resolution_pct,fields,raw. `fields` holds "name=value unit" items joined
// by ';'. Untimed records leave the three timing columns empty. Text from
// the log has its control bytes written as visible escapes (shown_text()).
void write_csv_header(std::ostream& out);
void write_csv_row(const Record& r, std::ostream& out);

// One JSON object per line, with the fields as an object of
// {"value": number, "unit": text} or {"text": text}.
void write_json_line(const Record& r, std::ostream& out);

}  // namespace bench_report
