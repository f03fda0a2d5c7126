// The command line: exit status and messages for unusable input, parse as CSV and JSON, plot and hostile
// names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../support/lava_job_log.h"
#include "../support/run_process.h"
#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"
#include "gnuplot_runner.h"
#include "text_table.h"

namespace bench_report {
namespace {

// Runs bench-report's commands on fixture logs and on logs written to a scratch directory, then
// checks the exit status and both output streams. Most tests go through run, which calls run_cli
// in this process and collects its output in strings. Those that depend on real file descriptors
// or a working directory start the built binary instead. Tables of cases pair arguments with the
// status and text expected, and the text is searched for rather than compared whole, so wording
// around it may change. Tests that draw a chart are skipped where gnuplot is not available.
TEST(Cli, ExitStatusAndMessages) {
    scratch_dir scratch;
    const std::string base = fixture("compare-base.log");
    // Five runs a side: the odd run of three real ones is left out.
    const std::string five = fixture("aa-all-a.log");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // expected in stderr; "" means stderr stays empty
    };
    const std::vector<Case> cases = {
        {{"compare", base, fixture("compare-slow-disk.log")}, kExitRegression, ""},
        // The write's 1.6 times lies within an allowance of 70 %.
        {{"compare", "--drift", "70", base, fixture("compare-slow-disk.log")}, kExitOk, ""},
        {{"compare", "--drift", "-1", base, base}, kExitUnusable, "--drift wants a number"},
        {{"compare", five, five}, kExitOk, ""},
        {{"compare", base, fixture("missing.log")}, kExitUnusable, "missing.log: cannot open file"},
        {{"compare", base, fixture("noise-only.log")}, kExitUnusable, "no [bench] lines found"},
        {{"compare", base, fixture("smp-progress.log")}, kExitUnusable, "no mode in common"},
        {{"compare", base}, kExitUnusable, "exactly two logs"},
        {{"compare", "-", "-"}, kExitUnusable, "'-' (standard input) is given more than once"},
        {{"summary", "-", base, "-"}, kExitUnusable, "'-' (standard input) is given more than once"},
        {{"compare", "--threshold", "-3", base, base},
         kExitUnusable,
         "--threshold wants a number from 0 to 1000, not '-3'"},
        {{"compare", "--level=0.9", base, base},
         kExitUnusable,
         "--level wants a number from 1e-09 to 0.5, not '0.9'"},
        {{"compare", "--level", base, base}, kExitUnusable, "--level wants a number"},
        {{"compare", base, base, "--level"}, kExitUnusable, "--level needs a value"},
        {{"compare", "--frobnicate", base, base}, kExitUnusable, "unknown option --frobnicate"},
        {{"compare", "--wide=1", base, base}, kExitUnusable, "--wide takes no value"},
        {{"summary", "--help=x", base}, kExitUnusable, "--help takes no value"},
        {{"compare", "--format", "xml", base, base}, kExitUnusable, "text, json, markdown or html"},
        {{"compare", "--memory-threshold", "x", base, base},
         kExitUnusable,
         "--memory-threshold wants a number from 0 to 1000000000000, not 'x'"},
        {{"compare", "--memory-threshold=128", five, five}, kExitOk, ""},
        // One run a side: nothing can be tested, and that is not "no regression".
        {{"compare", fixture("console-mixed.log"), fixture("modes-ram-disk.log")}, kExitUnusable, ""},
        {{"compare", fixture("memory-base.log"), fixture("disk-16m.log")}, kExitUnusable, ""},
        {{"compare", fixture("unfinished-base.log"), fixture("unfinished-new.log")}, kExitRegression, ""},
        {{"recommended-runs", "all"}, kExitOk, ""},
        {{"recommended-runs", "gpu"}, kExitUnusable, "unknown mode 'gpu'"},
        {{"recommended-runs"}, kExitUnusable, "takes one MODE"},
        {{"summary", fixture("console-mixed.log")}, kExitOk, ""},
        {{"summary"}, kExitUnusable, "no LOG given"},
        {{"summary", "-x", base}, kExitUnusable, "unknown option -x"},
        {{"parse", "--format", "xml", base}, kExitUnusable, "csv or json"},
        {{"plot", base, "-o", scratch.at("x.pdf")}, kExitUnusable, "must end in .svg or .png"},
        {{"plot", fixture("console-mixed.log"), "-o", scratch.at("x.svg")},
         kExitUnusable,
         "runs of several modes"},
        {{"plot", base}, kExitUnusable, "needs -o"},
        {{"frobnicate"}, kExitUnusable, "unknown command"},
    };
    for (const Case& c : cases) {
        // Most cases differ in their third argument, so it is added to the command's name to tell
        // failures apart.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // Searching for an empty string succeeds in any text, so a case that wants a silent stderr
        // needs a comparison of its own.
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        // A refused command leaves standard output empty, so a script cannot take part of a report
        // for a whole one. The cases with this status and no message are comparisons that ran but
        // could test nothing, so they are left out here.
        if (c.status == kExitUnusable && *c.err != '\0') {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Logs that no command can use: each ends with exit status 2 and a message
// naming the file (and line), never with a wrapped or infinite figure or an
// abort. LOG in `args` and `err` stands for the log written from `text`,
// DIR for a directory.
struct UnusableCase {
    // Also becomes the last part of the test's name, where GoogleTest takes only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    // Written to the log even in cases that name a directory or a system file instead, where it is
    // empty and not read.
    std::string text;
    std::string err;
};

// GoogleTest finds this by its argument's type and uses it to show a parameter. Without it a
// failure would be described by the struct's bytes instead of the case's name.
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableInput : public ::testing::TestWithParam<UnusableCase> {};

// The file and the directory exist before the command runs, so each failure comes from what they
// hold or are, not from a missing path. The expected message goes through the same replacement as
// the arguments, because the scratch path is known only at run time.
TEST_P(UnusableInput, ExitsTwoNamingTheFile) {
    const UnusableCase& c = GetParam();
    scratch_dir scratch;
    std::string log = scratch.write("in.log", c.text);
    std::string dir = scratch.at("dir");
    mkdir(dir.c_str(), 0755);
    auto with_paths = [&](const std::string& s) { return replaced(replaced(s, "LOG", log), "DIR", dir); };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(with_paths(a));
    CliResult r = run(args);
    EXPECT_EQ(r.status, kExitUnusable);
    EXPECT_NE(r.err.find(with_paths(c.err)), std::string::npos) << r.err;
    // parse is exempt from this check; the commands that report on whole logs must have printed
    // nothing before they failed.
    if (args[0] != "parse") {
        EXPECT_EQ(r.out, "");
    }
}

// The count is the largest a signed 64-bit integer holds. One such run can be read, and a second
// one takes the sum past the limit.
const std::string kStressErrors =
    "[bench][disk-stress] errors open=9223372036854775807 write=0 read=0 verify=0 unlink=0\n";
// Closes a run with no change in memory, so that these cases turn on the one number under test.
const std::string kDelta = "[bench][ram-delta] before=1 kB after=1 kB delta=0 kB\n";

// A run whose provenance line is an array 50,000 deep: reading it would
// have taken a stack frame a level.
const std::string kDeepProvenance =
    "noise\n[bench-meta] provenance {\"tool\": " + std::string(50000, '[') + std::string(50000, ']') + "}\n" +
    "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n" + kDelta;

std::string base_with_verify(const std::string& verify) {
    std::string text = read_file(fixture("compare-base.log"));
    for (size_t at = text.find("verify=0"); at != std::string::npos; at = text.find("verify=0", at + 1)) {
        text.replace(at, 8, "verify=" + verify);
    }
    return text;
}

// The numbers sit just past a limit. 18446744073709551616 is 2^64 and 9223372036854775808 is 2^63,
// one more than a signed 64-bit integer holds. 9007199254740993 is 2^53 + 1, the first whole
// number a double cannot represent, so it can be read but not used as a figure. Workers of 2^63 -
// 1 minus a started of -1 would need 2^63. Where the message has a line number, the noise line or
// the earlier run in front shows that lines are counted over the whole log.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableInput,
    ::testing::Values(
        UnusableCase{
            "counter_sum_beyond_64_bits",
            {"summary", "LOG"},
            kStressErrors + kDelta + kStressErrors + kDelta,
            "LOG:3: counter 'disk-stress errors open' goes beyond 64 bits when summed over the runs"},
        UnusableCase{"counter_sum_in_compare",
                     {"compare", fixture("compare-base.log"), "LOG"},
                     base_with_verify("9223372036854775807"),
                     "LOG:19: counter 'disk-stress errors verify' goes beyond 64 bits"},
        UnusableCase{"counter_beyond_64_bits",
                     {"compare", fixture("compare-base.log"), "LOG"},
                     base_with_verify("9223372036854775808"),
                     "LOG:9: verify=9223372036854775808 is out of range"},
        UnusableCase{"rate_of_400_digits",
                     {"summary", "LOG"},
                     "[bench][cpu] iterations=1 elapsed=5ms throughput=" + std::string(400, '9') +
                         ".00 Mops/s sink=1\n",
                     "LOG:1: throughput=999"},
        UnusableCase{
            "elapsed_beyond_64_bits",
            {"parse", "LOG"},
            "noise\n[bench][cpu] iterations=1 elapsed=18446744073709551616ms throughput=1.00 Mops/s sink=1\n",
            "LOG:2: elapsed=18446744073709551616 is out of range"},
        UnusableCase{
            "elapsed_beyond_a_span",
            {"parse", "LOG"},
            "[bench][cpu] iterations=1 elapsed=9223372036854775808ms throughput=1.00 Mops/s sink=1\n",
            "LOG:1: elapsed=9223372036854775808 is out of range"},
        UnusableCase{"elapsed_beyond_exact_doubles",
                     {"summary", "LOG"},
                     "[bench][cpu] iterations=1 elapsed=9007199254740993ms throughput=1.00 Mops/s sink=1\n",
                     "LOG:1: elapsed=9007199254740993 is too large for a figure"},
        UnusableCase{"memory_delta_beyond_exact_doubles",
                     {"summary", "LOG"},
                     "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n"
                     "[bench][ram-delta] before=1 kB after=1 kB delta=-9223372036854775808 kB\n",
                     "LOG:2: delta=-9223372036854775808 is too large for a figure"},
        UnusableCase{"workers_minus_started",
                     {"summary", "LOG"},
                     "[bench][smp] workers=9223372036854775807 started=-1 duration=1s report=1ms\n",
                     "LOG:1: workers minus started goes beyond 64 bits"},
        UnusableCase{"provenance_nested_deep_summary",
                     {"summary", "LOG"},
                     kDeepProvenance,
                     "LOG:2: a provenance line nested deeper than 32 levels"},
        UnusableCase{"provenance_nested_deep_compare",
                     {"compare", fixture("compare-base.log"), "LOG"},
                     kDeepProvenance,
                     "LOG:2: a provenance line nested deeper than 32 levels"},
        UnusableCase{"provenance_nested_deep_trend",
                     {"trend", fixture("compare-base.log"), "LOG"},
                     kDeepProvenance,
                     "LOG:2: a provenance line nested deeper than 32 levels"},
        UnusableCase{"provenance_nested_deep_in_a_lava_log",
                     {"summary", "LOG"},
                     // Its token is the start mark's: the line is the tool's own, and read.
                     lava_target("[bench-meta] provenance {\"token\": \"ab12\", \"tool\": " +
                                 std::string(50000, '[') + std::string(50000, ']') + "}") +
                         lava_target("bench-vm-ab12: start") +
                         lava_target("[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1"),
                     "a provenance line nested deeper than 32 levels"},
        UnusableCase{"directory_as_log", {"summary", "DIR"}, "", "DIR: cannot read: Is a directory"},
        UnusableCase{"memory_file_as_log", {"parse", "/proc/self/mem"}, "", "/proc/self/mem: cannot read"}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

// A full disk under the results must not pass for success.
TEST(Cli, ResultsThatCannotBeWrittenFail) {
    scratch_dir scratch;
    const std::string err = scratch.at("stderr.txt");
    // The shell is needed for the redirections. /dev/full accepts being opened and refuses each
    // write as a full disk would, which the string streams of run cannot imitate.
    std::string cmd = std::string(BENCH_REPORT_BINARY) + " summary " + fixture("compare-base.log") +
                      " >/dev/full 2>" + err;
    int status = std::system(cmd.c_str());
    // system returns a wait status, so the exit code can be taken from it only once the process is
    // known to have exited by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitUnusable);
    EXPECT_NE(read_file(err).find("cannot write to standard output"), std::string::npos);
}

// One row per measured span, n per side on each, the change in percent,
// and a result line first that counts exactly the rows marked; the compact
// form within 100 columns, --wide with every column, --verbose with the
// whole method.
TEST(Cli, CompareReportIsOneRowPerSpan) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
        // 100 keeps the default form to a terminal's width. The 1000 of the other forms is in
        // effect no limit.
        size_t widest;  // the longest line's columns at most
    };
    // Each form is checked for what it leaves out as well: the default drops the interval and the
    // "would see" column that --wide adds, and shortens the run counts from "5 / 5" to "5+5".
    const std::vector<Case> cases = {
        {{},
         {"disk write  size=32MiB bs=65536  127 ms  718 ms  +466.9%  <0.0001   5+5  REGRESSION: slower\n",
          "disk read   size=32MiB bs=65536  79 ms   34 ms   -56.4%   1.0000    5+5  within drift\n",
          "per run       26328 kB", "  ~       1.0000    5+5  within noise\n",
          "low confidence (a span under 200 ms): disk write (1 ms = 1.0%), disk read (1 ms = 5.6%)\n",
          "threshold 5.0%, memory threshold 64 kB\n"},
         {"would see", "interval", "drift allowance"},
         100},
        {{"--wide"},
         {"disk write  size=32MiB bs=65536  5 / 5  127 ms  718 ms  +466.9%", "REGRESSION: slower\n",
          "disk read   size=32MiB bs=65536  5 / 5", "~ (would see ≥ ", "  interval  "},
         {"low confidence (a span"},
         1000},
        {{"--verbose"}, {"deviations", "allowance"}, {"would see"}, 1000},
    };
    for (const Case& c : cases) {
        // The options go between the command and the two logs, so the case without options is a
        // plain compare.
        std::vector<std::string> words = {"compare"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(fixture("disk-double.log"));
        words.push_back(fixture("disk-double-cap8192.log"));
        CliResult r = run(words);
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        EXPECT_EQ(r.status, kExitRegression);
        // rfind with position 0 can match only at the start, so this pins the result line, the
        // mode line and the beginning of the table, in that order.
        EXPECT_EQ(r.out.rfind("result: 1 regression\nmode disk: base 5 runs, new 5 runs\n\nfigure ", 0), 0u)
            << r.out;
        for (const std::string& text : c.said)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const std::string& text : c.unsaid)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        std::istringstream lines(r.out);
        // Measured with text_width and not size, because the report holds characters of several
        // bytes, such as the ≥ of the wide form.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(text_width(line), c.widest) << line;
        // A rate follows from the span and the size, so a row for it would count one slowdown
        // twice.
        EXPECT_EQ(r.out.find("throughput"), std::string::npos) << "a rate has a row of its own";
    }
}

// The result counts the rows marked, whatever kind they are.
TEST(Cli, TheResultCountsTheRowsMarked) {
    // The result is written with its count because the number of marks in the report is checked
    // against that text.
    struct Case {
        const char* name;
        std::string base, fresh;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"a span", "disk-double.log", "disk-double-cap8192.log", "1 regression"},
        {"a counter and the memory", "compare-base.log", "compare-errors.log", "2 regressions"},
        {"runs that did not finish", "unfinished-base.log", "unfinished-new.log", "1 regression"},
        {"runs that printed nothing", "unfinished-base.log", "unfinished-silent-new.log", "1 regression"},
        {"none", "aa-all-a.log", "aa-all-b.log", "no regression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* format : {"text", "markdown"}) {
            // Interleaved pairs and edits of one capture: no drift between the sides.
            CliResult r =
                run({"compare", "--drift", "0", "--format", format, fixture(c.base), fixture(c.fresh)});
            size_t marked = 0;
            // The search is for capitals, so the lower-case word in the result line is not counted
            // as a mark.
            for (size_t at = r.out.find("REGRESSION"); at != std::string::npos;
                 at = r.out.find("REGRESSION", at + 1))
                ++marked;
            EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
            // The first character of the result is the expected count, and the n of "no
            // regression" stands for 0. This works only for counts of one digit.
            EXPECT_EQ(std::to_string(marked),
                      std::string(c.result).substr(0, 1) == "n" ? "0" : std::string(c.result).substr(0, 1));
        }
    }
}

// What bench-vm's sequential compare and bisect read.
TEST(Cli, CompareJsonCarriesEveryFigureAndTheResult) {
    // A level other than the default shows that the option reaches the document, where it is read
    // back below.
    CliResult r = run({"compare", "--format=json", "--level", "0.1", fixture("unfinished-base.log"),
                       fixture("unfinished-new.log")});
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["schema_version"], 2);
    EXPECT_EQ(j["result"], "regression");
    EXPECT_EQ(j["regressions"], 1);
    EXPECT_DOUBLE_EQ(j["level"].get<double>(), 0.1);
    EXPECT_EQ(j["recommended_runs"], 5);
    ASSERT_EQ(j["modes"].size(), 1u);
    const nlohmann::json& mode = j["modes"][0];
    EXPECT_EQ(mode["mode"], "disk");
    EXPECT_EQ(mode["recommended_runs"], 5);
    // Compared as a whole object, so a key added to or missing from a side's entry fails here too.
    EXPECT_EQ(mode["base"],
              (nlohmann::json{{"runs", 5}, {"unfinished", 0}, {"unfinished_runs", nlohmann::json::array()}}));
    EXPECT_EQ(mode["new"]["runs"], 5);
    EXPECT_EQ(mode["new"]["unfinished"], 2);
    // Five runs finished and two did not, so the share is taken of 7.
    EXPECT_EQ(mode["unfinished"]["verdict"], "2 of 7 runs did not finish");
    EXPECT_EQ(mode["unfinished"]["regression"], true);
    ASSERT_EQ(mode["figures"].size(), 2u);
    const nlohmann::json& write = mode["figures"][0];
    EXPECT_EQ(write["figure"], "disk write");
    EXPECT_EQ(write["work"], (nlohmann::json{{"size", "32MiB"}, {"bs", "65536"}}));
    EXPECT_EQ(write["base"]["runs"], 5);
    EXPECT_DOUBLE_EQ(write["base"]["median_ms"].get<double>(), 209.0);
    EXPECT_EQ(write["base"]["rates"][0]["figure"], "disk write throughput");
    ASSERT_EQ(write["interval"].size(), 2u);
    // The interval is ordered low to high and has to contain the ratio it was made for.
    EXPECT_LE(write["interval"][0].get<double>(), write["ratio"].get<double>());
    EXPECT_GE(write["interval"][1].get<double>(), write["ratio"].get<double>());
    // The interval leaves alpha outside at each end, so an alpha of 0.05 would go with an interval
    // of 90%. The small tolerance allows for rounding in the subtraction.
    EXPECT_NEAR(write["interval_level"].get<double>(), 1.0 - 2.0 * write["alpha"].get<double>(), 1e-12);
    EXPECT_TRUE(write["p_holm"].is_number());
    // The write itself did not get slower, so the one regression counted above comes from the runs
    // that did not finish.
    EXPECT_EQ(write["verdict"], "within noise");
    EXPECT_EQ(write["regression"], false);
    EXPECT_EQ(write["slowdown_ruled_out"], true);
    EXPECT_GT(write["would_see_pct"].get<double>(), 0.0);
    ASSERT_EQ(mode["memory"].size(), 1u);
    EXPECT_EQ(mode["memory"][0]["verdict"], "within noise");
    EXPECT_EQ(mode["memory"][0]["some_runs"]["losing_runs"], 0);
}

TEST(Cli, CompareMarkdownIsAReviewTable) {
    // Without a drift allowance, even a small change in these edits of one capture counts.
    CliResult r = run({"compare", "--drift", "0", "--format", "markdown", fixture("compare-base.log"),
                       fixture("compare-errors.log")});
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    EXPECT_EQ(r.out.rfind("**bench-report compare: 2 regressions**\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("| figure | work | base | new | change | p (Holm) | n | verdict |"),
              std::string::npos);
    EXPECT_NE(r.out.find("| **REGRESSION**: became non-zero |"), std::string::npos) << r.out;
    // Three runs a side are fewer than the ten recommended for this mode, so the report says so
    // beside the counts.
    EXPECT_NE(r.out.find("mode all: base 3 runs, new 3 runs (10 a side recommended):"), std::string::npos);
    // No column is empty in any row.
    for (const std::string& line : split_lines(r.out)) {
        // Only table rows begin with a bar; headings and notes are passed over.
        if (line.rfind("|", 0) != 0) continue;
        // An empty cell shows as two spaces between bars or as one, depending on how it is padded,
        // so both forms are looked for.
        EXPECT_EQ(line.find("|  |"), std::string::npos) << line;
        EXPECT_EQ(line.find("| |"), std::string::npos) << line;
    }
}

TEST(Cli, SummaryFormats) {
    const std::string log = fixture("console-mixed.log");
    CliResult json = run({"summary", "--format", "json", log});
    ASSERT_EQ(json.status, kExitOk) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["schema_version"], 2);
    ASSERT_EQ(j["modes"].size(), 5u);
    EXPECT_EQ(j["modes"][0]["mode"], "cpu");
    EXPECT_EQ(j["modes"][0]["unfinished"], 1);
    EXPECT_EQ(j["modes"][0]["figures"][0]["figure"], "cpu throughput");
    EXPECT_EQ(j["modes"][0]["figures"][0]["work"], (nlohmann::json{{"iterations", "200000000"}}));
    EXPECT_DOUBLE_EQ(j["modes"][0]["figures"][0]["median"].get<double>(), 539.89);
    EXPECT_EQ(j["modes"][1]["counters"]["ram alloc-failed"], 1);
    EXPECT_EQ(j["unparsed"]["count"], 3);
    // The document carries the number of unparsed lines and a list of the first ones. With only
    // three in this log the two agree.
    EXPECT_EQ(j["unparsed"]["first"].size(), 3u);

    // The double dash ends the options, and the log after it is still read.
    CliResult md = run({"summary", "--format=markdown", "--", log});
    ASSERT_EQ(md.status, kExitOk) << md.err;
    EXPECT_NE(md.out.find("| figure | work | unit | better | runs | median |"), std::string::npos) << md.out;
}

// Every HTML page draws its charts' axes in a few ticks, for figures where
// a double no longer tells one millisecond from the next as well.
TEST(Cli, HtmlPagesOfFiguresNear2To53StaySmall) {
    scratch_dir scratch;
    std::string log;
    // 2^53 is 9007199254740992, so these spans lie one and two below it. They are still accepted,
    // but they leave an axis only a millisecond to divide.
    for (const char* ms : {"9007199254740990", "9007199254740991", "9007199254740990"})
        log += std::string("[bench][cpu] iterations=200000000 elapsed=") + ms +
               "ms throughput=0.00 Mops/s sink=1\n" + kDelta;
    const std::string path = scratch.write("huge.log", log);
    // The same log serves as every side, since only the drawing matters here. The arguments differ
    // because each command takes its own number of logs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"summary", "--format", "html", path},
          std::vector<std::string>{"compare", "--format", "html", path, path},
          std::vector<std::string>{"trend", "--format", "html", path, path, path}}) {
        SCOPED_TRACE(args[0]);
        CliResult r = run(args);
        EXPECT_NE(r.out.find("</html>"), std::string::npos) << r.err;
        // An axis that stepped through the values in amounts too small for a double would make
        // endless ticks, and the page would pass this size.
        EXPECT_LT(r.out.size(), 100000u);
    }
}

