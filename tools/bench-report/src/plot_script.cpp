/*
 * Builds, as one string, a gnuplot script that draws the aggregated runs as a grid of panels. The
 * bar figures are chosen and the panels counted first, because the grid is declared before
 * anything is drawn; progress panels follow in smp mode, then one bar panel per chosen series.
 * Panel data is written inline as named data blocks, ahead of the plot commands that read them.
 * gnuplot settings carry over from one panel to the next, so a panel undoes or overrides what
 * would spoil a later one. Legend and bars both take their colours from build_numbers, which keeps
 * them in step.
 */
#include "plot_script.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "text_safety.h"
#include "text_table.h"

namespace bench_report {
namespace {

// gnuplot's single-quoted strings know one escape, a doubled quote, and
// nothing else: with line ends gone, nothing in them is read as code.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : plot_text(s)) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Data-block strings are double-quoted; keep labels free of quotes, and
// of line ends, which could end the data block.
std::string data_label(const std::string& s) {
    std::string label = plot_text(s);
    // A double quote would end the label early and shift the columns after it.
    std::replace(label.begin(), label.end(), '"', '\'');
    return "\"" + label + "\"";
}

// Drops the directories and a final ".log" only: "out/a.log" gives "a", while "a.log.1" stays
// whole.
std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(".log");
    if (dot != std::string::npos && dot + 4 == name.size()) name.erase(dot);
    return name;
}

// Each log gets a colour, numbered from 1 in the order of its first run.
std::map<std::uint32_t, int> build_numbers(const Aggregate& a) {
    std::map<std::uint32_t, int> numbers;
    for (const RunResult& run : a.runs) {
        if (numbers.count(run.file) == 0) {
            // Taken before the insertion below makes the map grow, so the first file gets 1.
            int next = static_cast<int>(numbers.size()) + 1;
            numbers[run.file] = next;
        }
    }
    return numbers;
}

std::string run_label(const Capture& c, const RunResult& run) {
    return base_name(c.files[run.file]) + "#" + std::to_string(run.run);
}

std::string legend_text(const Capture& c, const Aggregate& a) {
    std::map<std::uint32_t, int> numbers = build_numbers(a);
    std::vector<std::string> names(numbers.size());
    // The map is sorted by file index, not by colour, so each name is placed by its number. Runs
    // of files 2, 0, 2 give file 2 colour 1 and file 0 colour 2.
    for (const auto& [file, n] : numbers) names[static_cast<size_t>(n - 1)] = c.files[file];
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + std::string("colour ") + std::to_string(i + 1) + " = " + names[i];
    return text;
}

std::string terminal_line(const std::string& terminal, int width, int height) {
    std::string size = " size " + std::to_string(width) + "," + std::to_string(height);
    if (terminal == "svg")
        return "set terminal svg" + size + " dynamic noenhanced font 'Sans,10' background rgb 'white'";
    if (terminal == "pngcairo")
        return "set terminal pngcairo" + size + " noenhanced font 'Sans,10' background rgb 'white'";
    // Any other terminal name ends up here as plain png.
    return "set terminal png" + size + " noenhanced";
}

// One bar per run: label, value, colour (log file), low-confidence flag.
void write_bar_panel(const Capture& c, const Aggregate& a, const FigureSeries& series, int index,
                     std::ostream& s) {
    std::map<std::uint32_t, int> builds = build_numbers(a);
    // The index keeps block names distinct within the script, so callers must not use one twice.
    std::string block = "$bars" + std::to_string(index);
    s << block << " << EOD\n";
    // The runs and low entries of a series are parallel to its values; each run entry is an index
    // into a.runs.
    for (size_t i = 0; i < series.values.size(); ++i) {
        const RunResult& run = a.runs[series.runs[i]];
        s << data_label(run_label(c, run)) << " " << number_text(series.values[i]) << " " << builds[run.file]
          << " " << (series.low[i] ? 1 : 0) << "\n";
    }
    s << "EOD\n";
    const FigureDef& def = *series.def;
    std::string unit = def.unit.empty() ? "" : " (" + def.unit + ")";
    // Runs of several works draw one panel per work.
    int works = 0;
    // Series of one figure share the same def pointer, so comparing pointers counts its works,
    // this series included.
    for (const FigureSeries& other : a.figures) works += other.def == series.def ? 1 : 0;
    std::string work = works > 1 ? ", " + series.work : "";
    // Bars sit at x = 0, 1, 2 and so on, by row number; for 3 runs the range is -0.6 to 3-0.4 =
    // 2.6. The block is plotted twice, solid for flag 0 and hatched for flag 1, and NaN drops the
    // rows of the other kind without moving the bars.
    s << "set title " << quoted(def.name + unit + work) << "\n"
      << "set xrange [-0.6:" << series.values.size() << "-0.4]\nset yrange [0:*]\nset xtics rotate by -30\n"
      << "plot " << block
      << " using 0:($4==0?$2:NaN):3:xtic(1) with boxes fillstyle solid 0.7 lc variable notitle, \\\n"
      << "     " << block << " using 0:($4==1?$2:NaN):3 with boxes fillstyle pattern 4 lc variable notitle\n"
      << "set autoscale x\n";
}

std::vector<const FigureSeries*> bar_figures(const Aggregate& a) {
    std::vector<const FigureSeries*> series;
    for (const FigureSeries& s : a.figures) {
        // Bars are for figures where higher is better; smp elapsed is let in as well, in smp mode
        // only. The pointers returned refer into `a`, which must outlive them.
        bool elapsed_only = a.mode == "smp" && s.def->name == "smp elapsed";
        if (s.def->better == Better::higher || elapsed_only) series.push_back(&s);
    }
    return series;
}

// Must agree with the number of panels write_progress_panels draws: one placeholder, or the two
// charts.
int progress_panels(const Aggregate& a) { return a.smp.empty() ? 1 : 2; }

// Progress lines carry no time of their own: they come one per report
// interval from the start, so line k of a run is placed at k * report ms.
void write_progress_panels(const Capture& c, const Aggregate& a, std::ostream& s) {
    std::vector<std::pair<const RunResult*, const SmpTrace*>> with_progress;
    for (const auto& [index, trace] : a.smp) with_progress.push_back({&a.runs[index], &trace});
    if (with_progress.empty()) {
        // The line at y = 2 lies outside the range 0 to 1, so only the label shows; the plot
        // command is still needed for the panel to take its place in the grid.
        s << "set title 'smp progress'\nset xrange [0:1]\nset yrange [0:1]\nunset xtics\nunset ytics\n"
          << "set label 1 \"no [smp] progress lines\\n(/proc/smp_sched not readable)\" at graph 0.5,0.5 center\n"
          << "plot 2 notitle\nunset label 1\nset xtics\nset ytics\nset autoscale\n";
        return;
    }
    for (size_t i = 0; i < with_progress.size(); ++i) {
        const SmpTrace& trace = *with_progress[i].second;
        s << "$progress" << i << " << EOD\n";
        // Each trace must hold at least one point. Subtracting the first count makes every run
        // start at 0, so runs can be compared.
        double first = trace.points.front().switches;
        for (size_t k = 0; k < trace.points.size(); ++k) {
            const ProgressPoint& p = trace.points[k];
            // In a double, so that no report interval can overflow the product.
            s << number_text(static_cast<double>(k) * static_cast<double>(trace.report_ms), 0) << " "
              << number_text(p.switches - first, 0) << " " << p.done << " " << p.started << "\n";
        }
        s << "EOD\n";
    }
    // The largest count over all runs, since they share one axis in the workers panel.
    long long most_started = 0;
    for (const auto& run : with_progress) {
        for (const ProgressPoint& p : run.second->points) most_started = std::max(most_started, p.started);
    }
    const char* titles[] = {"smp switches since the first progress line", "smp workers done"};
    const char* columns[] = {"2", "3"};
    // One above the largest count keeps the top line off the frame: 8 started workers give [0:9].
    std::string yranges[] = {"[0:*]", "[0:" + number_text(static_cast<double>(most_started) + 1, 0) + "]"};
    // Both charts read the same data blocks and differ in the column used, 2 for switches and 3
    // for workers done.
    for (int panel = 0; panel < 2; ++panel) {
        s << "set title " << quoted(titles[panel]) << "\nset xlabel 'elapsed ms (report interval x line)'\n"
          << "set yrange " << yranges[panel] << "\nset xtics norotate\nset key top left Left reverse\nplot ";
        for (size_t i = 0; i < with_progress.size(); ++i) {
            s << (i ? ", \\\n     " : "") << "$progress" << i << " using 1:" << columns[panel]
              << " with linespoints title " << quoted(run_label(c, *with_progress[i].first));
        }
        s << "\nunset xlabel\n";
    }
}

}  // namespace

