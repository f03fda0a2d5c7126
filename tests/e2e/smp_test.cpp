// The scheduler stress on this host, where /proc/smp_sched does not exist:
// effective arguments, no progress lines, and no child left behind.
#include "bench_run.h"

#include <sys/prctl.h>

namespace {

// Makes this test process the reaper of bench.elf's orphans, so that a
// worker bench.elf left behind shows up here as a child.
void become_subreaper()
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// True when no process is left that bench.elf forked and did not reap.
bool no_child_left()
{
    int st = 0;
    return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST(SmpMode, EffectiveArgumentsAndCompleteRun)
{
    become_subreaper();
    const struct {
        std::vector<std::string> options;
        int workers;
        int report;
    } cases[] = {
        {{"--workers", "6", "--report", "200"}, 6, 200},
        {{"--workers", "0"}, 4, 1000},
        {{"--workers", "4G"}, 4, 1000}, // wraps to 0
        {{"--workers", "3G", "--report", "3G"}, 4, 0}, // both negative
        {{"--workers", "65"}, 64, 1000},
        {{"--workers", "1", "--report", "0"}, 1, 1000}, // 0 gives no value
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"smp", "--secs", "1"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        long long t0 = monotonic_ms();
        process_result r = run_bench(words);
        long long took = monotonic_ms() - t0;
        std::string name = "workers " + std::to_string(c.workers);

        EXPECT_EQ(r.status, 0) << name;
        std::vector<std::string> lines = split_lines(r.out);
        ASSERT_EQ(lines.size(), 3u) << name << "\n" << r.out;
        char start[128];
        snprintf(start, sizeof start, "[bench][smp] workers=%d started=%d duration=1s report=%dms",
                 c.workers, c.workers, c.report);
        EXPECT_EQ(lines[0], start);
        ASSERT_TRUE(matches(lines[1], R"(\[bench\]\[smp\] complete workers=[0-9]+ elapsed=[0-9]+ms)"))
            << lines[1];
        EXPECT_EQ(field(lines[1], "workers"), std::to_string(c.workers)) << name;
        uint64_t elapsed = std::stoull(field(lines[1], "elapsed"));
        EXPECT_GE(elapsed, 1000u) << name;
        EXPECT_LT(took, 10000) << name << ": the run must end soon after its deadline";
        EXPECT_TRUE(matches(lines[2], MEMORY_LINE)) << lines[2];
        EXPECT_TRUE(no_child_left()) << name;
    }
}

TEST(SmpMode, SecondsAreSettled)
{
    // 0 seconds means the default of 5; only the start line is checked
    // here, through a run that is allowed to take its 5 seconds.
    become_subreaper();
    process_result r = run_bench({"smp", "--secs", "4G", "--workers", "1", "--report", "3G"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "[bench][smp] workers=1 started=1 duration=5s report=0ms");
    EXPECT_GE(std::stoull(field(lines[1], "elapsed")), 5000u);
    EXPECT_TRUE(no_child_left());
}

} // namespace
