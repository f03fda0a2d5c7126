// The provenance lines in summary and compare: parsed, shown in every
// format, never a result, a warning for every difference but the kernel's
// (bench.elf's hash, the accelerator), and the TCG caveat right above the
// tables a user pastes.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"

namespace bench_report {
namespace {

// Must be the hash the fixture logs hold; with any other, with_bench_elf would change nothing and
// both sides would still agree.
const std::string kBenchSha = "1717e010ba39847de40e42881417f0191319d93a309a28ca3c9bb47fa81531fe";
// As long as a real SHA-256 in hexadecimal, and made of a valid digit.
const std::string kOtherSha = std::string(64, 'e');

// Two builds of the fixture series, each three runs with a provenance line
// before each.
std::string base_text() { return read_file(fixture("trend/kernel-f58226c5.log")); }
std::string new_text() { return read_file(fixture("trend/kernel-64ed26c0.log")); }

std::string with_bench_elf(const std::string& text, const std::string& sha) {
    return replaced(text, kBenchSha, sha);
}

std::string without_provenance(const std::string& text) {
    std::string kept;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("[bench-meta]", 0) != 0) kept += line + "\n";
    }
    return kept;
}

// compare's status on the same runs without their provenance lines: what
// the runs alone say.
int status_of_runs(const std::string& base, const std::string& fresh) {
    scratch_dir scratch;
    return run({"compare", scratch.write("base-runs.log", without_provenance(read_file(base))),
                scratch.write("new-runs.log", without_provenance(read_file(fresh)))})
        .status;
}

std::string with_tcg(const std::string& text) {
    return replaced(text, "\"accel\":\"kvm\"", "\"accel\":\"tcg\"");
}

