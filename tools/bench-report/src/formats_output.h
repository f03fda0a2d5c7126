// The table of line formats, written for programs that match result lines
// themselves (the LAVA job's result patterns are made from it), so that the
// formats are written down once, in line_formats.cpp.
#pragma once

#include <ostream>

namespace bench_report {

// One JSON document: {"format": 1, "lines": [{"tag", "kind", "failure",
// "pattern", "placeholders": [{"name", "type", "unit"}]}]}, the lines in the
// table's order. `pattern` is the printed line with each value written as
// {name:type} or {name:type:unit}; type is "u" (unsigned digits), "i"
// (signed digits), "f" (a number with two decimals) or "s" (any text, maybe
// empty); unit is null for plain counts and texts.
void write_formats_json(std::ostream& out);

}  // namespace bench_report
