// What made a side's (or a build's) runs, from the `[bench-meta] provenance`
// lines that bench-vm and the LAVA jobs put before each run: the kernel,
// its command line, the accelerator, QEMU, the guest, bench.elf and when.
// docs/output-format.md describes the line, and provenance_keys() (the
// line catalogue) its keys; keys this reader does not know are ignored, as
// the format asks.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture.h"
#include "text_table.h"

namespace bench_report {

// The format nests two levels deep (`options_file.options`); a line nested
// deeper than this is no provenance line. Reading one, comparing and
// printing its values recurse once a level.
constexpr size_t kDeepestProvenance = 32;

// Why the JSON of a provenance line cannot be one, found without parsing
// it: "" when it may be, else "a provenance line nested deeper than 32
// levels". A log reader refuses the log that holds such a line.
std::string provenance_text_problem(const std::string& text);

// The provenance of one side or build: the distinct lines of its runs.
struct Provenance {
    std::vector<nlohmann::ordered_json> lines;  // parsed, in the order first seen
    size_t runs_without = 0;                    // runs without a provenance line
    size_t unreadable = 0;                      // lines whose JSON could not be read, or nested too deep
    // The lines by a hash that equal lines share, so that a line is found
    // among thousands without comparing it with each.
    std::unordered_multimap<size_t, size_t> by_hash;
    bool empty() const { return lines.empty(); }
};

// A provenance line's JSON text as read: discarded when it is no JSON or is
// nested too deep (provenance_text_problem). A run's line is read here
// once, for its figures and its provenance, and a build's time for trend
// (a LAVA log's filter only picks the top-level token as it streams).
nlohmann::ordered_json read_provenance_line(const std::string& text);

// The words bench.elf was given (the line's "bench_args"); false when the
// line does not say them, or says them as other than strings.
bool bench_args_of(const nlohmann::ordered_json& line, std::vector<std::string>& args);

// Adds one distinct provenance line, as read_provenance_line() read it; one
// that is no JSON object counts as unreadable.
void add_read_provenance_line(Provenance& p, nlohmann::ordered_json line);

// The provenance of a capture read with its provenance kept.
Provenance provenance_of(const Capture& c);

// One thing the lines say, with every distinct value they give it.
struct ProvenanceItem {
    std::string key;    // "kernel.sha256"
    std::string label;  // "kernel sha256"
    std::vector<std::string> values;
};

// The known keys the lines give, in the order of the format, each with its
// values as text ("unknown" for null). The time is one value: the first
// and the last, "FIRST to LAST" when they differ.
std::vector<ProvenanceItem> provenance_items(const Provenance& p);

// The provenance's "clock" of a guest timed by its instructions; without
// the key the clock is the host's ("real").
inline constexpr const char* kExactClock = "exact";
// Whether any run of `p` ran under QEMU's emulator timed by the host's clock.
bool ran_under_tcg(const Provenance& p);
// Whether any run of `p` was timed by its instructions.
bool ran_exact(const Provenance& p);
// Whether every run of `p` was timed by its instructions (and there are runs).
bool timed_exactly(const Provenance& p);
// Whether two sides' runs were timed by different clocks, which makes their
// figures incomparable; false where either has no provenance to tell.
bool different_clocks(const Provenance& a, const Provenance& b);
// The sentence a report shows beside its figures for runs with the exact clock.
std::string exact_caveat(const std::string& who);

// The sentence a report shows beside its figures for a side that ran under TCG.
std::string tcg_caveat(const std::string& who);

// Warnings for what differs in the setup (provenance_keys() of scope
// setup) between the runs of the named sides (or builds), one line per
// thing: "the sides differ in accelerator: kvm (base), tcg (new)", with
// `what` "the sides"; names that are consecutive numbers are joined as
// "1-19". For a single side: "the runs differ in accelerator: kvm, tcg".
// What a run's tree chose through its options file is the kernel's: a key
// such a file sets is left out, on every side, and the words or list items
// it added are taken out of the run's line; the command line is compared
// as its words. So a difference bench-vm's baseline check lets pass is no
// warning here.
std::vector<std::string> provenance_warnings(const std::string& what, const std::vector<std::string>& names,
                                             const std::vector<const Provenance*>& sides);

// The provenance of the named sides as a table for text and markdown: a
// header row ("provenance", then the names), then a row per thing the
// lines say, each side's values joined by ", " ("-" where it has none),
// hashes cut to their first 12 digits when `short_hashes`; a last row
// counts the runs without a provenance line when there are any. Only the
// header when no side has provenance.
std::vector<Row> provenance_rows(const std::vector<std::string>& names,
                                 const std::vector<const Provenance*>& sides, bool short_hashes);

// The lines as JSON: a list of the distinct objects (unreadable ones left out).
nlohmann::ordered_json provenance_json(const Provenance& p);

// Hashes cut to their first 12 digits, for the narrow text and markdown
// headers; JSON and HTML keep them whole.
std::string short_hash(const std::string& value);

}  // namespace bench_report
