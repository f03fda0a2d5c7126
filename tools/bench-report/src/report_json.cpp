/*
 * Converts numbers and printed work texts to JSON values.
 */
#include "report_json.h"

#include <cmath>

namespace bench_report {

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json work_json(const std::string& work) {
    Json j = Json::object();
    size_t at = 0;
    while (at < work.size()) {
        size_t space = work.find(' ', at);
        if (space == std::string::npos) space = work.size();
        std::string item = work.substr(at, space - at);
        size_t eq = item.find('=');
        // Splits at the first '=', so "a=b=c" gives {"a": "b=c"}. Items without '=' are skipped,
        // as are the empty ones between doubled spaces.
        if (eq != std::string::npos) j[item.substr(0, eq)] = item.substr(eq + 1);
        at = space + 1;
    }
    return j;
}

}  // namespace bench_report
