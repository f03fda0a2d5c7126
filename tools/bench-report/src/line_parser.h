// Turns the text of one "[bench]" line into a record by matching it against
// the known line formats.
#pragma once

#include <string>

#include "record.h"

namespace bench_report {

// `text` starts with "[bench]" and has no line ends. The result has tag, kind,
// failure, fields and raw set; position and span are left to the caller.
// A line that fits no format comes back with kind "unparsed" and the tag its
// brackets name, if any.
Record parse_line(const std::string& text);

}  // namespace bench_report
