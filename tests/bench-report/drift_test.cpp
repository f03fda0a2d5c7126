// compare on sides made apart: whether the provenance times show the sides
// interleaved, the drift allowance that follows, and --drift.
#include <gtest/gtest.h>

#include <cstdio>

#include "compare.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// cpu runs of the given spans, each after a provenance line stamped with the
// given second of 03:00 (none when `seconds` is empty), `clock` added to it;
// each run's memory delta the given kB (0 when none are given).
std::string cpu_runs(const std::vector<int>& spans_ms, const std::vector<int>& seconds,
                     const char* clock = "", const std::vector<int>& deltas_kb = {}) {
    std::string log;
    for (size_t i = 0; i < spans_ms.size(); ++i) {
        int delta = deltas_kb.empty() ? 0 : deltas_kb[i];
        char line[512];
        if (!seconds.empty()) {
            std::snprintf(line, sizeof line,
                          "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\",\"run\":%zu,%s"
                          "\"time\":\"2027-01-04T03:%02d:%02dZ\"}\n",
                          i + 1, clock, seconds[i] / 60, seconds[i] % 60);
            log += line;
        }
        std::snprintf(line, sizeof line,
                      "[bench][cpu] iterations=200000000 elapsed=%dms throughput=%.2f Mops/s sink=1\n"
                      "[bench][ram-delta] before=900000 kB after=%d kB delta=%d kB\n",
                      spans_ms[i], 200000.0 / spans_ms[i], 900000 + delta, delta);
        log += line;
    }
    return log;
}

const std::vector<int> kSteady = {300, 302, 298, 301, 299};
const std::vector<int> kFourPercent = {312, 314, 310, 313, 311};
const std::vector<int> kDouble = {600, 604, 596, 602, 598};
// Spread enough that 14 % is clear of nothing but not of the cpu's allowance.
const std::vector<int> kNoisy = {280, 320, 300, 290, 310};
const std::vector<int> kNoisyFourteen = {319, 365, 342, 331, 353};
// Base runs at 0, 2, 4, ... s and new ones between them, or after them.
const std::vector<int> kEarly = {0, 2, 4, 6, 8};
const std::vector<int> kBetween = {1, 3, 5, 7, 9};
const std::vector<int> kLater = {60, 62, 64, 66, 68};
// Overlapping, but most base runs first: the mean times lie 3 s apart.
const std::vector<int> kMostlyFirst = {0, 1, 2, 3, 9};
const std::vector<int> kMostlyAfter = {4, 5, 6, 7, 8};
const char* kExact = "\"clock\":\"exact\",";

TEST(Drift, ShiftsTheSizeOfTheHostsDriftAreNotTheKernels) {
    struct Case {
        const char* name;
        std::string base, fresh;
        double drift_option;  // below 0: none given
        Arrangement sides;
        const char* verdict;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"back to back, no times: 4 % is within drift", cpu_runs(kSteady, {}), cpu_runs(kFourPercent, {}), -1,
         Arrangement::unknown, "within drift", 0},
        {"apart by their times: within drift", cpu_runs(kSteady, kEarly), cpu_runs(kFourPercent, kLater), -1,
         Arrangement::apart, "within drift", 0},
        {"interleaved by their times: slower", cpu_runs(kSteady, kEarly), cpu_runs(kFourPercent, kBetween),
         -1, Arrangement::interleaved, "slower", 1},
        {"interleaved, but most base runs first: within drift", cpu_runs(kSteady, kMostlyFirst),
         cpu_runs(kFourPercent, kMostlyAfter), -1, Arrangement::interleaved, "within drift", 0},
        {"--drift 0 for runs known to be interleaved", cpu_runs(kSteady, {}), cpu_runs(kFourPercent, {}), 0,
         Arrangement::unknown, "slower", 1},
        {"--drift beyond the shift", cpu_runs(kSteady, kEarly), cpu_runs(kFourPercent, kBetween), 5,
         Arrangement::interleaved, "within drift", 0},
        {"apart, twice as slow: slower still", cpu_runs(kSteady, {}), cpu_runs(kDouble, {}), -1,
         Arrangement::unknown, "slower", 1},
        {"apart, beyond the allowance by less than the noise", cpu_runs(kNoisy, {}),
         cpu_runs(kNoisyFourteen, {}), -1, Arrangement::unknown, "undecided: drift not ruled out", 2},
        {"exact clocks need no allowance", cpu_runs(kSteady, kEarly, kExact),
         cpu_runs(kFourPercent, kLater, kExact), -1, Arrangement::apart, "slower", 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CompareOptions o;
        o.threshold_percent = 2.0;
        o.drift_percent = tc.drift_option;
        CaptureOptions keep;
        keep.keep_provenance = true;
        Comparison c = compare(capture_records(scan_log("base", tc.base), keep),
                               capture_records(scan_log("new", tc.fresh), keep), o);
        EXPECT_EQ(c.drift.arrangement, tc.sides);
        const SpanRow& cpu = c.modes.at(0).spans.at(0);
        EXPECT_EQ(cpu.j.verdict, tc.verdict);
        int status = c.regressions() > 0 ? 1 : (c.undecided() > 0 ? 2 : 0);
        EXPECT_EQ(status, tc.exit_status);
    }
}

