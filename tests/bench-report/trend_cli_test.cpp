// bench-report trend on the fixture series (ten builds, the write doubled
// from the sixth): the order of the builds, the change found in every
// format, exit status and messages for unusable input, and -o.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "../support/lava_job_log.h"
#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"
#include "trend.h"

namespace bench_report {
namespace {

// The fixture's logs in build order: they are named by their kernel's hash,
// and only the provenance time orders them.
const std::vector<std::string> kBuildOrder = {
    "kernel-f58226c5.log", "kernel-64ed26c0.log", "kernel-4dce8024.log", "kernel-2e8ef96d.log",
    "kernel-72846f8f.log", "kernel-b59e7e73.log", "kernel-52494943.log", "kernel-cdc24f81.log",
    "kernel-305d1811.log", "kernel-e0686d88.log",
};

std::string series_dir() { return fixture("trend"); }

// The first logs of the series, oldest first. The count must not exceed the ten names, as the
// index is not checked.
std::vector<std::string> series_logs(size_t count = kBuildOrder.size()) {
    std::vector<std::string> logs;
    for (size_t b = 0; b < count; ++b) logs.push_back(series_dir() + "/" + kBuildOrder[b]);
    return logs;
}

// Takes the words by value, so the caller's list stays as it was. The logs are appended last,
// after the options.
std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

TEST(TrendCli, FindsTheSlowerWriteAtTheSixthBuildInEveryFormat) {
    CliResult json = run({"trend", "--format", "json", "--dir", series_dir()});
    ASSERT_EQ(json.status, kExitRegression) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["schema_version"], 2);
    ASSERT_EQ(j["builds"].size(), kBuildOrder.size());
    for (size_t b = 0; b < kBuildOrder.size(); ++b) {
        EXPECT_EQ(std::filesystem::path(j["builds"][b]["log"].get<std::string>()).filename(), kBuildOrder[b]);
        EXPECT_EQ(j["builds"][b]["runs"], 3);
        EXPECT_EQ(j["builds"][b]["unfinished_runs"], 0);
    }
    EXPECT_EQ(j["result"], "regression");
    EXPECT_EQ(j["permutations"], 999);
    const nlohmann::json* write = nullptr;
    for (const nlohmann::json& f : j["figures"]) {
        if (f["figure"] == "disk write") write = &f;
    }
    ASSERT_NE(write, nullptr);
    EXPECT_EQ((*write)["mode"], "disk");
    EXPECT_EQ((*write)["work"], (nlohmann::json{{"size", "8MiB"}, {"bs", "65536"}}));
    EXPECT_TRUE((*write)["regression"]);
    ASSERT_EQ((*write)["series"].size(), kBuildOrder.size());
    for (const nlohmann::json& build : (*write)["series"]) {
        EXPECT_EQ(build["values"].size(), 3u);
        EXPECT_LE(build["interval"][0].get<double>(), build["median"].get<double>());
        EXPECT_GE(build["interval"][1].get<double>(), build["median"].get<double>());
    }
    const nlohmann::json& counted = (*write)["change_points"][0];
    EXPECT_EQ(counted["build"], 6);
    EXPECT_TRUE(counted["counted"]);
    EXPECT_EQ(counted["direction"], "slower");
    EXPECT_GT(counted["ratio"].get<double>(), 1.5);
    EXPECT_LT(counted["interval"][0].get<double>(), counted["ratio"].get<double>());
    EXPECT_GT(counted["interval"][1].get<double>(), counted["ratio"].get<double>());
    EXPECT_LE(counted["p"].get<double>(), (*write)["level"].get<double>());
    // The p-value is the share of the shuffles made, the cut itself counted.
    EXPECT_LE(counted["shuffles"].get<size_t>(), j["permutations"].get<size_t>());
    EXPECT_GE(counted["p"].get<double>(), 1.0 / (counted["shuffles"].get<double>() + 1.0));
    // Each side of the cut up to the ends of the series: its builds, their runs.
    EXPECT_EQ(counted["before"]["builds"], 5);
    EXPECT_EQ(counted["before"]["runs"], 15);
    EXPECT_EQ(counted["after"]["builds"], 5);
    EXPECT_EQ(counted["after"]["runs"], 15);
    EXPECT_EQ(counted["after"]["left_out"], 0);
    ASSERT_EQ((*write)["segments"].size(), 2u);
    EXPECT_EQ((*write)["segments"][1]["first_build"], 6);

