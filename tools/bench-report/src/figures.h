// The figures, counters and memory delta of each run of a log.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// Rates are better higher, elapsed times better lower; the scheduler's
// counters only describe what happened and have no better side.
enum class Better { higher, lower, none };

const char* better_name(Better b);

struct FigureDef {
    std::string name;   // e.g. "disk write throughput"
    std::string tag;    // record that carries it
    std::string kind;
    std::string field;
    std::string unit;
    Better better;
    bool gate;          // judged by compare (rates, and elapsed times that have no rate)
};

// All figures in the order they are shown.
const std::vector<FigureDef>& figure_defs();

struct Sample {
    double value = 0.0;
    long long span_ms = -1;  // -1 for untimed figures
};

// What one run produced. A run is the lines up to and including a
// [ram-delta] line, or up to the end of the file.
struct RunResult {
    std::string file;
    int run = 0;
    std::string mode;      // "all", "cpu", ..., or the tags joined by '+'
    bool ended = false;    // closed by a [ram-delta] line
    std::map<std::string, Sample> figures;
    std::map<std::string, long long> counters;
    bool has_memory_delta = false;
    long long memory_delta_kb = 0;
    std::vector<Record> progress;  // [smp] progress lines, in order
    long long report_ms = 0;       // from the [smp] start line
    std::string label() const;     // "file#run"
};

// The runs of one log that hold at least one benchmark line.
std::vector<RunResult> collect_runs(const std::vector<Record>& records);

// The one mode shared by all runs; throws InputError naming the runs that
// differ, or when there is no run at all.
std::string common_mode(const std::vector<RunResult>& runs);

}  // namespace bench_report
