/*
 * Turns the words of a command line into one bench-report command and an exit status. run_cli
 * wraps run in a try block that maps exceptions to messages and statuses; run handles the tool's
 * own options and hands the rest to dispatch, which picks one cmd_ function by name. Each command
 * parses its words with parse_words, answers --help first, checks its options, and then calls the
 * reading, judging and writing code of the other modules. Results go to `out`, complaints to
 * `err`. The option parser is getopt_long, whose state is global to the process, so two commands
 * must not be parsed at the same time.
 */
#include "cli.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <new>

#include "capture.h"
#include "compare.h"
#include "compare_output.h"
#include "formats_output.h"
#include "gnuplot_runner.h"
#include "lava_log.h"
#include "log_reader.h"
#include "plot_script.h"
#include "record_output.h"
#include "output_file.h"
#include "summary.h"
#include "trend.h"
#include "trend_output.h"

namespace bench_report {
namespace {

const char* kVersion = "bench-report 3.0\n";

// Printed on `out` when help is asked for, and on `err` after the message of each UsageError. The
// synopsis lines are repeated in the help text of each command, so a new option has to be added in
// both places and in the command's option table.
const char* kUsage =
    "usage: bench-report parse [--format csv|json] LOG...\n"
    "       bench-report summary [--format text|json|markdown|html] [-o FILE] [--show rates|spans|both] LOG...\n"
    "       bench-report compare [--format text|json|markdown|html] [-o FILE] [--threshold PCT] [--level ALPHA] [--memory-threshold KB] [--drift PCT] [--wide] [--verbose] BASE.log NEW.log\n"
    "       bench-report plot LOG... -o FILE.svg|FILE.png [--script FILE.gp]\n"
    "       bench-report trend [--format text|json|markdown|html] [-o FILE] [--threshold PCT] [--level ALPHA] [--permutations N] [--seed N] LOG... | --dir DIR\n"
    "       bench-report formats\n"
    "       bench-report lava-facts LOG\n"
    "       bench-report recommended-runs [--clock real|exact] MODE\n"
    "       bench-report --help | --version | COMMAND --help\n"
    "A LOG of '-' is read from standard input; '--' ends the options.\n"
    "Exit status: 0 fine, 1 compare or trend found a regression, 2 unusable input or, for compare\n"
    "and trend, undecided (nothing finished, too few runs or builds, different or unknown work, an\n"
    "odd run), 3 plotting failed.\n";

const char* kParseHelp =
    "usage: bench-report parse [--format csv|json] LOG...\n"
    "Writes one record per [bench] line: CSV (the default) or JSON lines.\n";

const char* kSummaryHelp =
    "usage: bench-report summary [--format text|json|markdown|html] [-o FILE] [--show rates|spans|both] LOG...\n"
    "Per mode found in the logs: each figure's median, minimum, maximum, spread and confidence for\n"
    "each work, the error counters summed over the runs, the memory deltas, and the runs that did\n"
    "not finish (counted, their figures left out); first what the provenance lines say made them.\n"
    "  -o, --output FILE   the report goes to FILE instead of standard output\n"
    "  --show WHAT         rates (the default: a span only where it has no rate), spans, or both;\n"
    "                      the JSON holds every figure\n";

// The defaults 0.05 and 64 named here are fallback texts in cmd_compare; change them together.
const char* kCompareHelp =
    "usage: bench-report compare [--format text|json|markdown|html] [-o FILE] [--threshold PCT] [--level ALPHA] [--memory-threshold KB] [--drift PCT] [--wide] [--verbose] BASE.log NEW.log\n"
    "Compares the runs of each mode found in both logs, span by span, on the same work only. A span\n"
    "is slower or faster when a one-sided Welch test on the logarithms of its spans (odd runs left\n"
    "out) is significant at ALPHA (default 0.05) after Holm's correction over all tested figures,\n"
    "one clock tick on each side cannot explain it, and it is at least PCT percent (default 5).\n"
    "The memory delta is judged alike, with KB (default 64) as the least change, and for a loss in\n"
    "some runs only. New runs that did not finish are a regression when the base has none.\n"
    "Sides whose provenance times do not show them interleaved are judged against a drift\n"
    "allowance per span, measured per kind of capture: a slowdown must be significant beyond it.\n"
    "  --drift PCT   the allowance for every span instead (0 for sides known to be interleaved)\n"
    "The result comes first, then a row per figure within 100 columns: base, new, change (~ within\n"
    "noise), p after Holm's correction, runs a side (n) and verdict.\n"
    "  --wide        every column of every table, uncut, and each side's whole provenance\n"
    "  --verbose     the whole method of the test at the end, not its short lines\n"
    "Exit status: 0 no regression, 1 a regression, 2 unusable input, or no regression but something\n"
    "undecided: no base run finished, too few runs (fewer than 3 a side), different work, work of\n"
    "an unknown amount, an odd run among fewer than 5 runs a side, or a slowdown that the drift\n"
    "allowance cannot settle.\n";

const char* kPlotHelp =
    "usage: bench-report plot LOG... -o FILE.svg|FILE.png [--script FILE.gp]\n"
    "Draws the rates of every run as bars (smp: progress over time) with gnuplot.\n"
    "  -o, --output FILE   the chart; .svg or .png\n"
    "  --script FILE       keeps a copy of the gnuplot script\n";

const char* kTrendHelp =
    "usage: bench-report trend [--format text|json|markdown|html] [-o FILE] [--threshold PCT] [--level ALPHA] [--permutations N] [--seed N] LOG... | --dir DIR\n"
    "Each LOG is one build's capture, in build order (for --dir: DIR's *.log files by the time of\n"
    "their first provenance line, then by name). Per figure: each build's median, and the change\n"
    "points that E-Divisive with Means finds over the spans of every run, each tested by shuffling\n"
    "whole builds (N shuffles per cut, seeded: one series gives one answer) at ALPHA (default 0.05)\n"
    "after Holm's correction over the figures; each change then judged as compare judges two sides\n"
    "(robust shift test, one clock tick on each typical span, at least PCT percent, default 5).\n"
    "  -o, --output FILE   the report goes to FILE instead of standard output\n"
    "Exit status: 0 no figure slower in its newest builds than before, 1 one is, 2 unusable input or\n"
    "undecided: no run finished in any build, or a figure's newest builds, no more than those before\n"
    "them since its last change, all lie beyond their spread by more than PCT percent.\n";

const char* kFormatsHelp =
    "usage: bench-report formats\n"
    "Writes the catalogue of result lines as JSON (format 2): per line its tag, kind, whether it\n"
    "reports a failure, its pattern, each placeholder's name, type and unit, its roles, its work\n"
    "fields, and for a line that spoils an earlier line's figures (a failed sync) that line's kind\n"
    "and those of the lines between; then the figures (unit, better side, span), the benchmarks in\n"
    "their order, the modes, and the provenance line's keys with their scope (run, setup, kernel).\n";

const char* kLavaFactsHelp =
    "usage: bench-report lava-facts LOG\n"
    "Writes, as one JSON object, what a LAVA job's log shows of its boot, read as parse reads it:\n"
    "the tokens of its start marks, the provenance line that counts and the byte where its line\n"
    "starts, the provenance line of each run, whether the run printed its closing line, whether\n"
    "the kernel printed anything, and the error type of the dispatcher's results.\n";

const char* kRecommendedHelp =
    "usage: bench-report recommended-runs [--clock real|exact] MODE\n"
    "Prints the runs per side that compare recommends for MODE (all, cpu, ram, disk, disk-stress, smp),\n"
    "for runs timed by the host's clock (real, the default) or by their instructions (exact).\n";

// A mistake in how the command line was typed. run_cli follows its message with the whole usage
// text, which it doesn't do for an InputError.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What getopt_long made of a subcommand's words.
struct Parsed {
    // In the order given, repeats included. An option that takes no value is stored with an empty
    // text, so its presence is found by name and not by value.
    std::vector<std::pair<std::string, std::string>> options;  // long name, value
    // In run these are the command and everything after it; in a command they are what is left
    // once its options are taken out.
    std::vector<std::string> operands;
    // Kept apart from `options` so that a command can answer it before it checks values or
    // operands: `compare --help` works without two logs. An unknown option still throws first,
    // inside parse_words.
    bool help = false;
    // The fallback is returned only when the option is absent. An option given with an empty text
    // returns that empty text, which callers with an empty fallback can't tell from an absent one.
    std::string value(const std::string& name, const std::string& fallback) const {
        std::string v = fallback;
        for (const auto& [n, text] : options) {
            if (n == name) v = text;  // the last one given wins
        }
        return v;
    }
};

// The value getopt_long gives the long option `name`.
int index_of(const std::vector<option>& long_opts, const char* name) {
    // The result is the entry's `val`, 256 more than its place in the table. The closing zero
    // entry has a null name, which must be skipped before a std::string is built from it.
    for (const option& o : long_opts) {
        if (o.name != nullptr && std::string(o.name) == name) return o.val;
    }
    // Reached when a command accepts the letter o in its short options but has no "output" entry
    // in its table.
    throw UsageError(std::string("no option --") + name);
}

// getopt_long over `words` (the first is the command's name). `long_opts`
// ends with a zero entry; every option's `val` is its index in the table,
// plus 256 so that no value clashes with a short option letter.
Parsed parse_words(const std::vector<std::string>& words, const std::vector<option>& long_opts,
                   const char* short_opts) {
    // getopt_long wants writable char pointers and reorders them, so it works on copies. `storage`
    // must not change after the pointers are taken, or they would dangle.
    std::vector<std::string> storage(words);
    std::vector<char*> argv;
    for (std::string& w : storage) argv.push_back(w.data());
    // Ends the array with a null pointer as main's argv does; argc below doesn't count it.
    argv.push_back(nullptr);
    Parsed p;
    optind = 0;  // glibc: start afresh, the parser keeps state between calls
    // Stops getopt_long from printing its own messages to stderr; the errors are thrown from here
    // and reach the caller's `err` instead.
    opterr = 0;
    int argc = static_cast<int>(storage.size());
    for (;;) {
        int index = -1;
        // Gives 'h' or 'o' for a short option, 256 or more for a long one, '?' or ':' for an
        // error, and -1 at the end. Long names may be shortened as long as they stay unique.
        int c = getopt_long(argc, argv.data(), short_opts, long_opts.data(), &index);
        if (c == -1) break;
        if (c == '?') {
            // optopt is a long option's val when it was given a value it takes none of.
            if (optopt >= 256) {
                // For example, `--wide=1` given to compare leaves optopt at 256 + 7 = 263, and
                // entry 7 of that table supplies the name for the message.
                throw UsageError(std::string("--") + long_opts[static_cast<size_t>(optopt - 256)].name +
                                 " takes no value");
            }
            // An unknown letter is in optopt. For an unknown long option optopt is 0, and the word
            // is the one just scanned, right before optind.
            std::string word = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            throw UsageError("unknown option " + word);
        }
        // A missing value is told apart from an unknown option only because the short option
        // strings have a leading ':' (after the '+' in run). Without it getopt_long would return
        // '?' here too.
        if (c == ':') throw UsageError(std::string(argv[optind - 1]) + " needs a value");
        if (c == 'h') {
            p.help = true;
            continue;
        }
        // Gives -o the same code as --output, so that both are stored under the one name "output"
        // and the last of either wins.
        if (c == 'o') c = index_of(long_opts, "output");
        // Undoes the offset of 256. In summary, -o becomes 257 and so entry 1, "output". From here
        // on c must be a long option's code.
        const option& o = long_opts[static_cast<size_t>(c - 256)];
        // The long --help has a code of its own, not 'h', so it is recognised by name and sets the
        // same flag as -h.
        if (std::string(o.name) == "help") {
            p.help = true;
            continue;
        }
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        p.options.push_back({o.name, optarg ? optarg : ""});
    }
    // getopt_long moves the operands behind the options in argv.
    for (int i = optind; i < argc; ++i) p.operands.push_back(argv[static_cast<size_t>(i)]);
    return p;
}

// `index` must be the entry's place in its table, counted from 0, because parse_words finds the
// entry again by subtracting 256 from the code. Inserting an option in the middle of a table means
// renumbering those after it.
option with_value(const char* name, int index) { return {name, required_argument, nullptr, 256 + index}; }
option flag(const char* name, int index) { return {name, no_argument, nullptr, 256 + index}; }
// getopt_long has no length for the table and stops at the entry whose name is null, so this one
// must come last.
option table_end() { return {nullptr, 0, nullptr, 0}; }

// Standard input can be read once: a second '-' would read nothing.
void refuse_stdin_twice(const std::vector<std::string>& logs) {
    if (std::count(logs.begin(), logs.end(), "-") > 1)
        throw UsageError("'-' (standard input) is given more than once; it can be read only once");
}

// For the commands that take any number of logs. cmd_compare has its own rule for the count and
// calls refuse_stdin_twice directly.
void require_logs(const std::vector<std::string>& logs) {
    if (logs.empty()) throw UsageError("no LOG given");
    refuse_stdin_twice(logs);
}

ReportFormat report_format(const std::string& text) {
    if (text == "text") return ReportFormat::text;
    if (text == "json") return ReportFormat::json;
    if (text == "markdown") return ReportFormat::markdown;
    if (text == "html") return ReportFormat::html;
    throw UsageError("--format must be text, json, markdown or html");
}

// A bound as a user would type it: whole numbers without decimals, others
// in the fewest digits that read back as the same number (0.5, 1e-09).
std::string typed_number(double v) {
    char buf[64];
    // Below 1e15 a whole double prints exactly with %.0f: 1e12 comes out as 1000000000000 and not
    // as 1e+12.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    // Seventeen significant digits always bring a double back, so the loop ends with a faithful
    // text even if no shorter one is found. For 0.5 the first round already does.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// A decimal number filling the whole text, within [low, high].
double number_option(const std::string& name, const std::string& text, double low, double high) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Empty text is tested by itself, since strtod reads nothing from it and leaves `end` at the
    // terminator. "5%" fails because `end` stops at the percent sign. "nan" is a valid text for
    // strtod and compares false with both bounds, so only isfinite keeps it out; an overflow such
    // as 1e999 becomes infinity and fails there as well.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high) {
        throw UsageError(name + " wants a number from " + typed_number(low) + " to " + typed_number(high) +
                         ", not '" + text + "'");
    }
    return v;
}

int cmd_parse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    Parsed p = parse_words(words, {with_value("format", 0), flag("help", 1), table_end()}, ":h");
    if (p.help) {
        out << kParseHelp;
        return kExitOk;
    }
    std::string format = p.value("format", "csv");
    if (format != "csv" && format != "json") throw UsageError("--format must be csv or json");
    require_logs(p.operands);
    // Written once, before the first log, so that the records of several logs form one table.
    if (format == "csv") write_csv_header(out);
    long long unparsed = 0;
    for (const std::string& path : p.operands) {
        // Records are written as they are read and not collected, so the output keeps the order of
        // the logs and of the lines in them.
        read_log(path, [&](const Record& r) {
            // A provenance line only marks where a run begins; it is no result.
            if (r.tag == "bench-meta") return;
            if (format == "csv") write_csv_row(r, out);
            else
                write_json_line(r, out);
            // An unparsed line is still written as a record; it is counted only for the notice
            // below.
            if (!r.parsed()) ++unparsed;
        });
    }
    // Goes to `err` to keep the CSV or JSON on `out` clean for other programs. The exit status
    // stays 0.
    if (unparsed > 0)
        err << "bench-report: " << unparsed << " [bench] line(s) not parsed (kind \"unparsed\")\n";
    return kExitOk;
}