    // The text byte for byte: a row per build, named by its kernel release
    // (the logs' names are hashes), within 100 columns.
    CliResult text = run(with({"trend"}, series_logs()));
    EXPECT_EQ(text.status, kExitRegression);
    EXPECT_EQ(text.out, read_file(fixture("trend-text.txt")));

    CliResult markdown = run(with({"trend", "--format", "markdown"}, series_logs()));
    EXPECT_EQ(markdown.status, kExitRegression);
    EXPECT_EQ(markdown.out.rfind("**bench-report trend: 1 regression**\n", 0), 0u) << markdown.out;
    EXPECT_NE(markdown.out.find("| disk write | disk | size=8MiB bs=65536 | ms |"), std::string::npos);
}

TEST(TrendCli, BuildsBeforeTheChangeAreNoRegression) {
    // The first five builds all come before the write got slower, so neither the exit status nor
    // the result may speak of a regression.
    CliResult r = run(with({"trend", "--format", "json"}, series_logs(5)));
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["result"], "no regression");
}

// The same series and seed always give the same answer; another seed may
// shuffle differently but finds this clear change too.
TEST(TrendCli, OneSeedOneAnswer) {
    CliResult a = run(with({"trend", "--format", "json"}, series_logs()));
    CliResult b = run(with({"trend", "--format", "json"}, series_logs()));
    // Compares the whole output, so an unseeded shuffle or the time of the call printed anywhere
    // in it would fail here.
    EXPECT_EQ(a.out, b.out);
    CliResult other =
        run(with({"trend", "--format", "json", "--seed", "77", "--permutations", "4999"}, series_logs()));
    nlohmann::json j = nlohmann::json::parse(other.out);
    EXPECT_EQ(j["seed"], 77);
    EXPECT_EQ(j["permutations"], 4999);
    EXPECT_EQ(j["result"], "regression");
}

// A capture as a LAVA job returns it: each run's provenance line, then its
// lines between the boot's start mark and bench.elf's exit.
std::string as_lava_log(const std::string& capture, const std::string& start = "2026") {
    std::string log = R"({"dt": ")" + start +
                      R"(", "lvl": "info", "msg": "lava-dispatcher, installed at version: 2023.01"})"
                      "\n";
    // Each boot's marks carry the token of its provenance line, as the job's init prints them.
    std::string mark;
    for (const std::string& line : split_lines(capture)) {
        if (line.rfind("[bench-meta] provenance ", 0) == 0) {
            if (!mark.empty()) log += lava_target(mark + "bench.elf exit=0");
            mark = "bench-vm-" + nlohmann::json::parse(line.substr(24))["token"].get<std::string>() + ": ";
            log += lava_target(line) + lava_target(mark + "start");
            continue;
        }
        log += lava_target(line);
    }
    return log + lava_target(mark + "bench.elf exit=0");
}

// --dir orders the builds by the provenance that the log reader finds, so a
// serial console's escapes before the line, or a LAVA job's log, still give
// the build order, and the slower write is still found (in name order the
// newest builds look no slower).
TEST(TrendCli, DirectoryOrderedByProvenanceBehindEscapesAndInJobLogs) {
    scratch_dir scratch;
    for (size_t b = 0; b < kBuildOrder.size(); ++b) {
        const std::string capture = read_file(series_logs()[b]);
        const std::string text =
            b % 2 == 0 ? replaced(capture, "[bench-meta]", "\x1b]0;ttyS0\x07\x1b[0m\r[bench-meta]")
                       : as_lava_log(capture);
        scratch.write(kBuildOrder[b], text);
    }
    CliResult r = run({"trend", "--format", "json", "--dir", scratch.path});
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["builds"].size(), kBuildOrder.size());
    for (size_t b = 0; b < kBuildOrder.size(); ++b) {
        EXPECT_EQ(std::filesystem::path(j["builds"][b]["log"].get<std::string>()).filename(), kBuildOrder[b]);
        EXPECT_EQ(j["builds"][b]["runs"], 3);
    }
    for (const nlohmann::json& f : j["figures"]) {
        if (f["figure"] != "disk write") continue;
        EXPECT_EQ(f["change_points"][0]["build"], 6);
    }
}

