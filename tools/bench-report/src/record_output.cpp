#include "record_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "text_safety.h"

namespace bench_report {
namespace {

bool needs_quotes(const std::string& s) {
    for (char c : s) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// Text from the log is shown as shown_text() gives it: the bytes that would
// act on a terminal become visible escapes (JSON keeps them exactly).
std::string csv_cell(const std::string& raw) {
    std::string s = shown_text(raw);
    if (!needs_quotes(s)) return s;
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

// Strings and rates are written by nlohmann-json: strings escaped as RFC
// 8259 asks, with bytes that are not UTF-8 (a path in another encoding)
// replaced by U+FFFD so that every line stays JSON; rates in the shortest
// form that reads back as the same double. The objects around them are of
// fixed shape and written here, which keeps parse of a large log fast.
void put(std::string& out, const nlohmann::json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Printable ASCII other than a quote or a backslash needs no escape in a
// JSON string; most of a log is such text, and it is copied as it is.
bool plain_ascii(const std::string& s) {
    for (char c : s) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

void put(std::string& out, const std::string& text) {
    if (!plain_ascii(text)) {
        put(out, nlohmann::json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void put_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

// A field's number exactly: whole numbers as 64-bit integers, written from
// their exact value (so leading zeros are gone), rates as the double read.
void put_number(std::string& out, const Field& f) {
    long long v = 0;
    if (!f.whole) put(out, f.value);
    else if (f.to_int64(v))
        out += std::to_string(v);
    else
        out += std::to_string(f.magnitude);
}

void put_fields(std::string& out, const Record& r) {
    out += '{';
    for (size_t i = 0; i < r.fields.size(); ++i) {
        const Field& f = r.fields[i];
        if (i > 0) out += ',';
        put(out, f.name);
        out += ":{";
        if (f.numeric) {
            put_key(out, "value");
            put_number(out, f);
            out += ',';
            put_key(out, "unit");
            put(out, f.unit);
        } else {
            put_key(out, "text");
            put(out, f.text);
        }
        out += '}';
    }
    out += '}';
}

}  // namespace

void write_csv_header(std::ostream& out) {
    out << "file,line,run,tag,kind,failure,span_ms,low_confidence,resolution_pct,fields,raw\n";
}

void write_csv_row(const Record& r, std::ostream& out) {
    out << csv_cell(r.file) << "," << r.line << "," << r.run << "," << csv_cell(r.tag) << "," << r.kind << ","
        << (r.failure ? 1 : 0) << ",";
    if (r.timed()) out << r.span_ms << "," << (r.low_confidence() ? 1 : 0) << "," << resolution_text(r);
    else
        out << ",,";
    out << "," << csv_cell(fields_text(r)) << "," << csv_cell(r.raw) << "\n";
}

void write_json_line(const Record& r, std::ostream& out) {
    std::string line = "{";
    line.reserve(2 * r.raw.size() + 256);
    put_key(line, "file");
    put(line, r.file);
    line += ",\"line\":" + std::to_string(r.line) + ",\"run\":" + std::to_string(r.run) + ",";
    put_key(line, "tag");
    put(line, r.tag);
    line += ',';
    put_key(line, "kind");
    put(line, r.kind);
    line += r.failure ? ",\"failure\":true" : ",\"failure\":false";
    std::string res = resolution_text(r);
    if (r.timed()) {
        line += ",\"span_ms\":" + std::to_string(r.span_ms);
        line += r.low_confidence() ? ",\"low_confidence\":true" : ",\"low_confidence\":false";
        line += ",\"resolution_pct\":";
        if (res.empty()) line += "null";
        else
            put(line, std::strtod(res.c_str(), nullptr));
    } else {
        line += ",\"span_ms\":null,\"low_confidence\":false,\"resolution_pct\":null";
    }
    line += ',';
    put_key(line, "fields");
    put_fields(line, r);
    line += ',';
    put_key(line, "raw");
    put(line, r.raw);
    line += "}\n";
    out << line;
}

}  // namespace bench_report
