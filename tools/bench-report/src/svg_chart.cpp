#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "html_page.h"

namespace bench_report {
namespace {

// The drawing's own units; the page scales it to its width.
constexpr double kWidth = 1000.0;
constexpr double kHeight = 270.0;
constexpr double kLeft = 72.0;  // room for the value labels
constexpr double kRight = 12.0;
constexpr double kTop = 26.0;     // room for the labels of changes
constexpr double kBottom = 36.0;  // room for the group labels
constexpr size_t kMostGroupLabels = 30;
// A compact chart: as wide as its groups need, never narrower than this.
constexpr double kCompactSlot = 90.0;
constexpr double kCompactLeast = 260.0;
constexpr double kCompactHeight = 180.0;
constexpr int kMostTicks = 12;   // a step cuts the range into about five
constexpr double kSlant = 35.0;  // degrees, of group labels too wide to stand level

const char* kPointColour = "#2f6db0";
const char* kWorseColour = "#c62828";
const char* kBetterColour = "#2e7d32";
const char* kLevelColour = "#e08a00";
const char* kNeutralColour = "#666666";

// One decimal is a tenth of a drawing unit, which keeps the markup short without visible rounding.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The range of the vertical axis. Frame::y divides by high - low, so the two must differ by the
// time a Frame uses them.
struct Range {
    double low = 0.0;
    double high = 1.0;
};

// The first finite value replaces the default range instead of stretching it: 100 and 120 give
// 100..120, not 0..120. NaN and infinities are passed over, since one of them would spoil every
// coordinate.
void widen(Range& r, bool& any, double v) {
    if (!std::isfinite(v)) return;
    if (!any) r = {v, v};
    r.low = std::min(r.low, v);
    r.high = std::max(r.high, v);
    any = true;
}

// The values' range with a margin, never empty.
Range value_range(const Chart& c) {
    Range r;
    bool any = false;
    for (const ChartGroup& g : c.groups) {
        for (double v : g.values) widen(r, any, v);
        widen(r, any, g.median);
        // An interval counts only with both ends finite, the same condition under which
        // group_drawing draws it.
        if (std::isfinite(g.low) && std::isfinite(g.high)) {
            widen(r, any, g.low);
            widen(r, any, g.high);
        }
    }
    for (const ChartLevel& l : c.levels) widen(r, any, l.value);
    if (!any) return {0.0, 1.0};
    double span = r.high - r.low;
    // With all values equal the span would be 0, and Frame::y would divide by it. A tenth of the
    // value, at least 1, stands in: a lone 50 gives a span of 5 and the range 49.6 to 50.4.
    if (span <= 0.0) span = std::max(std::fabs(r.high) * 0.1, 1.0);
    return {r.low - span * 0.08, r.high + span * 0.08};
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about five.
double tick_step(double span) {
    // A span of 100 gives raw 20 and power 10; 10 is too small, 20 fits, so the step is 20. The
    // span must be above 0 for the logarithm, which value_range sees to.
    double raw = span / 5.0;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    // Reached when raw lies above 5 times the power: raw 70 has power 10, and 50 is too small, so
    // the step becomes 100.
    return 10.0 * power;
}

std::string tick_text(double v, double step) {
    // As many decimals as the step needs to tell neighbouring ticks apart: a step of 0.05 gives 2,
    // a step of 20 gives 0.
    int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step))));
    char buf[64];
    // Adding up steps can leave a tiny remainder where 0 is meant, which might print as "-0.0";
    // anything below a millionth of a step is written as 0.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v) < step / 1e6 ? 0.0 : v);
    return buf;
}

struct Frame {
    Range range;
    size_t groups = 1;
    double width = kWidth;
    double height = kHeight;
    double bottom = kBottom;  // below the axis, for the group labels
    bool slanted = false;     // the group labels written slanted
    double slot() const { return (width - kLeft - kRight) / static_cast<double>(groups); }
    double x_centre(size_t g) const { return kLeft + slot() * (static_cast<double>(g) + 0.5); }
    double x_before(size_t g) const { return kLeft + slot() * static_cast<double>(g); }
    double y(double v) const {
        return kTop + (height - kTop - bottom) * (range.high - v) / (range.high - range.low);
    }
};

