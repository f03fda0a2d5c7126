// bench-report's HTML pages (summary, compare and trend) of two logs of any
// bytes (split at the first NUL byte, as report_compare takes them): every
// element is one the writers are known to make, no attribute is an event
// handler, every '&' starts an entity and every '<' an element, so that no
// text of a log can become markup.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "capture.h"
#include "compare.h"
#include "compare_output.h"
#include "fuzz_check.h"
#include "log_reader.h"
#include "report_logs.h"
#include "report_format.h"
#include "summary.h"
#include "trend.h"
#include "trend_output.h"

namespace {

const std::set<std::string> kElements = {"html", "head", "meta", "style",   "title",   "body",   "h1",
                                         "h2",   "h3",   "p",    "table",   "caption", "thead",  "tbody",
                                         "tr",   "th",   "td",   "details", "summary", "figure", "figcaption",
                                         "svg",  "g",    "line", "circle",  "text",    "div"};

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void check_page(const std::string& page) {
    FUZZ_CHECK(page.rfind("<!DOCTYPE html>\n", 0) == 0);
    for (size_t at = std::strlen("<!DOCTYPE html>"); at < page.size(); ++at) {
        char c = page[at];
        if (c == '&') {
            size_t end = page.find(';', at);
            FUZZ_CHECK(end != std::string::npos && end - at <= 8);
            std::string entity = page.substr(at, end - at + 1);
            FUZZ_CHECK(entity == "&amp;" || entity == "&lt;" || entity == "&gt;" || entity == "&quot;" ||
                       entity == "&#39;" || entity.rfind("&#", 0) == 0);
            continue;
        }
        if (c != '<') continue;
        size_t name = at + 1 + (at + 1 < page.size() && page[at + 1] == '/' ? 1 : 0);
        size_t end = name;
        while (end < page.size() && lower_or_digit(page[end])) ++end;
        FUZZ_CHECK(kElements.count(page.substr(name, end - name)) == 1);
        size_t close = page.find('>', end);
        FUZZ_CHECK(close != std::string::npos);
        std::string tag = page.substr(at, close - at);
        // Attribute values are quoted; no handler, no script address.
        FUZZ_CHECK(tag.find(" on") == std::string::npos);
        FUZZ_CHECK(tag.find("javascript:") == std::string::npos);
        FUZZ_CHECK(tag.find('<', 1) == std::string::npos);
        at = close;
    }
}

bool capture(const std::string& name, const std::string& text, bench_report::Capture& c) {
    bench_report::CaptureOptions keep;
    keep.keep_runs = true;
    keep.keep_provenance = true;
    return capture_log(name, text, keep, c);
}

// A log as a file of its own in memory, for trend, which reads paths.
struct MemoryLog {
    int fd;
    explicit MemoryLog(const std::string& text) : fd(memfd_create("fuzz.log", 0)) {
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    }
    ~MemoryLog() { close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [base_text, new_text] = two_logs(data, size);

    bench_report::Capture base, fresh;
    if (!capture("base.log", base_text, base)) return 0;
    bench_report::Capture shown = base;
    bench_report::place_unfinished(shown, nullptr);
    std::ostringstream summary;
    bench_report::write_summary(shown, bench_report::ReportFormat::html, bench_report::SummaryShow::both,
                                summary);
    check_page(summary.str());
    if (!capture("new.log", new_text, fresh)) return 0;
    try {
        std::ostringstream page;
        bench_report::write_comparison(bench_report::compare(base, fresh), bench_report::ReportFormat::html,
                                       page);
        check_page(page.str());
    } catch (const bench_report::InputError&) {
        // No mode in common.
    }
    MemoryLog a(base_text), b(new_text);
    bench_report::TrendOptions options;
    options.permutations = 99;
    try {
        std::ostringstream page;
        bench_report::write_trend(bench_report::trend_logs({a.path(), b.path(), a.path()}, options),
                                  bench_report::ReportFormat::html, page);
        check_page(page.str());
    } catch (const bench_report::InputError&) {
        // A log trend cannot use.
    }
    return 0;
}
