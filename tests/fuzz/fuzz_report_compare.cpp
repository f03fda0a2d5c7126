// bench-report's summary, compare and plot script on two logs of any bytes
// (the input holds the base log, a NUL byte, then the new log). Logs that
// cannot be used end with InputError, and nothing else may end them; every
// figure is finite, every value belongs to a run, a regression was judged and
// its interval holds its ratio, the JSON output parses, the text forms hold
// no control byte but their line ends, and a finished comparison ends with
// its result line.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "capture.h"
#include "compare.h"
#include "compare_output.h"
#include "log_reader.h"
#include "plot_script.h"
#include "report_fuzz.h"
#include "report_logs.h"
#include "summary.h"

namespace {

bool capture(const std::string& name, const std::string& text, bench_report::Capture& c) {
    bench_report::CaptureOptions keep;
    keep.keep_runs = true;
    return capture_log(name, text, keep, c);
}

// What a terminal could act on: any control byte but the line end.
bool harmless(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7f) return false;
    }
    return true;
}

void check_series(const bench_report::Aggregate& a) {
    for (const bench_report::FigureSeries& s : a.figures) {
        FUZZ_CHECK(!s.values.empty());
        FUZZ_CHECK(s.values.size() == s.runs.size() && s.values.size() == s.low.size());
        FUZZ_CHECK(a.runs.size() == a.finished);
        for (size_t i = 0; i < s.values.size(); ++i) {
            FUZZ_CHECK(std::isfinite(s.values[i]));
            FUZZ_CHECK(s.runs[i] < a.runs.size());
        }
    }
    for (const bench_report::MemorySeries& m : a.memory) {
        for (std::uint32_t run : m.runs) FUZZ_CHECK(run < a.runs.size());
    }
}

void check_summary(bench_report::Capture c) {
    bench_report::place_unfinished(c, nullptr);
    for (const bench_report::Aggregate& a : c.modes) check_series(a);
    std::ostringstream text, json, markdown;
    bench_report::write_summary(c, bench_report::ReportFormat::text, bench_report::SummaryShow::both, text);
    bench_report::write_summary(c, bench_report::ReportFormat::json, bench_report::SummaryShow::both, json);
    bench_report::write_summary(c, bench_report::ReportFormat::markdown, bench_report::SummaryShow::both,
                                markdown);
    FUZZ_CHECK(nlohmann::json::accept(json.str()));
    FUZZ_CHECK(harmless(text.str()) && harmless(markdown.str()));
    // The plot takes the finished runs of one mode.
    if (c.modes.size() != 1 || c.modes[0].finished == 0) return;
    std::string script = bench_report::plot_script(c, c.modes[0], "svg");
    FUZZ_CHECK(script.find("\nsystem") == std::string::npos);
}

void check_comparison(const bench_report::Comparison& c) {
    for (const bench_report::ModeComparison& m : c.modes) {
        for (const bench_report::SpanRow& row : m.spans) {
            FUZZ_CHECK(!row.j.verdict.empty() || row.different_work());
            FUZZ_CHECK(!row.j.regression || row.j.judged);
            if (!row.j.judged) continue;
            FUZZ_CHECK(row.interval.low <= row.ratio && row.ratio <= row.interval.high);
            FUZZ_CHECK(!row.j.regression || row.interval.low > 1.0);
        }
        for (const bench_report::MemoryRow& row : m.memory)
            FUZZ_CHECK(!row.shift.regression || row.shift.judged);
    }
    std::ostringstream text, json, markdown;
    bench_report::write_comparison(c, bench_report::ReportFormat::text, text);
    FUZZ_CHECK(text.str().find("result: ") != std::string::npos);
    bench_report::write_comparison(c, bench_report::ReportFormat::json, json);
    FUZZ_CHECK(nlohmann::json::accept(json.str()));
    bench_report::write_comparison(c, bench_report::ReportFormat::markdown, markdown);
    FUZZ_CHECK(harmless(text.str()) && harmless(markdown.str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [base_text, new_text] = two_logs(data, size);

    bench_report::Capture base, fresh;
    if (!capture("base.log", base_text, base)) return 0;
    check_summary(base);
    if (!capture("new.log", new_text, fresh)) return 0;
    try {
        check_comparison(bench_report::compare(base, fresh));
    } catch (const bench_report::InputError&) {
        // No mode in common.
    }
    return 0;
}
