// bench-report: reads, summarises, compares and plots bench.elf result lines.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    // Nothing here writes through C stdio: let the streams buffer on their
    // own, which parse of a large log needs.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = bench_report::run_cli(args, std::cout, std::cerr);
    // Results that could not be written (a full disk) must not pass for success.
    if (!std::cout.flush()) {
        std::cerr << "bench-report: cannot write to standard output\n";
        return bench_report::kExitUnusable;
    }
    return status;
}
