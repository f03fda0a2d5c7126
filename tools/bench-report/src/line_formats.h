// The result lines bench.elf prints, one pattern per line shape.
#pragma once

#include <vector>

namespace bench_report {

// `pattern` is the printed line with each value replaced by a placeholder
// {name:type} or {name:type:unit}. Types: u unsigned digits, i signed digits,
// f a number with two decimals, s any text (possibly empty). The parser
// matches a line in one pass, which holds while every free text (s) is
// followed by literal text, two free texts have only literal text between
// them, and the literal text around a number neither starts nor ends with
// a digit or a minus.
//
// `spoils` names, for a line that says a measured span went wrong, the
// earlier line of the same tag whose figures that span made (nullptr for
// every other line), and `between` the line printed between the two
// (nullptr when this one comes right after it). No figure of a spoiled
// span is judged.
struct LineFormat {
    const char* tag;
    const char* kind;
    bool failure;
    const char* pattern;
    const char* spoils = nullptr;
    const char* between = nullptr;
};

const std::vector<LineFormat>& line_formats();

}  // namespace bench_report