SummaryShow summary_show(const std::string& text) {
    if (text == "rates") return SummaryShow::rates;
    if (text == "spans") return SummaryShow::spans;
    if (text == "both") return SummaryShow::both;
    throw UsageError("--show takes rates, spans or both, not '" + text + "'");
}

int cmd_summary(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words,
                           {with_value("format", 0), with_value("output", 1), flag("help", 2),
                            with_value("show", 3), table_end()},
                           ":ho:");
    if (p.help) {
        out << kSummaryHelp;
        return kExitOk;
    }
    ReportFormat format = report_format(p.value("format", "text"));
    const SummaryShow show = summary_show(p.value("show", "rates"));
    require_logs(p.operands);
    CaptureOptions read;
    read.keep_provenance = true;
    // The page's charts put the runs of each log side by side.
    read.keep_runs = format == ReportFormat::html;
    Capture c = capture_logs(p.operands, read);
    place_unfinished(c, nullptr);
    // The report is passed as a function of a stream, so the same writer serves both standard
    // output and the file of -o. An empty path means that no -o was given.
    write_report(p.value("output", ""), p.operands, out,
                 [&](std::ostream& o) { write_summary(c, format, show, o); });
    return kExitOk;
}

int cmd_compare(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words,
                           {with_value("format", 0), with_value("threshold", 1), with_value("level", 2),
                            with_value("memory-threshold", 3), with_value("output", 4), flag("help", 5),
                            with_value("drift", 6), flag("wide", 7), flag("verbose", 8), table_end()},
                           ":ho:");
    if (p.help) {
        out << kCompareHelp;
        return kExitOk;
    }
    ReportFormat format = report_format(p.value("format", "text"));
    CompareOptions options;
    // Kept as text so that a threshold the user typed can be told from none; the choice for exact
    // timing below depends on it.
    std::string threshold = p.value("threshold", "");
    if (!threshold.empty()) options.threshold_percent = number_option("--threshold", threshold, 0.0, 1000.0);
    // The default passes through the same check as a typed value. The level must be above zero,
    // hence the lower bound of 1e-9.
    options.alpha = number_option("--level", p.value("level", "0.05"), 1e-9, 0.5);
    options.memory_threshold_kb =
        number_option("--memory-threshold", p.value("memory-threshold", "64"), 0.0, 1e12);
    // Walks the options instead of calling value(), because 0 is a meaningful allowance and
    // drift_percent must stay untouched when --drift is absent. Of several, the last one wins, but
    // each is checked.
    for (const auto& [name, text] : p.options) {
        if (name == "drift") options.drift_percent = number_option("--drift", text, 0.0, 1000.0);
    }
    if (p.operands.size() != 2) throw UsageError("compare takes exactly two logs: BASE.log NEW.log");
    refuse_stdin_twice(p.operands);
    CaptureOptions read;
    read.keep_provenance = true;
    // The two logs are captured separately, one Capture a side; captured in one call their runs
    // would end up in the same Capture.
    Capture base = capture_logs({p.operands[0]}, read);
    Capture fresh = capture_logs({p.operands[1]}, read);
    // Both sides must be timed exactly; one side on the real clock is enough to judge the pair as
    // real. This has to be worked out before compare, which is given both captures by move.
    options.exact = timed_exactly(provenance_of(base)) && timed_exactly(provenance_of(fresh));
    // The narrower case gives way to the user: with `--threshold 5` the 5 stands even when both
    // sides are exact.
    if (options.exact && threshold.empty()) options.threshold_percent = kExactThresholdPercent;
    Comparison c = compare(std::move(base), std::move(fresh), options);
    ReportLayout layout;
    for (const auto& [name, text] : p.options) {
        if (name == "wide") layout.wide = true;
        if (name == "verbose") layout.verbose = true;
    }
    write_report(p.value("output", ""), p.operands, out,
                 [&](std::ostream& o) { write_comparison(c, format, o, layout); });
    // A regression outranks an undecided figure: with one regression and three undecided figures
    // the status is 1, not 2.
    if (c.regressions() > 0) return kExitRegression;
    return c.undecided() > 0 ? kExitUnusable : kExitOk;
}

