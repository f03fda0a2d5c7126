// Text from a log on its way to a terminal, a table or a gnuplot script.
#include <gtest/gtest.h>

#include "text_safety.h"

namespace bench_report {
namespace {

TEST(TextSafety, EscapesWhatCouldActOnTheDisplay) {
    struct Case {
        const char* name;
        std::string in, shown, plotted;
    };
    const std::vector<Case> cases = {
        {"plain text", "/disk/bench.bin", "/disk/bench.bin", "/disk/bench.bin"},
        {"UTF-8 kept", "/d/\xe2\x82\xac\xc3\xa9", "/d/\xe2\x82\xac\xc3\xa9", "/d/\xe2\x82\xac\xc3\xa9"},
        {"clear screen", "a\x1b[2Jb", "a\\x1B[2Jb", "a?[2Jb"},
        {"window title", "\x1b]0;t\x07", "\\x1B]0;t\\x07", "?]0;t?"},
        {"line ends and tabs", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c", "a??b?c"},
        {"delete and a C1 control sequence introducer", "\x7f\xc2\x9b", "\\x7F\\u{009B}", "??"},
        {"a right-to-left override",
         "ab\xe2\x80\xae"
         "cd",
         "ab\\u{202E}cd", "ab?cd"},
        {"bytes that are not UTF-8", "\xff\xc3\x28\xed\xa0\x80", "\\xFF\\xC3(\\xED\\xA0\\x80",
         "?"
         "?(???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_text(c.in), c.shown);
        EXPECT_EQ(plot_text(c.in), c.plotted);
    }
}

TEST(TextSafety, MarkdownReadsAValueAsItself) {
    struct Case {
        const char* name;
        // The two differ only for marks that act at the start of a line: "12. item" becomes "12\.
        // item" there, but stays as it is in a cell, where no list can begin.
        std::string in, line, cell;  // as a line's start, and in a table's cell
    };
    // Context decides each escape. A < before a digit opens no tag, so <0.0001 stays while
    // <script> is escaped; an underscore inside ipi_hits stays, one at a word's edge does not. A
    // backslash in the input is doubled, but the one that makes a newline visible as \x0A is not,
    // since Markdown takes a backslash before a letter literally.
    const std::vector<Case> cases = {
        {"a release", "6.1.0-18-amd64", "6.1.0-18-amd64", "6.1.0-18-amd64"},
        {"a path", "/disk/disk0/bench.bin", "/disk/disk0/bench.bin", "/disk/disk0/bench.bin"},
        {"options", "--runs 5 (size=8MiB)", "--runs 5 (size=8MiB)", "--runs 5 (size=8MiB)"},
        {"numbers", "-1.5", "-1.5", "-1.5"},
        {"a change", "+3.2%", "+3.2%", "+3.2%"},
        {"an unchanged figure", "~ (would see 5 %)", "~ (would see 5 %)", "~ (would see 5 %)"},
        {"a small p", "<0.0001", "<0.0001", "<0.0001"},
        {"words and signs", "a & b > c * d", "a & b > c * d", "a & b > c * d"},
        {"nothing", "-", "\\-", "-"},
        {"emphasis and a cell end", "6.1*x*|_y_", "6.1\\*x\\*\\|\\_y\\_", "6.1\\*x\\*\\|\\_y\\_"},
        {"a name with an underscore", "ipi_hits", "ipi_hits", "ipi_hits"},
        {"underscores that could emphasise", "_x_ a_", "\\_x\\_ a\\_", "\\_x\\_ a\\_"},
        {"HTML", "<script>alert(1)</script>", "\\<script>alert(1)\\</script>",
         "\\<script>alert(1)\\</script>"},
        {"an entity", "&lt;b&#62;", "\\&lt;b\\&#62;", "\\&lt;b\\&#62;"},
        {"code, links and images", "`x` [a](b) ![i](j)", "\\`x\\` \\[a](b) !\\[i](j)",
         "\\`x\\` \\[a](b) !\\[i](j)"},
        {"an escape", "a\\*b", "a\\\\\\*b", "a\\\\\\*b"},
        {"a hard line break", "a\\", "a\\\\", "a\\\\"},
        {"strikethrough and math", "~~x~~ $y$", "\\~\\~x\\~\\~ \\$y\\$", "\\~\\~x\\~\\~ \\$y\\$"},
        {"a heading", "# title", "\\# title", "# title"},
        {"a quote", "> said", "\\> said", "> said"},
        {"list items", "- item", "\\- item", "- item"},
        {"a list item of stars", "* item", "\\* item", "* item"},
        {"a list item after spaces", "  + item", "  \\+ item", "  + item"},
        {"a numbered item", "12. item", "12\\. item", "12. item"},
        {"a numbered item with a parenthesis", "1) item", "1\\) item", "1) item"},
        {"a rule", "---", "\\---", "---"},
        {"a heading underline", "===", "\\===", "==="},
        {"a control byte made visible, its backslash no escape", "a\nb", "a\\x0Ab", "a\\x0Ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markdown_text(c.in), c.line);
        // Passing false says that the text does not start a line; the call above relies on the
        // default.
        EXPECT_EQ(markdown_text(c.in, false), c.cell);
    }
}

}  // namespace
}  // namespace bench_report
