// bench-report: reads, summarises, compares and plots bench.elf result lines.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return bench_report::run_cli(args, std::cout, std::cerr);
}
