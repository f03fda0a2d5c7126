#include "capture.h"

#include <utility>

#include "log_reader.h"

namespace bench_report {
namespace {

// Takes the records of one side as they are read and hands each run to the
// group of its mode.
class CaptureBuilder {
public:
    CaptureBuilder() : runs_([this](RunData& run) { add(run); }) {}

    void record(const Record& r) {
        if (!r.parsed()) capture_.unparsed.push_back(r);
        runs_.add(r);
    }

    Capture finish() {
        runs_.finish();
        if (capture_.modes.empty()) throw InputError("no benchmark results in the input");
        for (Aggregate& a : capture_.modes) drop_empty_series(a);
        return std::move(capture_);
    }

private:
    void add(RunData& run) { add_run(group(run.result.mode), run); }

    Aggregate& group(const std::string& mode) {
        for (Aggregate& a : capture_.modes) {
            if (a.mode == mode) return a;
        }
        capture_.modes.emplace_back();
        capture_.modes.back().mode = mode;
        return capture_.modes.back();
    }

    Capture capture_;
    RunCollector runs_;
};

}  // namespace

size_t Capture::runs() const {
    size_t n = 0;
    for (const Aggregate& a : modes) n += a.runs.size();
    return n;
}

Capture capture_records(const std::vector<Record>& records) {
    CaptureBuilder b;
    for (const Record& r : records) b.record(r);
    return b.finish();
}

Capture capture_logs(const std::vector<std::string>& paths) {
    CaptureBuilder b;
    for (const std::string& path : paths) {
        read_log(path, [&b](const Record& r) { b.record(r); });
    }
    return b.finish();
}

}  // namespace bench_report
