// Text tables within a width: which columns give way, how a cut cell ends,
// and prose wrapped at spaces.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "text_table.h"

namespace bench_report {
namespace {

// Column numbers in cuttable count from 0. The whole output is returned, line ends included, so
// the tests also catch stray padding after the last column.
std::string table_within(const std::vector<Row>& rows, size_t width, const std::vector<size_t>& cuttable) {
    std::ostringstream out;
    write_table(rows, out, width, cuttable);
    return out.str();
}

TEST(TextTable, NarrowsTheWidestCuttableColumnFirst) {
    // Uncut, the columns take 11, 28 and 18 characters, and two gaps of 2 make 61. For width 50
    // the work column gives up 11 and ends at 17, its … included. For 40, 25 characters are left
    // for work and verdict, which become 12 and 13.
    const std::vector<Row> rows = {{"figure", "work", "verdict"},
                                   {"disk-stress", "files=64 iters=3 fsize=64KiB", "REGRESSION: slower"}};
    struct Case {
        const char* name;
        size_t width;
        std::vector<size_t> cuttable;
        // At width 10 the work column stops at 4, the length of its header, so the line still
        // takes 37.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"fits",
         80,
         {1, 2},
         "figure       work                          verdict\n"
         "disk-stress  files=64 iters=3 fsize=64KiB  REGRESSION: slower\n"},
        {"the work gives way, the verdict kept",
         50,
         {1, 2},
         "figure       work               verdict\n"
         "disk-stress  files=64 iters=3…  REGRESSION: slower\n"},
        {"then both, a column apart at most",
         40,
         {1, 2},
         "figure       work          verdict\n"
         "disk-stress  files=64 it…  REGRESSION: …\n"},
        {"never below a header, even past the width",
         10,
         {1},
         "figure       work  verdict\n"
         "disk-stress  fil…  REGRESSION: slower\n"},
        {"nothing cuttable: as wide as it is",
         10,
         {},
         "figure       work                          verdict\n"
         "disk-stress  files=64 iters=3 fsize=64KiB  REGRESSION: slower\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table_within(rows, c.width, c.cuttable), c.expected);
    }
}

TEST(TextTable, CountsCharactersNotBytes) {
    // The second cell has 20 characters but 22 bytes, as ≥ takes three. Width 16 less the gap of 2
    // and the 1 of the last column leaves 13: twelve characters and the ….
    const std::vector<Row> rows = {{"change", "x"}, {"~ (would see ≥ 25 %)", "y"}};
    EXPECT_EQ(table_within(rows, 16, {0}), "change         x\n~ (would see…  y\n");
    EXPECT_EQ(text_width("≥ …"), 3u);
}

TEST(TextTable, WrapsProseAtSpaces) {
    struct Case {
        const char* text;
        size_t width;
        std::string expected;
    };
    // The indent of 2 counts towards the width: "  side ran under" fills exactly 16, so TCG moves
    // down. A word longer than the width stays whole on its own line, and a leading line end is
    // kept.
    const std::vector<Case> cases = {
        {"caveat: a b c", 20, "caveat: a b c\n"},
        {"caveat: each side ran under TCG", 16, "caveat: each\n  side ran under\n  TCG\n"},
        {"sha256 0123456789abcdef0123 done", 10, "sha256\n  0123456789abcdef0123\n  done\n"},
        {"\nonly in base: cpu", 40, "\nonly in base: cpu\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapped_text(c.text, c.width), c.expected);
    }
}

// The sign follows the rounded figure, not the input: -0.004 rounds to zero and loses its minus,
// while -0.05001, just past the half, rounds to -0.1.
TEST(TextTable, AChangeOfNothingHasNoSign) {
    EXPECT_EQ(percent_text(-0.004), "0.0%");
    EXPECT_EQ(percent_text(0.04), "0.0%");
    EXPECT_EQ(percent_text(-0.05001), "-0.1%");
    EXPECT_EQ(percent_text(3.21), "+3.2%");
}

}  // namespace
}  // namespace bench_report