// One `disk` run whose write took `write_ms`.
std::string disk_run(int write_ms) {
    const double rate = 32.0 * 1000.0 / write_ms;
    char line[160];
    std::snprintf(
        line, sizeof line,
        "[bench][disk] write file=/disk/bench.bin size=32MiB bs=65536 elapsed=%dms throughput=%.2f MiB/s\n",
        write_ms, rate);
    return line + std::string("[bench][ram-delta] before=4000000 kB after=4000000 kB delta=0 kB\n");
}

// Builds of three runs, one log each, with the write spans given per build.
std::vector<std::string> disk_builds(const scratch_dir& scratch, const std::string& series,
                                     const std::vector<std::vector<int>>& builds) {
    std::vector<std::string> logs;
    for (size_t b = 0; b < builds.size(); ++b) {
        std::string text;
        for (int ms : builds[b]) text += disk_run(ms);
        logs.push_back(scratch.write(series + "-" + std::to_string(b + 1) + ".log", text));
    }
    return logs;
}

// A series that cannot be judged is undecided, with its reason, in every
// format and in the exit status: never "no regression".
TEST(TrendCli, NothingToJudgeIsUndecided) {
    scratch_dir scratch;
    std::vector<std::string> provenance_only;
    std::string provenance;
    for (const std::string& line : split_lines(read_file(series_logs()[0]))) {
        if (line.rfind("[bench-meta] provenance ", 0) == 0) provenance += line + "\n";
    }
    for (size_t b = 0; b < 3; ++b)
        provenance_only.push_back(scratch.write("provenance-" + std::to_string(b) + ".log", provenance));
    // Four builds alike, then one whose only run stopped before its memory line.
    std::vector<std::string> unfinished_newest =
        disk_builds(scratch, "unfinished",
                    {{1150, 1148, 1153}, {1152, 1149, 1150}, {1147, 1151, 1150}, {1149, 1152, 1151}});
    const std::string cut = disk_run(1150);
    unfinished_newest.push_back(
        scratch.write("unfinished-5.log", cut.substr(0, cut.find("[bench][ram-delta]"))));
    // Four builds alike, then one with two runs finished and one cut short.
    std::vector<std::string> partly_newest =
        disk_builds(scratch, "partly",
                    {{1150, 1148, 1153}, {1152, 1149, 1150}, {1147, 1151, 1150}, {1149, 1152, 1151}});
    partly_newest.push_back(scratch.write("partly-5.log", disk_run(1150) + disk_run(1151) +
                                                              cut.substr(0, cut.find("[bench][ram-delta]"))));
    struct Case {
        const char* name;
        std::vector<std::string> logs;
        int status;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"newest build partly unfinished", partly_newest, kExitUnusable,
         "undecided: 1 run(s) of the newest build (partly-5.log) did not finish, none before it"},
        {"provenance only", provenance_only, kExitUnusable,
         "undecided: no run finished in any of the 3 build(s): 9 run(s) did not finish"},
        {"3 good, 2 slow",
         disk_builds(scratch, "slow",
                     {{1150, 1148, 1153},
                      {1152, 1149, 1150},
                      {1147, 1151, 1150},
                      {5021, 5019, 5030},
                      {5022, 5018, 5025}}),
         kExitUnusable, "undecided: too few builds since a possible change"},
        {"newest build unfinished", unfinished_newest, kExitUnusable,
         "undecided: the newest build (unfinished-5.log) has no finished run: 1 run(s) did not finish"},
        {"3 good, 2 within their spread",
         disk_builds(scratch, "within",
                     {{1150, 1148, 1153},
                      {1152, 1149, 1150},
                      {1187, 1151, 1150},
                      {1149, 1152, 1151},
                      {1151, 1148, 1150}}),
         kExitOk, "no regression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult text = run(with({"trend"}, c.logs));
        EXPECT_EQ(text.status, c.status) << text.err;
        EXPECT_NE(text.out.find("\nresult: " + c.result), std::string::npos) << text.out;
        CliResult json = run(with({"trend", "--format", "json"}, c.logs));
        EXPECT_EQ(json.status, c.status);
        nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["result"], c.status == kExitOk ? "no regression" : "undecided");
        CliResult markdown = run(with({"trend", "--format", "markdown"}, c.logs));
        EXPECT_EQ(markdown.out.rfind("**bench-report trend: " + c.result, 0), 0u) << markdown.out;
        CliResult html = run(with({"trend", "--format", "html"}, c.logs));
        EXPECT_EQ(html.status, c.status);
        EXPECT_NE(html.out.find("<p class=\"result\">" + c.result + "</p>"), std::string::npos);
    }
}

