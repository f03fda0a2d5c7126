/*
 * Chooses one kind of name for a whole series of builds. build_names() tries commit, kernel
 * release and time in turn, and telling_values() reads that kind from each build's provenance
 * through single_value(). The first kind that sets all builds apart wins; otherwise the log labels
 * are used, which are not checked for duplicates.
 */
#include "build_names.h"

#include <regex>
#include <set>

namespace bench_report {
namespace {

// The builds' values of one kind; empty when a build lacks one or two builds share one.
std::vector<std::string> telling_values(const std::vector<TrendBuild>& builds, const std::string& kind) {
    std::vector<std::string> values;
    std::set<std::string> seen;
    for (const TrendBuild& b : builds) {
        std::string release = single_value(*b.provenance, "kernel.release");
        std::string value = kind == "commit"           ? release_commit(release)
                            : kind == "kernel release" ? release
                                                       : single_value(*b.provenance, "time");
        // One missing or repeated value rejects the whole kind, so names are never mixed: with
        // commits A, B, A the third insert fails and the next kind is tried.
        if (value.empty() || !seen.insert(value).second) return {};
        values.push_back(value);
    }
    return values;
}

}  // namespace

std::string release_commit(const std::string& release) {
    static const std::regex commit("-g([0-9a-f]{7,40})(?:-dirty)?$");
    std::smatch m;
    return std::regex_search(release, m, commit) ? m[1].str() : "";
}

std::string single_value(const Provenance& p, const std::string& key) {
    for (const ProvenanceItem& i : provenance_items(p)) {
        if (i.key != key) continue;
        // A recorded "unknown" counts as no value, or it would be taken for a name.
        if (i.values.size() != 1 || i.values[0] == "unknown") return "";
        // The time is one value, "FIRST to LAST" when the runs' times differ.
        return key == "time" ? i.values[0].substr(0, i.values[0].find(" to ")) : i.values[0];
    }
    return "";
}

BuildNames build_names(const std::vector<TrendBuild>& builds) {
    if (!builds.empty()) {
        for (const char* kind : {"commit", "kernel release", "time"}) {
            std::vector<std::string> values = telling_values(builds, kind);
            if (!values.empty()) return {kind, values};
        }
    }
    BuildNames names{"log", {}};
    for (const TrendBuild& b : builds) names.names.push_back(b.label);
    return names;
}

}  // namespace bench_report
