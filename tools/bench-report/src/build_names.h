// What the reports of a series call each build: what its provenance knows
// of it, else the name of its log.
#pragma once

#include <string>
#include <vector>

#include "trend.h"

namespace bench_report {

// The commit a kernel release names, as a git tree's build writes it
// (scripts/setlocalversion: "-g" and the commit's abbreviated hash, then
// "-dirty" for a tree with changes): "6.1.0-rc3-00042-g1a2b3c4d" names
// 1a2b3c4d. "" when the release names none.
std::string release_commit(const std::string& release);

// The builds' names, all of one kind: the first of their commits, their
// kernel releases and the times of their first runs that every build's
// provenance gives, with one value each, and that tells every build from
// every other; else each log's own file name.
struct BuildNames {
    std::string kind;  // "commit", "kernel release", "time" or "log"
    std::vector<std::string> names;
};

BuildNames build_names(const std::vector<TrendBuild>& builds);

// The one value the provenance gives `key` ("kernel.release"), "" when it
// gives none, several, or null; of the time, the first run's.
std::string single_value(const Provenance& p, const std::string& key);

}  // namespace bench_report