TEST(Cli, RecommendedRunsPerMode) {
    // An all run needs twice the repeats of a single benchmark.
    for (const auto& [mode, runs] : std::vector<std::pair<std::string, std::string>>{{"all", "10\n"},
                                                                                     {"cpu", "5\n"},
                                                                                     {"disk", "5\n"},
                                                                                     {"disk-stress", "5\n"},
                                                                                     {"smp", "5\n"}}) {
        CliResult r = run({"recommended-runs", mode});
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_EQ(r.out, runs) << mode;
        // Spans that count instructions repeat: the least the test takes is enough.
        CliResult exact = run({"recommended-runs", "--clock", "exact", mode});
        EXPECT_EQ(exact.out, "3\n") << mode;
        // Naming the real clock gives the same answer as leaving the option out.
        EXPECT_EQ(run({"recommended-runs", "--clock", "real", mode}).out, runs) << mode;
    }
    // A clock's name has to match in full: "exactly" is not taken for "exact".
    EXPECT_EQ(run({"recommended-runs", "--clock", "exactly", "all"}).status, kExitUnusable);
}

// Bytes of a log that would act on a terminal (clear it, retitle it) or end
// a table row come out as visible escapes in every text form.
TEST(Cli, TextFromALogCannotActOnTheTerminal) {
    scratch_dir scratch;
    // The terminal sequence that clears the screen. The next one sets the window's title and ends
    // with the bell character, so both control bytes are covered.
    const std::string clear = "\x1b[2J";
    const std::string title = "\x1b]0;owned\x07";
    std::string text = read_file(fixture("unfinished-base.log"));
    // The line has no elapsed time or throughput, so it is kept as unparsed text, and that text is
    // what the summary prints. The second line puts the same bytes in the tag.
    text += "[bench][disk] write file=/x" + clear + title + " size=32MiB\n";  // unparsed
    text += "[bench][" + clear + "] " + title + "\n";
    // The file's name carries the sequences as well, since reports print it.
    const std::string log = scratch.write("esc" + clear + title + ".log", text);
    const std::vector<std::vector<std::string>> commands = {
        {"summary", log},
        {"summary", "--format", "markdown", log},
        {"compare", log, log},
        {"compare", "--format", "markdown", log, fixture("unfinished-new.log")},
        {"compare", "--format", "markdown", fixture("unfinished-base.log"), fixture("unfinished-new.log")},
        {"parse", log},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        CliResult r = run(args);
        // Without this a command that refused the log would pass the checks below by printing
        // nothing.
        EXPECT_NE(r.status, kExitUnusable) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x07'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
    // The doubled backslashes stand for single ones in the output: the reader sees \x1B as four
    // printable characters, and the rest of the line is unchanged.
    EXPECT_NE(run({"summary", log}).out.find("/x\\x1B[2J\\x1B]0;owned\\x07 size=32MiB"), std::string::npos);
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // Help is answered before the arguments are checked, so "parse --help" without a LOG is not a
    // usage error, and each command has a text of its own.
    const std::vector<Case> cases = {
        {{"--help"}, "usage: bench-report parse"},
        {{"-h"}, "usage: bench-report parse"},
        {{"help"}, "usage: bench-report parse"},
        {{"--version"}, "bench-report "},
        {{"parse", "--help"}, "usage: bench-report parse [--format csv|json] LOG..."},
        {{"summary", "-h"}, "usage: bench-report summary"},
        {{"compare", "--help"}, "Holm's correction"},
        {{"recommended-runs", "--help"}, "usage: bench-report recommended-runs [--clock real|exact] MODE"},
        {{"plot", "--help"}, "-o, --output FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // Help that was asked for is a result and not a complaint, so it can be piped to a pager
        // and nothing goes to the error stream.
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, DoubleDashEndsTheOptions) {
    // A log named like an option is read as a log after "--".
    scratch_dir scratch;
    std::string odd = scratch.write("--level", read_file(fixture("aa-all-a.log")));
    CliResult r = run({"compare", "--threshold=10", "--", odd, fixture("aa-all-b.log")});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    // The threshold in front of the double dash still counts as an option.
    EXPECT_NE(r.out.find("threshold 10.0%"), std::string::npos);
}

TEST(Cli, ParseWritesPositionedRecordsAndCountsUnparsedLines) {
    const std::string log = fixture("console-mixed.log");
    CliResult csv = run({"parse", log});
    ASSERT_EQ(csv.status, kExitOk);
    EXPECT_EQ(
        csv.out.rfind("file,line,run,tag,kind,failure,span_ms,low_confidence,resolution_pct,fields,raw\n", 0),
        0u);
    // A failure line has no span, so the span, confidence and resolution columns stay empty, while
    // its run number and position are still given.
    EXPECT_NE(csv.out.find(log + ",16,4,disk,write-failed,1,,,,at=2097152 B,"), std::string::npos);
    // An unparsed line keeps its place and its run. Its failure column is 0, its fields are empty
    // and its text is given whole in the last column.
    EXPECT_NE(csv.out.find(log + ",37,9,cpu,unparsed,0,,,,,[bench][cpu] iterations=200000000 elapsed=37\n"),
              std::string::npos);
    // The count goes to stderr, so the CSV on standard output holds nothing but records.
    EXPECT_NE(csv.err.find("3 [bench] line(s) not parsed"), std::string::npos);

    CliResult json = run({"parse", "--format", "json", log});
    ASSERT_EQ(json.status, kExitOk);
    // A span of 1 ms has a resolution of 100%, since one tick of a millisecond clock is the whole
    // of it. Numbers come as a value with a unit, and a path as text.
    EXPECT_NE(
        json.out.find(
            "{\"file\":\"" + log +
            "\",\"line\":12,\"run\":3,\"tag\":\"disk\",\"kind\":\"read\","
            "\"failure\":false,\"span_ms\":1,\"low_confidence\":true,\"resolution_pct\":100.0,"
            "\"fields\":{\"file\":{\"text\":\"/tmp/rb/d.bin\"},\"size\":{\"value\":8,\"unit\":\"MiB\"}"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"raw\":\"[bench] warning: '/tmp/rb/d.bin' is on RAMFS"), std::string::npos);
}

// Whatever bytes a log holds, every JSON line parses back (the parser is
// strict about RFC 8259 and UTF-8), and numbers come back as numbers: with
// leading zeros gone, and 64-bit ones exact.
TEST(Cli, JsonLinesStayJsonForAnyBytes) {
    scratch_dir scratch;
    const std::string log = scratch.at("bytes.log");
    {
        // The block closes the stream at its end, so all bytes are in the file before the command
        // reads it.
        std::ofstream out(log, std::ios::binary);
        // The path holds bytes that are not UTF-8 (ff, fe, and c3 without the byte that must
        // follow it), control characters, a quote and a backslash. Numbers have leading zeros or
        // sit at the ends of the 64-bit ranges. The NUL is written as a character of its own
        // because a string literal streamed this way would end there.
        out << "[bench][disk] write file=/disk/\xff\xfe\xc3\x28\x01\x1b[0m\t\x7f\"\\ size=8MiB bs=065536 elapsed=007ms "
               "throughput=0380.95 MiB/s\n"
               "[bench][cpu] iterations=200000000 elapsed=356ms throughput=561.80 Mops/s sink=18446744073709551615\n"
               "[bench][ram-delta] before=900 kB after=850 kB delta=-9223372036854775808 kB\n"
               "[bench][\x80"
            << '\0' << "tag] \xe2\x82\xac \xed\xa0\x80\n";
    }
    CliResult r = run({"parse", "--format", "json", log});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    std::vector<nlohmann::json> lines;
    for (const std::string& line : split_lines(r.out)) {
        ASSERT_NO_THROW(lines.push_back(nlohmann::json::parse(line))) << line;
    }
    // Four lines in and four out: the broken one is still a record.
    ASSERT_EQ(lines.size(), 4u);
    const nlohmann::json& write = lines[0]["fields"];
    // dump gives the number's own text, which shows it is stored as 7 and not as the string "007".
    // JSON does not allow leading zeros.
    EXPECT_EQ(write["elapsed"]["value"].dump(), "7");
    EXPECT_EQ(write["bs"]["value"].dump(), "65536");
    EXPECT_EQ(write["throughput"]["value"].get<double>(), 380.95);
    // Each of the three bad bytes becomes one replacement character, ef bf bd in UTF-8. The 28
    // after c3 is a valid character by itself and stays as "(".
    EXPECT_EQ(write["file"]["text"], "/disk/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd(\x01\x1b[0m\t\x7f\"\\");
    // Above the signed range, and a double would round it, so it has to come back as an unsigned
    // integer.
    EXPECT_EQ(lines[1]["fields"]["sink"]["value"].get<unsigned long long>(), 18446744073709551615ULL);
    // Written as a subtraction because 9223372036854775808 does not fit a long long before the
    // minus sign is applied.
    EXPECT_EQ(lines[2]["fields"]["delta"]["value"].get<long long>(), -9223372036854775807LL - 1);
    EXPECT_EQ(lines[3]["kind"], "unparsed");
    // The euro sign is valid UTF-8, so it must not be replaced along with the bad bytes around it.
    EXPECT_NE(lines[3]["raw"].get<std::string>().find("\xe2\x82\xac"),
              std::string::npos);  // UTF-8 kept as it is
}

// Skipping in SetUp keeps the test's body from running, so a machine without gnuplot reports a
// skip and not a failure.
class Plot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gnuplot_available()) GTEST_SKIP() << "gnuplot is not installed";
    }
};

