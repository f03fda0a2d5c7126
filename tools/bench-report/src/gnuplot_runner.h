// Runs gnuplot on a script: finds the program, picks the terminal for the
// output file's extension and reports gnuplot's own errors.
#pragma once

#include <stdexcept>
#include <string>

namespace bench_report {

// gnuplot is missing, lacks the terminal, or failed on the script.
struct PlotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The gnuplot program to run: $BENCH_REPORT_GNUPLOT if set, else "gnuplot".
std::string gnuplot_program();

// True when the program can be started at all.
bool gnuplot_available();

// "svg" for .svg; "pngcairo", or "png" without cairo, for .png. Throws
// PlotError when gnuplot has no PNG terminal; returns "" for other names.
std::string terminal_for(const std::string& output);

// Runs gnuplot on `script` with `output` as its first argument; throws
// PlotError with gnuplot's messages when it fails. gnuplot's output is kept
// from the terminal on success.
void run_gnuplot(const std::string& script, const std::string& output);

}  // namespace bench_report
