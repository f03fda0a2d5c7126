// Text within a terminal's width: prose broken at its spaces, and a word
// too long for a line (a path, a file name, a time) after one of its
// separators, / - _ . ; never inside a word where it has none.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "text_table.h"

namespace bench_report {

// The text as lines of at most `width` columns (a UTF-8 character is one):
// as many words a line as fit; a word longer than a line goes on lines of
// its own, broken after its separators, each keeping the separator at its
// end; a piece between separators longer than a line stays whole.
std::vector<std::string> wrapped_lines(const std::string& text, size_t width);

// One paragraph of wrapped_lines() within `width`, its first line indented
// by `first_indent` spaces and every other by `indent`, each line ended.
std::string wrapped_paragraph(const std::string& text, size_t width, size_t indent = 2,
                              size_t first_indent = 0);

// The rows (the first is the header) as columns padded to their widest
// cell, like write_table, within `width` columns where the words allow:
// while the lines are wider, the widest column that can lose a column
// does, down to the longest piece of its cells that wrapped_lines cannot
// break; a cell wider than its column wraps, and its row takes as many
// lines as its tallest cell. Every cell is shown as shown_text() gives it.
void write_wrapped_table(const std::vector<Row>& rows, size_t width, std::ostream& out);

// The rows as tables of the first `keys` columns and as many of the others
// as fit within `width`, one after another with a blank line between: a
// table too wide for a terminal is read in parts, each row whole. A column
// that alone is too wide takes a part of its own.
void write_table_in_parts(const std::vector<Row>& rows, size_t keys, size_t width, std::ostream& out);

}  // namespace bench_report
