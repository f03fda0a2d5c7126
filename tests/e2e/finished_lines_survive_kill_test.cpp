// A run that is killed keeps every line it had finished, with standard
// output in a file (where the C library would otherwise hold the lines back
// until the end); a run that a file-size limit kills counts as unfinished.
#include "bench_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// bench.elf started with standard output in a file; killed and reaped at
// the end of the test whatever happened.
struct running_bench {
    pid_t pid = -1;
    running_bench(const std::vector<std::string>& words, const std::string& out_path) {
        std::vector<std::string> argv = {BENCH_ELF};
        argv.insert(argv.end(), words.begin(), words.end());
        pid = fork();
        if (pid != 0) return;
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        exec_or_exit(argv);
    }
    ~running_bench() { end_with(SIGKILL); }
    // Sends sig and reaps; returns the wait status, or -1 once reaped.
    int end_with(int sig) {
        if (pid <= 0) return -1;
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
    bool still_running() const {
        int st = 0;
        return pid > 0 && waitpid(pid, &st, WNOHANG) == 0;
    }
};

TEST(KilledRun, FileHoldsEveryLineFinishedBeforeTheKill) {
    scratch_dir dir;
    std::string out_path = dir.at("out.txt");
    // A disk-stress far too long to end by itself, so that the kill finds
    // it running.
    running_bench run({"all", "--file", dir.at("b.bin"), "--size", "1M", "--files", "1000000", "--iters",
                       "1000", "--fsize", "4K"},
                      out_path);
    ASSERT_GT(run.pid, 0);

    // The disk read line is the fifth; the stress starts right after it.
    long long deadline = monotonic_ms() + 60000;
    while (split_lines(read_file(out_path)).size() < 5 && monotonic_ms() < deadline && run.still_running())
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
    for (size_t i = 0; i < records.size(); i++) expect_record(records[i], finished[i]);
}

// bench.elf as `ulimit -f` leaves it: files limited to limit_bytes, and
// SIGXFSZ at its default action, so that the write past the limit kills it.
// Returns the wait status; standard output goes to out_path.
int run_under_file_size_limit(const std::vector<std::string>& words, const std::string& out_path,
                              rlim_t limit_bytes) {
    std::vector<std::string> argv = {BENCH_ELF};
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        rlimit lim = {limit_bytes, limit_bytes};
        if (fd < 0 || dup2(fd, 1) < 0 || setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
        signal(SIGXFSZ, SIG_DFL);
        exec_or_exit(argv);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

struct FileSizeLimitCase {
    const char* name;
    std::vector<std::string> words;  // {D} for the scratch directory
    const char* scratch_left;        // the file the killed run leaves
};

void PrintTo(const FileSizeLimitCase& c, std::ostream* os) { *os << c.name; }

const FileSizeLimitCase kFileSizeLimitCases[] = {
    {"disk", {"disk", "--file", "{D}/b.bin", "--size", "1M"}, "b.bin"},
    {"disk_stress",
     {"disk-stress", "--file", "{D}/s", "--files", "2", "--iters", "1", "--fsize", "1M"},
     "s.s00_000.bin"},
};

class FileSizeLimit : public ::testing::TestWithParam<FileSizeLimitCase> {};

// The program does not catch SIGXFSZ (it makes no call for signals): the
// limit ends the run with no failure line and the scratch file left, and
// bench-report counts the run as unfinished, beside a finished one.
TEST_P(FileSizeLimit, KilledRunCountsAsUnfinished) {
    const FileSizeLimitCase& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> words;
    for (const std::string& w : c.words) words.push_back(w.rfind("{D}", 0) == 0 ? dir.path + w.substr(3) : w);

    int st = run_under_file_size_limit(words, dir.at("finished.txt"), RLIM_INFINITY);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    st = run_under_file_size_limit(words, dir.at("killed.txt"), 64 << 10);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ) << st;
    EXPECT_EQ(read_file(dir.at("killed.txt")), "");
    EXPECT_TRUE(std::filesystem::exists(dir.at(c.scratch_left)));

    // Each run after its provenance line, as bench-vm writes them.
    std::string meta = "[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\"}\n";
    std::string log = dir.write("runs.log", meta + read_file(dir.at("finished.txt")) + meta +
                                                read_file(dir.at("killed.txt")));
    process_result r = run_process({BENCH_REPORT, "summary", "--format", "json", log});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json summary = nlohmann::json::parse(r.out);
    ASSERT_EQ(summary["modes"].size(), 1u) << r.out;
    EXPECT_EQ(summary["modes"][0]["runs"], 1) << r.out;
    EXPECT_EQ(summary["modes"][0]["unfinished"], 1) << r.out;
    EXPECT_EQ(summary["modes"][0]["unfinished_runs"], nlohmann::json::array({log + "#2"})) << r.out;
}

INSTANTIATE_TEST_SUITE_P(KilledRun, FileSizeLimit, ::testing::ValuesIn(kFileSizeLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
