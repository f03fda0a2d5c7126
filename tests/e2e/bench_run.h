// Running the built bench.elf in end-to-end tests.
#pragma once

#include "../support/run_process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

// Runs bench.elf with the given words; whatever the run, nothing may reach
// standard error and it must end by itself.
inline process_result run_bench(const std::vector<std::string>& words, const std::string& cwd = "")
{
    std::vector<std::string> argv = {BENCH_ELF};
    argv.insert(argv.end(), words.begin(), words.end());
    process_result r = run_process(argv, cwd);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "") << "bench.elf wrote to standard error";
    return r;
}

// A fresh directory on the build's own disk (not the RAM-backed /tmp, which
// would bring the RAMFS warning), removed with its contents at the end.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        std::string tmpl = std::string(BENCH_SCRATCH_ROOT) + "/run-XXXXXX";
        std::filesystem::create_directories(BENCH_SCRATCH_ROOT);
        path = mkdtemp(tmpl.data()) ? tmpl : "";
        EXPECT_FALSE(path.empty());
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    std::string at(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path))
            names.insert(e.path().filename().string());
        return names;
    }
};

inline const char* const USAGE_TEXT =
    "Usage:\n"
    "  bench.elf [all|cpu|ram|disk|disk-stress|smp] [opts]\n"
    "  opts: --file PATH --size N --bs N --files N --iters N --fsize N --keep\n"
    "        --workers N --secs N --report N(ms)\n"
    "Examples:\n"
    "  bench.elf all\n"
    "  bench.elf disk --file /disk/disk0/bench.bin --size 64M --bs 64K\n"
    "  bench.elf disk-stress --file /disk/disk0/bench --files 96 --iters 4 --fsize 64K --bs 4K\n"
    "  bench.elf smp --workers 6 --secs 10 --report 1000\n"
    "  note: /tmp is RAMFS (not persistent disk)\n";

inline const char* const MEMORY_LINE =
    R"(\[bench\]\[ram-delta\] before=[1-9][0-9]* kB after=[1-9][0-9]* kB delta=-?[0-9]+ kB)";

inline bool matches(const std::string& line, const std::string& pattern)
{
    return std::regex_match(line, std::regex(pattern));
}

// The value of key=VALUE in a result line, up to the next space.
inline std::string field(const std::string& line, const std::string& key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size() + 2;
    size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string two_decimals(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
