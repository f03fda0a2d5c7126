// The line catalogue against itself and against docs/output-format.md: each
// figure, span, work line and benchmark it names is there, and the manual's
// tables of result lines and provenance keys list exactly its lines and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "figures.h"
#include "line_formats.h"
#include "line_parser.h"

namespace bench_report {
namespace {

// Looks for names in the catalogue's tables that lead nowhere, then reads the manual's Markdown
// and holds it against the same tables. The manual tests share doc_rows, cells_of and backticked,
// which reduce a table to its code spans, and filled turns an example line into one parse_line can
// take. Result lines are compared as ordered lists, so order and repeats count, while provenance
// keys are compared as sets. has_placeholder searches for the brace, the name and the colon
// together, so a field whose name is only part of another does not match.
bool has_placeholder(const LineFormat& line, const std::string& field) {
    return std::string(line.pattern).find("{" + field + ":") != std::string::npos;
}

TEST(Catalogue, EveryNameItGivesIsInIt) {
    std::map<std::string, const FigureFormat*> named;
    for (const FigureFormat& f : figure_formats()) named[f.name] = &f;
    // The loop below uses one index for both lists, so their sizes have to agree before it starts.
    ASSERT_EQ(figure_defs().size(), figure_formats().size());
    for (size_t i = 0; i < figure_formats().size(); ++i) {
        const FigureFormat& f = figure_formats()[i];
        SCOPED_TRACE(f.name);
        const LineFormat* line = line_format(f.tag, f.kind);
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(has_placeholder(*line, f.field));
        // An empty span means the figure is not tied to one.
        if (*f.span != '\0') {
            // The count comes first because operator[] on the map would insert a null pointer for
            // an unknown name, and the next lines would follow it.
            ASSERT_EQ(named.count(f.span), 1u);
            const FigureFormat* span = named[f.span];
            EXPECT_STREQ(span->tag, f.tag);
            // A figure that serves as a span names itself as its span, so following the name once
            // is enough.
            EXPECT_STREQ(span->span, span->name);
        }
        // The work may stand on a line of another kind with the same tag, so its fields are looked
        // up in that line's pattern and not in the figure's own.
        const LineFormat* work = line_format(f.tag, f.work_kind);
        ASSERT_NE(work, nullptr);
        ASSERT_NE(work->work, nullptr);
        // A figure's definition is made from the catalogue's row of the same place.
        for (const std::string& field : figure_defs()[i].work_fields)
            EXPECT_TRUE(has_placeholder(*work, field));
    }
    std::set<std::string> started;
    for (const LineFormat& line : line_formats()) {
        if (line.has(kStartsBenchmark)) started.insert(line.tag);
        if (line.spoils != nullptr) {
            EXPECT_NE(line_format(line.tag, line.spoils), nullptr) << line.pattern;
        }
        if (line.between != nullptr) {
            EXPECT_NE(line_format(line.tag, line.between), nullptr) << line.pattern;
        }
    }
    std::set<std::string> benchmarks;
    for (const BenchmarkFormat& b : benchmark_formats()) benchmarks.insert(b.tag);
    // Equality works both ways: it fails for a benchmark that no line starts and for a starting
    // line whose tag is no benchmark.
    EXPECT_EQ(started, benchmarks);
    // The readers that look for the closing line look for one tag.
    for (const LineFormat& line : line_formats()) {
        if (!line.has(kClosesRun)) continue;
        EXPECT_EQ(closing_head(), std::string("[bench][") + line.tag + "]");
    }
}

// The macro is a string literal joined to the file name. If the manual cannot be opened the result
// is empty, and the comparisons with the catalogue then fail.
std::vector<std::string> doc_rows() {
    std::ifstream in(BENCH_REPORT_DOCS "/output-format.md");
    std::vector<std::string> rows;
    std::string row;
    while (std::getline(in, row)) rows.push_back(row);
    return rows;
}

// Splits only at a bar with a space on both sides, so the outer bars stay: "| disk | `x` | y |"
// gives "| disk", "`x`" and "y |". Callers drop the first two characters of the first cell.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    size_t at = 0;
    while (true) {
        size_t bar = row.find(" | ", at);
        cells.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return cells;
        at = bar + 3;
    }
}

// Takes the backquotes in pairs, so "`a`, `b`" gives a and b. A last one without a partner is
// ignored.
std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> out;
    size_t open = cell.find('`');
    while (open != std::string::npos) {
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        out.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return out;
}

// A line of the manual with values for its placeholders: N, R, PATH, NAME.
std::string filled(std::string line) {
    // The words go first: the N of "=NAME" stands after an equals sign and before a letter, so the
    // loop below would turn it into "=7AME".
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"PATH", "/d/odd name.bin"},
                                      {"NAME", "-"},
                                      {"=R ", "=12.50 "}}) {
        for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + value.size()))
            line.replace(at, word.size(), value);
    }
    // Starts at 1 because the character before is read. An N is replaced only where it stands for
    // a number, so "size=NMiB" becomes "size=7MiB" while an N inside a word stays.
    for (size_t i = 1; i < line.size(); ++i) {
        bool after = line[i - 1] == '=' || line[i - 1] == '/' || line[i - 1] == ' ';
        bool before = i + 1 == line.size() || std::isalpha(static_cast<unsigned char>(line[i + 1])) ||
                      line[i + 1] == ' ' || line[i + 1] == '/';
        if (line[i] == 'N' && after && before) line[i] = '7';
    }
    return line;
}

