// Shared by the bench-report fuzz targets that read two logs of one input:
// the input cut into its two logs, and a log read as bench-report reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "capture.h"
#include "log_reader.h"

// The base log, a NUL byte, then the new log; the same log twice where the
// input holds no NUL byte.
inline std::pair<std::string, std::string> two_logs(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string base = input.substr(0, cut);
    return {base, cut == std::string::npos ? base : input.substr(cut + 1)};
}

// The log's capture; false where bench-report refuses the log (InputError,
// the one way a log may be refused).
inline bool capture_log(const std::string& name, const std::string& text,
                        const bench_report::CaptureOptions& keep, bench_report::Capture& c) {
    try {
        c = bench_report::capture_records(bench_report::scan_log(name, text), keep);
        return true;
    } catch (const bench_report::InputError&) {
        return false;
    }
}
