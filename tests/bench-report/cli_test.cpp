#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../support/text_files.h"
#include "cli.h"
#include "fixture_path.h"
#include "gnuplot_runner.h"

namespace bench_report {
namespace {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

CliResult run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "bench-report-" + name;
}

TEST(Cli, ExitStatusAndMessages) {
    const std::string base = fixture("compare-base.log");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // expected in stderr; "" means stderr stays empty
    };
    const std::vector<Case> cases = {
        {{"compare", base, fixture("compare-slow-disk.log")}, kExitRegression, ""},
        {{"compare", base, base}, kExitOk, ""},
        {{"compare", base, fixture("missing.log")}, kExitUnusable, "missing.log: cannot open file"},
        {{"compare", base, fixture("noise-only.log")}, kExitUnusable, "no [bench] lines found"},
        {{"compare", base, fixture("smp-progress.log")}, kExitUnusable, "mixed modes: base is 'all', new is 'smp'"},
        {{"compare", base}, kExitUnusable, "exactly two logs"},
        {{"summary", fixture("console-mixed.log")}, kExitUnusable, "mixed modes"},
        {{"summary"}, kExitUnusable, "no LOG given"},
        {{"parse", "--format", "xml", base}, kExitUnusable, "csv or json"},
        {{"plot", base, "-o", temp_path("x.pdf")}, kExitUnusable, "must end in .svg or .png"},
        {{"plot", base}, kExitUnusable, "needs -o"},
        {{"frobnicate"}, kExitUnusable, "unknown command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.status == kExitUnusable) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Cli, CompareReportNamesTheRegression) {
    CliResult r = run({"compare", fixture("compare-base.log"), fixture("compare-slow-disk.log")});
    EXPECT_NE(r.out.find("disk write throughput  MiB/s   higher  288.94    180.54    -37.5%  5.0%   slower"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("result: 1 regression(s)"), std::string::npos);
}

TEST(Cli, ParseWritesPositionedRecordsAndCountsUnparsedLines) {
    const std::string log = fixture("console-mixed.log");
    CliResult csv = run({"parse", log});
    ASSERT_EQ(csv.status, kExitOk);
    EXPECT_EQ(csv.out.rfind("file,line,run,tag,kind,failure,span_ms,low_confidence,resolution_pct,fields,raw\n", 0), 0u);
    EXPECT_NE(csv.out.find(log + ",16,4,disk,write-failed,1,,,,at=2097152 B,"), std::string::npos);
    EXPECT_NE(csv.out.find(log + ",37,9,cpu,unparsed,0,,,,,[bench][cpu] iterations=200000000 elapsed=37\n"),
              std::string::npos);
    EXPECT_NE(csv.err.find("3 [bench] line(s) not parsed"), std::string::npos);

    CliResult json = run({"parse", "--format", "json", log});
    ASSERT_EQ(json.status, kExitOk);
    EXPECT_NE(json.out.find("{\"file\":\"" + log + "\",\"line\":11,\"run\":3,\"tag\":\"disk\",\"kind\":\"write\","
                            "\"failure\":false,\"span_ms\":24,\"low_confidence\":true,\"resolution_pct\":4.167,"
                            "\"fields\":{\"file\":{\"text\":\"/tmp/rb/d.bin\"},\"size\":{\"value\":8,\"unit\":\"MiB\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"raw\":\"[bench] warning: '/tmp/rb/d.bin' is on RAMFS"), std::string::npos);
}

class Plot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gnuplot_available()) GTEST_SKIP() << "gnuplot is not installed";
    }
};

TEST_F(Plot, WritesSvgAndPngCharts) {
    const std::string svg = temp_path("all.svg");
    CliResult r = run({"plot", fixture("compare-base.log"), fixture("compare-slow-disk.log"), "-o", svg});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::string text = read_file(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("disk write throughput (MiB/s)"), std::string::npos);

    const std::string png = temp_path("smp.png");
    ASSERT_EQ(run({"plot", fixture("smp-progress.log"), "-o", png}).status, kExitOk);
    EXPECT_EQ(read_file(png).substr(0, 4), "\x89PNG");
}

TEST_F(Plot, SchedulerChartShowsProgressOverTime) {
    const std::string svg = temp_path("smp.svg");
    ASSERT_EQ(run({"plot", fixture("smp-progress.log"), "-o", svg}).status, kExitOk);
    std::string text = read_file(svg);
    EXPECT_NE(text.find("smp workers done"), std::string::npos);
    EXPECT_NE(text.find("smp-progress#2"), std::string::npos);
}

TEST_F(Plot, ProgramPrintsNothingOnSuccess) {
    const std::string out = temp_path("stdout.txt"), err = temp_path("stderr.txt");
    std::string cmd = std::string(BENCH_REPORT_BINARY) + " plot " + fixture("smp-progress.log") + " -o " +
                      temp_path("quiet.svg") + " >" + out + " 2>" + err;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out) + read_file(err), "");
}

TEST(PlotWithoutGnuplot, FailsWithAClearMessage) {
    setenv("BENCH_REPORT_GNUPLOT", "/nonexistent/gnuplot", 1);
    CliResult r = run({"plot", fixture("compare-base.log"), "-o", temp_path("none.svg")});
    unsetenv("BENCH_REPORT_GNUPLOT");
    EXPECT_EQ(r.status, kExitPlotFailed);
    EXPECT_NE(r.err.find("gnuplot-nox"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bench_report
