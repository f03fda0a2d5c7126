// Pieces shared by the JSON forms of summary and compare.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace bench_report {

using Json = nlohmann::ordered_json;

// JSON has no infinity: an open end is null.
Json number_or_null(double v);

// A work as the runs printed it, "size=32MiB bs=65536", as an object of its
// fields: {"size": "32MiB", "bs": "65536"}.
Json work_json(const std::string& work);

}  // namespace bench_report