TEST(ProvenanceReport, CompareShowsBothSidesAndWarnsOfAnotherBenchElf) {
    scratch_dir scratch;
    const std::string base = scratch.write("base.log", base_text());
    const std::string fresh = scratch.write("new.log", with_bench_elf(new_text(), kOtherSha));
    const std::string warning = "the sides differ in bench.elf sha256: " + kBenchSha + " (base), " +
                                kOtherSha + " (new)";

    CliResult json = run({"compare", "--format", "json", base, fresh});
    ASSERT_EQ(json.status, status_of_runs(base, fresh)) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j["provenance"]["base"].size(), 3u);  // the runs' numbers and times differ
    ASSERT_EQ(j["provenance"]["new"].size(), 3u);
    EXPECT_EQ(j["provenance"]["base"][0]["kernel"]["release"], "6.1.1-varnel");
    EXPECT_EQ(j["provenance"]["new"][2]["bench_elf"]["sha256"], kOtherSha);
    EXPECT_EQ(j["provenance_warnings"], nlohmann::json::array({warning}));
    EXPECT_EQ(j["tcg"], (nlohmann::json{{"base", false}, {"new", false}}));
    // Provenance lines are no runs and no results: three runs a side.
    EXPECT_EQ(j["modes"][0]["base"]["runs"], 3);
    EXPECT_EQ(j["modes"][0]["new"]["runs"], 3);

    // Hashes cut to twelve digits in text and markdown; the rows only of what differs.
    const std::string short_warning = "the sides differ in bench.elf sha256: " + kBenchSha.substr(0, 12) +
                                      " (base), " + kOtherSha.substr(0, 12) + " (new)";
    CliResult text = run({"compare", base, fresh});
    EXPECT_NE(text.out.find("warning: " + short_warning + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("kernel release       6.1.1-varnel"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("bench.elf sha256     " + kBenchSha.substr(0, 12) + "  "), std::string::npos)
        << text.out;
    CliResult markdown = run({"compare", "--format", "markdown", base, fresh});
    EXPECT_NE(markdown.out.find("> **warning:** " + short_warning + "\n"), std::string::npos);
    EXPECT_NE(markdown.out.find("| kernel release | 6.1.1-varnel | 6.1.2-varnel |"), std::string::npos);
    CliResult html = run({"compare", "--format", "html", base, fresh});
    EXPECT_NE(html.out.find("warning: " + warning), std::string::npos);
    EXPECT_NE(html.out.find("<td>" + kOtherSha + "</td>"), std::string::npos);

    // The same bench.elf on both sides: the kernel and the time differ, and that is no warning.
    const std::string same = scratch.write("same.log", new_text());
    CliResult quiet = run({"compare", "--format", "json", base, same});
    EXPECT_TRUE(nlohmann::json::parse(quiet.out)["provenance_warnings"].empty());
}

// The text's rows of what differs stay within 100 columns and still show
// the difference: values that part after a long common start are shown from
// there, the rest cut at the end; --wide shows them whole.
TEST(ProvenanceReport, CompareTextShowsWhereLongValuesDiffer) {
    scratch_dir scratch;
    const std::string common = "console=ttyS0 quiet nokaslr norandmaps brd.rd_nr=1 brd.rd_size=262144";
    const std::string base = scratch.write("base.log", replaced(base_text(), "console=ttyS0 quiet", common));
    const std::string fresh =
        scratch.write("new.log", replaced(new_text(), "console=ttyS0 quiet", common + " init_on_free=1"));
    CliResult text = run({"compare", base, fresh});
    std::string row;
    for (const std::string& line : split_lines(text.out)) {
        if (line.rfind("command line ", 0) == 0) row = line;
    }
    EXPECT_EQ(row.rfind("command line         … brd.rd_size=262144  ", 0), 0u) << text.out;
    EXPECT_EQ(row.substr(row.size() - 39), "  … brd.rd_size=262144 init_on_free=1") << text.out;
    CliResult wide = run({"compare", "--wide", base, fresh});
    EXPECT_NE(wide.out.find(common + " init_on_free=1"), std::string::npos) << wide.out;
}

TEST(ProvenanceReport, TheTcgCaveatSitsAboveEveryTablePasted) {
    scratch_dir scratch;
    const std::string base = scratch.write("base.log", base_text());
    // Only the new side is changed, so the caveat has to name that side and the JSON flag must
    // stay false for base.
    const std::string fresh = scratch.write("new.log", with_tcg(new_text()));
    CliResult markdown = run({"compare", "--format", "markdown", base, fresh});
    const std::string caveat = "> **caveat:** new ran under TCG, QEMU's emulator";
    // Between the mode's heading and its table.
    size_t heading = markdown.out.find("mode disk:");
    size_t at = markdown.out.find(caveat);
    size_t table = markdown.out.find("| figure |");
    // Needed before the comparisons: npos is the largest size_t, so a missing caveat would pass as
    // coming after the heading.
    ASSERT_NE(at, std::string::npos) << markdown.out;
    EXPECT_LT(heading, at);
    EXPECT_LT(at, table);
    CliResult text = run({"compare", base, fresh});
    EXPECT_NE(text.out.find("caveat: new ran under TCG"), std::string::npos);
    // The caveat does not replace the warning: a difference in accelerator gives both.
    EXPECT_NE(text.out.find("warning: the sides differ in accelerator: kvm (base), tcg (new)"),
              std::string::npos);
    nlohmann::json j = nlohmann::json::parse(run({"compare", "--format", "json", base, fresh}).out);
    EXPECT_EQ(j["tcg"], (nlohmann::json{{"base", false}, {"new", true}}));
    // Summary has no sides to name, so its caveat speaks of some of the runs, even when all of
    // them ran under TCG.
    CliResult summary = run({"summary", fresh});
    EXPECT_NE(summary.out.find("caveat: some of these runs ran under TCG"), std::string::npos) << summary.out;
}

std::string with_exact_clock(const std::string& text) {
    return replaced(text, "\"accel\":\"kvm\"", "\"accel\":\"tcg\",\"clock\":\"exact\"");
}

// Exact figures count the guest's instructions: the TCG caveat would be
// wrong about them, and they are no measure of the host's milliseconds.
TEST(ProvenanceReport, ExactClockCapturesSaySoAndAreNeverJudgedAgainstRealOnes) {
    scratch_dir scratch;
    const std::string real = scratch.write("real.log", base_text());
    const std::string exact_base = scratch.write("exact-base.log", with_exact_clock(base_text()));
    const std::string exact_new = scratch.write("exact-new.log", with_exact_clock(new_text()));
    const std::string caveat = "each side ran with the clock exact (instructions)";

    CliResult both = run({"compare", exact_base, exact_new});
    EXPECT_EQ(both.out.find("different clock"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("caveat: " + caveat), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("cannot see caches, memory bandwidth"), std::string::npos);
    EXPECT_EQ(both.out.find("ran under TCG"), std::string::npos) << both.out;
    nlohmann::json j = nlohmann::json::parse(run({"compare", "--format", "json", exact_base, exact_new}).out);
    EXPECT_EQ(j["tcg"], (nlohmann::json{{"base", false}, {"new", false}}));
    EXPECT_EQ(j["exact"], (nlohmann::json{{"base", true}, {"new", true}}));

    for (const auto& [name, base, fresh] : {std::tuple{"real against exact", real, exact_new},
                                            std::tuple{"exact against real", exact_base, real}}) {
        SCOPED_TRACE(name);
        CliResult mixed = run({"compare", base, fresh});
        EXPECT_EQ(mixed.status, kExitUnusable) << mixed.out;
        EXPECT_NE(mixed.out.find("different clock"), std::string::npos) << mixed.out;
        EXPECT_EQ(mixed.out.find("within noise"), std::string::npos) << mixed.out;
        EXPECT_NE(mixed.out.find("warning: the sides differ in clock"), std::string::npos) << mixed.out;
    }

    CliResult summary = run({"summary", exact_new});
    EXPECT_NE(summary.out.find("caveat: these runs ran with the clock exact (instructions)"),
              std::string::npos)
        << summary.out;
    EXPECT_FALSE(nlohmann::json::parse(run({"summary", "--format", "json", exact_new}).out)["tcg"]);
    CliResult trend = run({"trend", exact_base, exact_new});
    EXPECT_NE(trend.out.find("caveat: every build ran with the clock exact (instructions)"),
              std::string::npos)
        << trend.out;
    EXPECT_EQ(trend.out.find("ran under TCG"), std::string::npos) << trend.out;
}

// A log of disk-stress runs timed by their instructions, one span a run (ms).
std::string exact_disk_stress(const std::vector<int>& spans) {
    std::string text;
    int run = 0;
    for (int ms : spans) {
        // The rates as bench.elf works them out: 12 MiB over the span.
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.2f", 12.0 * 1000.0 / ms);
        text +=
            "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":" + std::to_string(++run) +
            ",\"accel\":\"tcg\",\"clock\":\"exact\",\"cpus\":1}\n"
            "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=" +
            std::to_string(ms) +
            "ms\n"
            "[bench][disk-stress] write=" +
            rate + " MiB/s read=" + rate +
            " MiB/s written=12MiB read=12MiB\n"
            "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0\n"
            "[bench][ram-delta] before=449376 kB after=415868 kB delta=-33500 kB\n";
    }
    return text;
}

// Exact spans repeat to a tick or two: three runs a side decide, a tick is
// no odd run, and the threshold is the exact clock's own, said in the header.
TEST(ProvenanceReport, ExactSpansAreJudgedAtTheExactClocksThreshold) {
    struct Case {
        const char* name;
        std::vector<int> base, fresh;
        int status;
        const char* verdict;
    };
    const std::vector<Case> cases = {
        {"the same spans", {12116, 12116, 12116}, {12116, 12116, 12116}, kExitOk, "within noise"},
        {"a tick apart", {12116, 12117, 12116}, {12117, 12116, 12117}, kExitOk, "within noise"},
        {"a wander of 0.07 %", {12098, 12106, 12105}, {12104, 12099, 12106}, kExitOk, "within noise"},
        {"1.1 % slower", {12116, 12116, 12117}, {12244, 12245, 12244}, kExitRegression, "REGRESSION: slower"},
    };
    scratch_dir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = scratch.write("base.log", exact_disk_stress(c.base));
        const std::string fresh = scratch.write("new.log", exact_disk_stress(c.fresh));
        CliResult text = run({"compare", base, fresh});
        EXPECT_EQ(text.status, c.status) << text.out;
        EXPECT_NE(text.out.find("threshold 0.5% (exact clock)"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.verdict), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("recommended"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("too few runs"), std::string::npos) << text.out;
        nlohmann::json j = nlohmann::json::parse(run({"compare", "--format", "json", base, fresh}).out);
        EXPECT_EQ(j["threshold_pct"], 0.5);
        EXPECT_EQ(j["modes"][0]["recommended_runs"], 3);
        for (const auto& f : j["modes"][0]["figures"]) EXPECT_TRUE(std::isfinite(f["p"].get<double>()));
        // A threshold given is the user's.
        EXPECT_EQ(nlohmann::json::parse(run({"compare", "--format", "json", "--threshold", "2", base, fresh})
                                            .out)["threshold_pct"],
                  2.0);
    }
    // One run 6 ms (0.05 %) from four that agree is the clock's wander, not an odd run.
    const std::string base =
        scratch.write("five-base.log", exact_disk_stress({12100, 12100, 12100, 12100, 12106}));
    const std::string fresh =
        scratch.write("five-new.log", exact_disk_stress({12100, 12101, 12100, 12100, 12100}));
    nlohmann::json j = nlohmann::json::parse(run({"compare", "--format", "json", base, fresh}).out);
    EXPECT_EQ(j["modes"][0]["figures"][0]["base"]["left_out"], 0);
}

// Beside three exact runs the other side's spans are judged from one run:
// one that repeats the base decides, one that differs waits for a second
// (it may be an odd boot), and the host's clock keeps three a side.
TEST(ProvenanceReport, ExactSpansBesideThreeRunsAreJudgedFromOne) {
    struct Case {
        const char* name;
        std::vector<int> base, fresh;
        bool exact;
        bool judged;
        const char* verdict;  // the span's, from its start
    };
    const std::vector<Case> cases = {
        {"one run alike", {12116, 12117, 12116}, {12117}, true, true, "within noise"},
        {"one run 3 % slower", {12116, 12117, 12116}, {12480}, true, true, "too few runs (a change shown"},
        {"two runs 3 % slower", {12116, 12117, 12116}, {12480, 12481}, true, true, "slower"},
        {"two runs, the first odd", {12116, 12117, 12116}, {12480, 12116}, true, true, "within noise"},
        {"a lone base run", {12116}, {12116, 12117, 12116}, true, true, "within noise"},
        {"two and two", {12116, 12117}, {12116, 12117}, true, false, "too few runs (2 and 2, 3 on one side"},
        {"one run, the host's clock",
         {12116, 12117, 12116},
         {12117},
         false,
         false,
         "too few runs (3 and 1, 3 a side needed)"},
    };
    scratch_dir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = [&](const std::vector<int>& spans) {
            std::string text = exact_disk_stress(spans);
            return c.exact ? text : replaced(text, ",\"clock\":\"exact\"", "");
        };
        const std::string base = scratch.write("base.log", log(c.base));
        const std::string fresh = scratch.write("new.log", log(c.fresh));
        CliResult done = run({"compare", "--format", "json", "--threshold", "1.6", base, fresh});
        nlohmann::json span = nlohmann::json::parse(done.out)["modes"][0]["figures"][0];
        EXPECT_EQ(span["verdict"].get<std::string>().rfind(c.verdict, 0), 0u) << span;
        EXPECT_EQ(span["judged"].get<bool>(), c.judged) << span;
        if (c.judged) {
            EXPECT_TRUE(std::isfinite(span["p"].get<double>())) << span;
        }
        EXPECT_EQ(span["regression"].get<bool>(), std::string(c.verdict) == "slower") << span;
        // The memory delta is no count of instructions: it keeps its three runs a side.
        EXPECT_NE(done.status, kExitOk) << done.out;
    }
}

// A series of exact builds takes the exact clock's threshold: a 1 % step
// is found, which the 5 % made for the host's noise would call nothing.
TEST(ProvenanceReport, TrendOverExactBuildsFindsAOnePercentStep) {
    scratch_dir scratch;
    std::vector<std::string> logs;
    for (int b = 0; b < 8; ++b) {
        int ms = b < 4 ? 12116 : 12244;
        logs.push_back(
            scratch.write("build" + std::to_string(b) + ".log", exact_disk_stress({ms, ms + b % 2, ms})));
    }
    std::vector<std::string> words = {"trend"};
    words.insert(words.end(), logs.begin(), logs.end());
    CliResult text = run(words);
    EXPECT_EQ(text.status, kExitRegression) << text.out;
    EXPECT_NE(text.out.find("threshold 0.5% (exact clock)"), std::string::npos) << text.out;
    words.insert(words.begin() + 1, {"--threshold", "5"});
    EXPECT_EQ(run(words).status, kExitOk);
}

// A provenance line holding a result line's text stays a provenance line:
// the figures are those of the real lines alone.
// A provenance value full of markup reaches every markdown report as the
// text it is: no emphasis, no cell end, no HTML.
TEST(ProvenanceReport, MarkdownShowsAValueAsItsText) {
    const std::string raw = "6.1*x*|_y_<script>";
    const std::string escaped = "6.1\\*x\\*\\|\\_y\\_\\<script>";
    scratch_dir scratch;
    const std::string base = scratch.write("base.log", base_text());
    const std::string fresh = scratch.write("new.log", replaced(new_text(), "6.1.2-varnel", raw));
    const std::vector<std::vector<std::string>> runs = {
        {"compare", "--format", "markdown", base, fresh},
        {"summary", "--format", "markdown", fresh},
        {"trend", "--format", "markdown", base, fresh},
    };
    for (const std::vector<std::string>& words : runs) {
        SCOPED_TRACE(words[0]);
        CliResult r = run(words);
        EXPECT_NE(r.out.find(escaped), std::string::npos) << r.out;
        for (size_t at = r.out.find("<script>"); at != std::string::npos; at = r.out.find("<script>", at + 1))
            EXPECT_EQ(r.out[at - 1], '\\') << r.out;  // a tag only where it is escaped
        EXPECT_EQ(r.out.find("*x*"), std::string::npos) << r.out;
    }
}

TEST(ProvenanceReport, AProvenanceLineIsNeverAResult) {
    scratch_dir scratch;
    const std::string forged = replaced(
        base_text(), "\"cmdline\":\"console=ttyS0 quiet\"",
        "\"cmdline\":\"[bench][disk] write file=f size=8MiB bs=65536 elapsed=99999ms throughput=0.08 MiB/s\"");
    const std::string log = scratch.write("forged.log", forged);
    nlohmann::json with = nlohmann::json::parse(run({"summary", "--format", "json", log}).out);
    nlohmann::json plain =
        nlohmann::json::parse(run({"summary", "--format", "json", fixture("trend/kernel-f58226c5.log")}).out);
    EXPECT_EQ(with["modes"], plain["modes"]);
    EXPECT_EQ(with["modes"][0]["runs"], 3);
    EXPECT_EQ(with["provenance"][0]["cmdline"].get<std::string>().rfind("[bench][disk] write", 0), 0u);
    EXPECT_EQ(with["unparsed"]["count"], 0);
}

TEST(ProvenanceReport, SummaryShowsItsRunsAndWarnsWhenTheyDiffer) {
    scratch_dir scratch;
    // One build's runs under KVM, then another's under TCG, as one capture.
    const std::string log = scratch.write("mixed.log", base_text() + with_tcg(new_text()));
    // Within one log the differing values are listed side by side, and the warning speaks of runs
    // where compare speaks of sides.
    CliResult text = run({"summary", log});
    EXPECT_NE(text.out.find("provenance           value\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("kernel release       6.1.1-varnel, 6.1.2-varnel\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("warning: the runs differ in accelerator: kvm, tcg\n"), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(run({"summary", "--format", "json", log}).out);
    // Three runs from each build, each with its own provenance line, which is why none is counted
    // as being without.
    EXPECT_EQ(j["provenance"].size(), 6u);
    EXPECT_EQ(j["runs_without_provenance"], 0);
    EXPECT_TRUE(j["tcg"]);
    // Logs without provenance lines say nothing of it.
    CliResult bare = run({"summary", fixture("aa-all-a.log")});
    // The word must not appear at all, not even as the heading of an empty table.
    EXPECT_EQ(bare.out.find("provenance"), std::string::npos);
    nlohmann::json b =
        nlohmann::json::parse(run({"summary", "--format", "json", fixture("aa-all-a.log")}).out);
    EXPECT_TRUE(b["provenance"].empty());
    // JSON keeps its keys in this case: the list is empty, and all five runs of the log are
    // counted here.
    EXPECT_EQ(b["runs_without_provenance"], 5);
}

TEST(ProvenanceReport, SummaryAndCompareWriteHtmlToAFileButNeverOverALog) {
    scratch_dir scratch;
    const std::string base = scratch.write("base.log", base_text());
    const std::string fresh = scratch.write("new.log", new_text());
    const std::string page = scratch.at("compare.html");
    CliResult r = run({"compare", "--format", "html", "-o", page, base, fresh});
    EXPECT_EQ(r.status, status_of_runs(base, fresh)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(page).rfind("<!DOCTYPE html>", 0), 0u);
    CliResult s = run({"summary", "--format=html", "--output", scratch.at("summary.html"), base});
    EXPECT_EQ(s.status, kExitOk) << s.err;
    EXPECT_NE(read_file(scratch.at("summary.html")).find("<svg class=\"chart\""), std::string::npos);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"compare", "-o", fresh, base, fresh},
                                               {"summary", "-o", base, base}}) {
        SCOPED_TRACE(args[0]);
        CliResult refused = run(args);
        EXPECT_EQ(refused.status, kExitUnusable);
        EXPECT_NE(refused.err.find("is one of the logs read"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(read_file(base), base_text());
    EXPECT_EQ(read_file(fresh), new_text());
    EXPECT_EQ(scratch.entries(),
              (std::set<std::string>{"base.log", "new.log", "compare.html", "summary.html"}));
}

}  // namespace
}  // namespace bench_report