std::string plot_script(const Capture& c, const Aggregate& a, const std::string& terminal) {
    std::vector<const FigureSeries*> bars = bar_figures(a);
    int panels = static_cast<int>(bars.size()) + (a.mode == "smp" ? progress_panels(a) : 0);
    // At least one panel, or cols would be 0 and the division below would fail. With 4 panels
    // there are 3 columns and (4 + 3 - 1) / 3 = 2 rows.
    panels = std::max(panels, 1);
    int cols = std::min(panels, 3);
    int rows = (panels + cols - 1) / cols;

    std::ostringstream s;
    s << "# bench-report chart; draw it with: gnuplot -c THIS_FILE OUTPUT_FILE\n"
      << terminal_line(terminal, cols * kPanelWidth, rows * kPanelHeight + 60) << "\n"
      << "set output ARG1\n"
      << "set style data boxes\nset boxwidth 0.7 absolute\nset grid ytics\nset key top left\n"
      << "set multiplot layout " << rows << "," << cols << " title "
      << quoted("bench-report: mode " + a.mode + "; " + legend_text(c, a) + "; hatched: span under " +
                std::to_string(kLowConfidenceSpanMs) + " ms (low confidence)")
      << "\n";
    if (a.mode == "smp") write_progress_panels(c, a, s);
    for (size_t i = 0; i < bars.size(); ++i) write_bar_panel(c, a, *bars[i], static_cast<int>(i), s);
    // The empty "set output" closes the file, so that gnuplot finishes writing it.
    s << "unset multiplot\nset output\n";
    return s.str();
}

}  // namespace bench_report
