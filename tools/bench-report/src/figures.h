// The figures, counters and memory delta of each run of a log, gathered
// while the log is read, and the work that made each figure.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "line_formats.h"
#include "record.h"
#include "work_amount.h"

namespace bench_report {

const char* better_name(Better b);

// A figure of the line catalogue (FigureFormat), with its unit as the
// line's pattern prints it and the work fields of its work line.
struct FigureDef {
    std::string name;  // e.g. "disk write throughput"
    std::string tag;   // record that carries it
    std::string kind;
    std::string field;
    std::string unit;
    Better better;
    std::string span;
    std::string work_kind;
    std::vector<std::string> work_fields;
    bool growth = false;
    bool is_span() const { return span == name; }
};

// All figures in the order they are shown.
const std::vector<FigureDef>& figure_defs();

// The name of a span as a review table shows it: "disk write" for
// "disk write elapsed".
std::string span_title(const FigureDef& span);

// Bit i stands for the i-th of the benchmarks, in the order bench.elf runs
// them (benchmark_formats()).
const std::vector<std::string>& benchmark_tags();
unsigned benchmark_bit(const std::string& tag);  // 0 for other tags

// The mode a set of benchmarks makes: "all" for those it runs together,
// otherwise the tags joined by '+' ("" for none).
std::string mode_of(unsigned benchmarks);

// The benchmarks of a mode as mode_of() names it; 0 for an unknown name.
unsigned mode_benchmarks(const std::string& mode);

// The modes bench.elf takes: "all", then each benchmark's tag.
const std::vector<std::string>& known_modes();

// Whether a run that showed only `benchmarks` can be the beginning of a run
// of `mode`: a run that did not finish shows the benchmarks of its mode up
// to where it stopped, in their order.
bool could_begin(unsigned benchmarks, const std::string& mode);

struct Sample {
    double value = 0.0;
    long long span_ms = -1;  // -1 for untimed figures
    bool present = false;
};

// One [smp] progress line, as much of it as the charts draw.
struct ProgressPoint {
    double switches = 0.0;
    double ipi_hits = 0.0;
    long long done = 0;
    long long started = 0;
};

// A counter of one run, and the last line that added to it.
struct Count {
    long long total = 0;
    long long line = 0;
};

// Everything one run produced, handed over when the run ends.
// Figures are exact in a double and counters exact in 64 bits: a line that
// would break either throws InputError naming the file and line.
struct RunData {
    std::string file;
    long long run = 0;
    long long first_line = 0;
    unsigned benchmarks = 0;   // bits of benchmark_bit(), of every line of the run
    bool has_results = false;  // any [bench] line
    bool ended = false;        // closed by a [ram-delta] line
    bool has_provenance = false;
    std::string provenance;  // the JSON text of its provenance line
    // That line as read_provenance_line() read it (set with has_provenance).
    std::shared_ptr<const nlohmann::ordered_json> provenance_line;
    bool has_bench_args = false;  // the provenance line says what bench.elf was given
    std::vector<std::string> bench_args;
    // The disk write's size as printed and as its work told it, and the
    // bytes its rate allows: the read of the same run reads that file back,
    // and what its rate allows narrows them (settled when the run ends).
    std::string disk_size_printed, disk_size_told, disk_size_settled;
    ByteBounds disk_bytes;
    std::vector<Sample> figures;      // indexed as figure_defs()
    std::vector<double> growth_from;  // a growth figure's first total, indexed as figure_defs()
    std::vector<std::string> works;   // the work of each present figure, indexed as figure_defs()
    std::string run_work;  // the work of all its figures together: what its memory delta is keyed by
    std::map<std::string, Count> counters;
    bool has_memory_delta = false;
    long long memory_delta_kb = 0;
    // Every [smp] progress line when the collector keeps them (for the
    // charts), else only the first and the last (the growth of the counts).
    std::vector<ProgressPoint> progress;
    long long report_ms = 0;    // from the [smp] start line
    std::string label() const;  // "file#run"
};

using RunSink = std::function<void(RunData&)>;

// Groups records, in the order read, into runs (LogScanner numbers them),
// and hands each run with any line to the sink. A "sync failed" line leaves
// out every figure of the span it names (the disk write; the many-file
// stress), and counts as a failure.
class RunCollector {
public:
    // `keep_progress` keeps every [smp] progress line of a run, not only its
    // first and last.
    RunCollector(RunSink sink, bool keep_progress);
    void add(const Record& r);
    // Hands over the last run.
    void finish();

private:
    void start(const Record& r);
    void end();

    RunSink sink_;
    bool keep_progress_;
    bool open_ = false;
    RunData current_;
    // "tag kind" of each line of the run, with the work its fields name.
    std::vector<std::pair<std::string, std::string>> line_works_;
    // The spans of the run that timed a failed sync (FigureDef::span).
    std::set<std::string> spoiled_spans_;
};

}  // namespace bench_report
