#include "record_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace bench_report {
namespace {

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string fields_text(const Record& r) {
    std::string out;
    for (const Field& f : r.fields) {
        if (!out.empty()) out += ";";
        out += f.name + "=" + f.text;
        if (!f.unit.empty()) out += " " + f.unit;
    }
    return out;
}

std::string resolution_text(const Record& r) {
    double res = resolution_percent(r.span_ms);
    if (res < 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", res);
    return buf;
}

// A field's number exactly: whole numbers as 64-bit integers, rates as
// the double they were read into.
nlohmann::ordered_json json_number(const Field& f) {
    if (!f.whole) return f.value;
    long long v = 0;
    if (f.to_int64(v)) return v;
    return f.magnitude;
}

nlohmann::ordered_json json_fields(const Record& r) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const Field& f : r.fields) {
        nlohmann::ordered_json& field = fields[f.name];
        if (f.numeric) {
            field["value"] = json_number(f);
            field["unit"] = f.unit;
        } else {
            field["text"] = f.text;
        }
    }
    return fields;
}

}  // namespace

void write_csv_header(std::ostream& out) {
    out << "file,line,run,tag,kind,failure,span_ms,low_confidence,resolution_pct,fields,raw\n";
}

void write_csv_row(const Record& r, std::ostream& out) {
    out << csv_cell(r.file) << "," << r.line << "," << r.run << "," << csv_cell(r.tag) << "," << r.kind << ","
        << (r.failure ? 1 : 0) << ",";
    if (r.timed()) out << r.span_ms << "," << (r.low_confidence() ? 1 : 0) << "," << resolution_text(r);
    else out << ",,";
    out << "," << csv_cell(fields_text(r)) << "," << csv_cell(r.raw) << "\n";
}

void write_json_line(const Record& r, std::ostream& out) {
    nlohmann::ordered_json j;
    j["file"] = r.file;
    j["line"] = r.line;
    j["run"] = r.run;
    j["tag"] = r.tag;
    j["kind"] = r.kind;
    j["failure"] = r.failure;
    j["span_ms"] = nullptr;
    j["low_confidence"] = false;
    j["resolution_pct"] = nullptr;
    if (r.timed()) {
        j["span_ms"] = r.span_ms;
        j["low_confidence"] = r.low_confidence();
        std::string res = resolution_text(r);
        if (!res.empty()) j["resolution_pct"] = std::strtod(res.c_str(), nullptr);
    }
    j["fields"] = json_fields(r);
    j["raw"] = r.raw;
    // Text that is not UTF-8 (a path's raw bytes) cannot be a JSON string:
    // such bytes become U+FFFD, so that every line is valid JSON.
    out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace bench_report
