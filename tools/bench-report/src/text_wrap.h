// How text is measured and wrapped within a terminal's width: prose broken
// at its spaces, and, where asked, a word too long for a line (a path, a
// file name, a time) after one of its separators, / - _ . ; never inside a
// word where it has none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench_report {

// Columns a UTF-8 text takes on a terminal: one per character.
size_t text_width(const std::string& s);

// The text as lines of at most `width` columns: as many words a line as
// fit; a word longer than a line goes on lines of its own, broken after its
// separators, each keeping the separator at its end; a piece between
// separators longer than a line stays whole.
std::vector<std::string> wrapped_lines(const std::string& text, size_t width);

// The narrowest wrapped_lines() can make the text: its longest piece
// between spaces and separators (at least 1).
size_t narrowest_width(const std::string& text);

// One paragraph of wrapped_lines() within `width`, its first line indented
// by `first_indent` spaces and every other by `indent`, each line ended.
std::string wrapped_paragraph(const std::string& text, size_t width, size_t indent = 2,
                              size_t first_indent = 0);

// The text as paragraphs (one a line of it) within `max_width` columns:
// broken at spaces only, the lines after a paragraph's first indented by
// `indent` spaces; a word longer than a line stays whole.
std::string wrapped_text(const std::string& text, size_t max_width, size_t indent = 2);

}  // namespace bench_report
