// One figure's runs as an inline SVG chart: every run a point, the runs
// grouped by build (trend), side (compare) or mode (summary), each group's
// median a bar, and where there are any the groups' intervals, the levels of
// segments between change points and the changes themselves. The chart
// scales with the page's width, so that it fits a screen of 1280 px and a
// sheet of A4 alike.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace bench_report {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

struct ChartGroup {
    std::string label;  // under the axis: "7", "base"
    std::string title;  // shown on hovering: the build's log, say
    std::vector<double> values;
    double median = kNoValue;  // drawn when finite
    double low = kNoValue;     // an interval, drawn when both ends are finite
    double high = kNoValue;
};

// A horizontal line over the groups from `first` to `last`: a segment's level.
struct ChartLevel {
    size_t first = 0;
    size_t last = 0;
    double value = 0.0;
};

// A vertical line just before group `group`: a change point.
struct ChartMark {
    size_t group = 0;
    std::string label;  // "1.31x slower"
    bool worse = false;
    bool neutral = false;  // no verdict either way (within noise): grey, whatever `worse` says
};

struct Chart {
    std::string title;  // the chart's accessible name
    std::string unit;
    std::vector<ChartGroup> groups;
    std::vector<ChartLevel> levels;
    std::vector<ChartMark> marks;
    // As wide as its groups need and low, for a page of many small charts;
    // otherwise as wide as the page.
    bool compact = false;
};

// An <svg class="chart"> element; every text in it is escaped.
std::string svg_chart(const Chart& chart);

}  // namespace bench_report