// A LAVA job's provenance line has no time: --dir orders the jobs' logs by
// the time their first record gives, when the job began.
TEST(TrendCli, DirectoryOrdersJobLogsByTheirStart) {
    scratch_dir scratch;
    for (size_t b = 0; b < kBuildOrder.size(); ++b) {
        const std::string capture =
            std::regex_replace(read_file(series_logs()[b]), std::regex(R"("time":"[^"]*",)"), "");
        ASSERT_EQ(capture.find("\"time\""), std::string::npos);
        char start[64];
        std::snprintf(start, sizeof start, "2026-01-%02zuT03:00:00.000000", b + 1);
        scratch.write(kBuildOrder[b], as_lava_log(capture, start));
    }
    CliResult r = run({"trend", "--format", "json", "--dir", scratch.path});
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["builds"].size(), kBuildOrder.size());
    for (size_t b = 0; b < kBuildOrder.size(); ++b)
        EXPECT_EQ(std::filesystem::path(j["builds"][b]["log"].get<std::string>()).filename(), kBuildOrder[b]);
}

// A series holds at most as many figures of different work as one capture
// may: logs whose sizes all differ are no series of one benchmark, and are
// refused before their figures fill the memory.
TEST(TrendCli, TooManyFiguresOverTheSeriesAreRefused) {
    scratch_dir scratch;
    std::vector<std::string> logs;
    // 800 runs a log: two spans each, within the cap of one capture.
    for (int b = 0; b < 3; ++b) {
        std::string text;
        for (int i = 0; i < 800; ++i) {
            const int mib = b * 800 + i + 1;
            text += "[bench][disk] write file=/disk/bench.bin size=" + std::to_string(mib) +
                    "MiB bs=65536 elapsed=1000ms throughput=" + std::to_string(mib) + ".00 MiB/s\n";
            text += "[bench][disk] read  file=/disk/bench.bin size=" + std::to_string(mib) +
                    "MiB bs=65536 elapsed=500ms throughput=" + std::to_string(2 * mib) + ".00 MiB/s\n";
            text += "[bench][ram-delta] before=4000000 kB after=4000000 kB delta=0 kB\n";
        }
        logs.push_back(scratch.write("sizes-" + std::to_string(b) + ".log", text));
    }
    CliResult one = run(with({"trend"}, {logs[0]}));
    EXPECT_NE(one.status, kExitUnusable) << one.err;
    CliResult r = run(with({"trend"}, logs));
    EXPECT_EQ(r.status, kExitUnusable);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("sizes-2.log: more than 4096 figures of different work"), std::string::npos)
        << r.err;
}

// The same log given as several builds (hard links of one capture) holds
// its provenance once, so the memory does not grow with the copies.
TEST(TrendCli, BuildsOfOneProvenanceShareIt) {
    const std::string first = series_logs()[0];
    Trend t = trend_logs({first, first, series_logs()[1], first}, TrendOptions{});
    ASSERT_EQ(t.builds.size(), 4u);
    EXPECT_EQ(t.builds[0].provenance.get(), t.builds[1].provenance.get());
    EXPECT_EQ(t.builds[0].provenance.get(), t.builds[3].provenance.get());
    EXPECT_NE(t.builds[0].provenance.get(), t.builds[2].provenance.get());
    EXPECT_FALSE(t.builds[2].provenance->empty());
}