// The one mode of a capture; a chart shows the runs of one mode.
const Aggregate& only_mode(const Capture& c) {
    // The result refers into `c`, so the capture must outlive it; cmd_plot keeps its own until the
    // script is built. The message lists every mode with its finished runs, such as "cpu (5 runs),
    // ram (3 runs)".
    if (c.modes.size() > 1) {
        std::string modes;
        for (const Aggregate& a : c.modes)
            modes += (modes.empty() ? "" : ", ") + a.mode + " (" + std::to_string(a.finished) + " runs)";
        throw InputError("runs of several modes: " + modes + "; plot draws one mode at a time");
    }
    // The emptiness test must come first, since modes[0] doesn't exist in an empty list. A mode
    // can also be present with no finished run.
    if (c.modes.empty() || c.modes[0].finished == 0)
        throw InputError("no run finished: nothing to plot (" + std::to_string(c.unfinished_runs()) +
                         " runs did not finish)");
    return c.modes[0];
}

int cmd_plot(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words,
                           {with_value("output", 0), with_value("script", 1), flag("help", 2), table_end()},
                           ":ho:");
    if (p.help) {
        out << kPlotHelp;
        return kExitOk;
    }
    std::string output = p.value("output", "");
    std::string script_copy = p.value("script", "");
    if (output.empty()) throw UsageError("plot needs -o FILE.svg or -o FILE.png");
    require_logs(p.operands);
    CaptureOptions keep;
    keep.keep_runs = true;
    Capture c = capture_logs(p.operands, keep);
    place_unfinished(c, nullptr);
    const Aggregate& a = only_mode(c);
    // An empty terminal name means that the ending of the output file is not one that can be
    // drawn.
    std::string terminal = terminal_for(output);
    if (terminal.empty()) throw UsageError("the plot file must end in .svg or .png: " + output);
    std::string script = plot_script(c, a, terminal);
    // Written before gnuplot is started, so the script is there to look at even when plotting
    // fails.
    if (!script_copy.empty()) {
        std::ofstream keep(script_copy);
        keep << script;
        if (!keep) throw InputError("cannot write " + script_copy);
    }
    run_gnuplot(script, output);
    return kExitOk;
}

