// What a LAVA job's log shows of its boot for lava-compare's checks: its
// start marks, the provenance line that counts, whether the run finished,
// whether the kernel printed anything, the dispatcher's error type.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/lava_job_log.h"
#include "lava_log.h"

namespace bench_report {
namespace {

std::string record(const std::string& level, const std::string& message) {
    return R"({"dt": "2026", "lvl": ")" + level + R"(", "msg": ")" + message + "\"}\n";
}

std::string results(const std::string& error_type) {
    return R"(- {"dt": "2026", "lvl": "results", "msg": {"case": "job", "definition": "lava", )"
           R"("error_type": ")" +
           error_type + R"(", "result": "fail"}})" + "\n";
}

const std::string kJobStart = record("info", "lava-dispatcher, installed at version: 2023.01");
const std::string kProvenance = R"([bench-meta] provenance {"format":1,"tool":"lava","token":"ab12"})";
const std::string kOtherToken = R"([bench-meta] provenance {"format":1,"tool":"lava","token":"ff00"})";
const std::string kDelta = "[bench][ram-delta] before=100 kB after=90 kB delta=-10 kB";
const std::string kStart = lava_target("bench-vm-ab12: start");
const std::string kExit = lava_target("bench-vm-ab12: bench.elf exit=0");

// The facts of a log fed one byte at a time, so that every split is seen.
LavaFacts facts_of(const std::string& log) {
    LavaFactsReader reader;
    for (char c : log) reader.feed(&c, 1);
    reader.finish();
    return reader.facts();
}

struct FactsCase {
    const char* name;
    std::string log;
    std::vector<std::string> tokens;
    std::string provenance;  // "" for none
    std::vector<std::string> runs;
    bool finished;
    bool kernel_started;
    std::string error_type;
};

const FactsCase kFactsCases[] = {
    {"finished_run",
     kJobStart + lava_target(kProvenance) + kStart + lava_target(kDelta) + kExit,
     {"ab12"},
     kProvenance,
     {kProvenance},
     true,
     true,
     ""},
    {"closing_line_after_the_exit_mark",
     kStart + kExit + lava_target(kDelta),
     {"ab12"},
     "",
     {},
     false,
     true,
     ""},
    // Inside a run a provenance line is the guest's, and so is a start mark.
    {"provenance_inside_a_run",
     lava_target(kProvenance) + kStart + lava_target(kProvenance) + lava_target("bench-vm-cd34: start") +
         kExit,
     {"ab12"},
     kProvenance,
     {kProvenance},
     false,
     true,
     ""},
    {"provenance_of_another_token",
     lava_target(kOtherToken) + kStart + lava_target(kDelta),
     {"ab12"},
     "",
     {},
     true,
     true,
     ""},
    // lava-compare's own line before a serial shell's log; the shell's output
    // after a typed command, up to the closing line.
    {"typed_command_after_a_written_provenance",
     kProvenance + "\n" + record("input", "/disk/disk0/bench.elf disk\\n") +
         lava_target("stand-in# /disk/disk0/bench.elf disk") + lava_target(kDelta),
     {},
     "",
     {kProvenance},
     true,
     true,
     ""},
    {"the_next_job_ends_a_cut_run",
     kStart + kJobStart + lava_target(kDelta),
     {"ab12"},
     "",
     {},
     false,
     true,
     ""},
    {"each_token_once_in_order",
     kStart + kExit + kJobStart + lava_target("bench-vm-cd34: start") + kJobStart + kStart,
     {"ab12", "cd34"},
     "",
     {},
     false,
     true,
     ""},
    // QEMU's complaint is no sign of the kernel; the last error type counts.
    {"lab_failure_before_the_kernel",
     lava_target("qemu-system-x86_64: -drive file=x: Could not open") + results("Infrastructure") +
         results("Bug"),
     {},
     "",
     {},
     false,
     false,
     "Bug"},
    {"console_record_the_reader_cannot_take",
     R"({"dt": "2026", "lvl": "target", "msg": "bad \q escape"})" + std::string("\n"),
     {},
     "",
     {},
     false,
     true,
     ""},
    {"line_end_inside_a_message",
     lava_target(kProvenance + "\n") + lava_target("bench-vm-ab12: start\rjunk") +
         lava_target("x\n" + kDelta),
     {"ab12"},
     kProvenance,
     {kProvenance},
     false,
     true,
     ""},
};

void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class FactsTest : public testing::TestWithParam<FactsCase> {};

TEST_P(FactsTest, ReadsWhatTheBootShows) {
    const FactsCase& c = GetParam();
    LavaFacts f = facts_of(c.log);
    EXPECT_EQ(f.tokens, c.tokens);
    EXPECT_EQ(f.has_provenance, !c.provenance.empty());
    EXPECT_EQ(f.provenance, c.provenance);
    EXPECT_EQ(f.runs, c.runs);
    EXPECT_EQ(f.finished, c.finished);
    EXPECT_EQ(f.kernel_started, c.kernel_started);
    EXPECT_EQ(f.error_type, c.error_type);
}

INSTANTIATE_TEST_SUITE_P(LavaFacts, FactsTest, testing::ValuesIn(kFactsCases),
                         [](const testing::TestParamInfo<FactsCase>& i) {
                             return std::string(i.param.name);
                         });

// lava-compare edits the record holding the provenance line in place: its
// offset is that of the record's line in the file, past a line too long to
// be a record, which is skipped and not held.
TEST(LavaFacts, TheProvenanceRecordsOffsetCountsEveryByte) {
    std::string overlong = lava_target(kOtherToken + std::string(3 << 20, 'x'));
    std::string before = kJobStart + overlong + "plain\r\n";
    LavaFactsReader reader;
    reader.feed(before.data(), before.size());
    std::string rest = lava_target(kProvenance) + kStart;
    reader.feed(rest.data(), rest.size());
    reader.finish();
    EXPECT_TRUE(reader.facts().has_provenance);
    EXPECT_EQ(reader.facts().provenance_at, before.size());
    EXPECT_EQ(reader.facts().runs, std::vector<std::string>{kProvenance});
}

TEST(LavaFacts, WritesOneJsonObject) {
    LavaFacts f;
    f.tokens = {"ab12"};
    f.has_provenance = true;
    f.provenance = "[bench-meta] provenance {\"a\":\"\xff\"}";
    f.provenance_at = 42;
    f.runs = {f.provenance};
    f.kernel_started = true;
    std::ostringstream out;
    write_lava_facts_json(f, out);
    // The byte that is not UTF-8 as U+FFFD.
    const std::string line = R"("[bench-meta] provenance {\"a\":\")"
                             "\xEF\xBF\xBD"
                             R"(\"}")";
    EXPECT_EQ(out.str(), R"({"tokens":["ab12"],"provenance":)" + line + R"(,"provenance_at":42,"runs":[)" +
                             line + R"(],"finished":false,"kernel_started":true,"error_type":""})" + "\n");
    std::ostringstream none;
    write_lava_facts_json(LavaFacts(), none);
    EXPECT_EQ(none.str(), R"({"tokens":[],"provenance":null,"provenance_at":null,"runs":[],"finished":false,)"
                          R"("kernel_started":false,"error_type":""})"
                          "\n");
}

}  // namespace
}  // namespace bench_report
