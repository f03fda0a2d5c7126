// bench.elf's result lines read back by the built bench-report (parse
// --format json): the line formats live in one table, bench-report's, and a
// test takes its figures from the records instead of from patterns of its
// own.  Needs BENCH_REPORT (the program), BENCH_SCRATCH_ROOT and nlohmann-json.
#pragma once

#include "run_process.h"
#include "scratch_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One record per "[bench]" line of out, in order.  A line that bench-report
// cannot read fails the test: its record says "unparsed".
inline std::vector<nlohmann::json> bench_records(const std::string& out) {
    scratch_dir dir;
    process_result r = run_process({BENCH_REPORT, "parse", "--format", "json", dir.write("out.log", out)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> records;
    for (const std::string& line : split_lines(r.out)) {
        records.push_back(nlohmann::json::parse(line));
        EXPECT_NE(records.back()["kind"], "unparsed") << records.back()["raw"];
    }
    return records;
}

// The number a record's field holds.
inline double number(const nlohmann::json& record, const char* key) {
    return record["fields"][key]["value"].get<double>();
}

// The whole number a record's field holds (a count, a size, a span), exactly.
// A fraction there fails the test rather than being cut to its whole part.
inline int64_t whole(const nlohmann::json& record, const char* key) {
    const nlohmann::json& value = record["fields"][key]["value"];
    if (!value.is_number_integer()) {
        ADD_FAILURE() << key << " is not a whole number: " << value.dump() << " in " << record["raw"];
        return std::numeric_limits<int64_t>::min();
    }
    return value.get<int64_t>();
}

// The text a record's text field holds (a file name, a processor's task).
inline std::string text(const nlohmann::json& record, const char* key) {
    return record["fields"][key]["text"].get<std::string>();
}

// Whether the record is the line of that tag and kind (the names of
// bench-report's line formats, as `bench-report parse` prints them).
inline bool is(const nlohmann::json& record, const char* tag, const char* kind) {
    return record["tag"] == tag && record["kind"] == kind;
}

// A line as a test expects it: its tag and kind, and the whole numbers it
// must show.
struct expected_record {
    const char* tag;
    const char* kind;
    std::vector<std::pair<const char*, int64_t>> wholes;
};

inline void expect_record(const nlohmann::json& record, const expected_record& want) {
    ASSERT_TRUE(is(record, want.tag, want.kind)) << record["raw"];
    for (const auto& w : want.wholes)
        EXPECT_EQ(whole(record, w.first), w.second) << w.first << " in " << record["raw"];
}