// A whole number filling the whole text, within [low, high].
unsigned long long whole_option(const std::string& name, const std::string& text, unsigned long long low,
                                unsigned long long high) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result, so "-1" would turn into the largest
    // value, which --seed allows; the sign is therefore refused here. An overflow also yields that
    // largest value, and there only errno shows it.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v < low || v > high) {
        throw UsageError(name + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return v;
}

int cmd_trend(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words,
                           {with_value("output", 0), with_value("format", 1), with_value("threshold", 2),
                            with_value("level", 3), with_value("permutations", 4), with_value("seed", 5),
                            with_value("dir", 6), flag("help", 7), table_end()},
                           ":ho:");
    if (p.help) {
        out << kTrendHelp;
        return kExitOk;
    }
    ReportFormat format = report_format(p.value("format", "text"));
    TrendOptions options;
    std::string threshold = p.value("threshold", "");
    if (!threshold.empty()) options.threshold_percent = number_option("--threshold", threshold, 0.0, 1000.0);
    // Passed on separately because threshold_percent alone doesn't show whether its value was
    // typed or is the default.
    options.threshold_given = !threshold.empty();
    options.alpha = number_option("--level", p.value("level", "0.05"), 1e-9, 0.5);
    // 0 is both the fallback and an allowed value, so `--permutations 0` means the same as leaving
    // the option out.
    options.permutations = whole_option("--permutations", p.value("permutations", "0"), 0, 10000000);
    options.seed =
        whole_option("--seed", p.value("seed", "1"), 0, std::numeric_limits<unsigned long long>::max());
    std::string dir = p.value("dir", "");
    if (!dir.empty() && !p.operands.empty()) throw UsageError("trend takes LOG... or --dir DIR, not both");
    // Both sources give one list in build order, and require_logs then applies to either: a
    // directory that yields no logs is refused like an empty command line.
    std::vector<std::string> logs = dir.empty() ? p.operands : series_in_dir(dir);
    require_logs(logs);
    Trend t = trend_logs(logs, options);
    write_report(p.value("output", ""), logs, out, [&](std::ostream& o) { write_trend(t, format, o); });
    // The same precedence as in cmd_compare: a regression decides the status before anything
    // undecided is looked at.
    if (t.regressions() > 0) return kExitRegression;
    return t.undecided().empty() ? kExitOk : kExitUnusable;
}

