#include "figures.h"

#include <utility>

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

std::string where(const Record& r) { return r.file + ":" + std::to_string(r.line); }

// A figure enters medians and differences as a double, so it must be one
// exactly.
double figure_value(const Record& r, const Field& f) {
    if (!f.exact_in_double()) {
        throw InputError(where(r) + ": " + f.name + "=" + f.text + " is too large for a figure (above 2^53)");
    }
    return f.value;
}

long long whole_value(const Record& r, const Field& f) {
    long long v = 0;
    if (!f.to_int64(v)) throw InputError(where(r) + ": " + f.name + "=" + f.text + " is out of range");
    return v;
}

long long whole_value(const Record& r, const char* name) { return whole_value(r, *r.field(name)); }

void count(RunData& run, const Record& r, const std::string& name, long long n) {
    Count& c = run.counters[name];
    if (__builtin_add_overflow(c.total, n, &c.total)) {
        throw InputError(where(r) + ": counter '" + name + "' goes beyond 64 bits");
    }
    c.line = r.line;
}

void take_figures(const Record& r, RunData& run) {
    const std::vector<FigureDef>& defs = figure_defs();
    for (size_t i = 0; i < defs.size(); ++i) {
        const FigureDef& def = defs[i];
        if (def.tag != r.tag || def.kind != r.kind || def.kind == "progress") continue;
        const Field* f = r.field(def.field);
        if (f == nullptr) continue;
        run.figures[i] = Sample{figure_value(r, *f), r.span_ms, true};
    }
}

void take_counters(const Record& r, RunData& run) {
    if (r.failure) count(run, r, r.tag + " " + r.kind, 1);
    if (r.tag == "disk-stress" && r.kind == "errors") {
        for (const Field& f : r.fields) count(run, r, "disk-stress errors " + f.name, whole_value(r, f));
    }
    if (r.tag == "smp" && r.kind == "start") {
        long long not_started = 0;
        if (__builtin_sub_overflow(whole_value(r, "workers"), whole_value(r, "started"), &not_started)) {
            throw InputError(where(r) + ": workers minus started goes beyond 64 bits");
        }
        count(run, r, "smp workers not started", not_started);
        run.result.report_ms = whole_value(r, "report");
    }
}

void take_progress(const Record& r, RunData& run) {
    ProgressPoint p;
    p.switches = figure_value(r, *r.field("switches"));
    p.ipi_hits = figure_value(r, *r.field("ipi_hits"));
    p.done = whole_value(r, "done");
    p.started = whole_value(r, "started");
    run.result.progress.push_back(p);
}

// Switches and IPI hits are kernel totals; the run's share is the growth
// from its first progress line to its last.
void take_progress_growth(RunData& run) {
    const std::vector<ProgressPoint>& progress = run.result.progress;
    if (progress.empty()) return;
    const std::vector<FigureDef>& defs = figure_defs();
    for (size_t i = 0; i < defs.size(); ++i) {
        if (defs[i].name == "smp switches") {
            run.figures[i] = Sample{progress.back().switches - progress.front().switches, -1, true};
        } else if (defs[i].name == "smp ipi_hits") {
            run.figures[i] = Sample{progress.back().ipi_hits - progress.front().ipi_hits, -1, true};
        }
    }
}

void take_record(const Record& r, RunData& run) {
    if (!r.parsed()) return;
    take_figures(r, run);
    take_counters(r, run);
    if (r.tag == "smp" && r.kind == "progress") take_progress(r, run);
    if (r.tag == "ram-delta" && r.kind == "delta") {
        run.has_memory_delta = true;
        figure_value(r, *r.field("delta"));
        run.memory_delta_kb = whole_value(r, "delta");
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

std::string RunResult::label() const { return *file + "#" + std::to_string(run); }

RunCollector::RunCollector(RunSink sink) : sink_(std::move(sink)) {}

void RunCollector::add(const Record& r) {
    if (open_ && (r.file != *file_ || r.run != current_.result.run)) end();
    if (!open_) start(r);
    for (const std::string& tag : kBenchmarkTags) {
        if (r.tag == tag) tags_.insert(tag);
    }
    if (r.tag == "ram-delta") current_.result.ended = true;
    take_record(r, current_);
}

void RunCollector::finish() {
    if (open_) end();
}

void RunCollector::start(const Record& r) {
    if (!file_ || *file_ != r.file) file_ = std::make_shared<const std::string>(r.file);
    current_ = RunData();
    current_.result.file = file_;
    current_.result.run = r.run;
    current_.figures.resize(figure_defs().size());
    tags_.clear();
    open_ = true;
}

void RunCollector::end() {
    open_ = false;
    if (tags_.empty()) return;
    current_.result.mode = mode_of(tags_);
    take_progress_growth(current_);
    sink_(current_);
}

std::string common_mode(const std::deque<RunResult>& runs) {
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