std::string axes(const Frame& f, const std::string& unit) {
    std::string out;
    double step = tick_step(f.range.high - f.range.low);
    // Ticks counted in whole steps from the first: near 2^53 and beyond,
    // adding a step to a value may leave it as it was, and a tick may fall
    // on the one before it.
    const double first = std::ceil(f.range.low / step);
    const double last = std::floor(f.range.high / step);
    double previous = kNoValue;
    for (int i = 0; std::isfinite(step) && step > 0.0 && i < kMostTicks && first + i <= last; ++i) {
        double v = (first + i) * step;
        if (v == previous) continue;
        previous = v;
        out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(f.width - kRight) + "\" y1=\"" + num(f.y(v)) +
               "\" y2=\"" + num(f.y(v)) + "\" stroke=\"#e4e4e4\"/>";
        out += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(f.y(v) + 4) + "\" text-anchor=\"end\">" +
               html_text(tick_text(v, step)) + "</text>\n";
    }
    out += "<text x=\"4\" y=\"14\">" + html_text(unit) + "</text>\n";
    out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft) + "\" y1=\"" + num(kTop) + "\" y2=\"" +
           num(f.height - f.bottom) + "\" stroke=\"#888\"/>\n";
    return out;
}

std::string group_labels(const Frame& f, const std::vector<ChartGroup>& groups) {
    // Every k-th label when there are many, so that none overlaps.
    size_t every = (groups.size() + kMostGroupLabels - 1) / kMostGroupLabels;
    std::string out;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g % every != 0 && g + 1 != groups.size()) continue;
        const std::string x = num(f.x_centre(g));
        const std::string y = num(f.height - f.bottom + 16);
        out += f.slanted ? "<text x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"end\" transform=\"rotate(-" +
                               num(kSlant) + " " + x + " " + y + ")\">"
                         : "<text x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"middle\">";
        out += html_text(groups[g].label) + "</text>\n";
    }
    return out;
}

// The columns a label takes at the chart's font, roughly: 0.62 of its size
// per character.
double label_width(const std::string& label) {
    size_t characters = 0;
    for (char c : label) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return 12.0 * 0.62 * static_cast<double>(characters);
}

// Labels wider than their slots are written slanted, with the room below
// the axis that the longest of them needs.
void fit_labels(Frame& f, const std::vector<ChartGroup>& groups) {
    double widest = 0.0;
    for (const ChartGroup& g : groups) widest = std::max(widest, label_width(g.label));
    const size_t every = (groups.size() + kMostGroupLabels - 1) / kMostGroupLabels;
    if (widest <= f.slot() * static_cast<double>(std::max<size_t>(every, 1)) * 0.9) return;
    f.slanted = true;
    const double drop = std::ceil(widest * std::sin(kSlant * M_PI / 180.0));
    f.bottom += drop;
    f.height += drop;
}

std::string value_text(double v, const std::string& unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf) + (unit.empty() ? "" : " " + unit);
}