int cmd_formats(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words, {flag("help", 0), table_end()}, ":h");
    if (p.help) {
        out << kFormatsHelp;
        return kExitOk;
    }
    if (!p.operands.empty()) throw UsageError("formats takes no operands");
    write_formats_json(out);
    return kExitOk;
}

int cmd_lava_facts(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words, {flag("help", 0), table_end()}, ":h");
    if (p.help) {
        out << kLavaFactsHelp;
        return kExitOk;
    }
    if (p.operands.size() != 1) throw UsageError("lava-facts takes one LOG");
    LavaFactsReader reader;
    // The log arrives in chunks that go to one reader in file order. finish() comes after the last
    // chunk and before the facts are taken.
    read_chunks(p.operands[0], [&reader](const char* data, size_t size) { reader.feed(data, size); });
    reader.finish();
    write_lava_facts_json(reader.facts(), out);
    return kExitOk;
}

int cmd_recommended_runs(const std::vector<std::string>& words, std::ostream& out) {
    Parsed p = parse_words(words, {flag("help", 0), with_value("clock", 1), table_end()}, ":h");
    if (p.help) {
        out << kRecommendedHelp;
        return kExitOk;
    }
    std::string clock = p.value("clock", "real");
    if (clock != "real" && clock != kExactClock)
        throw UsageError("--clock takes real or exact, not '" + clock + "'");
    if (p.operands.size() != 1) throw UsageError("recommended-runs takes one MODE");
    const std::string& mode = p.operands[0];
    // Checked here so that a mistyped mode is reported as a usage error before recommended_runs is
    // asked.
    if (!known_mode(mode))
        throw UsageError("unknown mode '" + mode + "': all, cpu, ram, disk, disk-stress or smp");
    out << recommended_runs(mode, clock == kExactClock) << "\n";
    return kExitOk;
}