TEST(TrendCli, UnusableInputExitsTwoWithAMessage) {
    scratch_dir scratch;
    const std::string empty_dir = scratch.at("empty");
    std::filesystem::create_directory(empty_dir);
    scratch.write("only-console.log.console",
                  "[bench][cpu] iterations=1 elapsed=5ms throughput=1.00 Mops/s sink=1\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"logs and a directory", with({"trend", "--dir", series_dir()}, series_logs(1)), "not both"},
        {"no log", {"trend"}, "no LOG given"},
        {"missing directory", {"trend", "--dir", scratch.at("none")}, "none: cannot read the directory"},
        {"directory without logs", {"trend", "--dir", empty_dir}, "empty: no *.log file in the directory"},
        {"only a console capture", {"trend", "--dir", scratch.path}, "no *.log file"},
        {"missing log", with({"trend"}, {series_logs(1)[0], scratch.at("missing.log")}),
         "missing.log: cannot open"},
        {"format", with({"trend", "--format", "xml"}, series_logs(2)), "text, json, markdown or html"},
        {"negative seed", with({"trend", "--seed", "-1"}, series_logs(2)), "--seed wants a whole number"},
        {"permutations not a number", with({"trend", "--permutations", "many"}, series_logs(2)),
         "--permutations wants a whole number"},
        {"level", with({"trend", "--level", "0.9"}, series_logs(2)),
         "--level wants a number from 1e-09 to 0.5, not '0.9'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, kExitUnusable);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(TrendCli, OutputFileIsWrittenWholeAndNeverOverALog) {
    scratch_dir scratch;
    const std::string page = scratch.at("trend.html");
    CliResult r = run(with({"trend", "--format", "html", "-o", page}, series_logs()));
    EXPECT_EQ(r.status, kExitRegression) << r.err;
    // With -o the report goes to the file alone, while the exit status still tells of the
    // regression.
    EXPECT_EQ(r.out, "");
    const std::string html = read_file(page);
    // The start and the end of the page are both checked, so a file cut short would fail.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("</html>\n"), std::string::npos);
    // The page is the only entry, so no temporary file may stay beside it.
    EXPECT_EQ(scratch.entries(), std::set<std::string>{"trend.html"});

    // A log given as the output, by its own name or through a link, stays as it was.
    const std::string log = scratch.write("build.log", read_file(series_logs(1)[0]));
    // The link has another name but leads to the log, so comparing path texts would not be enough
    // to notice it.
    std::filesystem::create_symlink(log, scratch.at("link.html"));
    for (const std::string& target : {log, scratch.at("link.html")}) {
        SCOPED_TRACE(target);
        CliResult same = run({"trend", "-o", target, log, series_logs(2)[1]});
        EXPECT_EQ(same.status, kExitUnusable);
        EXPECT_NE(same.err.find("is one of the logs read"), std::string::npos) << same.err;
        // The log was copied from the fixture, which therefore still holds the content to compare
        // with.
        EXPECT_EQ(read_file(log), read_file(series_logs(1)[0]));
    }
    // A directory that cannot be written: a message, and nothing left behind.
    CliResult nowhere = run(with({"trend", "-o", scratch.at("missing/trend.txt")}, series_logs(2)));
    // The parent directory was never created, so the output cannot be opened there.
    EXPECT_EQ(nowhere.status, kExitUnusable);
    EXPECT_NE(nowhere.err.find("missing/trend.txt: cannot write"), std::string::npos) << nowhere.err;
    // The same three entries as before the failed call: neither the directory nor a partial file
    // was made.
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{"trend.html", "build.log", "link.html"}));
}

