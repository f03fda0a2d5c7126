// trend's text for a terminal: what each build is called, lines wrapped
// at spaces and long words after their separators, and a series of many
// builds with long names within 100 columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "build_names.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"
#include "text_table.h"

namespace bench_report {
namespace {

// A build whose runs carry these provenance lines (none: no provenance).
TrendBuild build(const std::string& log, const std::vector<std::string>& lines) {
    Provenance p;
    // Lines are folded in order into one Provenance, as successive runs of one log. The order
    // matters for the time: a build with runs at 02:01 and 02:09 is expected to be named by 02:01.
    for (const std::string& line : lines) add_read_provenance_line(p, read_provenance_line(line));
    TrendBuild b;
    b.label = log;
    // The pointer is set even for an empty list, so a build without provenance holds an empty
    // Provenance, not a null pointer.
    b.provenance = std::make_shared<const Provenance>(std::move(p));
    return b;
}

// Both arguments are pasted in as raw JSON, so a caller passes a string with its own quotes and
// can pass null for an unknown value.
std::string line(const std::string& release, const std::string& time) {
    return R"({"format":1,"tool":"bench-vm","kernel":{"release":)" + release + R"(},"time":)" + time + "}";
}

// The expected kinds fall back from commit to kernel release, time and log. A kind serves only
// when each build has one value of it and no two builds share it. Two builds of commit 1a2b3c4d,
// one of them dirty, share the commit but not the release, so the release names them. A build with
// two releases has no single one, and with null times too the log name is left.
TEST(BuildNames, TheFirstKindThatTellsEveryBuildApart) {
    const std::string t1 = R"("2025-03-01T02:01:00Z")", t2 = R"("2025-03-02T02:01:00Z")";
    struct Case {
        const char* name;
        std::vector<TrendBuild> builds;
        BuildNames expected;
    };
    const std::vector<Case> cases = {
        {"commits, one of a tree with changes",
         {build("a.log", {line(R"("6.1.0-rc3-00042-g1a2b3c4d")", t1)}),
          build("b.log", {line(R"("6.1.0-rc3-00043-g5e6f7a8b-dirty")", t2)})},
         {"commit", {"1a2b3c4d", "5e6f7a8b"}}},
        {"one commit twice: the releases tell them apart",
         {build("a.log", {line(R"("6.1.0-g1a2b3c4d")", t1)}),
          build("b.log", {line(R"("6.1.0-g1a2b3c4d-dirty")", t2)})},
         {"kernel release", {"6.1.0-g1a2b3c4d", "6.1.0-g1a2b3c4d-dirty"}}},
        {"releases without commits",
         {build("a.log", {line(R"("6.1.1-varnel")", t1)}), build("b.log", {line(R"("6.1.2-varnel")", t2)})},
         {"kernel release", {"6.1.1-varnel", "6.1.2-varnel"}}},
        {"one release: the time of each build's first run",
         {build("a.log", {line(R"("6.1.0+")", t1), line(R"("6.1.0+")", R"("2025-03-01T02:09:00Z")")}),
          build("b.log", {line(R"("6.1.0+")", t2)})},
         {"time", {"2025-03-01T02:01:00Z", "2025-03-02T02:01:00Z"}}},
        {"a release unknown, times the same",
         {build("a.log", {line("null", t1)}), build("b.log", {line(R"("6.1.2-varnel")", t1)})},
         {"log", {"a.log", "b.log"}}},
        {"a build of two kernels",
         {build("a.log", {line(R"("6.1.1")", "null"), line(R"("6.1.2")", "null")}),
          build("b.log", {line(R"("6.1.3")", "null")})},
         {"log", {"a.log", "b.log"}}},
        {"a build without provenance",
         {build("a.log", {line(R"("6.1.1-varnel")", t1)}), build("b.log", {})},
         {"log", {"a.log", "b.log"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildNames names = build_names(c.builds);
        // The kind is checked beside the names because it is shown as well: the html page heads
        // its column with it, as in "kernel release".
        EXPECT_EQ(names.kind, c.expected.kind);
        EXPECT_EQ(names.names, c.expected.names);
    }
}

// A commit is "-g" and lowercase hex digits that end the release or stand just before "-dirty".
// Any other text after the digits, such as "-rt", gives an empty string, which means that the
// release names no commit.
TEST(BuildNames, TheCommitOfARelease) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"6.1.0-rc3-00042-g1a2b3c4d", "1a2b3c4d"},
        {"5.10.0-00001-gdeadbeef1234-dirty", "deadbeef1234"},
        {"6.1.0-g1a2b3c", ""},  // six digits: git abbreviates to seven at least
        {"6.1.0-gcc-ok", ""},
        {"6.1.0-g1A2B3C4D", ""},
        {"6.1.0-g1a2b3c4d-rt", ""},
        {"", ""},
    };
    for (const auto& [release, commit] : cases) EXPECT_EQ(release_commit(release), commit) << release;
}

// A word too long for the width starts on a line of its own, even where its first piece would fit:
// "log kernel_" is 11 columns of 12, yet "log" stands alone. Pieces are then joined while they
// fit: "/srv/kernels/very-" is 18 of 20, and "long-" would make 23. A piece wider than the width,
// such as "abcdefghijklmno/", runs over.
TEST(TextWrap, AtSpacesAndLongWordsAfterTheirSeparators) {
    struct Case {
        std::string text;
        size_t width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"one two three", 7, {"one two", "three"}},
        {"/srv/kernels/very-long-name/bzImage", 20, {"/srv/kernels/very-", "long-name/bzImage"}},
        {"log kernel_build_2025.log", 12, {"log", "kernel_", "build_2025.", "log"}},
        // A word without a separator is never cut, however long.
        {"sha 1717e010ba39847de40e", 8, {"sha", "1717e010ba39847de40e"}},
        {"a/abcdefghijklmno/b", 6, {"a/", "abcdefghijklmno/", "b"}},
        {"fits whole", 10, {"fits whole"}},
        // Spaces within a line stay as they were, as compare's prose keeps them.
        {"a  b c", 6, {"a  b c"}},
        {"", 5, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapped_lines(c.text, c.width), c.lines) << c.text;
    // The indent of the later lines (4) comes before that of the first line (2) in the arguments.
    // The last line ends with a line feed too.
    EXPECT_EQ(wrapped_paragraph("result: one two three", 14, 4, 2), "  result: one\n    two three\n");
}

TEST(TextWrap, ATableWrapsItsWidestColumnAndRowsStayTogether) {
    const std::vector<Row> rows = {{"build", "log", "runs"},
                                   {"1", "/srv/logs/kernel-build-one.log", "3"},
                                   {"2", "short.log", "12"}};
    std::ostringstream narrow;
    // Of the 26 columns, "build" takes 5, "runs" 4 and the two gaps 4, which leaves 13 for the
    // log. "kernel-build-" fills them exactly, so a width smaller by one would break the name
    // elsewhere. The other cells stay blank on the lines that continue a name.
    write_wrapped_table(rows, 26, narrow);
    EXPECT_EQ(narrow.str(),
              "build  log            runs\n"
              "1      /srv/logs/     3\n"
              "       kernel-build-\n"
              "       one.log\n"
              "2      short.log      12\n");
    std::ostringstream wide;
    // With room to spare the output must equal write_table's byte for byte, so the expected text
    // is made by that function rather than written out here.
    write_wrapped_table(rows, 100, wide);
    std::ostringstream plain;
    write_table(rows, plain);
    EXPECT_EQ(wide.str(), plain.str());
    // Too wide: the figure columns in parts, each beside the key columns.
    std::ostringstream parts;
    // The first two columns are the keys, repeated in each part. Whole, the table needs 5 + 4 + 13
    // + 9 columns and three gaps of 2, which is 37 and more than 30. With one figure column the
    // wider part takes 26.
    write_table_in_parts({{"build", "name", "disk write", "disk read"}, {"1", "a", "17.0 [slower]", "3.0"}},
                         2, 30, parts);
    EXPECT_EQ(parts.str(),
              "build  name  disk write\n"
              "1      a     17.0 [slower]\n"
              "\n"
              "build  name  disk read\n"
              "1      a     3.0\n");
}

// Widths are counted in bytes, which equal columns only while the text is ASCII.
size_t widest_line(const std::string& text) {
    size_t widest = 0;
    for (const std::string& l : split_lines(text)) widest = std::max(widest, l.size());
    return widest;
}

// One `disk` run whose write and read took the spans given.
std::string disk_run(int write_ms, int read_ms) {
    // The division is of whole numbers: 1000 ms gives "32.00" and 1010 ms gives "31.00". A span of
    // 0 would divide by zero.
    auto rate = [](int ms) { return std::to_string(32000 / ms) + ".00"; };
    return "[bench][disk] write file=/disk/bench.bin size=32MiB bs=65536 elapsed=" +
           std::to_string(write_ms) + "ms throughput=" + rate(write_ms) +
           " MiB/s\n[bench][disk] read  file=/disk/bench.bin size=32MiB bs=65536 elapsed=" +
           std::to_string(read_ms) + "ms throughput=" + rate(read_ms) +
           " MiB/s\n[bench][ram-delta] before=4000000 kB after=4000000 kB delta=0 kB\n";
}

// Thirty builds with long names and no provenance: named by their logs,
// every line within 100 columns, each name whole in the medians' table.
TEST(TrendText, ThirtyBuildsOfLongNamesWithinOneHundredColumns) {
    scratch_dir scratch;
    std::vector<std::string> args = {"trend"};
    std::vector<std::string> names;
    for (int b = 1; b <= 30; ++b) {
        const std::string name = "kernel-6.1.0-rc3-with-a-rather-long-local-version_build-" +
                                 std::to_string(b) + "_of-the-nightly-series.log";
        std::string text;
        // Builds 21 to 30 write in 1900 to 1920 ms against 1000 to 1020 ms before. That step is
        // far wider than the spread within a build, and it is why the run is expected to end with
        // kExitRegression.
        for (int r = 0; r < 3; ++r) text += disk_run(1000 + 10 * r + (b > 20 ? 900 : 0), 500 + 7 * r);
        args.push_back(scratch.write(name, text));
        // The bare name is kept, not the path passed as argument, so the table must show logs
        // without their directory.
        names.push_back(name);
    }
    CliResult r = run(args);
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    EXPECT_LE(widest_line(r.out), 100u) << r.out;
    // The names in the medians' table, pieced together again from their
    // lines: each broken after a separator, none inside a word.
    std::vector<std::string> lines = split_lines(r.out);
    // rfind with position 0 tests for a prefix: it matches at the line's start or not at all.
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("build  log  ", 0) == 0; });
    // This has to stop the test, since the loop below starts at header + 1, which is not valid
    // when no header was found.
    ASSERT_NE(header, lines.end()) << r.out;
    std::vector<std::string> shown;
    for (auto l = header + 1; l != lines.end() && !l->empty(); ++l) {
        // The log column starts at 7, after "build" and a gap of two. The piece ends at the next
        // two spaces. If there are none, find gives npos, and the count is still large enough for
        // substr to take the rest of the line.
        const std::string piece = l->substr(7, l->find("  ", 7) - 7);
        // A filled first column starts a new build, and a blank one continues the name above it.
        if ((*l)[0] != ' ') {
            shown.push_back(piece);
            continue;
        }
        // back() on an empty vector is undefined, so a continuation line before any build must end
        // the test here.
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(std::string("/-_.").find(shown.back().back()), std::string::npos) << shown.back();
        shown.back() += piece;
    }
    // Comparing whole vectors also catches a build left out, shown twice or out of order.
    EXPECT_EQ(shown, names);
    EXPECT_NE(r.out.find("\nbuild  log  "), std::string::npos) << r.out;
}

