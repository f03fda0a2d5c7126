// Everything read from one side's logs: the finished runs grouped by mode
// (a serial console log of cpu runs and then ram runs is one capture), the
// runs that did not finish, the lines no format fits, and the provenance of
// each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "aggregate.h"
#include "record.h"

namespace bench_report {

// A line kept to be shown: where it is and its first bytes.
struct KeptLine {
    std::string file;
    long long line = 0;
    std::string raw;  // cut to kKeptLineBytes
};

// Lines no format fits are counted; these many are kept, to show what they
// look like, each cut to this many bytes.
constexpr size_t kKeptUnparsed = 5;
constexpr size_t kKeptLineBytes = 300;

// Of the runs that did not finish, these many per mode are named.
constexpr size_t kNamedUnfinished = 3;

// More series (figure and work pairs) than this in one capture is not a set
// of repeated runs: such a log is refused rather than held as thousands of
// series of one value each.
constexpr size_t kMostSeries = 4096;

// The provenance texts of a capture are kept up to this many bytes in all;
// the runs after that have none (counted in provenance_dropped).
constexpr size_t kProvenanceBytes = 16u << 20;

// Runs that did not finish, grouped by the benchmarks they showed, before
// they are given to a mode.
struct UnfinishedGroup {
    unsigned benchmarks = 0;
    size_t count = 0;
    std::vector<std::string> labels;  // the first few
};

struct CaptureOptions {
    // Keep per run its log, number and provenance, per value its run and
    // confidence flag, and every [smp] progress line: what the charts draw.
    // Summary and compare need only the values.
    bool keep_runs = false;
    // Keep the distinct provenance texts of the runs (finished or not), for
    // a report's header, without keeping the runs.
    bool keep_provenance = false;
};

struct Capture {
    std::vector<std::string> files;  // the logs read, in order
    // Provenance texts, one per distinct text, when the runs are kept; a
    // run's RunResult::provenance is 1 + its index here.
    std::vector<std::shared_ptr<const std::string>> provenance;
    // The same lines as their runs read them, index for index.
    std::vector<std::shared_ptr<const nlohmann::ordered_json>> provenance_lines;
    size_t provenance_dropped = 0;
    size_t runs_without_provenance = 0;       // runs, finished or not, without a provenance line
    std::vector<Aggregate> modes;             // one per mode, in the order of first appearance
    std::vector<UnfinishedGroup> unfinished;  // emptied by place_unfinished()
    size_t unparsed = 0;                      // lines no format fits
    std::vector<KeptLine> unparsed_kept;      // the first kKeptUnparsed of them

    size_t runs() const;  // finished runs of every mode
    size_t unfinished_runs() const;
    std::string label(const RunResult& run) const;  // "file#run"
    // The JSON text of the run's provenance line; nullptr when it has none.
    const std::string* provenance_of(const RunResult& run) const;
    const Aggregate* mode(const std::string& name) const;
};

// Reads the logs of one side. Throws InputError for missing, unreadable or
// empty files, when no run holds a benchmark line, and for numbers out of
// range.
Capture capture_logs(const std::vector<std::string>& paths, const CaptureOptions& options = {});

// The same from records already read, in order.
Capture capture_records(const std::vector<Record>& records, const CaptureOptions& options = {});

// Gives each group of unfinished runs to the mode it was running: the mode
// of the same name, else a mode it could be the beginning of (most finished
// runs first), looked for in this capture and then in `other` (the other side
// of a comparison, or nullptr). A group that fits none becomes a mode of its
// own, of no finished run.
void place_unfinished(Capture& c, const Capture* other);

}  // namespace bench_report