// `words` must not be empty, which run makes sure of. The command name stays in front because
// getopt_long skips the first word as a program's name.
int dispatch(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    const std::string& command = words[0];
    if (command == "parse") return cmd_parse(words, out, err);
    if (command == "summary") return cmd_summary(words, out);
    if (command == "compare") return cmd_compare(words, out);
    if (command == "plot") return cmd_plot(words, out);
    if (command == "trend") return cmd_trend(words, out);
    if (command == "formats") return cmd_formats(words, out);
    if (command == "lava-facts") return cmd_lava_facts(words, out);
    if (command == "recommended-runs") return cmd_recommended_runs(words, out);
    throw UsageError("unknown command '" + command + "'");
}

// The tool's own options come before the command.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // `args` is without the program's name; this word takes the place that getopt_long skips.
    std::vector<std::string> words = {"bench-report"};
    words.insert(words.end(), args.begin(), args.end());
    // The '+' stops the scan at the first word that is not an option. Without it `compare --wide`
    // would be searched to the end and --wide refused as unknown here, before compare saw it.
    Parsed p = parse_words(words, {flag("help", 0), flag("version", 1), table_end()}, "+:h");
    if (p.help) {
        out << kUsage;
        return kExitOk;
    }
    // Help never enters `options`, so the only thing that can be in it is --version. When both are
    // given, help wins, being tested first.
    if (!p.options.empty()) {
        out << kVersion;
        return kExitOk;
    }
    if (p.operands.empty()) throw UsageError("no command given");
    if (p.operands[0] == "help") {
        out << kUsage;
        return kExitOk;
    }
    return dispatch(p.operands, out, err);
}

}  // namespace

// UsageError must be caught ahead of std::exception, its base, or its message would lose the usage
// text. Plotting failures have a status of their own; the other errors all end as unusable.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return run(args, out, err);
    } catch (const UsageError& e) {
        err << "bench-report: " << e.what() << "\n" << kUsage;
        return kExitUnusable;
    } catch (const InputError& e) {
        err << "bench-report: " << e.what() << "\n";
        return kExitUnusable;
    } catch (const PlotError& e) {
        err << "bench-report: " << e.what() << "\n";
        return kExitPlotFailed;
    } catch (const std::bad_alloc&) {
        err << "bench-report: out of memory\n";
        return kExitUnusable;
    } catch (const std::exception& e) {
        // Whatever else goes wrong ends with a message, never with an abort.
        err << "bench-report: " << e.what() << "\n";
        return kExitUnusable;
    }
}

}  // namespace bench_report
