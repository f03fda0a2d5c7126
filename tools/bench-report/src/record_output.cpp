#include "record_output.h"

#include <cstdio>
#include <string>

namespace bench_report {
namespace {

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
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

std::string json_fields(const Record& r) {
    std::string out = "{";
    for (size_t i = 0; i < r.fields.size(); ++i) {
        const Field& f = r.fields[i];
        if (i > 0) out += ",";
        out += json_string(f.name) + ":{";
        if (f.numeric) out += "\"value\":" + f.text + ",\"unit\":" + json_string(f.unit);
        else out += "\"text\":" + json_string(f.text);
        out += "}";
    }
    return out + "}";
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
    std::string res = resolution_text(r);
    out << "{\"file\":" << json_string(r.file) << ",\"line\":" << r.line << ",\"run\":" << r.run
        << ",\"tag\":" << json_string(r.tag) << ",\"kind\":" << json_string(r.kind)
        << ",\"failure\":" << (r.failure ? "true" : "false");
    if (r.timed()) {
        out << ",\"span_ms\":" << r.span_ms << ",\"low_confidence\":" << (r.low_confidence() ? "true" : "false")
            << ",\"resolution_pct\":" << (res.empty() ? "null" : res);
    } else {
        out << ",\"span_ms\":null,\"low_confidence\":false,\"resolution_pct\":null";
    }
    out << ",\"fields\":" << json_fields(r) << ",\"raw\":" << json_string(r.raw) << "}\n";
}

}  // namespace bench_report
