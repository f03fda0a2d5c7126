#include "formats_output.h"

#include <nlohmann/json.hpp>
#include <string>

#include "line_formats.h"

namespace bench_report {
namespace {

// The placeholders of a pattern, in order: {name:type} or {name:type:unit}.
nlohmann::json placeholders(const std::string& pattern) {
    nlohmann::json list = nlohmann::json::array();
    size_t open = pattern.find('{');
    while (open != std::string::npos) {
        size_t close = pattern.find('}', open);
        std::string body = pattern.substr(open + 1, close - open - 1);
        size_t c1 = body.find(':');
        size_t c2 = body.find(':', c1 + 1);
        nlohmann::json p;
        p["name"] = body.substr(0, c1);
        p["type"] = body.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        p["unit"] = c2 == std::string::npos ? nlohmann::json() : nlohmann::json(body.substr(c2 + 1));
        list.push_back(p);
        open = pattern.find('{', close);
    }
    return list;
}

}  // namespace

void write_formats_json(std::ostream& out) {
    nlohmann::json lines = nlohmann::json::array();
    for (const LineFormat& f : line_formats()) {
        nlohmann::json line;
        line["tag"] = f.tag;
        line["kind"] = f.kind;
        line["failure"] = f.failure;
        line["pattern"] = f.pattern;
        line["placeholders"] = placeholders(f.pattern);
        if (f.spoils != nullptr) {
            nlohmann::json between = nlohmann::json::array();
            if (f.between != nullptr) between.push_back(f.between);
            line["spoils"] = {{"kind", f.spoils}, {"between", between}};
        }
        lines.push_back(line);
    }
    nlohmann::json doc;
    doc["format"] = 1;
    doc["lines"] = lines;
    out << doc.dump(2) << "\n";
}

}  // namespace bench_report