// The charts' axes name the builds as the tables do, slanted where the
// names are wider than a build's room; short labels stand level.
TEST(TrendText, ChartAxesNameTheBuilds) {
    CliResult r = run({"trend", "--format", "html", "--dir", fixture("trend")});
    ASSERT_EQ(r.status, kExitRegression) << r.err;
    EXPECT_NE(r.out.find("\" text-anchor=\"end\" transform=\"rotate(-35.0 "), std::string::npos);
    for (int b = 1; b <= 10; ++b) {
        const std::string name = "6.1." + std::to_string(b) + "-varnel";
        // The ")" before the quote closes the rotate attribute, so this matches a slanted axis
        // label and not the same name elsewhere on the page. The next check looks for the name in
        // a table cell.
        EXPECT_NE(r.out.find(")\">" + name + "</text>"), std::string::npos) << name;
        EXPECT_NE(r.out.find("<td>" + name + "</td>"), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find("<th>kernel release</th>"), std::string::npos);
    CliResult compare =
        run({"compare", "--format", "html", fixture("compare-base.log"), fixture("compare-slow-disk.log")});
    EXPECT_NE(compare.out.find("text-anchor=\"middle\">base</text>"), std::string::npos);
    // The whole page is searched, so one slanted label anywhere in it fails the test.
    EXPECT_EQ(compare.out.find("rotate("), std::string::npos);
}

}  // namespace
}  // namespace bench_report
