// Text taken from a log (a path, an unparsed line, a log's name) on its way
// to a terminal, a CSV cell, a markdown table or a gnuplot script: a control
// byte there would clear or retitle the terminal, end a table row or run as
// gnuplot code.
#pragma once

#include <string>

namespace bench_report {

// The text with every byte that could act on a terminal or a table written
// as a visible escape: control characters (C0, DEL and the C1 range),
// the bidirectional overrides that reorder what is shown, and bytes that
// are not UTF-8 become "\xNN" (per byte) or "\u{NNNN}" (per character).
// Well-formed UTF-8 otherwise passes unchanged, so plain text reads as it is.
std::string shown_text(const std::string& s);

// The same text for a gnuplot script, whose strings know no escapes: each
// such byte or character becomes '?'.
std::string plot_text(const std::string& s);

// The text as shown_text() gives it, for a markdown document: every
// character that markdown or the HTML inside it would read as markup where
// it stands (emphasis, code, links, tags, entities, table cells,
// strikethrough, math, escapes) gets a backslash, and so, when the text may
// start a line (`line_start`), does a start that would open a heading, a
// quote, a list or a rule. A table cell is never a line's start. Text with
// none of these passes unchanged: "~ (would see 5 %)", "-", "<0.0001".
std::string markdown_text(const std::string& s, bool line_start = true);

}  // namespace bench_report
