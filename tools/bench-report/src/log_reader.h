// Finds the "[bench]" lines in a captured log and numbers them by run.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// Input that cannot be used at all: a missing file, a log without results,
// logs of different modes. The command line turns it into exit status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every "[bench]" line of `text`, in order. Text before "[bench]" on the same
// line, carriage returns and trailing blanks are dropped; a line that holds
// several "[bench]" marks is cut before each one. A run ends with its
// [ram-delta] line, so the run number goes up after each one.
std::vector<Record> scan_log(const std::string& file, const std::string& text);

// Reads and scans a log file ("-" reads standard input). Throws InputError
// when the file cannot be read or holds no "[bench]" line.
std::vector<Record> load_log(const std::string& path);

}  // namespace bench_report
