// bench-report's reader of LAVA job logs on a log of any bytes: what it hands
// on, not only how it cuts. One line comes out for every line that goes in,
// whatever the chunks, so that line numbers stay the file's; a log without
// records passes unchanged; a line that differs from the one it stands for
// came from a device's record and holds no line end, and claims the tools'
// tag only as a provenance line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lava_log.h"

namespace {

std::string filtered(const std::string& text, size_t chunk) {
    std::string out;
    bench_report::LavaLogFilter lava([&out](const char* data, size_t size) { out.append(data, size); });
    for (size_t at = 0; at < text.size(); at += chunk)
        lava.feed(text.data() + at, std::min(chunk, text.size() - at));
    lava.finish();
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool starts_with(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = data[0] % 32 + 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole = filtered(text, text.size() + 1);
    FUZZ_CHECK(filtered(text, chunk) == whole);
    std::vector<std::string> in = lines_of(text);
    std::vector<std::string> out = lines_of(whole);
    FUZZ_CHECK(out.size() == in.size());
    bool records = false;
    for (const std::string& line : in)
        records = records || starts_with(line, "{") || starts_with(line, "- {");
    if (!records) FUZZ_CHECK(whole == text);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == in[i] || out[i].empty()) continue;
        FUZZ_CHECK(starts_with(in[i], "{") || starts_with(in[i], "- {"));
        FUZZ_CHECK(!starts_with(out[i], "[bench-meta]") || starts_with(out[i], "[bench-meta] provenance "));
    }
    return 0;
}
