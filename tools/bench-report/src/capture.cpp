/*
 * Turns the records of one side's logs into a Capture. CaptureBuilder passes each record to a
 * RunCollector, which calls back with runs; a finished run is added to the aggregate of its mode,
 * an unfinished one to a group keyed by the benchmarks it showed. finish() must come last, as it
 * closes the collector, rejects an input without results and orders the series. place_unfinished()
 * is a separate later step, because it may need the finished runs of the other side to choose a
 * mode.
 */
#include "capture.h"

#include <string_view>
#include <utility>

#include "log_reader.h"

namespace bench_report {
namespace {

// Takes the records of one side as they are read and hands each run to the
// group of its mode, or counts it as unfinished.
class CaptureBuilder {
public:
    // The callback holds the address of this builder, so the builder must not be copied or moved
    // once made.
    explicit CaptureBuilder(const CaptureOptions& options)
        : options_(options), runs_([this](RunData& run) { add(run); }, options.keep_runs) {}

    void record(const Record& r) {
        // A bench-meta line that does not parse is not counted here. Every record still goes on to
        // the collector, parsed or not.
        if (r.tag != "bench-meta" && !r.parsed()) keep_unparsed(r);
        runs_.add(r);
    }

    Capture finish() {
        // Closed before the check, so that a run handed over only at the end still counts as a
        // result and has its series ordered.
        runs_.finish();
        if (capture_.modes.empty() && capture_.unfinished.empty())
            throw InputError("no benchmark results in the input");
        for (Aggregate& a : capture_.modes) order_series(a);
        // The capture is moved out of the member, so finish() can be called only once.
        return std::move(capture_);
    }

private:
    void keep_unparsed(const Record& r) {
        ++capture_.unparsed;
        // The count has already gone up, so unparsed is the full total even when no more lines are
        // kept.
        if (capture_.unparsed_kept.size() >= kKeptUnparsed) return;
        capture_.unparsed_kept.push_back(KeptLine{r.file, r.line, r.raw.substr(0, kKeptLineBytes)});
    }

    void add(RunData& run) {
        if (!run.ended) {
            add_unfinished(run);
            return;
        }
        // A closing line alone is no run of a benchmark.
        if (run.benchmarks == 0) return;
        Aggregate& a = group(mode_of(run.benchmarks));
        add_run(a, run, file_index(run.file), keeps_provenance() ? provenance_index(run) : 0,
                options_.keep_runs);
        size_t series = 0;
        // Summed over all modes after the run is in, so 4096 series are accepted and the run that
        // brings the 4097th is refused by its label.
        for (const Aggregate& m : capture_.modes) series += m.series();
        if (series > kMostSeries) {
            throw InputError(
                run.label() + ": more than " + std::to_string(kMostSeries) +
                " figures of different work (sizes, block sizes, ...): not a log of repeated runs");
        }
    }

    void add_unfinished(const RunData& run) {
        // Called for its effects alone: it stores the text and counts a run that has none. The
        // index is dropped, since unfinished runs are kept only as labels.
        if (keeps_provenance()) provenance_index(run);
        for (UnfinishedGroup& g : capture_.unfinished) {
            if (g.benchmarks != run.benchmarks) continue;
            ++g.count;
            if (g.labels.size() < kNamedUnfinished) g.labels.push_back(run.label());
            return;
        }
        capture_.unfinished.push_back(UnfinishedGroup{run.benchmarks, 1, {run.label()}});
    }

    // The reference lasts only until another mode is added, because modes is a vector that may
    // move its elements as it grows.
    Aggregate& group(const std::string& mode) {
        for (Aggregate& a : capture_.modes) {
            if (a.mode == mode) return a;
        }
        capture_.modes.emplace_back();
        capture_.modes.back().mode = mode;
        return capture_.modes.back();
    }

    std::uint32_t file_index(const std::string& file) {
        // Only the last name is compared, which suits runs that arrive log by log. Runs from a, b
        // and then a again would get the indexes 0, 1 and 2.
        if (capture_.files.empty() || capture_.files.back() != file) capture_.files.push_back(file);
        return static_cast<std::uint32_t>(capture_.files.size() - 1);
    }

    bool keeps_provenance() const { return options_.keep_runs || options_.keep_provenance; }

