#include "capture.h"

#include <map>
#include <utility>

#include "log_reader.h"

namespace bench_report {
namespace {

using RunKey = std::pair<std::string, int>;  // file, run number

}  // namespace

size_t Capture::runs() const {
    size_t n = 0;
    for (const Aggregate& a : modes) n += a.runs.size();
    return n;
}

Capture capture_records(const std::vector<Record>& records) {
    std::vector<RunResult> runs = collect_runs(records);
    if (runs.empty()) throw InputError("no benchmark results in the input");
    std::vector<std::string> order;
    std::map<RunKey, std::string> mode_of_run;
    for (const RunResult& run : runs) {
        mode_of_run[{run.file, run.run}] = run.mode;
        bool seen = false;
        for (const std::string& m : order) seen = seen || m == run.mode;
        if (!seen) order.push_back(run.mode);
    }
    Capture c;
    for (const std::string& mode : order) {
        // Only the parsed lines of this mode's runs: the unparsed ones belong
        // to the capture as a whole.
        std::vector<Record> mine;
        for (const Record& r : records) {
            auto it = mode_of_run.find({r.file, r.run});
            if (r.parsed() && it != mode_of_run.end() && it->second == mode) mine.push_back(r);
        }
        c.modes.push_back(aggregate_records(mine));
    }
    for (const Record& r : records) {
        if (!r.parsed()) c.unparsed.push_back(r);
    }
    return c;
}

Capture capture_logs(const std::vector<std::string>& paths) {
    std::vector<Record> records;
    for (const std::string& path : paths) {
        std::vector<Record> one = load_log(path);
        records.insert(records.end(), one.begin(), one.end());
    }
    return capture_records(records);
}

}  // namespace bench_report