TEST_F(Plot, WritesSvgAndPngCharts) {
    scratch_dir scratch;
    const std::string svg = scratch.at("all.svg");
    CliResult r = run({"plot", fixture("compare-base.log"), fixture("compare-slow-disk.log"), "-o", svg});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    // The chart is the only result; a message on either stream would show here.
    EXPECT_EQ(r.out + r.err, "");
    std::string text = read_file(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("disk write throughput (MiB/s)"), std::string::npos);

    const std::string png = scratch.at("smp.png");
    ASSERT_EQ(run({"plot", fixture("smp-progress.log"), "-o", png}).status, kExitOk);
    // A PNG file begins with the byte 89 and the letters PNG, so the suffix of the output name did
    // choose the format.
    EXPECT_EQ(read_file(png).substr(0, 4), "\x89PNG");
}

TEST_F(Plot, SchedulerChartShowsProgressOverTime) {
    scratch_dir scratch;
    const std::string svg = scratch.at("smp.svg");
    ASSERT_EQ(run({"plot", fixture("smp-progress.log"), "-o", svg}).status, kExitOk);
    std::string text = read_file(svg);
    EXPECT_NE(text.find("smp workers done"), std::string::npos);
    // The second run is named after its log, without directory or suffix, and its number.
    EXPECT_NE(text.find("smp-progress#2"), std::string::npos);
}

