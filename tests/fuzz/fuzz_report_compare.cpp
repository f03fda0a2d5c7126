// bench-report's summary, compare and plot script on two logs of any bytes
// (the input holds the base log, a NUL byte, then the new log). Logs that
// cannot be used end with InputError, and nothing else may end them; every
// figure is finite, and a finished comparison ends with its result line.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "aggregate.h"
#include "compare.h"
#include "log_reader.h"
#include "plot_script.h"
#include "report_fuzz.h"
#include "summary.h"

namespace {

bool aggregate(const std::string& name, const std::string& text, bench_report::Aggregate& a) {
    try {
        a = bench_report::aggregate_records(bench_report::scan_log(name, text));
        return true;
    } catch (const bench_report::InputError&) {
        return false;
    }
}

void check_series(const bench_report::Aggregate& a) {
    for (const bench_report::FigureSeries& s : a.figures) {
        FUZZ_CHECK(!s.values.empty());
        FUZZ_CHECK(s.values.size() == s.runs.size() && s.values.size() == s.low.size());
        for (size_t i = 0; i < s.values.size(); ++i) {
            FUZZ_CHECK(std::isfinite(s.values[i]));
            FUZZ_CHECK(s.runs[i] < a.runs.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string base_text = input.substr(0, cut);
    std::string new_text = cut == std::string::npos ? base_text : input.substr(cut + 1);

    bench_report::Aggregate base, fresh;
    if (!aggregate("base.log", base_text, base)) return 0;
    check_series(base);
    std::ostringstream out;
    bench_report::write_summary(base, out);
    std::string script = bench_report::plot_script(base, "svg");
    FUZZ_CHECK(script.find("\nsystem") == std::string::npos);

    if (!aggregate("new.log", new_text, fresh)) return 0;
    check_series(fresh);
    try {
        bench_report::write_comparison(bench_report::compare(base, fresh), out);
        FUZZ_CHECK(out.str().find("result: ") != std::string::npos);
    } catch (const bench_report::InputError&) {
        // Runs of different modes.
    }
    return 0;
}