// The builds' provenance lines: read, shown in every format, never a
// result even when they hold the text of one, and a warning for each thing
// but the kernel that differs between the builds.
TEST(TrendCli, ProvenanceShownWarnedOfAndNeverAResult) {
    scratch_dir scratch;
    const std::string bench_sha = "1717e010ba39847de40e42881417f0191319d93a309a28ca3c9bb47fa81531fe";
    const std::string other_sha = std::string(64, 'e');
    std::vector<std::string> logs;
    for (size_t b = 0; b < kBuildOrder.size(); ++b) {
        std::string text = read_file(series_logs()[b]);
        if (b >= 7) text = replaced(text, bench_sha, other_sha);
        if (b == 9) text = replaced(text, "\"accel\":\"kvm\"", "\"accel\":\"tcg\"");
        // A command line that holds a result line: still only the provenance.
        text = replaced(text, "\"cmdline\":\"console=ttyS0 quiet\"",
                        "\"cmdline\":\"x=[bench][disk] write file=f size=8MiB bs=65536 elapsed=9999ms "
                        "throughput=0.80 MiB/s\"");
        logs.push_back(scratch.write(kBuildOrder[b], text));
    }
    CliResult json = run(with({"trend", "--format", "json"}, logs));
    ASSERT_EQ(json.status, kExitRegression) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j["builds"][0]["provenance"].size(), 3u);  // one per run: their run numbers differ
    EXPECT_EQ(j["builds"][0]["provenance"][0]["kernel"]["release"], "6.1.1-varnel");
    EXPECT_EQ(j["builds"][9]["provenance"][2]["accel"], "tcg");
    const std::vector<std::string> warnings = {
        "the builds differ in accelerator: kvm (1-9), tcg (10)",
        "the builds differ in bench.elf sha256: " + bench_sha + " (1-7), " + other_sha + " (8-10)",
    };
    EXPECT_EQ(j["warnings"].get<std::vector<std::string>>(), warnings);
    EXPECT_EQ(j["tcg_builds"], nlohmann::json::array({"kernel-e0686d88.log"}));
    for (const nlohmann::json& f : j["figures"]) {
        for (const nlohmann::json& build : f["series"]) {
            EXPECT_EQ(build["runs"], 3);
            EXPECT_LT(build["interval"][1].get<double>(), 1000.0);
        }
    }
    CliResult text = run(with({"trend"}, logs));
    // Long lines wrap, their later lines indented.
    const std::string unwrapped = replaced(text.out, "\n  ", " ");
    EXPECT_NE(unwrapped.find("warning: " + warnings[1] + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("caveat: kernel-e0686d88.log ran under TCG"), std::string::npos);
    EXPECT_NE(text.out.find("6.1.10-varnel"), std::string::npos);
    CliResult markdown = run(with({"trend", "--format", "markdown"}, logs));
    EXPECT_NE(markdown.out.find("> **warning:** " + warnings[0] + "\n"), std::string::npos) << markdown.out;
    EXPECT_NE(markdown.out.find("> **caveat:** kernel-e0686d88.log ran under TCG"), std::string::npos);
    CliResult html = run(with({"trend", "--format", "html"}, logs));
    EXPECT_NE(html.out.find("warning: " + warnings[0]), std::string::npos);
    EXPECT_NE(html.out.find("class=\"caveat\">caveat: kernel-e0686d88.log ran under TCG"), std::string::npos);
    EXPECT_NE(html.out.find("kernel release: 6.1.3-varnel"), std::string::npos);
}

// Log names reach the page only escaped.
TEST(TrendCli, HtmlEscapesWhatComesFromTheLogs) {
    scratch_dir scratch;
    std::vector<std::string> logs;
    // Builds 7 to 9: after the change, each within the spread of those before it.
    for (size_t b = 0; b < 3; ++b) {
        logs.push_back(scratch.write("<b>" + std::to_string(b) + "&.log", read_file(series_logs()[6 + b])));
    }
    CliResult r = run(with({"trend", "--format", "html"}, logs));
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out.find("<b>"), std::string::npos);
    EXPECT_NE(r.out.find("&lt;b&gt;0&amp;.log"), std::string::npos);
    size_t charts = 0;
    for (size_t at = r.out.find("<svg class=\"chart\""); at != std::string::npos;
         at = r.out.find("<svg class=\"chart\"", at + 1))
        ++charts;
    EXPECT_EQ(charts, 2u);  // disk write and disk read
}

}  // namespace
}  // namespace bench_report