TEST_F(Plot, ProgramPrintsNothingOnSuccess) {
    scratch_dir scratch;
    const std::string out = scratch.at("stdout.txt"), err = scratch.at("stderr.txt");
    // The real program is started so that the output of any process it launches is caught as well.
    // Such output goes to the file descriptors and would bypass the string streams of run.
    std::string cmd = std::string(BENCH_REPORT_BINARY) + " plot " + fixture("smp-progress.log") + " -o " +
                      scratch.at("quiet.svg") + " >" + out + " 2>" + err;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out) + read_file(err), "");
}

// Names chosen by someone else, for a log and for the chart: none may
// become gnuplot code (a line end inside a quoted title), nor a pipe to a
// shell (an output name that starts with '|'). Each run happens in a
// directory of its own, where an injected "touch PWNED" would leave its file.
struct HostileName {
    // A readable stand for the names below, which hold line ends and bytes that are no text and
    // cannot be part of a test's name.
    const char* name;
    std::string log;
    std::string output;
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.name; }

// Repeats the check for gnuplot because a test with parameters needs this base class and so cannot
// use the Plot fixture.
class PlotHostileName : public ::testing::TestWithParam<HostileName> {
protected:
    void SetUp() override {
        if (!gnuplot_available()) GTEST_SKIP() << "gnuplot is not installed";
    }
};

