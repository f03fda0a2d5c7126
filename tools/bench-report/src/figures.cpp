#include "figures.h"

#include <set>

#include "log_reader.h"

namespace bench_report {
namespace {

const std::vector<std::string> kBenchmarkTags = {"cpu", "ram", "disk", "disk-stress", "smp"};

std::string mode_of(const std::set<std::string>& tags) {
    if (tags.size() == 4 && tags.count("smp") == 0) return "all";
    std::string mode;
    for (const std::string& tag : kBenchmarkTags) {
        if (tags.count(tag) == 0) continue;
        if (!mode.empty()) mode += "+";
        mode += tag;
    }
    return mode;
}

void take_figures(const Record& r, RunResult& run) {
    for (const FigureDef& def : figure_defs()) {
        if (def.tag != r.tag || def.kind != r.kind) continue;
        const Field* f = r.field(def.field);
        if (f == nullptr || def.kind == "progress") continue;
        run.figures[def.name] = Sample{f->value, r.span_ms};
    }
}

void take_counters(const Record& r, RunResult& run) {
    if (r.failure) run.counters[r.tag + " " + r.kind] += 1;
    if (r.tag == "disk-stress" && r.kind == "errors") {
        for (const Field& f : r.fields) run.counters["disk-stress errors " + f.name] += static_cast<long long>(f.value);
    }
    if (r.tag == "smp" && r.kind == "start") {
        long long asked = static_cast<long long>(r.field("workers")->value);
        long long started = static_cast<long long>(r.field("started")->value);
        run.counters["smp workers not started"] += asked - started;
        run.report_ms = static_cast<long long>(r.field("report")->value);
    }
}

// Switches and IPI hits are kernel totals; the run's share is the growth
// from its first progress line to its last.
void take_progress_growth(RunResult& run) {
    if (run.progress.empty()) return;
    for (const char* key : {"switches", "ipi_hits"}) {
        double first = run.progress.front().field(key)->value;
        double last = run.progress.back().field(key)->value;
        run.figures[std::string("smp ") + key] = Sample{last - first, -1};
    }
}

void take_record(const Record& r, RunResult& run) {
    if (!r.parsed()) return;
    take_figures(r, run);
    take_counters(r, run);
    if (r.tag == "smp" && r.kind == "progress") run.progress.push_back(r);
    if (r.tag == "ram-delta" && r.kind == "delta") {
        run.has_memory_delta = true;
        run.memory_delta_kb = static_cast<long long>(r.field("delta")->value);
    }
}

}  // namespace

const char* better_name(Better b) {
    switch (b) {
        case Better::higher: return "higher";
        case Better::lower: return "lower";
        case Better::none: return "-";
    }
    return "-";
}

const std::vector<FigureDef>& figure_defs() {
    static const std::vector<FigureDef> defs = {
        {"cpu throughput", "cpu", "loop", "throughput", "Mops/s", Better::higher, true},
        {"cpu elapsed", "cpu", "loop", "elapsed", "ms", Better::lower, false},
        {"ram memcpy throughput", "ram", "memcpy", "throughput", "MiB/s", Better::higher, true},
        {"ram memcpy elapsed", "ram", "memcpy", "elapsed", "ms", Better::lower, false},
        {"ram memset throughput", "ram", "memset", "throughput", "MiB/s", Better::higher, true},
        {"ram memset elapsed", "ram", "memset", "elapsed", "ms", Better::lower, false},
        {"disk write throughput", "disk", "write", "throughput", "MiB/s", Better::higher, true},
        {"disk write elapsed", "disk", "write", "elapsed", "ms", Better::lower, false},
        {"disk read throughput", "disk", "read", "throughput", "MiB/s", Better::higher, true},
        {"disk read elapsed", "disk", "read", "elapsed", "ms", Better::lower, false},
        {"disk-stress write", "disk-stress", "rates", "write", "MiB/s", Better::higher, true},
        {"disk-stress read", "disk-stress", "rates", "read", "MiB/s", Better::higher, true},
        {"disk-stress elapsed", "disk-stress", "setup", "elapsed", "ms", Better::lower, false},
        {"smp elapsed", "smp", "complete", "elapsed", "ms", Better::lower, true},
        {"smp switches", "smp", "progress", "switches", "", Better::none, false},
        {"smp ipi_hits", "smp", "progress", "ipi_hits", "", Better::none, false},
    };
    return defs;
}

std::string RunResult::label() const { return file + "#" + std::to_string(run); }

std::vector<RunResult> collect_runs(const std::vector<Record>& records) {
    std::vector<RunResult> runs;
    size_t i = 0;
    while (i < records.size()) {
        RunResult run;
        run.file = records[i].file;
        run.run = records[i].run;
        std::set<std::string> tags;
        for (; i < records.size() && records[i].file == run.file && records[i].run == run.run; ++i) {
            const Record& r = records[i];
            for (const std::string& tag : kBenchmarkTags) {
                if (r.tag == tag) tags.insert(tag);
            }
            if (r.tag == "ram-delta") run.ended = true;
            take_record(r, run);
        }
        if (tags.empty()) continue;
        run.mode = mode_of(tags);
        take_progress_growth(run);
        runs.push_back(run);
    }
    return runs;
}

std::string common_mode(const std::vector<RunResult>& runs) {
    if (runs.empty()) throw InputError("no benchmark results in the input");
    const RunResult& first = runs.front();
    for (const RunResult& run : runs) {
        if (run.mode == first.mode) continue;
        std::string note = run.ended ? "" : " (not ended by a [ram-delta] line)";
        throw InputError("mixed modes: " + first.label() + " is '" + first.mode + "', " + run.label() +
                         " is '" + run.mode + "'" + note);
    }
    return first.mode;
}

}  // namespace bench_report
