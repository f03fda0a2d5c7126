// One parsed "[bench]" line and where it came from.
#pragma once

#include <string>
#include <vector>

namespace bench_report {

// A key=value field of a result line. `numeric` fields also carry `value`,
// the number as the nearest double; whole numbers (digits, with a sign for
// signed fields) also carry their exact value as sign and magnitude.
// `unit` is the unit the program prints with the number ("ms", "MiB/s", ...),
// empty for plain counts and texts.
struct Field {
    std::string name;
    std::string text;
    double value = 0.0;
    std::string unit;
    bool numeric = false;
    bool whole = false;
    bool negative = false;
    unsigned long long magnitude = 0;

    // The exact value of a whole number, when it fits in 64 signed bits.
    bool to_int64(long long& out) const;
    // Whether `value` is the number exactly (whole numbers up to 2^53), or
    // to its printed two decimals, so that figures are never rounded.
    bool exact_in_double() const;
};

// Whole numbers up to this size are exact in a double.
constexpr unsigned long long kLargestExactWhole = 1ULL << 53;

// Timed figures shorter than this are too coarse for the millisecond clock:
// one tick is then more than half a percent of the span.
constexpr long long kLowConfidenceSpanMs = 200;

struct LineFormat;

struct Record {
    std::string file;    // log file name as given on the command line
    long long line = 0;  // 1-based line number in that file
    long long run = 0;   // 1-based run number in that file
    std::string tag;     // "cpu", "ram", "disk", "disk-stress", "smp", "ram-delta", "warning", "bench-meta"
    std::string kind;  // which line of the tag, e.g. "memcpy" ("provenance" for bench-meta); "unparsed" when
                       // no format fits
    bool failure = false;                // a line that reports a failure (alloc failed, write failed, ...)
    const LineFormat* format = nullptr;  // its line in the catalogue; nullptr when none fits
    std::vector<Field> fields;
    std::string raw;         // the line from "[bench]" on, without line ends
    long long span_ms = -1;  // timed span behind the record's figures; -1 when untimed
    std::string problem;     // why the line cannot be used (a number out of range); empty when fine

    bool parsed() const { return kind != "unparsed"; }
    bool timed() const { return span_ms >= 0; }
    bool low_confidence() const { return timed() && span_ms < kLowConfidenceSpanMs; }
    const Field* field(const std::string& name) const;
};

// Relative size of one clock tick against the span, in percent; negative when
// the span is 0 and the figure has no resolution at all.
double resolution_percent(long long span_ms);

}  // namespace bench_report
