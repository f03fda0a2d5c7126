// compare's JSON status words: every row and the whole result say whether
// they were judged and, if not, why, in one word a script can test.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "compare.h"
#include "compare_output.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// cpu runs of the given spans, each closed by its memory line; `provenance`
// (its keys, without braces) goes before each run when given.
std::string cpu_runs(const std::vector<int>& spans_ms, const char* iterations = "200000000",
                     const char* provenance = nullptr) {
    std::string log;
    for (int ms : spans_ms) {
        char line[512];
        if (provenance) {
            std::snprintf(line, sizeof line, "[bench-meta] provenance {\"format\":1,%s}\n", provenance);
            log += line;
        }
        std::snprintf(line, sizeof line,
                      "[bench][cpu] iterations=%s elapsed=%dms throughput=%.2f Mops/s sink=1\n"
                      "[bench][ram-delta] before=900000 kB after=900000 kB delta=0 kB\n",
                      iterations, ms, 200000.0 / ms);
        log += line;
    }
    return log;
}

// ram runs, the memcpy and memset lines as asked, closed by a memory line
// that could not be read (no memory row then).
std::string ram_runs(int runs, bool memcpy, bool memset) {
    std::string log;
    for (int i = 0; i < runs; ++i) {
        if (memcpy) log += "[bench][ram] memcpy size=32MiB loops=64 elapsed=300ms throughput=6826.67 MiB/s\n";
        if (memset) log += "[bench][ram] memset size=32MiB loops=64 elapsed=80ms throughput=25600.00 MiB/s\n";
        log += "[bench][ram-delta] unavailable (cannot read /proc/meminfo)\n";
    }
    return log;
}

// disk runs of 0 ms spans and no arguments: a size printed as 0 MiB that
// nothing tells.
std::string unknown_disk_runs(int runs) {
    std::string log;
    for (int i = 0; i < runs; ++i) {
        log +=
            "[bench][disk] write file=f size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s\n"
            "[bench][disk] read  file=f size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s\n"
            "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n";
    }
    return log;
}

nlohmann::json compare_json(const std::string& base, const std::string& fresh, const CompareOptions& o) {
    CaptureOptions keep;
    keep.keep_provenance = true;
    Comparison c = compare(capture_records(scan_log("base", base), keep),
                           capture_records(scan_log("new", fresh), keep), o);
    std::ostringstream out;
    write_comparison(c, ReportFormat::json, out);
    return nlohmann::json::parse(out.str());
}

std::vector<std::string> statuses(const nlohmann::json& rows) {
    std::vector<std::string> words;
    for (const nlohmann::json& row : rows) words.push_back(row["status"]);
    return words;
}

const std::vector<int> kSteady = {300, 302, 298, 301, 299};
const std::vector<int> kDouble = {600, 604, 596, 602, 598};
const char* kReal = "\"tool\":\"bench-vm\",\"accel\":\"tcg\"";
const char* kExact = "\"tool\":\"bench-vm\",\"accel\":\"tcg\",\"clock\":\"exact\"";

