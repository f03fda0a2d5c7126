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
    // A log is built as plain text, since compare_json feeds it to scan_log; the spans, iteration
    // count and provenance are what a case can vary between its two sides.
    std::string log;
    for (int ms : spans_ms) {
        char line[512];
        if (provenance) {
            // The keys come as JSON members already quoted and joined by commas, so the braces and
            // the format key added here complete the object.
            std::snprintf(line, sizeof line, "[bench-meta] provenance {\"format\":1,%s}\n", provenance);
            log += line;
        }
        // The rate follows from 200000000 iterations: over 300 ms that is 200000.0 / 300 = 666.67
        // million a second. Before and after are equal in each run, so memory shows no difference
        // between the sides and the cpu figure alone decides a case.
        std::snprintf(line, sizeof line,
                      "[bench][cpu] iterations=%s elapsed=%dms throughput=%.2f Mops/s sink=1\n"
                      "[bench][ram-delta] before=900000 kB after=900000 kB delta=0 kB\n",
                      iterations, ms, 200000.0 / ms);
        log += line;
    }
    return log;
}

// ram runs of the given size, the memcpy and memset lines as asked, closed
// by a memory line that could not be read (no memory row then).
std::string ram_runs(int runs, bool memcpy, bool memset, const std::string& size = "32MiB") {
    std::string log;
    // Each run has the same spans, so a figure that both sides have shows no change. The rates fit
    // the default size: 64 loops of 32 MiB are 2048 MiB, which in 300 ms give 6826.67 MiB/s and in
    // 80 ms 25600.
    for (int i = 0; i < runs; ++i) {
        if (memcpy)
            log += "[bench][ram] memcpy size=" + size + " loops=64 elapsed=300ms throughput=6826.67 MiB/s\n";
        if (memset)
            log += "[bench][ram] memset size=" + size + " loops=64 elapsed=80ms throughput=25600.00 MiB/s\n";
        log += "[bench][ram-delta] unavailable (cannot read /proc/meminfo)\n";
    }
    return log;
}

// disk runs of 0 ms spans and no arguments: a size printed as 0 MiB that
// nothing tells.
std::string unknown_disk_runs(int runs) {
    std::string log;
    for (int i = 0; i < runs; ++i) {
        // One run prints a write and a read line, which is why the case built on it expects two
        // figure words but one memory word.
        log +=
            "[bench][disk] write file=f size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s\n"
            "[bench][disk] read  file=f size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s\n"
            "[bench][ram-delta] before=10 kB after=10 kB delta=0 kB\n";
    }
    return log;
}

// Takes both sides through the whole path from log text to printed JSON and parses that again, so
// the tests hold the words as a script would read them, not the fields of Comparison.
nlohmann::json compare_json(const std::string& base, const std::string& fresh, const CompareOptions& o) {
    CaptureOptions keep;
    // The different clock case has the same spans and iterations on both sides; only the
    // provenance lines tell them apart, so they have to survive the capture.
    keep.keep_provenance = true;
    Comparison c = compare(capture_records(scan_log("base", base), keep),
                           capture_records(scan_log("new", fresh), keep), o);
    std::ostringstream out;
    write_comparison(c, ReportFormat::json, out);
    return nlohmann::json::parse(out.str());
}

// The status words of a report in one line: per mode its figure rows,
// memory rows and runs row, then the whole result's status, what it left
// undecided, and the result.
std::string words_of(const nlohmann::json& j) {
    // A null key takes the row's own status, any other key the status of the object nested under
    // it. The rows are const, so operator[] cannot add a missing key: each row must carry the ones
    // asked for. No rows give "-", which keeps an empty table visible in the line.
    auto list = [](const nlohmann::json& rows, const char* key) {
        std::string text;
        for (const nlohmann::json& row : rows) {
            std::string word = key ? row[key]["status"] : row["status"];
            text += (text.empty() ? "" : ",") + word;
        }
        return text.empty() ? std::string("-") : text;
    };
    std::string text;
    for (const nlohmann::json& mode : j["modes"]) {
        // Each mode ends with a bar, so that modes can follow one another and the result comes
        // last. The explicit get is needed because a JSON value does not join to a string by
        // itself.
        text += "figures " + list(mode["figures"], nullptr) + "; memory " + list(mode["memory"], nullptr) +
                " (some runs " + list(mode["memory"], "some_runs") + "); runs " +
                mode["unfinished"]["status"].get<std::string>() + " | ";
        // Unlike the lists above, a mode without counters adds nothing here, not even a dash.
        for (const nlohmann::json& counter : mode["counters"])
            text += "counter " + counter["status"].get<std::string>() + " | ";
    }
    std::string undecided;
    // The words keep the report's order, so a case fixes that order too.
    for (const nlohmann::json& word : j["undecided_statuses"])
        undecided += (undecided.empty() ? "" : ",") + word.get<std::string>();
    return text + "status " + j["status"].get<std::string>() + " (" + undecided + "); " +
           j["result"].get<std::string>();
}

// Sets these two and leaves every other option at its default.
CompareOptions at(double threshold_pct, double drift_pct) {
    CompareOptions o;
    o.threshold_percent = threshold_pct;
    o.drift_percent = drift_pct;  // below 0: from the provenance
    return o;
}

