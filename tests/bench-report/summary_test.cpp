// bench-report summary's choice of faces: a rate and the span it is
// computed from say the same, so the reports show one of them unless asked
// for both, in every human form, and the JSON keeps every figure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"

namespace bench_report {
namespace {

// The first cell of each row of the text's figure tables.
std::vector<std::string> text_figures(const std::string& text) {
    std::vector<std::string> names;
    bool in_table = false;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("figure ", 0) == 0) {
            in_table = true;
            continue;
        }
        if (line.empty()) in_table = false;
        if (in_table) names.push_back(line.substr(0, line.find("  ")));
    }
    return names;
}

std::vector<std::string> markdown_figures(const std::string& markdown) {
    std::vector<std::string> names;
    bool in_table = false;
    for (const std::string& line : split_lines(markdown)) {
        if (line.rfind("| figure |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (line.rfind("|", 0) != 0) in_table = false;
        if (in_table && line.rfind("|---", 0) != 0) names.push_back(line.substr(2, line.find(" |", 2) - 2));
    }
    return names;
}

// Every first group of `pattern` in the page.
std::vector<std::string> html_cells(const std::string& html, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// The first cells of the rows of every figure table of the page.
std::vector<std::string> html_figures(const std::string& html) {
    std::vector<std::string> names;
    for (size_t at = html.find("<table class=\"figures\">"); at != std::string::npos;
         at = html.find("<table class=\"figures\">", at + 1)) {
        for (const std::string& name :
             html_cells(html.substr(at, html.find("</table>", at) - at), "<tr><td>([^<]*)</td>"))
            names.push_back(name);
    }
    return names;
}

TEST(SummaryShow, RatesSpansOrBothInEveryHumanForm) {
    const std::vector<std::string> logs = {fixture("aa-all-a.log"), fixture("smp-progress.log")};
    const std::vector<std::string> rates = {"cpu throughput", "ram memcpy throughput",
                                            "ram memset throughput", "disk write throughput",
                                            "disk read throughput", "disk-stress write", "disk-stress read",
                                            // smp's elapsed time has no rate; its counts no span.
                                            "smp elapsed", "smp switches", "smp ipi_hits"};
    const std::vector<std::string> spans = {"cpu elapsed",        "ram memcpy elapsed", "ram memset elapsed",
                                            "disk write elapsed", "disk read elapsed",  "disk-stress elapsed",
                                            "smp elapsed",        "smp switches",       "smp ipi_hits"};
    std::vector<std::string> both;
    CliResult json = run({"summary", "--format", "json", logs[0], logs[1]});
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    for (const nlohmann::json& m : parsed["modes"]) {
        for (const nlohmann::json& f : m["figures"]) both.push_back(f["figure"]);
    }
    ASSERT_EQ(both.size(), 16u);
    struct Case {
        std::vector<std::string> show;  // the words that ask
        const std::vector<std::string>* figures;
    };
    const std::vector<Case> cases = {{{}, &rates},
                                     {{"--show", "rates"}, &rates},
                                     {{"--show=spans"}, &spans},
                                     {{"--show", "both"}, &both}};
    for (const Case& c : cases) {
        const std::string asked = c.show.empty() ? "default" : c.show.back();
        SCOPED_TRACE(asked);
        auto with_format = [&](const std::string& format) {
            std::vector<std::string> args = {"summary", "--format", format};
            args.insert(args.end(), c.show.begin(), c.show.end());
            args.insert(args.end(), logs.begin(), logs.end());
            return run(args);
        };
        CliResult text = with_format("text");
        ASSERT_EQ(text.status, kExitOk) << text.err;
        EXPECT_EQ(text_figures(text.out), *c.figures) << text.out;
        CliResult markdown = with_format("markdown");
        EXPECT_EQ(markdown_figures(markdown.out), *c.figures) << markdown.out;
        // One chart per figure shown, as small as its groups.
        CliResult html = with_format("html");
        EXPECT_EQ(html_figures(html.out), *c.figures);
        std::vector<std::string> captions = html_cells(html.out, "</svg>\n<figcaption>([^<(]*) \\(");
        EXPECT_EQ(captions, *c.figures);
        EXPECT_EQ(html_cells(html.out, "<svg class=\"chart\"[^>]* width=\"([0-9.]+)\"").size(),
                  c.figures->size());
        // Scripts keep every figure, whatever a reader is shown.
        CliResult all = with_format("json");
        EXPECT_EQ(all.out, json.out);
    }
}

// A span whose rate line is missing from the runs is still shown: the
// rate is the face shown only where there is one.
TEST(SummaryShow, ASpanWithoutItsRateIsShown) {
    scratch_dir scratch;
    std::string text;
    for (int ms : {160, 185, 170}) {
        text += "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=" + std::to_string(ms) +
                "ms\n[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0\n"
                "[bench][ram-delta] before=4000000 kB after=4000000 kB delta=0 kB\n";
    }
    const std::string log = scratch.write("stress.log", text);
    for (const char* show : {"rates", "spans"}) {
        SCOPED_TRACE(show);
        CliResult r = run({"summary", "--show", show, log});
        ASSERT_EQ(r.status, kExitOk) << r.err;
        EXPECT_EQ(text_figures(r.out), std::vector<std::string>{"disk-stress elapsed"}) << r.out;
    }
}

// The default text of five `all` runs, byte for byte: the rates alone.
TEST(SummaryShow, DefaultTextOfAllRuns) {
    CliResult r = run({"summary", fixture("aa-all-a.log")});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out, read_file(fixture("summary-all-rates.txt")));
}

TEST(SummaryShow, AnUnknownFaceIsAUsageError) {
    for (const char* word : {"rate", "", "RATES", "spans,rates"}) {
        SCOPED_TRACE(word);
        CliResult r = run({"summary", "--show", word, fixture("aa-all-a.log")});
        EXPECT_EQ(r.status, kExitUnusable);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("bench-report: --show takes rates, spans or both, not '" + std::string(word) +
                                  "'\nusage: ",
                              0),
                  0u)
            << r.err;
    }
}

}  // namespace
}  // namespace bench_report
