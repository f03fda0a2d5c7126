// Paths and names in the output: every control byte is written as \xNN, so
// that no text of the user's can end a line and start one of its own (a
// forged result line), and every other byte is written as it is.
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/bench_records.h"
#include "harness.h"
#include "../../tools/kernel-double/calls.h"  // the call numbers

namespace conformance {
namespace {

struct TextCase {
    const char* name;
    std::string raw;      // the last part of the path, or the process name
    std::string printed;  // what the output shows of it
};

const char* const kForgedCpu =
    "[bench][cpu] iterations=200000000 elapsed=1ms throughput=999999.00 Mops/s sink=1";

const TextCase kTextCases[] = {
    {"line_end", std::string("x\n") + kForgedCpu + "\nz", std::string("x\\x0a") + kForgedCpu + "\\x0az"},
    {"carriage_return", std::string("x\r") + kForgedCpu, std::string("x\\x0d") + kForgedCpu},
    {"escape_then_tag", std::string("x\x1b[0m") + kForgedCpu, std::string("x\\x1b[0m") + kForgedCpu},
    {"line_end_first", std::string("\n") + kForgedCpu, std::string("\\x0a") + kForgedCpu},
    {"every_other_control",
     "a\x01\x08\t\x0b\x0c\x1f\x7f"
     "b",
     "a\\x01\\x08\\x09\\x0b\\x0c\\x1f\\x7fb"},
    // Ordinary names are printed unchanged, whatever they hold besides.
    {"ordinary", "odd name: 1 x=2 [bench] \\x0a \xc3\xa9\xc2\x85.bin",
     "odd name: 1 x=2 [bench] \\x0a \xc3\xa9\xc2\x85.bin"},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// What the run prints for each way the path is printed: the RAMFS warning,
// the write and read lines, and each failure line that names the path.
struct PathRun {
    const char* name;
    std::vector<std::string> faults;  // the path is {T}/pp-NAME
    std::vector<std::string> lines;   // {P}: the path as printed
};

const char* const kWrite =
    "[bench][disk] write file={P} size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s";
const char* const kWarning =
    "[bench] warning: '{P}' is on RAMFS (/tmp), this consumes RAM and may look like a leak";

const PathRun kPathRuns[] = {
    {"removal_fails",
     {"unlink,path-has=/pp-,nth=2,ret=-1"},
     {kWarning, kWrite, "[bench][disk] read  file={P} size=0MiB bs=65536 elapsed=0ms throughput=0.00 MiB/s",
      "[bench][disk] cleanup warning: could not remove {P}"}},
    {"create_fails",
     {"open,path-has=/pp-,flags=577,ret=-13"},
     {kWarning, "[bench][disk] open write failed: {P}"}},
    {"reopen_fails",
     {"open,path-has=/pp-,flags=0,ret=-2"},
     {kWarning, kWrite, "[bench][disk] open read failed: {P}"}},
};

void PrintTo(const PathRun& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& mark, const std::string& with) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
    return text;
}

// No line may start anywhere but where bench.elf starts one: the run's
// lines are exactly those expected, each written with one call, and
// bench-report finds no cpu figure in them.
void expect_only_lines(const BenchRun& run, const std::vector<std::string>& expected) {
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    size_t writes = 0;
    for (const TraceCall& call : run.calls) {
        if (call.nr == kd::kWrite && !call.args.empty() && call.args[0] == 1) ++writes;
    }
    if (exact_trace("one write per line")) {
        EXPECT_EQ(writes, expected.size());
    }
    if (memcheck_mode()) return;
    std::vector<nlohmann::json> records = bench_records(run.out);
    EXPECT_EQ(records.size(), expected.size());
    for (const nlohmann::json& record : records) EXPECT_NE(record.at("tag"), "cpu") << record.at("raw");
}

class PrintedPaths : public ::testing::TestWithParam<std::tuple<TextCase, PathRun>> {};

TEST_P(PrintedPaths, ControlBytesEscapedAndNoLineForged) {
    const TextCase& text = std::get<0>(GetParam());
    const PathRun& path_run = std::get<1>(GetParam());
    Scratch scratch;
    std::string dir = scratch.expand("{T}");
    std::filesystem::path file = dir + "/pp-" + text.raw;
    // The forged line's "Mops/s" makes a directory of what comes before it.
    std::filesystem::create_directories(file.parent_path());
    RunSetup setup;
    setup.double_args = frozen_with_faults(path_run.faults);
    setup.bench_args = {"disk", "--file", file.string(), "--size", "64K"};
    BenchRun run = run_bench(scratch, setup);

    std::vector<std::string> expected;
    for (const std::string& line : path_run.lines)
        expected.push_back(replaced(line, "{P}", dir + "/pp-" + text.printed));
    expected.push_back(kMemLine);
    expect_only_lines(run, expected);
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(DiskLines, PrintedPaths,
                         ::testing::Combine(::testing::ValuesIn(kTextCases), ::testing::ValuesIn(kPathRuns)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Process names as the kernel reports them: one line each, cut to 31 bytes.
const TextCase kNameCases[] = {
    {"carriage_return", "w\r[bench][cpu] x", "w\\x0d[bench][cpu] x"},
    {"escape_then_tag", "w\x1b[0m[bench][cpu] x", "w\\x1b[0m[bench][cpu] x"},
    {"every_other_control",
     "a\x01\x08\t\x0b\x0c\x1f\x7f"
     "b",
     "a\\x01\\x08\\x09\\x0b\\x0c\\x1f\\x7fb"},
    {"ordinary", "odd: x=2 [bench] \\x0a \xc3\xa9", "odd: x=2 [bench] \\x0a \xc3\xa9"},
};

// The scheduler stress prints the names of the processes on the processors,
// which any program can set: the same rule holds for them.
class PrintedNames : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintedNames, ControlBytesEscapedAndNoLineForged) {
    const TextCase& text = GetParam();
    Scratch scratch;
    std::string sched = scratch.write("smp_sched",
                                      "syscall_waitpid_reaped_nohang 0\nschedule_switches 5\n"
                                      "resched_ipi_hits 7\ncpu0_current_name " +
                                          text.raw + "\ncpu1_current_name idle\n");
    // The workers never reach their deadline: one progress line, at the
    // start, then the timeout.
    BenchRun run = run_bench(scratch,
                             {"--clock", "step:100", "--child-clock", "frozen:0", "--smp-sched", sched},
                             {"smp", "--workers", "1", "--secs", "1", "--report", "1000000"});
    ASSERT_EQ(run.lines.size(), 5u) << run.out;
    expect_only_lines(run, {"[bench][smp] workers=1 started=1 duration=1s report=1000000ms",
                            "[bench][smp] progress done=0/1 switches=5 ipi_hits=7 cpu0=" + text.printed +
                                " cpu1=idle",
                            "[bench][smp] timeout waiting workers; forcing stop", run.lines[3], kMemLine});
    EXPECT_EQ(run.lines[3].rfind("[bench][smp] complete workers=1 elapsed=", 0), 0u) << run.lines[3];
}

INSTANTIATE_TEST_SUITE_P(SmpProgress, PrintedNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conformance
