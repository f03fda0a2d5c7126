// The command line of bench-report: subcommands, options, exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace bench_report {

enum ExitStatus {
    kExitOk = 0,
    kExitRegression = 1,  // compare: something got worse beyond noise
    kExitUnusable = 2,    // missing or empty input, mixed modes, bad usage
    kExitPlotFailed = 3,  // gnuplot missing or failing
};

// `args` are the words after the program name. Results go to `out`,
// messages to `err`.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace bench_report
