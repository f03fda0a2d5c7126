// The figures, counters and memory delta of each run of a log, gathered
// while the log is read.
#pragma once

#include <cstddef>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// Rates are better higher, elapsed times better lower; the scheduler's
// counters only describe what happened and have no better side.
enum class Better { higher, lower, none };

const char* better_name(Better b);

struct FigureDef {
    std::string name;  // e.g. "disk write throughput"
    std::string tag;   // record that carries it
    std::string kind;
    std::string field;
    std::string unit;
    Better better;
    bool gate;  // judged by compare (rates, and elapsed times that have no rate)
};

// All figures in the order they are shown.
const std::vector<FigureDef>& figure_defs();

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

// What is kept of one run once its lines are read: where it came from, its
// mode and its progress lines. Its figures live in the series of the
// aggregate, so that a log of many runs costs a few numbers per run.
struct RunResult {
    std::shared_ptr<const std::string> file;  // shared by the runs of one log
    long long run = 0;
    std::string mode;                     // "all", "cpu", ..., or the tags joined by '+'
    bool ended = false;                   // closed by a [ram-delta] line
    std::vector<ProgressPoint> progress;  // [smp] progress lines, in order
    long long report_ms = 0;              // from the [smp] start line
    std::string label() const;            // "file#run"
};

// A counter of one run, and the last line that added to it.
struct Count {
    long long total = 0;
    long long line = 0;
};

// Everything one run produced, handed over when the run ends. A run is the
// lines up to and including a [ram-delta] line, or up to the end of the file.
// Figures are exact in a double and counters exact in 64 bits: a line that
// would break either throws InputError naming the file and line.
struct RunData {
    RunResult result;
    std::vector<Sample> figures;  // indexed as figure_defs()
    std::map<std::string, Count> counters;
    bool has_memory_delta = false;
    long long memory_delta_kb = 0;
};

using RunSink = std::function<void(RunData&)>;

// Groups records, in the order read, into runs, and hands each run that
// holds at least one benchmark line to the sink.
class RunCollector {
public:
    explicit RunCollector(RunSink sink);
    void add(const Record& r);
    // Hands over the last run.
    void finish();

private:
    void start(const Record& r);
    void end();

    RunSink sink_;
    std::shared_ptr<const std::string> file_;  // the runs of one log share its name
    bool open_ = false;
    RunData current_;
    std::set<std::string> tags_;
};

// The one mode shared by all runs; throws InputError naming the runs that
// differ, or when there is no run at all.
std::string common_mode(const std::deque<RunResult>& runs);

}  // namespace bench_report
