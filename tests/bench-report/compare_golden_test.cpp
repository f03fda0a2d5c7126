// compare's text, markdown and HTML reports byte for byte against the files
// in fixtures/golden/: a disk throttled on one side under TCG (a regression)
// and one build against itself timed by the exact clock (no regression).
// The text stays within 100 columns and says the result in its first three
// lines. After a change of the reports that is meant, run the test with
// BENCH_REPORT_WRITE_GOLDEN=1 to write the files anew, and read their diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/text_files.h"
#include "cli.h"
#include "cli_run.h"
#include "fixture_path.h"
#include "text_table.h"

namespace bench_report {
namespace {

struct GoldenCase {
    const char* name;  // of the golden files: NAME.txt, NAME.md, NAME.html
    const char* base;
    const char* fresh;
    int status;
    const char* result;  // the text's result line
};

const std::vector<GoldenCase> kCases = {
    {"compare-throttled", "tcg-throttled-base.log", "tcg-throttled-new.log", kExitRegression,
     "result: 1 regression"},
    {"compare-exact-aa", "exact-aa-base.log", "exact-aa-new.log", kExitOk, "result: no regression"},
};

const std::vector<std::pair<const char*, const char*>> kForms = {{"text", "txt"},
                                                                 {"markdown", "md"},
                                                                 {"html", "html"}};

std::string golden_path(const GoldenCase& c, const char* ext) {
    return fixture(std::string("golden/") + c.name + "." + ext);
}

TEST(CompareGolden, ReportsAreTheGoldenFilesByteForByte) {
    bool rewrite = std::getenv("BENCH_REPORT_WRITE_GOLDEN") != nullptr;
    for (const GoldenCase& c : kCases) {
        for (const auto& [format, ext] : kForms) {
            SCOPED_TRACE(std::string(c.name) + "." + ext);
            CliResult r = run({"compare", "--format", format, fixture(c.base), fixture(c.fresh)});
            EXPECT_EQ(r.status, c.status) << r.err;
            if (rewrite) std::ofstream(golden_path(c, ext), std::ios::binary) << r.out;
            EXPECT_EQ(r.out, read_file(golden_path(c, ext)));
        }
    }
}

TEST(CompareGolden, TextIsNarrowWithTheResultFirst) {
    for (const GoldenCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::istringstream text(read_file(golden_path(c, "txt")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[0] == c.result || lines[1] == c.result || lines[2] == c.result) << lines[0];
        for (const std::string& line : lines) EXPECT_LE(text_width(line), 100u) << line;
    }
}

}  // namespace
}  // namespace bench_report
