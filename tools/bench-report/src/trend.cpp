#include "trend.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

#include "build_names.h"
#include "capture.h"
#include "lava_log.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// A job's log begins with its first record; a file whose first lines are none is not one.
constexpr size_t kJobHeadLines = 16;

std::string file_name(const std::string& path) {
    // A path that ends in a separator has an empty file name; the whole path then serves as the
    // label.
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// Adds one build's spans to the figures, a new figure for a span, mode and
// work not seen before.
void add_build(Trend& t, std::map<std::tuple<const FigureDef*, std::string, std::string>, size_t>& index,
               const Capture& c, size_t build) {
    for (const Aggregate& a : c.modes) {
        for (const FigureSeries& s : a.figures) {
            // Spans only: each rate follows the span it is computed from.
            if (!s.def->is_span()) continue;
            auto key = std::make_tuple(s.def, a.mode, s.work);
            auto it = index.find(key);
            if (it == index.end()) {
                if (t.figures.size() == kMostSeries) {
                    throw InputError(
                        t.builds.back().path + ": more than " + std::to_string(kMostSeries) +
                        " figures of different work (sizes, block sizes, ...) over the builds so "
                        "far: not a series of one benchmark");
                }
                it = index.emplace(key, t.figures.size()).first;
                TrendFigure f;
                f.span = s.def;
                f.mode = a.mode;
                f.work = s.work;
                t.figures.push_back(std::move(f));
            }
            std::vector<std::vector<double>>& spans = t.figures[it->second].spans;
            spans.resize(build + 1);
            spans[build].insert(spans[build].end(), s.values.begin(), s.values.end());
        }
    }
}

bool same_provenance(const Provenance& a, const Provenance& b) {
    if (a.lines.size() != b.lines.size() || a.runs_without != b.runs_without || a.unreadable != b.unreadable)
        return false;
    if (!a.lines.empty() && (a.lines.front() != b.lines.front() || a.lines.back() != b.lines.back()))
        return false;
    return a.lines == b.lines;
}

// The build's provenance, shared with an earlier build whose provenance is the same.
std::shared_ptr<const Provenance> shared_provenance(const Trend& t, Provenance p) {
    const Provenance* last = nullptr;
    for (const TrendBuild& b : t.builds) {
        if (b.provenance.get() == last) continue;  // builds in a row share theirs: one comparison
        last = b.provenance.get();
        if (same_provenance(*b.provenance, p)) return b.provenance;
    }
    return std::make_shared<const Provenance>(std::move(p));
}

TrendBuild build_of(const Trend& t, const std::string& path, const Capture& c) {
    TrendBuild b;
    b.path = path;
    b.label = file_name(path);
    b.runs = c.runs();
    b.unfinished = c.unfinished_runs();
    b.provenance = shared_provenance(t, provenance_of(c));
    return b;
}

void add_provenance_notes(Trend& t) {
    std::vector<std::string> names;
    std::vector<const Provenance*> sides;
    for (size_t b = 0; b < t.builds.size(); ++b) {
        names.push_back(std::to_string(b + 1));
        sides.push_back(t.builds[b].provenance.get());
        if (ran_under_tcg(*t.builds[b].provenance)) t.tcg_builds.push_back(t.builds[b].label);
        if (ran_exact(*t.builds[b].provenance)) t.exact_builds.push_back(t.builds[b].label);
    }
    t.warnings = provenance_warnings("the builds", names, sides);
    BuildNames shown = build_names(t.builds);
    t.name_kind = shown.kind;
    for (size_t b = 0; b < t.builds.size(); ++b) t.builds[b].name = shown.names[b];
}

// The time of a log's first provenance line, "" without one. The log is read
// as every log is (behind a console's escapes, or as a LAVA job's log), but
// only up to that line.
std::string provenance_time(const std::string& path) {
    bool found = false;
    std::string time;
    auto first_provenance = [&found, &time](const Record& r) {
        if (found || r.tag != "bench-meta" || r.kind != "provenance") return;
        found = true;
        const Field* text = r.field("json");
        if (text == nullptr) return;
        const nlohmann::ordered_json j = read_provenance_line(text->text);
        if (j.is_object() && j.contains("time") && j["time"].is_string()) time = j["time"].get<std::string>();
    };
    read_log(path, first_provenance, [&found] { return found; });
    return time;
}

// The time of a LAVA job's first record, when the job's run began on its
// device, "" when the log does not begin as a job's log does.
std::string job_start_time(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    LavaRecord record;
    for (size_t n = 0; n < kJobHeadLines && std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (parse_lava_record(line, record)) return record.time;
    }
    return "";
}

// The time a build's log is ordered by: that of its first provenance line,
// or, for a LAVA job whose provenance line has none, the job's start.
std::string build_time(const std::string& path) {
    std::string time = provenance_time(path);
    return time.empty() ? job_start_time(path) : time;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

size_t Trend::regressions() const {
    size_t n = 0;
    for (const TrendFigure& f : figures) n += f.trend.regression() ? 1 : 0;
    return n;
}

size_t Trend::finished_runs() const {
    size_t n = 0;
    for (const TrendBuild& b : builds) n += b.runs;
    return n;
}

std::string Trend::undecided() const {
    if (finished_runs() == 0) {
        size_t unfinished = 0;
        for (const TrendBuild& b : builds) unfinished += b.unfinished;
        std::string why = "no run finished in any of the " + std::to_string(builds.size()) + " build(s)";
        if (unfinished > 0) why += ": " + std::to_string(unfinished) + " run(s) did not finish";
        return why;
    }
    // A newest build that could not be measured says nothing of the kernel
    // it stands for: the earlier builds' verdict is not its own.
    size_t empty = 0;
    while (empty < builds.size() && builds[builds.size() - 1 - empty].runs == 0) ++empty;
    if (empty > 0) {
        size_t unfinished = 0;
        for (size_t b = builds.size() - empty; b < builds.size(); ++b) unfinished += builds[b].unfinished;
        std::string why = empty == 1 ? "the newest build (" + builds.back().label + ") has"
                                     : "the newest " + std::to_string(empty) + " builds (" +
                                           builds[builds.size() - empty].label + " to " +
                                           builds.back().label + ") have";
        why += " no finished run";
        why += unfinished > 0 ? ": " + std::to_string(unfinished) + " run(s) did not finish"
                              : ": no run in the log";
        return why;
    }
    // Runs of the newest build that did not finish, where every run of the
    // builds before it did, may be the newest kernel's failure: its finished
    // runs alone cannot clear it.
    const TrendBuild& newest = builds.back();
    bool earlier_finished =
        std::all_of(builds.begin(), builds.end() - 1, [](const TrendBuild& b) { return b.unfinished == 0; });
    if (newest.unfinished > 0 && builds.size() > 1 && earlier_finished) {
        return std::to_string(newest.unfinished) + " run(s) of the newest build (" + newest.label +
               ") did not finish, none before it";
    }
    if (figures.empty()) return "no timed figure in any build";
    for (const TrendFigure& f : figures) {
        if (!f.trend.undecided.empty()) return f.trend.undecided;
    }
    return "";
}

Trend trend_logs(const std::vector<std::string>& paths, const TrendOptions& options) {
    Trend t;
    t.options = options;
    std::map<std::tuple<const FigureDef*, std::string, std::string>, size_t> index;
    CaptureOptions read;
    read.keep_provenance = true;
    for (size_t b = 0; b < paths.size(); ++b) {
        Capture c = capture_logs({paths[b]}, read);
        place_unfinished(c, nullptr);
        t.builds.push_back(build_of(t, paths[b], c));
        add_build(t, index, c, b);
    }
    index.clear();
    for (TrendFigure& f : t.figures) f.spans.resize(paths.size());
    t.permutations = options.permutations > 0 ? options.permutations
                                              : permutations_for(options.alpha, t.figures.size());
    TrendOptions used = options;
    used.permutations = t.permutations;
    bool exact = std::all_of(t.builds.begin(), t.builds.end(),
                             [](const TrendBuild& b) { return timed_exactly(*b.provenance); });
    if (exact && !options.threshold_given) used.threshold_percent = kExactThresholdPercent;
    t.options.threshold_percent = used.threshold_percent;
    // The spans are lent to the judgement and taken back: one copy of them.
    std::vector<std::vector<std::vector<double>>> spans;
    for (TrendFigure& f : t.figures) spans.push_back(std::move(f.spans));
    std::vector<FigureTrend> judged = trend_of(spans, used);
    for (size_t i = 0; i < t.figures.size(); ++i) {
        t.figures[i].spans = std::move(spans[i]);
        t.figures[i].trend = std::move(judged[i]);
    }
    add_provenance_notes(t);
    return t;
}

std::vector<std::string> series_in_dir(const std::string& dir) {
    std::error_code failed;
    std::filesystem::directory_iterator it(dir, failed);
    if (failed) throw InputError(dir + ": cannot read the directory: " + failed.message());
    std::vector<std::pair<std::string, std::string>> logs;  // time, path
    for (const std::filesystem::directory_entry& e : it) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !ends_with(name, ".log")) continue;
        if (!e.is_regular_file(failed)) continue;
        logs.push_back({build_time(e.path().string()), e.path().string()});
    }
    if (logs.empty()) throw InputError(dir + ": no *.log file in the directory");
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return file_name(a.second) < file_name(b.second);
    });
    std::vector<std::string> paths;
    for (const auto& entry : logs) paths.push_back(entry.second);
    return paths;
}

}  // namespace bench_report
