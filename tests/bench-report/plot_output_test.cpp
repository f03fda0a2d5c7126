// plot on a file system that fills up: gnuplot exits 0 there all the same, so
// bench-report reads the chart back, removes one cut short and exits 3.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../support/run_process.h"
#include "../support/text_files.h"
#include "fixture_path.h"

#include "../support/scratch_dir.h"

namespace {

// A RAM file system of `size` mounted on a scratch directory for one test;
// mounted stays false where mounting is not allowed.
struct SmallFs {
    scratch_dir dir;
    bool mounted = false;
    explicit SmallFs(const std::string& size) {
        mounted = mount("bench-report-plot", dir.path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFs() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
};

struct PlotCase {
    const char* name;
    const char* chart;  // the output file's name
    const char* room;   // the size of its file system; a chart takes some 90 KB
    int status;
    const char* err;  // part of standard error; "" for none at all
};

const PlotCase kPlotCases[] = {
    {"svg_on_a_full_file_system", "chart.svg", "8k", 3, "did not write the whole chart to"},
    {"png_on_a_full_file_system", "chart.png", "8k", 3, "did not write the whole chart to"},
    {"svg_with_room", "chart.svg", "1m", 0, ""},
    {"png_with_room", "chart.png", "1m", 0, ""},
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

class PlotOutput : public ::testing::TestWithParam<PlotCase> {};

TEST_P(PlotOutput, WholeChartOrNoneAndExitThree) {
    const PlotCase& c = GetParam();
    if (run_process({"/bin/sh", "-c", "command -v gnuplot"}).status != 0) GTEST_SKIP() << "no gnuplot";
    SmallFs fs(c.room);
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string chart = fs.dir.at(c.chart);
    process_result r = run_process({BENCH_REPORT_BINARY, "plot", fixture("aa-all-a.log"), "-o", chart});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(std::string(c.err) + " " + chart), std::string::npos) << r.err;
    }
    if (c.status != 0) {
        EXPECT_TRUE(fs.dir.entries().empty()) << "the partial chart is left";
        return;
    }
    std::string text = read_file(chart);
    std::string end = std::string(c.chart).find(".png") != std::string::npos
                          ? std::string("IEND\xae\x42\x60\x82")
                          : std::string("</svg>\n\n");
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(Plot, PlotOutput, ::testing::ValuesIn(kPlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