TEST(Catalogue, TheManualListsEveryLineInItsOrder) {
    std::vector<std::string> shown;  // "tag kind" of each line of the manual's table
    for (const std::string& row : doc_rows()) {
        std::vector<std::string> cells = cells_of(row);
        // Passes over prose, headings and other tables: only rows whose second cell opens with a
        // quoted [bench] line count.
        if (cells.size() < 3 || cells[1].compare(0, 8, "`[bench]") != 0) continue;
        std::vector<std::string> lines = backticked(cells[1]);
        // Later lines in a cell leave out the tag, so it is taken from the first. The search from
        // 7 skips the bracket that closes [bench]: for "[bench][disk] write" it finds 12, and the
        // prefix is the 14 characters "[bench][disk] ".
        std::string prefix = lines[0].substr(0, lines[0].find(']', 7) + 2);
        if (lines[0].compare(0, 8, "[bench] ") == 0) prefix = "[bench] ";
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string text = filled(i == 0 ? lines[i] : prefix + lines[i]);
            SCOPED_TRACE(text);
            Record r = parse_line(text);
            EXPECT_TRUE(r.parsed());
            // Warnings carry no tag in the log, so the manual shows a dash in that row where the
            // record says "warning".
            EXPECT_EQ(cells[0] == "| —" ? "warning" : cells[0].substr(2), r.tag);
            shown.push_back(r.tag + " " + r.kind);
        }
    }
    std::vector<std::string> catalogue;
    for (const LineFormat& f : line_formats()) catalogue.push_back(std::string(f.tag) + " " + f.kind);
    EXPECT_EQ(shown, catalogue);
}

TEST(Catalogue, TheManualListsEveryProvenanceKey) {
    // The manual's key column names top-level keys; an object's value
    // column lists the keys inside it as {"a", "b"}.
    std::set<std::string> shown;
    bool in_table = false;
    for (const std::string& row : doc_rows()) {
        if (row == "| key | value |") in_table = true;
        if (!in_table) continue;
        // The table ends at the first empty line, so later tables of the manual add no keys.
        if (row.empty()) break;
        std::vector<std::string> cells = cells_of(row);
        if (cells.size() < 2) continue;
        for (const std::string& key : backticked(cells[0])) {
            shown.insert(key);
            std::vector<std::string> value = backticked(cells[1]);
            // Only a value that begins with a brace and a quote lists inner keys. For a key k, the
            // value {"a", "b"} adds k.a and k.b.
            if (value.empty() || value[0].compare(0, 2, "{\"") != 0) continue;
            std::string inner = value[0];
            for (size_t open = inner.find('"'); open != std::string::npos;) {
                size_t close = inner.find('"', open + 1);
                shown.insert(key + "." + inner.substr(open + 1, close - open - 1));
                open = inner.find('"', close + 1);
            }
        }
    }
    std::set<std::string> catalogue;
    for (const ProvenanceKey& k : provenance_keys()) {
        catalogue.insert(k.key);
        std::string key = k.key;
        // The manual has a row for the object itself, so a catalogue key "a.b" also brings in "a".
        if (key.find('.') != std::string::npos) catalogue.insert(key.substr(0, key.find('.')));
    }
    // An object the catalogue takes whole stands for the keys inside it.
    std::set<std::string> whole;
    for (const std::string& key : catalogue) {
        // A key is parted when another one continues it after a dot. The dot is part of the
        // comparison, so "ab" does not count as a part of "a".
        bool parted = std::any_of(catalogue.begin(), catalogue.end(), [&key](const std::string& k) {
            return k.compare(0, key.size() + 1, key + ".") == 0;
        });
        if (!parted) whole.insert(key);
    }
    for (const std::string& key : shown) {
        // Inner keys the manual lists for a whole object are accepted without being in the
        // catalogue. A key without a dot is looked up as it is, and inserting it again changes
        // nothing.
        if (whole.count(key.substr(0, key.find('.'))) != 0) catalogue.insert(key);
    }
    EXPECT_EQ(shown, catalogue);
}

}  // namespace
}  // namespace bench_report
