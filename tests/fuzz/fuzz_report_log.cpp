// bench-report's log reader on a captured log of any bytes, fed in chunks
// whose ends the input's first byte chooses, through the reader of LAVA job
// logs as every log is read (plain text passes it unchanged). The records must not depend
// on where the chunks end; each is the rest of one line from a "[bench]"
// tag (or a provenance line), no longer than the longest line kept, and
// line and run numbers never go back. A number out of range may end the
// reading with InputError, and nothing else may.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lava_log.h"
#include "log_reader.h"
#include "report_fuzz.h"

namespace {

struct Reading {
    std::vector<bench_report::Record> records;
    std::string error;
};

Reading scan(const std::string& text, size_t chunk) {
    Reading out;
    bench_report::LogScanner scanner("fuzz.log",
                                     [&out](const bench_report::Record& r) { out.records.push_back(r); });
    bench_report::LavaLogFilter lava([&scanner](const char* data, size_t size) { scanner.feed(data, size); });
    try {
        for (size_t at = 0; at < text.size(); at += chunk) {
            lava.feed(text.data() + at, std::min(chunk, text.size() - at));
        }
        lava.finish();
        scanner.finish();
    } catch (const bench_report::InputError& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = data[0] % 16 + 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Reading whole = scan(text, text.size() + 1);
    Reading pieces = scan(text, chunk);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.records.size() == pieces.records.size());
    long long line = 1, run = 1;
    for (size_t i = 0; i < whole.records.size(); ++i) {
        const bench_report::Record& r = whole.records[i];
        FUZZ_CHECK(r.raw == pieces.records[i].raw && r.line == pieces.records[i].line);
        FUZZ_CHECK(r.run == pieces.records[i].run);
        bool meta = r.tag == "bench-meta";
        FUZZ_CHECK(r.raw.compare(0, 7, "[bench]") == 0 ||
                   (meta && r.raw.compare(0, 24, "[bench-meta] provenance ") == 0));
        FUZZ_CHECK(r.raw.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(r.raw.size() <= bench_report::kLongestLine);
        FUZZ_CHECK(r.raw.back() != ' ' && r.raw.back() != '\t');
        FUZZ_CHECK(r.line >= line && r.run >= run);
        line = r.line;
        run = r.run;
    }
    return 0;
}
