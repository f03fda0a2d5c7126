// A run that is killed keeps every line it had finished, with standard
// output in a file (where the C library would otherwise hold the lines back
// until the end).
#include "bench_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// bench.elf started with standard output in a file; killed and reaped at
// the end of the test whatever happened.
struct running_bench {
    pid_t pid = -1;
    running_bench(const std::vector<std::string>& words, const std::string& out_path)
    {
        std::vector<std::string> argv = {BENCH_ELF};
        argv.insert(argv.end(), words.begin(), words.end());
        pid = fork();
        if (pid != 0)
            return;
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(126);
        exec_or_exit(argv);
    }
    ~running_bench() { end_with(SIGKILL); }
    // Sends sig and reaps; returns the wait status, or -1 once reaped.
    int end_with(int sig)
    {
        if (pid <= 0)
            return -1;
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
    bool still_running() const
    {
        int st = 0;
        return pid > 0 && waitpid(pid, &st, WNOHANG) == 0;
    }
};

TEST(KilledRun, FileHoldsEveryLineFinishedBeforeTheKill)
{
    scratch_dir dir;
    std::string out_path = dir.at("out.txt");
    // A disk-stress far too long to end by itself, so that the kill finds
    // it running.
    running_bench run({"all", "--file", dir.at("b.bin"), "--size", "1M", "--files", "1000000",
                       "--iters", "1000", "--fsize", "4K"},
                      out_path);
    ASSERT_GT(run.pid, 0);

    // The disk read line is the fifth; the stress starts right after it.
    long long deadline = monotonic_ms() + 60000;
    while (split_lines(read_file(out_path)).size() < 5 && monotonic_ms() < deadline &&
           run.still_running())
        usleep(20000);
    usleep(300000);
    ASSERT_TRUE(run.still_running()) << read_file(out_path);
    int st = run.end_with(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

    std::string out = read_file(out_path);
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 5u) << "the lines of cpu, ram and disk, and no other:\n" << out;
    EXPECT_EQ(out.back(), '\n') << "a line cut short";
    const expected_record finished[] = {
        {"cpu", "loop", {{"iterations", 200000000}, {"sink", 2934142446422608207}}},
        {"ram", "memcpy", {{"size", 32}, {"loops", 64}}},
        {"ram", "memset", {{"size", 32}, {"loops", 64}}},
        {"disk", "write", {{"size", 1}, {"bs", 65536}}},
        {"disk", "read", {{"size", 1}, {"bs", 65536}}},
    };
    std::vector<nlohmann::json> records = bench_records(out);
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); i++)
        expect_record(records[i], finished[i]);
}

} // namespace
