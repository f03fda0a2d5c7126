// Builds the gnuplot script, data included, for the charts of a set of runs.
#pragma once

#include <string>

#include "capture.h"

namespace bench_report {

// Chart sizes in pixels, for one panel.
constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 300;

// `terminal` is "svg", "pngcairo" or "png". For the scheduler stress the
// script draws the progress lines over time and the elapsed time per run;
// for every other mode one bar chart per rate, one bar per run, coloured by
// log file, hatched when the figure is low-confidence. The script takes the
// output file as its first argument (gnuplot -c SCRIPT OUTPUT), so that no
// path becomes part of it; log names in titles and labels lose their
// control characters.
// `a` is one of the modes of `c`, read with the progress lines kept.
std::string plot_script(const Capture& c, const Aggregate& a, const std::string& terminal);

}  // namespace bench_report