TEST(StatusWords, EveryRowAndTheResultSayWhetherTheyWereJudged) {
    struct Case {
        const char* name;
        std::string base, fresh;
        double threshold_pct;
        double drift_pct;                    // below 0: from the provenance
        std::vector<std::string> figures;    // each figure row's status
        std::vector<std::string> memory;     // each memory row's status, and its some_runs' too
        std::string unfinished;              // the mode's runs row
        std::string status;                  // the whole result
        std::vector<std::string> undecided;  // undecided_statuses
        std::string result;
    };
    // 280 to 320 ms against 14 % more: beyond the threshold, not beyond
    // the cpu's drift allowance for sides made apart.
    const std::vector<int> noisy = {280, 320, 300, 290, 310};
    const std::vector<int> noisy_slower = {319, 365, 342, 331, 353};
    const std::vector<Case> cases = {
        {"judged: a slowdown",
         cpu_runs(kSteady),
         cpu_runs(kDouble),
         5,
         0,
         {"judged"},
         {"judged"},
         "judged",
         "judged",
         {},
         "regression"},
        {"judged: no change",
         cpu_runs(kSteady),
         cpu_runs(kSteady),
         5,
         0,
         {"judged"},
         {"judged"},
         "judged",
         "judged",
         {},
         "no regression"},
        {"too few runs",
         cpu_runs({300, 301}),
         cpu_runs(kSteady),
         5,
         0,
         {"too_few_runs"},
         {"too_few_runs"},
         "judged",
         "too_few_runs",
         {"too_few_runs"},
         "undecided"},
        {"different work",
         cpu_runs(kSteady, "100000000"),
         cpu_runs(kSteady),
         5,
         0,
         {"different_work"},
         {"different_work"},
         "judged",
         "different_work",
         {"different_work"},
         "undecided"},
        {"work unknown",
         unknown_disk_runs(3),
         unknown_disk_runs(3),
         5,
         0,
         {"work_unknown", "work_unknown"},
         {"work_unknown"},
         "judged",
         "work_unknown",
         {"work_unknown"},
         "undecided"},
        {"different clock",
         cpu_runs(kSteady, "200000000", kReal),
         cpu_runs(kSteady, "200000000", kExact),
         5,
         0,
         {"different_clock"},
         {"different_clock"},
         "judged",
         "different_clock",
         {"different_clock"},
         "undecided"},
        {"an odd run among too few",
         cpu_runs({300, 301, 302}),
         cpu_runs({600, 602, 1800}),
         5,
         0,
         {"odd_run"},
         {"judged"},
         "judged",
         "odd_run",
         {"odd_run"},
         "undecided"},
        {"drift not ruled out",
         cpu_runs(noisy),
         cpu_runs(noisy_slower),
         2,
         -1,
         {"drift_not_ruled_out"},
         {"judged"},
         "judged",
         "drift_not_ruled_out",
         {"drift_not_ruled_out"},
         "undecided"},
        {"a figure on one side only, nothing tested",
         ram_runs(3, true, true),
         ram_runs(3, false, true),
         5,
         0,
         {"only_in_base", "judged"},
         {},
         "judged",
         "judged",
         {},
         "no regression"},
        {"no figure in both, nothing tested",
         ram_runs(3, true, false),
         ram_runs(3, false, true),
         5,
         0,
         {"only_in_base", "only_in_new"},
         {},
         "judged",
         "nothing_tested",
         {"nothing_tested"},
         "undecided"},
        {"no base run finished",
         "[bench][cpu] iterations=200000000 elapsed=300ms throughput=666.67 Mops/s "
         "sink=1\n",
         cpu_runs(kSteady),
         5,
         0,
         {"too_few_runs"},
         {"too_few_runs"},
         "not_finished",
         "undecided",
         {"not_finished", "too_few_runs"},
         "undecided"},
        {"several reasons",
         cpu_runs(kSteady) + unknown_disk_runs(3),
         cpu_runs({300, 301}) + unknown_disk_runs(3),
         5,
         0,
         {},
         {},
         "",
         "undecided",
         {"too_few_runs", "work_unknown"},
         "undecided"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CompareOptions o;
        o.threshold_percent = tc.threshold_pct;
        o.drift_percent = tc.drift_pct;
        nlohmann::json j = compare_json(tc.base, tc.fresh, o);
        EXPECT_EQ(j["status"], tc.status);
        EXPECT_EQ(j["undecided_statuses"], nlohmann::json(tc.undecided));
        EXPECT_EQ(j["result"], tc.result);
        if (tc.unfinished.empty()) continue;  // several modes: the words above are the point
        ASSERT_EQ(j["modes"].size(), 1u);
        const nlohmann::json& mode = j["modes"][0];
        EXPECT_EQ(statuses(mode["figures"]), tc.figures);
        EXPECT_EQ(statuses(mode["memory"]), tc.memory);
        for (const nlohmann::json& row : mode["memory"]) EXPECT_EQ(row["some_runs"]["status"], row["status"]);
        EXPECT_EQ(mode["unfinished"]["status"], tc.unfinished);
        for (const nlohmann::json& counter : mode["counters"]) EXPECT_EQ(counter["status"], "judged");
    }
}

}  // namespace
}  // namespace bench_report