const std::vector<int> kSteady = {300, 302, 298, 301, 299};
// Each run is twice its counterpart in kSteady, whose own runs stay within 2 ms of 300, so the
// slowdown is far beyond both the noise and the 5 % threshold.
const std::vector<int> kDouble = {600, 604, 596, 602, 598};
// 280 to 320 ms against 14 % more: beyond a 2 % threshold, not beyond the
// cpu's drift allowance for sides made apart.
const std::vector<int> kNoisy = {280, 320, 300, 290, 310};
// Each run of kNoisy times 1.14, rounded: 280 gives 319.2, so 319, and 320 gives 364.8, so 365.
const std::vector<int> kNoisySlower = {319, 365, 342, 331, 353};
const char* kReal = "\"tool\":\"bench-vm\",\"accel\":\"tcg\"";
const char* kExact = "\"tool\":\"bench-vm\",\"accel\":\"tcg\",\"clock\":\"exact\"";
// A finished cpu run without the memory line that would close it, which is what makes the run
// count as not finished.
const std::string kUnfinishedCpu =
    "[bench][cpu] iterations=200000000 elapsed=300ms throughput=666.67 Mops/s sink=1\n";

TEST(StatusWords, EveryRowAndTheResultSayWhetherTheyWereJudged) {
    struct Case {
        const char* name;
        std::string base, fresh;
        CompareOptions options;
        std::string words;  // words_of the report
    };
    const CompareOptions interleaved = at(5, 0);
    // The status in each expected line follows the words in its brackets: none gives judged, a
    // single word is repeated, and two different ones give undecided, as in the last case. A
    // figure on one side only is not listed there while another figure is judged; with no shared
    // figure the status is nothing_tested.
    const std::vector<Case> cases = {
        {"a slowdown", cpu_runs(kSteady), cpu_runs(kDouble), interleaved,
         "figures judged; memory judged (some runs judged); runs judged | status judged (); regression"},
        {"no change", cpu_runs(kSteady), cpu_runs(kSteady), interleaved,
         "figures judged; memory judged (some runs judged); runs judged | status judged (); no regression"},
        {"too few runs", cpu_runs({300, 301}), cpu_runs(kSteady), interleaved,
         "figures too_few_runs; memory too_few_runs (some runs too_few_runs); runs judged | "
         "status too_few_runs (too_few_runs); undecided"},
        {"different work", cpu_runs(kSteady, "100000000"), cpu_runs(kSteady), interleaved,
         "figures different_work; memory different_work (some runs different_work); runs judged | "
         "status different_work (different_work); undecided"},
        {"work unknown", unknown_disk_runs(3), unknown_disk_runs(3), interleaved,
         "figures work_unknown,work_unknown; memory work_unknown (some runs work_unknown); runs judged | "
         "status work_unknown (work_unknown); undecided"},
        {"different clock", cpu_runs(kSteady, "200000000", kReal), cpu_runs(kSteady, "200000000", kExact),
         interleaved,
         "figures different_clock; memory different_clock (some runs different_clock); runs judged | "
         "status different_clock (different_clock); undecided"},
        {"an odd run among too few", cpu_runs({300, 301, 302}), cpu_runs({600, 602, 1800}), interleaved,
         "figures odd_run; memory judged (some runs judged); runs judged | status odd_run (odd_run); undecided"},
        {"drift not ruled out", cpu_runs(kNoisy), cpu_runs(kNoisySlower), at(2, -1),
         "figures drift_not_ruled_out; memory judged (some runs judged); runs judged | "
         "status drift_not_ruled_out (drift_not_ruled_out); undecided"},
        {"a figure on one side only", ram_runs(3, true, true), ram_runs(3, false, true), interleaved,
         "figures only_in_base,judged; memory - (some runs -); runs judged | counter judged | "
         "status judged (); no regression"},
        {"no figure on both sides", ram_runs(3, true, false), ram_runs(3, false, true), interleaved,
         "figures only_in_base,only_in_new; memory - (some runs -); runs judged | counter judged | "
         "status nothing_tested (nothing_tested); undecided"},
        {"no base run finished", kUnfinishedCpu, cpu_runs(kSteady), interleaved,
         "figures too_few_runs; memory too_few_runs (some runs too_few_runs); runs not_finished | "
         "status undecided (not_finished,too_few_runs); undecided"},
        {"two modes, each undecided its own way", cpu_runs({300, 301}) + ram_runs(3, true, true),
         cpu_runs(kSteady) + ram_runs(3, true, true, "16MiB"), interleaved,
         "figures too_few_runs; memory too_few_runs (some runs too_few_runs); runs judged | figures "
         "different_work,different_work; memory - (some runs -); runs judged | counter judged | "
         "status undecided (too_few_runs,different_work); undecided"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The whole line is compared at once, so a changed word, a row added or a new order fails
        // the case and shows both lines in full.
        EXPECT_EQ(words_of(compare_json(tc.base, tc.fresh, tc.options)), tc.words);
    }
}

}  // namespace
}  // namespace bench_report