    // Runs with the same provenance text share one copy of it.
    std::uint32_t provenance_index(const RunData& run) {
        if (!run.has_provenance) {
            ++capture_.runs_without_provenance;
            return 0;
        }
        auto found = provenance_seen_.find(run.provenance);
        if (found != provenance_seen_.end()) return found->second;
        // Looked at after the search above, so a run whose text is already kept costs nothing and
        // keeps its index even when the room is used up. The count is of runs, not of distinct
        // texts.
        if (provenance_bytes_ + run.provenance.size() > kProvenanceBytes) {
            ++capture_.provenance_dropped;
            return 0;
        }
        provenance_bytes_ += run.provenance.size();
        capture_.provenance.push_back(std::make_shared<const std::string>(run.provenance));
        capture_.provenance_lines.push_back(run.provenance_line);
        auto index = static_cast<std::uint32_t>(capture_.provenance.size());
        // The key must view the stored copy, not run.provenance, which need not outlive this call.
        // The copy sits behind a shared pointer, so its characters stay put when the vector grows.
        // The index is the size after the push, so the first text gets 1 and 0 stays free for
        // none.
        provenance_seen_[*capture_.provenance.back()] = index;
        return index;
    }

    CaptureOptions options_;
    Capture capture_;
    RunCollector runs_;
    std::unordered_map<std::string_view, std::uint32_t> provenance_seen_;  // views into capture_.provenance
    size_t provenance_bytes_ = 0;
};

// The mode, among those with finished runs, that a run which showed only
// `benchmarks` could have been running; the one with the most runs.
const Aggregate* likeliest_mode(const Capture& c, unsigned benchmarks) {
    const Aggregate* best = nullptr;
    for (const Aggregate& a : c.modes) {
        if (a.finished == 0 || !could_begin(benchmarks, a.mode)) continue;
        // Strictly more, so of two modes with equally many runs the one that appeared first is
        // kept.
        if (best == nullptr || a.finished > best->finished) best = &a;
    }
    return best;
}

Aggregate& mode_named(Capture& c, const std::string& name) {
    for (Aggregate& a : c.modes) {
        if (a.mode == name) return a;
    }
    c.modes.emplace_back();
    c.modes.back().mode = name;
    return c.modes.back();
}

std::string mode_for(const Capture& c, const Capture* other, unsigned benchmarks) {
    std::string own = mode_of(benchmarks);
    if (!own.empty()) {
        // A mode without finished runs does not count as a match here, so the search can go on to
        // the other side.
        if (c.mode(own) != nullptr && c.mode(own)->finished > 0) return own;
        if (other != nullptr && other->mode(own) != nullptr && other->mode(own)->finished > 0) return own;
    }
    if (const Aggregate* a = likeliest_mode(c, benchmarks)) return a->mode;
    if (other != nullptr) {
        if (const Aggregate* a = likeliest_mode(*other, benchmarks)) return a->mode;
    }
    // With no finished run to go by, the group keeps its own mode name; "unknown" is for
    // benchmarks that name no mode.
    return own.empty() ? "unknown" : own;
}

}  // namespace

size_t Capture::runs() const {
    size_t n = 0;
    for (const Aggregate& a : modes) n += a.finished;
    return n;
}

size_t Capture::unfinished_runs() const {
    size_t n = 0;
    for (const Aggregate& a : modes) n += a.unfinished;
    // Both places are added because place_unfinished() moves the counts from the groups to the
    // modes; the total is the same before and after.
    for (const UnfinishedGroup& g : unfinished) n += g.count;
    return n;
}

std::string Capture::label(const RunResult& run) const {
    return files[run.file] + "#" + std::to_string(run.run);
}

const std::string* Capture::provenance_of(const RunResult& run) const {
    if (run.provenance == 0) return nullptr;
    return provenance[run.provenance - 1].get();
}

const Aggregate* Capture::mode(const std::string& name) const {
    for (const Aggregate& a : modes) {
        if (a.mode == name) return &a;
    }
    return nullptr;
}

Capture capture_records(const std::vector<Record>& records, const CaptureOptions& options) {
    CaptureBuilder b(options);
    for (const Record& r : records) b.record(r);
    return b.finish();
}

Capture capture_logs(const std::vector<std::string>& paths, const CaptureOptions& options) {
    // One builder takes all the logs in the order given, so runs of the same mode in different
    // files end up in one aggregate.
    CaptureBuilder b(options);
    for (const std::string& path : paths) {
        read_log(path, [&b](const Record& r) { b.record(r); });
    }
    return b.finish();
}

void place_unfinished(Capture& c, const Capture* other) {
    std::vector<UnfinishedGroup> groups = std::move(c.unfinished);
    c.unfinished.clear();
    for (const UnfinishedGroup& g : groups) {
        // A mode added here has no finished runs, so it cannot draw in later groups by likelihood;
        // they join it only if mode_for() returns the same name.
        Aggregate& a = mode_named(c, mode_for(c, other, g.benchmarks));
        a.unfinished += g.count;
        for (const std::string& label : g.labels) {
            // The limit is applied again because several groups can land in one mode: groups of 5
            // and 4 runs give a count of 9 but still only 3 labels.
            if (a.unfinished_runs.size() < kNamedUnfinished) a.unfinished_runs.push_back(label);
        }
    }
}

}  // namespace bench_report
