// bench-report's summary, compare and plot script on two logs of any bytes
// (the input holds the base log, a NUL byte, then the new log). Logs that
// cannot be used end with InputError, and nothing else may end them; every
// figure is finite, a rate never disagrees with its span, the JSON output
// parses, and a finished comparison ends with its result line.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "aggregate.h"
#include "capture.h"
#include "compare.h"
#include "compare_output.h"
#include "log_reader.h"
#include "plot_script.h"
#include "report_fuzz.h"
#include "summary.h"

namespace {

bool capture(const std::string& name, const std::string& text, bench_report::Capture& c)
{
    try {
        c = bench_report::capture_records(bench_report::scan_log(name, text));
        return true;
    } catch (const bench_report::InputError&) {
        return false;
    }
}

void check_series(const bench_report::Aggregate& a)
{
    for (const bench_report::FigureSeries& s : a.figures) {
        FUZZ_CHECK(!s.values.empty());
        FUZZ_CHECK(s.values.size() == s.runs.size() && s.values.size() == s.low.size());
        for (size_t i = 0; i < s.values.size(); ++i) {
            FUZZ_CHECK(std::isfinite(s.values[i]));
            FUZZ_CHECK(s.runs[i] < a.runs.size());
        }
    }
}

void check_summary(const bench_report::Capture& c)
{
    for (const bench_report::Aggregate& a : c.modes)
        check_series(a);
    std::ostringstream text, json;
    bench_report::write_summary(c, bench_report::ReportFormat::text, text);
    bench_report::write_summary(c, bench_report::ReportFormat::json, json);
    FUZZ_CHECK(nlohmann::json::accept(json.str()));
    // The plot takes the runs of one mode.
    if (c.modes.size() != 1)
        return;
    std::string script = bench_report::plot_script(c.modes[0], "svg");
    FUZZ_CHECK(script.find("\nsystem") == std::string::npos);
}

void check_comparison(const bench_report::Comparison& c)
{
    for (const bench_report::ModeComparison& m : c.modes) {
        for (const bench_report::FigureVerdict& v : m.figures) {
            FUZZ_CHECK(!v.verdict.empty());
            if (v.is_span() || !v.in_base || !v.in_new)
                continue;
            FUZZ_CHECK(!v.regression || v.judged);
            for (const bench_report::FigureVerdict& span : m.figures) {
                if (span.def != v.span_def || !span.in_base || !span.in_new)
                    continue;
                FUZZ_CHECK(span.verdict == v.verdict && span.regression == v.regression);
            }
        }
    }
    std::ostringstream text, json, markdown;
    bench_report::write_comparison(c, bench_report::ReportFormat::text, text);
    FUZZ_CHECK(text.str().find("result: ") != std::string::npos);
    bench_report::write_comparison(c, bench_report::ReportFormat::json, json);
    FUZZ_CHECK(nlohmann::json::accept(json.str()));
    bench_report::write_comparison(c, bench_report::ReportFormat::markdown, markdown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string base_text = input.substr(0, cut);
    std::string new_text = cut == std::string::npos ? base_text : input.substr(cut + 1);

    bench_report::Capture base, fresh;
    if (!capture("base.log", base_text, base))
        return 0;
    check_summary(base);
    if (!capture("new.log", new_text, fresh))
        return 0;
    try {
        check_comparison(bench_report::compare(base, fresh));
    } catch (const bench_report::InputError&) {
        // No mode in common.
    }
    return 0;
}
