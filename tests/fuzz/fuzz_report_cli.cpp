// bench-report's command line on any words (the input split at NUL bytes),
// run in a directory of its own that holds two real logs, a.log and b.log.
// Words that would reach outside it (a '/', or "-" for standard input) are
// left out. Every run ends with one of the four exit statuses; whatever it
// says on the error stream is its own message, never in the words of a
// library's own exception; nothing printed for a terminal holds a control byte but the
// line end and the tab.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "fuzz_check.h"

namespace {

const char* kBase =
    "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":1,\"accel\":\"tcg\"}\n"
    "[bench][cpu] iterations=200000000 elapsed=1000ms throughput=200.00 Mops/s sink=1\n"
    "[bench][disk] write file=/disk/disk0/bench.bin size=8MiB bs=65536 elapsed=40ms "
    "throughput=200.00 MiB/s\n"
    "[bench][ram-delta] before=1000 kB after=990 kB delta=-10 kB\n";

// The directory every run works in, made once, emptied of all but the logs
// after each run. The fuzzer's own directory is given back after each run:
// it reads its corpus by relative names.
// Removed when the fuzzer ends.
struct WorkDir {
    std::string path;
    ~WorkDir() { std::filesystem::remove_all(path); }
};

const std::string& work_dir() {
    static const WorkDir dir = [] {
        std::string d = std::filesystem::temp_directory_path().string() + "/fuzz-report-cli-XXXXXX";
        FUZZ_CHECK(mkdtemp(d.data()) != nullptr);
        std::ofstream(d + "/a.log") << kBase << kBase << kBase;
        std::ofstream(d + "/b.log") << kBase << kBase;
        // plot fails at once, without starting gnuplot.
        setenv("BENCH_REPORT_GNUPLOT", "/nonexistent/gnuplot", 1);
        return WorkDir{d};
    }();
    return dir.path;
}

void tidy(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != "a.log" && name != "b.log") std::filesystem::remove_all(e.path());
    }
}

bool harmless(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    std::vector<std::string> words;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size() && words.size() < 16) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& w : words) {
        if (w.find('/') != std::string::npos || w == "-") return 0;
    }
    int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(home >= 0 && chdir(dir.c_str()) == 0);
    std::ostringstream out, err;
    int status = bench_report::run_cli(words, out, err);
    tidy(dir);
    FUZZ_CHECK(fchdir(home) == 0);
    close(home);
    FUZZ_CHECK(status >= 0 && status <= 3);
    const std::string e = err.str();
    // compare and trend say "undecided" (2) on standard output alone.
    FUZZ_CHECK(e.empty() || e.rfind("bench-report: ", 0) == 0);
    FUZZ_CHECK(status != 3 || !e.empty());
    // (unless the words hold them, without their colons: refusals quote
    // words, and follow them with ": ")
    for (std::string leak :
         {"basic_string::", "vector::_M", "stoull", "stoll", "stoi", "map::at", "[json.exception"}) {
        bool quoted = false;
        std::string bare = leak.substr(0, leak.find(':'));
        for (const std::string& w : words) quoted = quoted || w.find(bare) != std::string::npos;
        FUZZ_CHECK(quoted || e.find(leak) == std::string::npos);
    }
    bool json = false;
    for (const std::string& w : words)
        json = json || w.find("json") != std::string::npos || w.find("html") != std::string::npos;
    if (!json) FUZZ_CHECK(harmless(out.str()));
    return 0;
}
