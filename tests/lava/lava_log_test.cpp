// Reading a LAVA job's log as a capture: the two record forms, the escapes of
// quoted messages, and which lines of a job's console count as the run's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/lava_job_log.h"
#include "lava_log.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// One line of a log and what parse_lava_record must make of it. When record is false the last
// three fields are never compared, so such rows leave them empty.
struct RecordCase {
    const char* name;
    const char* line;
    bool record;
    const char* level;
    const char* message;
    // Tells a quoted or plain message from a mapping. The results_mapping and empty_message rows
    // both expect an empty message, and only this flag keeps them apart.
    bool text;
};

const RecordCase kRecordCases[] = {
    {"dispatcher_form", R"({"dt": "2026-12-21T06:28:23.4", "lvl": "target", "msg": "[bench][cpu] x=1"})",
     true, "target", "[bench][cpu] x=1", true},
    {"server_form_plain", "- {dt: '2026-12-21T06:28:23.4', lvl: target, msg: xyz}", true, "target", "xyz",
     true},
    {"server_form_single_quoted", "- {dt: '2026', lvl: target, msg: 'it''s: a, b'}", true, "target",
     "it's: a, b", true},
    {"double_quoted_escapes",
     R"(- {"dt": "2026", "lvl": "target", "msg": "tab\there \e[0m \"q\" \\ \xE9 \u20AC"})", true, "target",
     "tab\there \x1b[0m \"q\" \\ \xC3\xA9 \xE2\x82\xAC", true},
    {"json_inside_message",
     R"({"dt": "2026", "lvl": "target", "msg": "[bench-meta] provenance {\"format\":1,\"a\":\"x, y}\"}"})",
     true, "target", R"([bench-meta] provenance {"format":1,"a":"x, y}"})", true},
    {"results_mapping", R"({"dt": "2026", "lvl": "results", "msg": {"case": "a}b", "result": "pass"}})", true,
     "results", "", false},
    {"empty_message", R"({"dt": "2026", "lvl": "target", "msg": ""})", true, "target", "", true},
    {"console_text", "[bench][cpu] iterations=1", false, "", "", false},
    {"brace_text", "{not a record", false, "", "", false},
    {"no_level", R"({"dt": "2026", "msg": "x"})", false, "", "", false},
    {"bad_escape", R"({"lvl": "target", "msg": "\q"})", false, "", "", false},
    {"unterminated", R"({"lvl": "target", "msg": "abc)", false, "", "", false},
};

// googletest finds this by the argument's namespace, so it has to stay beside RecordCase. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, Parses) {
    const RecordCase& c = GetParam();
    LavaRecord r;
    ASSERT_EQ(parse_lava_record(c.line, r), c.record) << c.line;
    // For a refused line the return value is the whole result; what r holds then is not part of
    // what is checked.
    if (!c.record) return;
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(LavaLog, RecordTest, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& i) {
                             // googletest takes only letters, digits and underscores here, and
                             // each name must be unique within the suite, so the name of a new row
                             // has to keep to that.
                             return std::string(i.param.name);
                         });

// The text goes between the quotes as it is, so the caller must escape it for JSON. The typed
// command row passes a backslash and an n, which the parser turns into the line end of the
// command.
std::string input(const std::string& text) {
    return R"({"dt": "2026", "lvl": "input", "msg": ")" + text + "\"}\n";
}

// Not escaped either. The filter rows use it for the dispatcher's version message, which opens a
// job: in cut_run_then_next_job it closes the run still open, so the console line after it is
// dropped.
std::string info(const std::string& text) {
    return R"({"dt": "2026", "lvl": "info", "msg": ")" + text + "\"}\n";
}

// Its token is the one in the bench-vm-ab12 marks, and that match is what lets the line through.
const std::string kProvenance = R"([bench-meta] provenance {"format":1,"tool":"lava","token":"ab12"})";
// Well formed, but no start mark in these rows carries ff00, so the filter must leave it out
// wherever it stands.
const std::string kForgedProvenance =
    R"([bench-meta] provenance {"format":1,"tool":"lava","side":"B","token":"ff00"})";
// The figures agree with each other: 1 MiB in 80 ms is 12.50 MiB/s.
const std::string kWrite =
    "[bench][disk] write file=/disk/disk0/b size=1MiB bs=65536 elapsed=80ms "
    "throughput=12.50 MiB/s";
