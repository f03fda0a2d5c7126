#include "figures.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "line_formats.h"
#include "log_reader.h"
#include "provenance.h"
#include "work_amount.h"

namespace bench_report {
namespace {

std::string where(const Record& r) { return r.file + ":" + std::to_string(r.line); }

// A figure enters medians and differences as a double, so it must be one
// exactly.
double figure_value(const Record& r, const Field& f) {
    if (!f.exact_in_double()) {
        throw InputError(where(r) + ": " + f.name + "=" + f.text + " is too large for a figure (above 2^53)");
    }
    return f.value;
}

// Throws rather than clips, which keeps the counters exact.
long long whole_value(const Record& r, const Field& f) {
    long long v = 0;
    if (!f.to_int64(v)) throw InputError(where(r) + ": " + f.name + "=" + f.text + " is out of range");
    return v;
}

// The caller must know that the line carries the field, because the pointer from field() is used
// without a test.
long long whole_value(const Record& r, const char* name) { return whole_value(r, *r.field(name)); }

// A work field as it reads on the line, from its exact value, so that
// "size=032MiB" and "size=32MiB" are the same work. Block sizes are printed
// as a plain count of bytes, without their unit.
std::string work_field_text(const Field& f) {
    // A whole number is rebuilt from its magnitude, which drops leading zeros, and zero loses its
    // sign, so "-0" and "0" give the same work. Other values keep their text.
    std::string digits = f.whole ? (f.negative && f.magnitude != 0 ? "-" : "") + std::to_string(f.magnitude)
                                 : f.text;
    return f.name + "=" + digits + (f.unit == "B" ? "" : f.unit);
}

// A work field's text, a rounded size as the amount it stands for. A disk
// read moves the bytes the write of its run wrote: the rates of both tell
// the one amount, for both lines.
std::string field_work_text(const Record& r, const Field& f, RunData& run) {
    std::string printed = work_field_text(f);
    std::string text;
    if (size_from_arguments(r, f, run.has_bench_args ? &run.bench_args : nullptr, printed, text)) return text;
    if (r.tag != "disk" || f.name != "size") return bounded_size_text(r, f, rate_bounds(r, f), printed);
    if (r.kind == "write") {
        run.disk_size_printed = printed;
        run.disk_bytes = rate_bounds(r, f);
        run.disk_size_told = bounded_size_text(r, f, run.disk_bytes, printed);
        return run.disk_size_told;
    }
    if (r.kind != "read" || printed != run.disk_size_printed)
        return bounded_size_text(r, f, rate_bounds(r, f), printed);
    narrow(run.disk_bytes, rate_bounds(r, f));
    run.disk_size_settled = bounded_size_text(r, f, run.disk_bytes, printed);
    return run.disk_size_settled;
}

// The work a line names, when it is the work line of some figure; a size
// rounded to its unit as the amount the run's arguments or rate tell.
bool line_work(const Record& r, RunData& run, std::string& work) {
    for (const FigureDef& def : figure_defs()) {
        if (def.tag != r.tag || def.work_kind != r.kind) continue;
        work.clear();
        for (const std::string& name : def.work_fields) {
            const Field* f = r.field(name);
            if (f == nullptr) continue;
            if (!work.empty()) work += " ";
            work += field_work_text(r, *f, run);
        }
        return true;
    }
    return false;
}

// The span whose figures a record says went wrong (a sync that failed):
// that of the figures of the line it spoils. nullptr for other records.
const std::string* spoiled_span(const Record& r) {
    if (!r.parsed()) return nullptr;
    for (const LineFormat& f : line_formats()) {
        if (f.spoils == nullptr || r.tag != f.tag || r.kind != f.kind) continue;
        for (const FigureDef& def : figure_defs()) {
            if (def.tag == r.tag && def.kind == f.spoils) return &def.span;
        }
    }
    return nullptr;
}

void count(RunData& run, const Record& r, const std::string& name, long long n) {
    // The lookup creates a missing counter at 0, so adding 0 still leaves an entry in the map.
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
        if (def.tag != r.tag || def.kind != r.kind) continue;
        const Field* f = r.field(def.field);
        if (f == nullptr) continue;
        double value = figure_value(r, *f);
        if (!def.growth) {
            run.figures[i] = Sample{value, r.span_ms, true};
            continue;
        }
        // A kernel total: the run's share is its growth since the first line.
        if (!run.figures[i].present) run.growth_from[i] = value;
        run.figures[i] = Sample{value - run.growth_from[i], -1, true};
    }
}

// A failure line counts once, or as many times as the field its format
// names for it says (the many-file stress's failed syncs count their
// files), and never less than once.
long long failures_on(const Record& r) {
    const LineFormat* format = format_of(r);
    const Field* count = format != nullptr && format->failures != nullptr ? r.field(format->failures)
                                                                          : nullptr;
    if (count == nullptr) return 1;
    return std::max(1LL, whole_value(r, *count));
}

void take_counters(const Record& r, RunData& run) {
    if (r.failure) count(run, r, r.tag + " " + r.kind, failures_on(r));
    if (format_of(r)->has(kCounter)) {
        for (const Field& f : r.fields) count(run, r, r.tag + " " + r.kind + " " + f.name, whole_value(r, f));
    }
    if (r.tag == "smp" && r.kind == "start") {
        long long not_started = 0;
        if (__builtin_sub_overflow(whole_value(r, "workers"), whole_value(r, "started"), &not_started)) {
            throw InputError(where(r) + ": workers minus started goes beyond 64 bits");
        }
        count(run, r, "smp workers not started", not_started);
        run.report_ms = whole_value(r, "report");
    }
}

void take_progress(const Record& r, RunData& run, bool keep_all) {
    ProgressPoint p;
    p.switches = figure_value(r, *r.field("switches"));
    p.ipi_hits = figure_value(r, *r.field("ipi_hits"));
    p.done = whole_value(r, "done");
    p.started = whole_value(r, "started");
    // Without the charts only the first and the last point are needed.
    if (!keep_all && run.progress.size() == 2) run.progress.pop_back();
    // When not all points are kept, the list never grows past two: the previous last point has
    // just been dropped, so points 1, 2 and 3 leave 1 and 3.
    run.progress.push_back(p);
}

void take_record(const Record& r, RunData& run, bool keep_progress) {
    if (!r.parsed()) return;
    take_figures(r, run);
    take_counters(r, run);
    if (r.tag == "smp" && r.kind == "progress") take_progress(r, run, keep_progress);
    if (format_of(r)->has(kMemoryDelta)) {
        run.has_memory_delta = true;
        figure_value(r, *r.field("delta"));
        run.memory_delta_kb = whole_value(r, "delta");
    }
}

// The first entry with the key wins. The pointer leads into `works` and holds only while that
// vector is unchanged.
const std::string* work_of(const std::vector<std::pair<std::string, std::string>>& works,
                           const std::string& line) {
    for (const auto& [key, work] : works) {
        if (key == line) return &work;
    }
    return nullptr;
}

// The work of each present figure, from the work line of its benchmark in
// the same run, and of the run as a whole.
void take_works(RunData& run, const std::vector<std::pair<std::string, std::string>>& line_works) {
    const std::vector<FigureDef>& defs = figure_defs();
    run.works.assign(defs.size(), std::string());
    std::string last_part;
    for (size_t i = 0; i < defs.size(); ++i) {
        if (!run.figures[i].present) continue;
        // The work may stand on another line than the figure: "disk-stress write" comes from the
        // rates line, but its work from the setup line.
        const std::string* work = work_of(line_works, defs[i].tag + " " + defs[i].work_kind);
        if (work != nullptr) run.works[i] = *work;
        std::string part = defs[i].tag + ": " + run.works[i];
        // Figures of one tag and one work share a single part, so a disk write and read of the
        // same size and block size add one "disk: ..." entry. Comparing with the previous part is
        // enough because the definitions of a tag stand together in the table.
        if (part == last_part) continue;
        run.run_work += (run.run_work.empty() ? "" : "; ") + part;
        last_part = part;
    }
}

long long counter_total(const RunData& run, const std::string& name) {
    auto found = run.counters.find(name);
    return found == run.counters.end() ? 0 : found->second.total;
}

// The disk write's work as its read settled it, once the run has ended.
void settle_disk_work(const RunData& run, std::vector<std::pair<std::string, std::string>>& line_works) {
    if (run.disk_size_settled.empty() || run.disk_size_settled == run.disk_size_told) return;
    for (auto& [line, work] : line_works) {
        if (line != "disk write" ||
            work.compare(0, run.disk_size_told.size() + 1, run.disk_size_told + " ") != 0)
            continue;
        work = run.disk_size_settled + work.substr(run.disk_size_told.size());
    }
}

const FigureDef* figure_named(const std::string& name) {
    for (const FigureDef& def : figure_defs()) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

// The many-file stress prints its file size in whole KiB and its rates on a
// line after its work line: where no arguments told the size, the rate tells
// once the run has ended whether the size was rounded.
void tell_stress_work(const RunData& run, std::vector<std::pair<std::string, std::string>>& line_works) {
    if (run.has_bench_args) return;
    if (counter_total(run, "disk-stress errors open") != 0 ||
        counter_total(run, "disk-stress errors write") != 0)
        return;
    const FigureDef* rate = figure_named("disk-stress write");
    const FigureDef* span = figure_named("disk-stress elapsed");
    const Sample& write = run.figures[static_cast<size_t>(rate - figure_defs().data())];
    const Sample& elapsed = run.figures[static_cast<size_t>(span - figure_defs().data())];
    if (!write.present || !elapsed.present) return;
    for (auto& [line, work] : line_works) {
        if (line == "disk-stress setup") work = stress_work_text(work, write.value, elapsed.value);
    }
}

// Leaves out every figure of a span that went wrong (a failed sync).
void drop_spoiled(RunData& run, const std::set<std::string>& spans) {
    const std::vector<FigureDef>& defs = figure_defs();
    for (size_t i = 0; i < defs.size(); ++i) {
        if (spans.count(defs[i].span) != 0) run.figures[i] = Sample();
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

namespace {

// The unit a pattern prints a field's value in: {name:type:unit}.
std::string unit_in(const std::string& pattern, const std::string& field) {
    for (const PatternPiece& piece : pattern_pieces(pattern)) {
        if (piece.placeholder && piece.name == field) return piece.unit;
    }
    return "";
}

FigureDef figure_def(const FigureFormat& f) {
    const LineFormat* line = line_format(f.tag, f.kind);
    const LineFormat* work = line_format(f.tag, f.work_kind);
    FigureDef def{f.name,
                  f.tag,
                  f.kind,
                  f.field,
                  line != nullptr ? unit_in(line->pattern, f.field) : "",
                  f.better,
                  f.span,
                  f.work_kind,
                  work != nullptr ? work->work_fields() : std::vector<std::string>(),
                  f.growth};
    return def;
}

}  // namespace

const std::vector<FigureDef>& figure_defs() {
    static const std::vector<FigureDef> defs = [] {
        std::vector<FigureDef> all;
        for (const FigureFormat& f : figure_formats()) all.push_back(figure_def(f));
        return all;
    }();
    return defs;
}

std::string span_title(const FigureDef& span) {
    const std::string suffix = " elapsed";
    const std::string& n = span.name;
    // The name must be longer than the suffix, so the title is never empty for a name that is just
    // " elapsed".
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        return n.substr(0, n.size() - suffix.size());
    return n;
}

const std::vector<std::string>& benchmark_tags() {
    static const std::vector<std::string> tags = [] {
        std::vector<std::string> all;
        for (const BenchmarkFormat& b : benchmark_formats()) all.push_back(b.tag);
        return all;
    }();
    return tags;
}

unsigned benchmark_bit(const std::string& tag) {
    const std::vector<std::string>& tags = benchmark_tags();
    for (size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == tag) return 1u << i;
    }
    return 0;
}

std::string mode_of(unsigned benchmarks) {
    if (benchmarks == mode_benchmarks(kAllMode)) return kAllMode;
    std::string mode;
    const std::vector<std::string>& tags = benchmark_tags();
    for (size_t i = 0; i < tags.size(); ++i) {
        if ((benchmarks & (1u << i)) == 0) continue;
        if (!mode.empty()) mode += "+";
        mode += tags[i];
    }
    return mode;
}

// The benchmarks of a mode named as mode_of() names them; 0 when unknown.
unsigned mode_benchmarks(const std::string& mode) {
    if (mode == kAllMode) {
        unsigned bits = 0;
        for (const BenchmarkFormat& b : benchmark_formats()) {
            if (b.in_all) bits |= benchmark_bit(b.tag);
        }
        return bits;
    }
    unsigned bits = 0;
    size_t at = 0;
    while (at <= mode.size()) {
        size_t plus = mode.find('+', at);
        if (plus == std::string::npos) plus = mode.size();
        unsigned bit = benchmark_bit(mode.substr(at, plus - at));
        if (bit == 0) return 0;
        bits |= bit;
        at = plus + 1;
    }
    return bits;
}

const std::vector<std::string>& known_modes() {
    static const std::vector<std::string> modes = [] {
        std::vector<std::string> all = {kAllMode};
        const std::vector<std::string>& tags = benchmark_tags();
        all.insert(all.end(), tags.begin(), tags.end());
        return all;
    }();
    return modes;
}

bool could_begin(unsigned benchmarks, const std::string& mode) {
    unsigned bits = mode_benchmarks(mode);
    // An unknown mode, or a benchmark shown that the mode does not have, rules the mode out.
    if (bits == 0 || (benchmarks & ~bits) != 0) return false;
    // The benchmarks shown are the first ones of the mode: none of the mode
    // is missing before the last one shown.
    bool missing = false;
    // For the mode "cpu+disk+smp", cpu alone passes, but cpu with smp fails because disk is
    // missing before smp. Showing nothing passes for any known mode.
    for (size_t i = 0; i < benchmark_tags().size(); ++i) {
        unsigned bit = 1u << i;
        if ((bits & bit) == 0) continue;
        if ((benchmarks & bit) == 0) missing = true;
        else if (missing)
            return false;
    }
    return true;
}

std::string RunData::label() const { return file + "#" + std::to_string(run); }

RunCollector::RunCollector(RunSink sink, bool keep_progress)
    : sink_(std::move(sink)), keep_progress_(keep_progress) {}

void RunCollector::add(const Record& r) {
    if (open_ && (r.file != current_.file || r.run != current_.run)) end();
    if (!open_) start(r);
    if (r.tag == "bench-meta") {
        if (!current_.has_provenance) {
            current_.provenance = r.field("json")->text;
            current_.provenance_line =
                std::make_shared<const nlohmann::ordered_json>(read_provenance_line(current_.provenance));
            current_.has_bench_args = bench_args_of(*current_.provenance_line, current_.bench_args);
        }
        current_.has_provenance = true;
        return;
    }
    current_.has_results = true;
    current_.benchmarks |= benchmark_bit(r.tag);
    if (closes_run(r.tag)) current_.ended = true;
    std::string work;
    if (r.parsed() && line_work(r, current_, work)) line_works_.push_back({r.tag + " " + r.kind, work});
    if (const std::string* span = spoiled_span(r)) spoiled_spans_.insert(*span);
    take_record(r, current_, keep_progress_);
}

void RunCollector::finish() {
    // Does nothing when no run is open, so a second call hands nothing over twice.
    if (open_) end();
}

void RunCollector::start(const Record& r) {
    current_ = RunData();
    current_.file = r.file;
    current_.run = r.run;
    current_.first_line = r.line;
    current_.figures.resize(figure_defs().size());
    current_.growth_from.resize(figure_defs().size());
    line_works_.clear();
    spoiled_spans_.clear();
    open_ = true;
}

void RunCollector::end() {
    open_ = false;
    settle_disk_work(current_, line_works_);
    tell_stress_work(current_, line_works_);
    // The works first: the run's work, which its memory delta is keyed by,
    // stays that of the benchmarks it ran.
    take_works(current_, line_works_);
    drop_spoiled(current_, spoiled_spans_);
    sink_(current_);
}

}  // namespace bench_report