TEST_P(PlotHostileName, RunsNoCommandAndStillDraws) {
    const HostileName& c = GetParam();
    scratch_dir scratch;
    const std::string& dir = scratch.path;
    {
        // The log is created under the awkward name itself, and closed by the end of the block
        // before the program opens it.
        std::ofstream log(dir + "/" + c.log, std::ios::binary);
        log << read_file(fixture("compare-base.log"));
    }
    // The arguments are passed as a list with the scratch directory as working directory. The
    // names stay relative, so "|touch PWNED;.svg" really begins with the bar; with a directory in
    // front it would not test the pipe.
    process_result r = run_process({BENCH_REPORT_BINARY, "plot", c.log, "-o", c.output}, dir);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    // access returns -1 when the file is not there. The command inside each name would have
    // created it in this directory.
    EXPECT_EQ(access((dir + "/PWNED").c_str(), F_OK), -1) << "an injected command ran";
    // The chart has to exist under exactly the name asked for, so refusing or altering an awkward
    // name does not pass.
    EXPECT_NE(read_file(dir + "/" + c.output).find("<svg"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlotHostileName,
    ::testing::Values(
        HostileName{"log_with_line_end_and_command", "x\nsystem(\"touch PWNED\")\n.log", "out.svg"},
        HostileName{"output_with_line_end_and_command", "base.log", "y\nsystem(\"touch PWNED\")\n.svg"},
        HostileName{"output_as_pipe", "base.log", "|touch PWNED;.svg"},
        HostileName{"log_with_quotes_and_backquotes", "q'\"`touch PWNED`.log", "out.svg"},
        HostileName{"log_with_bytes_beyond_utf8", "\xff\xc3\x28\x1b[31m.log", "out.svg"}),
    [](const ::testing::TestParamInfo<HostileName>& info) { return std::string(info.param.name); });

TEST(PlotWithoutGnuplot, FailsWithAClearMessage) {
    // The variable selects the program to run, so this test behaves the same whether gnuplot is
    // installed or not. The last argument replaces a value that is already set.
    setenv("BENCH_REPORT_GNUPLOT", "/nonexistent/gnuplot", 1);
    scratch_dir scratch;
    CliResult r = run({"plot", fixture("compare-base.log"), "-o", scratch.at("none.svg")});
    // Cleared before the checks, because the environment belongs to the whole process and later
    // tests would otherwise find no gnuplot.
    unsetenv("BENCH_REPORT_GNUPLOT");
    // A chart that could not be drawn has a status of its own, so a caller can tell it from a log
    // that could not be used. The message names the package to install.
    EXPECT_EQ(r.status, kExitPlotFailed);
    EXPECT_NE(r.err.find("gnuplot-nox"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bench_report