TEST(Drift, MemoryTheHostMovesBetweenCapturesIsNotALoss) {
    struct Case {
        const char* name;
        const char* clock;  // added to each provenance line
        double drift_option;
        int loss_kb;  // by every new run, beyond the base's
        const char* verdict;
        int exit_status;
    };
    // Natively the host's free memory moves by tens of MiB between
    // captures of a cpu run, in a TCG guest by a few hundred kB: 2 MiB lost
    // is the host's natively, a guest's own loss; 200 MiB lost is beyond
    // what the host moves a cpu run's delta by.
    const std::vector<Case> cases = {
        {"native, made apart", "", -1, 2048, "within drift", 0},
        {"native, --drift 0", "", 0, 2048, "loses more", 1},
        {"TCG guest, made apart", "\"accel\":\"tcg\",", -1, 2048, "loses more", 1},
        {"native, made apart, beyond a cpu run's drift", "", -1, 204800, "loses more", 1},
    };
    const std::vector<int> base = {-100, -110, -105, -102, -108};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<int> fresh;
        for (size_t i = 0; i < base.size(); ++i)
            fresh.push_back(base[i] - tc.loss_kb - static_cast<int>(i % 2));
        CompareOptions o;
        o.drift_percent = tc.drift_option;
        CaptureOptions keep;
        keep.keep_provenance = true;
        Comparison c =
            compare(capture_records(scan_log("base", cpu_runs(kSteady, kEarly, tc.clock, base)), keep),
                    capture_records(scan_log("new", cpu_runs(kSteady, kLater, tc.clock, fresh)), keep), o);
        const MemoryRow& m = c.modes.at(0).memory.at(0);
        EXPECT_EQ(m.shift.verdict, tc.verdict);
        int status = c.regressions() > 0 ? 1 : (c.undecided() > 0 ? 2 : 0);
        EXPECT_EQ(status, tc.exit_status);
    }
}

// disk runs of the given write spans (the read span steady), each after a
// provenance line of `tool` stamped with the given second of 03:00; no
// provenance when `tool` is empty.
std::string disk_runs(const std::vector<int>& write_ms, const std::vector<int>& seconds, const char* tool) {
    std::string log;
    for (size_t i = 0; i < write_ms.size(); ++i) {
        char line[512];
        if (*tool) {
            std::snprintf(
                line, sizeof line,
                "[bench-meta] provenance {\"format\":1,\"tool\":\"%s\",\"time\":\"2027-01-04T03:%02d:%02dZ\"}\n",
                tool, seconds[i] / 60, seconds[i] % 60);
            log += line;
        }
        std::snprintf(line, sizeof line,
                      "[bench][disk] write file=/disk/disk0/bench.bin size=32MiB bs=65536 elapsed=%dms "
                      "throughput=%.2f MiB/s\n"
                      "[bench][disk] read  file=/disk/disk0/bench.bin size=32MiB bs=65536 elapsed=50ms "
                      "throughput=640.00 MiB/s\n"
                      "[bench][ram-delta] before=900000 kB after=900000 kB delta=0 kB\n",
                      write_ms[i], 32000.0 / write_ms[i]);
        log += line;
    }
    return log;
}

// Under the kernel double the disk spans drift far more than natively: the
// double's own mark gives a capture its allowance, and nothing else does,
// so that a capture without it keeps the native one.
TEST(Drift, TheKernelDoublesMarkTakesItsOwnAllowance) {
    struct Case {
        const char* name;
        const char* base_tool;
        const char* new_tool;
        CaptureKind kind;
        const char* verdict;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"no provenance: native", "", "", CaptureKind::native, "slower", 1},
        {"bench-vm's line without a guest: native", "bench-vm", "bench-vm", CaptureKind::native, "slower", 1},
        {"both marked by the double", "kernel-double", "kernel-double", CaptureKind::kernel_double,
         "within drift", 0},
        {"one side marked: the wider allowance", "", "kernel-double", CaptureKind::kernel_double,
         "within drift", 0},
    };
    // A write 30 % slower, captured a minute after its base.
    const std::vector<int> base = {100, 102, 98, 101, 99};
    const std::vector<int> fresh = {130, 133, 127, 131, 129};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CaptureOptions keep;
        keep.keep_provenance = true;
        Comparison c = compare(capture_records(scan_log("base", disk_runs(base, kEarly, tc.base_tool)), keep),
                               capture_records(scan_log("new", disk_runs(fresh, kLater, tc.new_tool)), keep),
                               CompareOptions{});
        EXPECT_EQ(c.drift.kind, tc.kind);
        const SpanRow& write = c.modes.at(0).spans.at(0);
        ASSERT_EQ(write.span->name, "disk write elapsed");
        EXPECT_EQ(write.j.verdict, tc.verdict);
        int status = c.regressions() > 0 ? 1 : (c.undecided() > 0 ? 2 : 0);
        EXPECT_EQ(status, tc.exit_status);
    }
}

}  // namespace
}  // namespace bench_report
