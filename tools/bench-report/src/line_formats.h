// The result lines bench.elf prints, one pattern per line shape, and what
// each line means to a reader: the one catalogue every part of bench-report
// (and, through `bench-report formats`, every script around it) takes its
// lines, figures, benchmarks and provenance keys from.
#pragma once

#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// What a line does in a run, beyond its figures (a line may do several).
enum LineRole : unsigned {
    kStartsBenchmark = 1u << 0,  // one of the lines its benchmark can start with
    kStartsRun = 1u << 1,        // always the first line of a run of bench.elf
    kClosesRun = 1u << 2,        // every line of its tag ends the run
    kFailure = 1u << 3,          // something went wrong: counted, and failing
    kCounter = 1u << 4,          // each field counts things that went wrong
    kMemoryDelta = 1u << 5,      // its `delta` field is the run's memory delta in kB
};

// `pattern` is the printed line with each value replaced by a placeholder
// {name:type} or {name:type:unit}. Types: u unsigned digits, i signed digits,
// f a number with two decimals, s any text (possibly empty). The parser
// matches a line in one pass, which holds while every free text (s) is
// followed by literal text, two free texts have only literal text between
// them, and the literal text around a number neither starts nor ends with
// a digit or a minus.
//
// `work` names the fields, space-separated, that say how much work the
// figures timed by this line stand for (nullptr for a line that names no
// work): a figure is only ever compared with one of the same work.
//
// `spoils` names, for a line that says a measured span went wrong, the
// earlier line of the same tag whose figures that span made (nullptr for
// every other line), and `between` the line printed between the two
// (nullptr when this one comes right after it). No figure of a spoiled
// span is judged.
//
// `failures` names, for a failure line that counts what failed, the field
// that says how many: the line counts that many failures, and never fewer
// than one (nullptr: the line is one failure).
struct LineFormat {
    const char* tag;
    const char* kind;
    unsigned roles;
    const char* pattern;
    const char* work = nullptr;
    const char* spoils = nullptr;
    const char* between = nullptr;
    const char* failures = nullptr;
    bool failure() const { return (roles & kFailure) != 0; }
    bool has(LineRole role) const { return (roles & role) != 0; }
    // The names `work` lists, in its order; none for a line that names no work.
    std::vector<std::string> work_fields() const;
};

const std::vector<LineFormat>& line_formats();

// One piece of a pattern: literal text, or a placeholder {name:type} or
// {name:type:unit}.
struct PatternPiece {
    bool placeholder = false;
    std::string literal;  // a literal's text
    std::string name;     // a placeholder's field
    std::string type;     // "u", "i", "f" or "s"
    bool has_unit = false;
    std::string unit;
};

// A pattern cut into its pieces, in order: the one reader of its syntax.
std::vector<PatternPiece> pattern_pieces(const std::string& pattern);

// The format of a line; nullptr when the catalogue has none.
const LineFormat* line_format(const std::string& tag, const std::string& kind);

// A record's line in the catalogue, as the parser found it; nullptr for
// one no format fits.
const LineFormat* format_of(const Record& r);

// Whether a line of this tag, of any form, ends a run. The lines that do
// share one tag.
bool closes_run(const std::string& tag);

// The text every line that ends a run starts with ("[bench][ram-delta]").
const std::string& closing_head();

// Rates are better higher, elapsed times better lower; the scheduler's
// counters only describe what happened and have no better side.
enum class Better { higher, lower, none };

// One figure a line carries. `span` is the figure that times it ("disk
// write elapsed" for the write rate, the figure itself for a span), empty
// for the scheduler's counters, which no span times; the span's line may be
// an earlier one of the same tag. `work_kind` is the line of the same tag
// whose `work` fields name its work. A `growth` figure is a kernel total
// printed on every line of its kind: the run's share is the growth from the
// first such line to the last.
struct FigureFormat {
    const char* name;  // e.g. "disk write throughput"
    const char* tag;
    const char* kind;
    const char* field;
    Better better;
    const char* span;
    const char* work_kind;
    bool growth = false;
};

// All figures in the order they are shown.
const std::vector<FigureFormat>& figure_formats();

// The benchmarks in the order bench.elf runs them, and whether the mode
// "all" runs each.
struct BenchmarkFormat {
    const char* tag;
    bool in_all;
};
const std::vector<BenchmarkFormat>& benchmark_formats();

// The mode that runs every benchmark marked in_all.
inline constexpr const char* kAllMode = "all";

// Where a provenance key belongs: to the one run (its number, its time),
// to the setup every run of a comparison must share, or to the kernel,
// which a comparison is about.
enum class KeyScope { run_own, setup, kernel };

// A key of the provenance line, a path into its object with '.' between the
// levels. `label` is what reports call it (nullptr: reports do not show
// it). A key that holds an object stands for all its keys. `tree_option` is
// the option of a tree's options file that sets it: a tree's own choice is
// the kernel's, so what it sets is taken out of a setup before two are
// compared: the whole value, or, where the option `adds`, only what it
// added (the items of a list; the words of the command line).
struct ProvenanceKey {
    const char* key;
    const char* label;
    KeyScope scope;
    const char* tree_option = nullptr;
    bool adds = false;
};

// In the order of docs/output-format.md's table.
const std::vector<ProvenanceKey>& provenance_keys();

const char* scope_name(KeyScope s);

}  // namespace bench_report
