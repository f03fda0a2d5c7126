// bench-report's command line run in the test's own process, with its exit
// status and what it printed to each stream.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace bench_report {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

inline CliResult run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace bench_report
