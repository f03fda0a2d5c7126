// bench-report trend: a series of kernel builds, one capture each, and
// where each figure changed over them (series_trend.h says how).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "provenance.h"
#include "series_trend.h"

namespace bench_report {

struct TrendBuild {
    std::string path;            // as given
    std::string label;           // the file's own name
    std::string name;            // what the reports call it (build_names.h): its commit, say
    std::size_t runs = 0;        // that finished
    std::size_t unfinished = 0;  // runs without their closing line
    // Builds whose provenance is the same (the same log twice, or logs of
    // one setup) share one copy of it.
    std::shared_ptr<const Provenance> provenance;
};

// One figure over the series: a span of one mode, keyed by the work that
// made it, as compare keys it.
struct TrendFigure {
    const FigureDef* span = nullptr;
    std::string mode;
    std::string work;                        // "size=32MiB bs=65536": other work is another figure
    std::vector<std::vector<double>> spans;  // ms, per build, empty where the build has none
    FigureTrend trend;
};

struct Trend {
    TrendOptions options;
    std::size_t permutations = 0;  // shuffles per cut
    std::vector<TrendBuild> builds;
    std::string name_kind;  // what the builds' names are: "commit", "kernel release", "time" or "log"
    std::vector<TrendFigure> figures;
    std::vector<std::string> warnings;      // what differs between the builds but the kernel
    std::vector<std::string> tcg_builds;    // labels of the builds that ran under TCG
    std::vector<std::string> exact_builds;  // labels of the builds timed by their instructions
    std::size_t regressions() const;
    std::size_t finished_runs() const;
    // Why the series gives no verdict, "" when it gives one: no run
    // finished in any build, or in the newest ones, or a figure's newest
    // builds are too few to tell (FigureTrend::undecided). Regressions
    // found elsewhere still count.
    std::string undecided() const;
};

// Reads each log as one build, in the order given, and judges the series.
// Throws InputError for a log that cannot be used, as compare does.
Trend trend_logs(const std::vector<std::string>& paths, const TrendOptions& options);

// The logs of a directory in build order: the files named *.log (not
// LOG.console or LOG.failed, which bench-vm keeps beside them), by the
// time of their first provenance line (for a LAVA job's log without one,
// the time of the job's first record: when it began), then by name; files
// without a time come first, by name. Throws InputError for a directory
// that cannot be read or holds no log.
std::vector<std::string> series_in_dir(const std::string& dir);

}  // namespace bench_report