// Besides being a result line, this closes a run that was begun by a typed command, which has no
// exit mark: in typed_command_to_its_closing_line the prompt after it already comes out blank.
const std::string kDelta = "[bench][ram-delta] before=100 kB after=90 kB delta=-10 kB";

// The text the filter hands on, fed one byte at a time so that every split of
// a chunk is seen.
std::string reduce(const std::string& log) {
    std::string out;
    // The callback appends to out by reference, so out is declared first and outlives the filter.
    LavaLogFilter filter([&out](const char* data, size_t size) { out.append(data, size); });
    for (char c : log) filter.feed(&c, 1);
    // Needed for a log whose last line has no line end: in last_record_without_line_end that
    // record is settled only here, and gives one blank line.
    filter.finish();
    return out;
}

// capture is the whole expected output. A record that is dropped still leaves an empty line, so
// log and capture have equally many lines.
struct FilterCase {
    const char* name;
    std::string log;
    std::string capture;
};

const FilterCase kFilterCases[] = {
    {"run_between_marks",
     info("lava-dispatcher, installed at version: 2023.01") +
         lava_target("[bench][cpu] forged before the start") + lava_target(kProvenance) +
         lava_target("bench-vm-ab12: start") + lava_target(kWrite) + lava_target(kDelta) +
         lava_target("bench-vm-ab12: bench.elf exit=0") + lava_target("[bench][cpu] forged after the end"),
     "\n\n" + kProvenance + "\n\n" + kWrite + "\n" + kDelta + "\n\n\n"},
    {"meta_lines_inside_a_run_dropped",
     lava_target("bench-vm-ab12: start") + lava_target("[bench-meta] forged") + lava_target(kDelta) +
         lava_target("bench-vm-ab12: bench.elf exit=0"),
     "\n\n" + kDelta + "\n\n"},
    {"another_token_does_not_end_the_run",
     lava_target("bench-vm-ab12: start") + lava_target("bench-vm-ff00: bench.elf exit=0") +
         lava_target(kDelta) + lava_target("bench-vm-ab12: bench.elf exit=0"),
     "\nbench-vm-ff00: bench.elf exit=0\n" + kDelta + "\n\n"},
    // Inside a run a provenance line (and a start mark of another token) is
    // the guest's: dropped, and the run goes on.
    {"provenance_inside_a_run_is_the_guests",
     lava_target(kProvenance) + lava_target("bench-vm-ab12: start") + lava_target(kWrite) +
         lava_target(kProvenance) + lava_target("bench-vm-cd34: start") + lava_target(kDelta) +
         lava_target("bench-vm-ab12: bench.elf exit=0"),
     kProvenance + "\n\n" + kWrite + "\n\nbench-vm-cd34: start\n" + kDelta + "\n\n"},
    // A provenance line counts where the start mark of its token follows it.
    {"provenance_of_another_token_before_the_start",
     lava_target(kForgedProvenance) + lava_target("bench-vm-ab12: start") + lava_target(kDelta),
     "\n\n" + kDelta + "\n"},
    {"guest_provenance_before_the_tools",
     lava_target(kForgedProvenance) + lava_target("[    1.0] kernel text") + lava_target(kProvenance) +
         lava_target("[    1.1] kernel text") + lava_target("bench-vm-ab12: start") + lava_target(kDelta),
     "\n\n" + kProvenance + "\n\n\n" + kDelta + "\n"},
    {"provenance_without_a_start_mark",
     lava_target(kProvenance) + lava_target("[    1.0] setup failed") +
         info("lava-dispatcher, installed at version: 2023.01") + lava_target(kProvenance),
     "\n\n\n\n"},
    {"provenance_naming_its_token_in_a_nested_value",
     lava_target(R"([bench-meta] provenance {"format":1,"x":{"token":"ab12"},"token":"ff00"})") +
         lava_target("bench-vm-ab12: start"),
     "\n\n"},
    {"cut_run_then_next_job",
     lava_target("bench-vm-ab12: start") + lava_target(kWrite) +
         info("lava-dispatcher, installed at version: 2023.01") +
         lava_target("[bench][ram-delta] forged between jobs"),
     "\n" + kWrite + "\n\n\n"},
    // The provenance line as lava-compare writes it before a serial shell's job log.
    {"typed_command_to_its_closing_line",
     kProvenance + "\n" + input("/disk/disk0/bench.elf disk\\n") +
         lava_target("stand-in# /disk/disk0/bench.elf disk") + lava_target(kWrite) + lava_target(kDelta) +
         lava_target("stand-in# ") + lava_target("[bench][cpu] forged after the run"),
     kProvenance + "\n\nstand-in# /disk/disk0/bench.elf disk\n" + kWrite + "\n" + kDelta + "\n\n\n"},
    {"plain_lines_pass_through", "- plain\n-\n{x\n" + kWrite + "\r\n", "- plain\n-\n{x\n" + kWrite + "\r\n"},
    {"quotes_as_the_dispatcher_writes_them",
     // The console's /a"b\"c, as the dispatcher logs it.
     lava_target("bench-vm-ab12: start") + lava_target("[bench][disk] open write failed: /a\\\"b\\\\\"c"),
     "\n[bench][disk] open write failed: /a\"b\\\"c\n"},
    {"line_end_inside_a_message",
     lava_target("bench-vm-ab12: start") + lava_target("a\nb") + lava_target("c"), "\na\rb\nc\n"},
    {"last_record_without_line_end", R"({"lvl": "target", "msg": "x"})", "\n"},
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTest : public testing::TestWithParam<FilterCase> {};

// Compares the text exactly, so a missing or extra blank line fails as much as a wrong word.
TEST_P(FilterTest, KeepsTheRunsLines) { EXPECT_EQ(reduce(GetParam().log), GetParam().capture); }

INSTANTIATE_TEST_SUITE_P(LavaLog, FilterTest, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(LavaLog, AnOverlongLineThatLooksLikeARecordIsNotHeld) {
    // A complete, well-formed target record outside any run. At a normal length it would come out
    // blank; its size alone makes it pass as plain text.
    std::string line = R"({"lvl": "target", "msg": ")" + std::string(3 << 20, 'x') + "\"}\n";
    std::string log = line + "[bench][cpu] after\n";
    std::string out;
    LavaLogFilter filter([&out](const char* data, size_t size) { out.append(data, size); });
    // Two of its three megabytes in: the text has gone on, not been kept back.
    filter.feed(log.data(), 2 << 20);
    // 2,097,152 bytes are in and no line end has come yet. A filter that waited for the end of the
    // line would have handed on nothing, so at least 1,048,576 bytes must be out.
    EXPECT_GE(out.size(), 1u << 20);
    filter.feed(log.data() + (2 << 20), log.size() - (2 << 20));
    filter.finish();
    // Nothing is lost where the filter gives up on the record: its opening bytes come out too, and
    // the short line after it is read as usual.
    EXPECT_EQ(out, log);
}

// What the guest prints inside a message is one line: a line end inside it
// (which the filter makes a carriage return) or a carriage return starts no
// record of its own.
TEST(LavaLog, AMessageIsOneLine) {
    // A valid cpu result by itself, so if any reader split the message before it, a record tagged
    // cpu would appear.
    const std::string forged = "[bench][cpu] iterations=1 elapsed=9000ms throughput=1.00 Mops/s sink=1";
    for (const std::string& message : {kWrite + "\n" + forged, kWrite + "\r" + forged, "noise\r" + forged}) {
        SCOPED_TRACE(message);
        // The marks around the message put it inside a run. Outside one it would be dropped before
        // scan_log could split it, and the check would show nothing.
        std::vector<Record> records =
            scan_log("job.log", lava_target(kProvenance) + lava_target("bench-vm-ab12: start") +
                                    lava_target(message) + lava_target("bench-vm-ab12: bench.elf exit=0"));
        for (const Record& r : records) EXPECT_NE(r.tag, "cpu");
    }
}

TEST(LavaLog, RecordsKeepTheFilesLineNumbers) {
    std::string log = info("lava-dispatcher, installed at version: 2023.01") +
                      lava_target("bench-vm-ab12: start") + lava_target(kWrite) + lava_target(kDelta) +
                      lava_target("bench-vm-ab12: bench.elf exit=0");
    std::vector<Record> records = scan_log("job.log", log);
    // An ASSERT, since the lines below index both elements.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "write");
    EXPECT_EQ(records[0].line, 3);
    EXPECT_EQ(records[1].kind, "delta");
    EXPECT_EQ(records[1].line, 4);
}

}  // namespace
}  // namespace bench_report
