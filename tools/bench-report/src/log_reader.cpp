#include "log_reader.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "line_parser.h"

namespace bench_report {
namespace {

const std::string kMark = "[bench]";

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// The pieces of one console segment that begin with "[bench]".
std::vector<std::string> bench_pieces(const std::string& segment) {
    std::vector<std::string> pieces;
    size_t at = segment.find(kMark);
    while (at != std::string::npos) {
        size_t next = segment.find(kMark, at + kMark.size());
        size_t len = next == std::string::npos ? std::string::npos : next - at;
        pieces.push_back(trim_right(segment.substr(at, len)));
        at = next;
    }
    return pieces;
}

long long span_of(const Record& r, long long last_stress_span) {
    if (r.tag == "disk-stress" && r.kind == "rates") return last_stress_span;
    const Field* elapsed = r.field("elapsed");
    if (elapsed == nullptr || !r.parsed()) return -1;
    return static_cast<long long>(elapsed->value);
}

std::string read_stream(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<Record> scan_log(const std::string& file, const std::string& text) {
    std::vector<Record> records;
    int run = 1;
    long long stress_span = -1;
    std::vector<std::string> lines = split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& segment : split(lines[i], '\r')) {
            for (const std::string& piece : bench_pieces(segment)) {
                Record r = parse_line(piece);
                r.file = file;
                r.line = static_cast<int>(i) + 1;
                r.run = run;
                r.span_ms = span_of(r, stress_span);
                if (r.tag == "disk-stress" && r.kind == "setup") stress_span = r.span_ms;
                if (r.tag == "ram-delta") {
                    ++run;
                    stress_span = -1;
                }
                records.push_back(r);
            }
        }
    }
    return records;
}

std::vector<Record> load_log(const std::string& path) {
    std::string text;
    if (path == "-") {
        text = read_stream(std::cin);
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw InputError(path + ": cannot open file");
        text = read_stream(in);
    }
    std::vector<Record> records = scan_log(path, text);
    if (records.empty()) throw InputError(path + ": no [bench] lines found");
    return records;
}

}  // namespace bench_report
