// The scheduler stress on this host, where /proc/smp_sched does not exist:
// effective arguments, no progress lines, and no child left behind.
#include "bench_run.h"

#include <sys/prctl.h>

namespace {

// Makes this test process the reaper of bench.elf's orphans, so that a
// worker bench.elf left behind shows up here as a child.
void become_subreaper() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// True when no process is left that bench.elf forked and did not reap.
bool no_child_left() {
    int st = 0;
    return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

struct smp_settings_case {
    const char* name;
    std::vector<std::string> options;
    int workers;
    int report;
};

void PrintTo(const smp_settings_case& c, std::ostream* os) { *os << c.name; }

const smp_settings_case SMP_SETTINGS_CASES[] = {
    {"as asked", {"--workers", "6", "--report", "200"}, 6, 200},
    {"zero workers take the default", {"--workers", "0"}, 4, 1000},
    {"4G workers wrap to 0", {"--workers", "4G"}, 4, 1000},
    {"negative workers and report", {"--workers", "3G", "--report", "3G"}, 4, 0},
    {"65 workers are cut to 64", {"--workers", "65"}, 64, 1000},
    {"a report of 0 gives no value", {"--workers", "1", "--report", "0"}, 1, 1000},
};

class SmpSettings : public ::testing::TestWithParam<smp_settings_case> {};

TEST_P(SmpSettings, StartLineShowsThemAndEveryWorkerCompletes) {
    const smp_settings_case& c = GetParam();
    become_subreaper();
    std::vector<std::string> words = {"smp", "--secs", "1"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    long long t0 = monotonic_ms();
    process_result r = run_bench(words);
    long long took = monotonic_ms() - t0;

    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    char start[128];
    snprintf(start, sizeof start, "[bench][smp] workers=%d started=%d duration=1s report=%dms", c.workers,
             c.workers, c.report);
    EXPECT_EQ(lines[0], start);
    std::vector<nlohmann::json> records = bench_records(r.out);
    expect_record(records[1], {"smp", "complete", {{"workers", c.workers}}});
    EXPECT_GE(whole(records[1], "elapsed"), 1000);
    EXPECT_LT(took, 10000) << "the run must end soon after its deadline";
    expect_memory_record(records[2]);
    EXPECT_TRUE(no_child_left());
}

INSTANTIATE_TEST_SUITE_P(SmpMode, SmpSettings, ::testing::ValuesIn(SMP_SETTINGS_CASES), row_name());

TEST(SmpMode, SecondsAreSettled) {
    // 0 seconds means the default of 5; only the start line is checked
    // here, through a run that is allowed to take its 5 seconds.
    become_subreaper();
    process_result r = run_bench({"smp", "--secs", "4G", "--workers", "1", "--report", "3G"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "[bench][smp] workers=1 started=1 duration=5s report=0ms");
    nlohmann::json complete = bench_records(r.out)[1];
    ASSERT_TRUE(is(complete, "smp", "complete")) << complete["raw"];
    EXPECT_GE(whole(complete, "elapsed"), 5000);
    EXPECT_TRUE(no_child_left());
}

}  // namespace
