// The HTML page and its SVG charts: every text escaped whatever bytes it
// holds (shown_text's escapes, then HTML's), nothing that could load from
// the network, and charts whose every coordinate is a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "html_page.h"
#include "svg_chart.h"

namespace bench_report {
namespace {

// Counts matches that do not overlap, since each search resumes past the end of the last match:
// "aa" in "aaaa" counts 2. The word must not be empty, because an empty one is found again at the
// same place and the loop would never end.
size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

TEST(HtmlText, EscapesMarkupAndReplacesWhatIsNotText) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Inputs holding a NUL need an explicit length, as a plain literal would end there. The
    // literal with the stray byte is split because a hex escape takes every hex digit after it,
    // and the b would become part of it. The ampersand row shows that input is taken as plain
    // text: an entity already in it is escaped again.
    const std::vector<Case> cases = {
        {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"attribute quotes", "a\"b'c", "a&quot;b&#39;c"},
        {"ampersand", "&amp; &", "&amp;amp; &amp;"},
        {"control characters", std::string("a\x01\x1b[31mb\x7f", 9), "a\\x01\\x1B[31mb\\x7F"},
        {"line ends", "a\nb\r", "a\\x0Ab\\x0D"},
        {"nul", std::string("a\0b", 3), "a\\x00b"},
        {"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\\xFFb"},
        // A right-to-left override would show a log's name backwards.
        {"bidirectional override", "x\xE2\x80\xAEgol.exe", "x\\u{202E}gol.exe"},
        {"escape that looks like markup", "\x3c\xFF>", "&lt;\\xFF&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_text(c.in), c.out);
    }
}

TEST(HtmlTable, EscapesEveryCellAndMarksRowsAndColumns) {
    HtmlTable t;
    t.caption = "runs <of> a";
    t.header = {"figure", "median"};
    t.rows = {{"<b>disk</b>", "1.00"}, {"cpu", "2.00"}};
    // Runs parallel to rows, as numeric does to the columns. An empty class must yield a bare tr
    // with no class attribute.
    t.row_classes = {"regression", ""};
    t.numeric = {false, true};
    std::string html = html_table(t);
    EXPECT_NE(html.find("<caption>runs &lt;of&gt; a</caption>"), std::string::npos) << html;
    EXPECT_NE(
        html.find(
            "<tr class=\"regression\"><td>&lt;b&gt;disk&lt;/b&gt;</td><td class=\"num\">1.00</td></tr>"),
        std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr><td>cpu</td><td class=\"num\">2.00</td></tr>"), std::string::npos) << html;
    // The open-ended "<tr" matches rows with and without a class: the header and the two body
    // rows.
    EXPECT_EQ(count_of(html, "<tr"), 3u);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

// The title tries to close its own element and open a script, so the searches for markup below
// would find it if it were written unescaped.
TEST(HtmlPage, SelfContainedAndForbidsEveryLoad) {
    std::ostringstream out;
    write_html_page("trend of </title><script>", "<p>body</p>\n", out);
    const std::string page = out.str();
    // rfind with position 0 can match only at the start, so nothing may come before the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
    EXPECT_NE(page.find("<title>trend of &lt;/title&gt;&lt;script&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("@page { size: A4;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // These searches cover the page's whole text. The policy's own "default-src 'none'" does not
    // trip this one, as no equals sign follows src.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
}

// Twelve groups of three runs whose level steps from 100 to 130 at index 8. Labels and titles
// count from 1, so index 8 is build-9. The levels name their first and last group by index, both
// included, and the mark sits where the second begins: 130 / 100 = 1.30x. Changing the loop
// changes the counts expected below.
Chart sample_chart() {
    Chart c;
    c.title = "disk write <elapsed>";
    c.unit = "ms";
    for (int b = 0; b < 12; ++b) {
        ChartGroup g;
        g.label = std::to_string(b + 1);
        g.title = "build-" + std::to_string(b + 1) + ".log & more";
        double level = b >= 8 ? 130.0 : 100.0;
        g.values = {level - 2, level, level + 3};
        g.median = level;
        g.low = level - 2;
        g.high = level + 3;
        c.groups.push_back(g);
    }
    c.levels = {{0, 7, 100.0}, {8, 11, 130.0}};
    c.marks = {{8, "1.30x <slower>", true}};
    return c;
}

TEST(SvgChart, DrawsEveryRunMedianIntervalLevelAndChange) {
    const std::string svg = svg_chart(sample_chart());
    EXPECT_EQ(svg.rfind("<svg class=\"chart\"", 0), 0u);
    // One circle a run: 12 groups times 3 values.
    EXPECT_EQ(count_of(svg, "<circle"), 36u);
    EXPECT_EQ(count_of(svg, ": median "), 12u);
    EXPECT_EQ(count_of(svg, ": interval "), 12u);
    EXPECT_EQ(count_of(svg, "segment median"), 2u);
    EXPECT_NE(svg.find(">1.30x &lt;slower&gt;</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<title>disk write &lt;elapsed&gt;</title>"), std::string::npos);
    // Group index 8 has level 130, so its first run is 130 - 2 = 128, shown with two decimals and
    // the unit.
    EXPECT_NE(svg.find("build-9.log &amp; more, run 1: 128.00 ms"), std::string::npos);
    EXPECT_EQ(svg.find("<slower>"), std::string::npos);
}

// Every coordinate must be a number, whatever the values: a chart of one
// value, of equal values, of none, or with a value that is not finite.
TEST(SvgChart, CoordinatesAreNumbersForEveryShapeOfData) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> groups;
    };
    const std::vector<Case> cases = {
        {"no groups", {}},
        {"a group without values", {{}}},
        {"one value", {{5.0}}},
        {"equal values", {{3.0, 3.0}, {3.0}}},
        {"zero", {{0.0, 0.0}}},
        {"not finite", {{1.0, std::numeric_limits<double>::infinity(), kNoValue}}},
        {"tiny and huge", {{1e-9, 2e-9}, {1e15, 3e15}}},
        {"negative", {{-1200.0, -800.0}, {300.0}}},
    };
    // The leading space keeps x from matching the end of a longer name such as rx. The value may
    // be anything up to the quote, so that "nan" or an empty value is captured and then rejected.
    const std::regex number_attribute(" (x1|x2|y1|y2|cx|cy|x|y|r)=\"([^\"]*)\"");
    // Plain decimals only: regex_match must fit the whole value, so "1e+15" fails as "inf" does.
    const std::regex number("-?[0-9]+(\\.[0-9]+)?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart chart;
        for (const std::vector<double>& values : c.groups) {
            ChartGroup g;
            g.label = "g";
            g.values = values;
            chart.groups.push_back(g);
        }
        const std::string svg = svg_chart(chart);
        size_t attributes = 0;
        for (std::sregex_iterator it(svg.begin(), svg.end(), number_attribute), end; it != end; ++it) {
            ++attributes;
            EXPECT_TRUE(std::regex_match((*it)[2].str(), number)) << (*it)[0];
        }
        // Without a single match the loop above would check nothing and pass; even a chart of no
        // groups must have coordinates.
        EXPECT_GT(attributes, 0u);
    }
}

// The value axis has a few ticks wherever the values lie: near 2^53 and
// beyond, a step added to a tick may leave it as it was, and a loop that
// adds steps never ends (two runs of 9007199254740990 and ...991 ms made
// a page of more than 1 GB).
TEST(SvgChart, AFewTicksWhereverTheValuesLie) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<std::string>
            labels;  // every tick's, in order; empty: only checked to be few and distinct
    };
    // From 2^53 = 9007199254740992 upwards doubles lie 2 apart, so adding 1 there can round back
    // to the same value. Adjacent doubles have none between them to put a tick on, and the width
    // of the last range, 2e308, overflows to infinity.
    const std::vector<Case> cases = {
        {"ordinary", {0.0, 10.0}, {"0", "5", "10"}},
        {"fractions", {0.1, 0.4}, {"0.1", "0.2", "0.3", "0.4"}},
        {"negative", {-1200.0, -800.0}, {"-1200", "-1100", "-1000", "-900", "-800"}},
        {"a millisecond apart at 2^53", {9007199254740990.0, 9007199254740991.0}, {}},
        {"below -2^53", {-9007199254740991.0, -9007199254740990.0}, {}},
        {"adjacent doubles near 1e300", {1e300, std::nextafter(1e300, 2e300)}, {}},
        {"a range beyond the doubles", {-1e308, 1e308}, {}},
    };
    // Recognises a tick by its grid line's colour with the label's text element right after it, so
    // it must follow svg_chart's output. The cases with written labels prove that it still
    // matches.
    const std::regex tick("stroke=\"#e4e4e4\"/><text [^>]*>([^<]*)</text>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart chart;
        chart.groups.push_back({"g", "", c.values});
        const std::string svg = svg_chart(chart);
        // An ASSERT, so that a runaway chart ends the test before the regex walks through it.
        ASSERT_LT(svg.size(), 4096u);
        std::vector<std::string> labels;
        for (std::sregex_iterator it(svg.begin(), svg.end(), tick), end; it != end; ++it)
            labels.push_back((*it)[1].str());
        if (!c.labels.empty()) {
            EXPECT_EQ(labels, c.labels);
            continue;
        }
        EXPECT_LE(labels.size(), 12u);
        // adjacent_find sees only equal neighbours, so a copy is sorted first. Text order will do,
        // as only equality matters: two ticks with the same label would tell the reader nothing.
        std::vector<std::string> sorted = labels;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << svg;
    }
}

}  // namespace
}  // namespace bench_report