std::string group_drawing(const Frame& f, const ChartGroup& g, size_t index, const std::string& unit) {
    const double centre = f.x_centre(index);
    const double width = f.slot();
    std::string out = "<g>";
    std::string who = g.title.empty() ? g.label : g.title;
    if (std::isfinite(g.low) && std::isfinite(g.high)) {
        out += "<line x1=\"" + num(centre) + "\" x2=\"" + num(centre) + "\" y1=\"" + num(f.y(g.low)) +
               "\" y2=\"" + num(f.y(g.high)) + "\" stroke=\"#555\" stroke-width=\"1.5\"><title>" +
               html_text(who + ": interval " + value_text(g.low, unit) + " to " + value_text(g.high, unit)) +
               "</title></line>";
    }
    // The runs side by side in their slot, in their order.
    const double n = static_cast<double>(g.values.size());
    // At most 7 units apart, less when the runs would fill over 60% of the slot: in a slot of
    // 91.6, 5 runs stand 7 apart and 20 runs about 2.7. The max() avoids dividing by 0 for a group
    // without runs.
    const double spacing = std::min(7.0, width * 0.6 / std::max(n, 1.0));
    const double radius = std::clamp(width / 8.0, 1.5, 3.5);
    for (size_t i = 0; i < g.values.size(); ++i) {
        // A skipped run still uses up its position and number, so the runs after it keep theirs.
        if (!std::isfinite(g.values[i])) continue;
        // Centres the row of points on the slot: three runs 7 apart lie at -7, 0 and +7.
        double x = centre + (static_cast<double>(i) - (n - 1.0) / 2.0) * spacing;
        out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(f.y(g.values[i])) + "\" r=\"" + num(radius) +
               "\" fill=\"" + kPointColour + "\" fill-opacity=\"0.7\"><title>" +
               html_text(who + ", run " + std::to_string(i + 1) + ": " + value_text(g.values[i], unit)) +
               "</title></circle>";
    }
    if (std::isfinite(g.median)) {
        // At 40% of the slot to each side, the bars of neighbouring groups cannot touch.
        double half = std::min(width * 0.4, 22.0);
        out += "<line x1=\"" + num(centre - half) + "\" x2=\"" + num(centre + half) + "\" y1=\"" +
               num(f.y(g.median)) + "\" y2=\"" + num(f.y(g.median)) +
               "\" stroke=\"#111\" stroke-width=\"2.5\"><title>" +
               html_text(who + ": median " + value_text(g.median, unit)) + "</title></line>";
    }
    return out + "</g>\n";
}

std::string level_drawing(const Frame& f, const ChartLevel& l, const std::string& unit) {
    // `last` is inclusive, so the line ends where the slot after it begins.
    return "<line x1=\"" + num(f.x_before(l.first)) + "\" x2=\"" + num(f.x_before(l.last + 1)) + "\" y1=\"" +
           num(f.y(l.value)) + "\" y2=\"" + num(f.y(l.value)) + "\" stroke=\"" + kLevelColour +
           "\" stroke-width=\"2\" stroke-dasharray=\"6 4\"><title>" +
           html_text("segment median " + value_text(l.value, unit)) + "</title></line>\n";
}

std::string mark_drawing(const Frame& f, const ChartMark& m) {
    const char* colour = m.neutral ? kNeutralColour : m.worse ? kWorseColour : kBetterColour;
    const double x = f.x_before(m.group);
    // A label near the right edge is written leftwards from its line.
    const char* anchor = x > f.width * 0.8 ? "end" : "start";
    const double text_x = x > f.width * 0.8 ? x - 4 : x + 4;
    return "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(kTop - 6) + "\" y2=\"" +
           num(f.height - f.bottom) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>" + "<text x=\"" +
           num(text_x) + "\" y=\"" + num(kTop - 10) + "\" text-anchor=\"" + anchor + "\" fill=\"" + colour +
           "\" font-weight=\"600\">" + html_text(m.label) + "</text>\n";
}

}  // namespace

std::string svg_chart(const Chart& chart) {
    Frame f;
    f.range = value_range(chart);
    f.groups = std::max<size_t>(chart.groups.size(), 1);
    // A compact chart says its own size, which the page keeps while it fits.
    std::string size;
    if (chart.compact) {
        f.width = std::max(kCompactLeast, kLeft + kRight + kCompactSlot * static_cast<double>(f.groups));
        f.height = kCompactHeight;
    }
    fit_labels(f, chart.groups);
    if (chart.compact) {
        size = " width=\"" + num(f.width) + "\" height=\"" + num(f.height) +
               "\" style=\"width: auto; max-width: 100%\"";
    }
    std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      num(f.width) + " " + num(f.height) + "\"" + size +
                      " role=\"img\" font-size=\"12\" font-family=\"sans-serif\" fill=\"#333\">\n";
    out += "<title>" + html_text(chart.title) + "</title>\n";
    out += axes(f, chart.unit);
    out += group_labels(f, chart.groups);
    for (const ChartLevel& l : chart.levels) {
        if (l.first <= l.last && l.last < chart.groups.size()) out += level_drawing(f, l, chart.unit);
    }
    for (size_t g = 0; g < chart.groups.size(); ++g) out += group_drawing(f, chart.groups[g], g, chart.unit);
    for (const ChartMark& m : chart.marks) {
        if (m.group < chart.groups.size()) out += mark_drawing(f, m);
    }
    return out + "</svg>\n";
}

}  // namespace bench_report
