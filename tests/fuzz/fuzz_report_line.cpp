// bench-report's line parser on one "[bench]" line of any bytes. It must
// read the line as the plain backtracking reading does (on lines of up to
// 256 bytes, short enough for that one), carry whole numbers exactly, and
// write a record that parses back as JSON.
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "line_parser.h"
#include "record_output.h"
#include "report_fuzz.h"

namespace {

// Digits of a whole number without its leading zeros, as the field's exact
// value must print.
std::string canonical(const std::string& text) {
    bool negative = !text.empty() && text[0] == '-';
    size_t at = negative ? 1 : 0;
    while (at + 1 < text.size() && text[at] == '0') ++at;
    std::string digits = text.substr(at);
    return (negative && digits != "0" ? "-" : "") + digits;
}

void check_numbers(const bench_report::Record& r) {
    if (!r.problem.empty()) return;
    for (const bench_report::Field& f : r.fields) {
        if (!f.whole) continue;
        std::string exact = (f.negative && f.magnitude != 0 ? "-" : "") + std::to_string(f.magnitude);
        FUZZ_CHECK(exact == canonical(f.text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line = "[bench]" + std::string(reinterpret_cast<const char*>(data), size);
    bench_report::Record r = bench_report::parse_line(line);
    FUZZ_CHECK(r.raw == line);

    if (line.size() <= 256) {
        LineReading ref = ReferenceReader::read(line);
        FUZZ_CHECK(ref.parsed == r.parsed());
        if (ref.parsed) {
            FUZZ_CHECK(ref.tag == r.tag && ref.kind == r.kind);
            FUZZ_CHECK(ref.fields.size() == r.fields.size());
            for (size_t i = 0; i < ref.fields.size(); ++i) FUZZ_CHECK(ref.fields[i] == r.fields[i].text);
        }
    }
    check_numbers(r);

    if (!r.problem.empty()) return 0;
    std::ostringstream json;
    bench_report::write_json_line(r, json);
    nlohmann::json back = nlohmann::json::parse(json.str(), nullptr, false);
    FUZZ_CHECK(!back.is_discarded());
    FUZZ_CHECK(back["kind"] == r.kind);
    return 0;
}
