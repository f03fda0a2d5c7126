// The whole-buffer loops over pipes, and the raw calls' argument passing.
#include "bench_source.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A pipe whose two ends are closed when the test ends.
struct pipe_pair {
    // An end holds -1 once it is closed or if it was never opened, and the destructor closes only
    // ends that are not -1.
    int r = -1;
    int w = -1;
    pipe_pair() {
        int fds[2];
        // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed pipe is
        // reported but the test goes on.
        EXPECT_EQ(pipe(fds), 0);
        r = fds[0];
        w = fds[1];
    }
    void close_write() {
        // Forgetting the number matters: a second close in the destructor could hit an unrelated
        // descriptor that has since been given the same number.
        close(w);
        w = -1;
    }
    ~pipe_pair() {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
};

// The pieces are 3, 4 and 3 bytes, so a single read can return as few as 3 of the 10 asked for,
// and read_all must keep reading until the count is full.
TEST(ReadAll, ContinuesAfterShortReads) {
    pipe_pair p;
    std::thread writer([&] {
        // Three pieces with pauses, so the reader sees short reads.
        for (const char* piece : {"abc", "defg", "hij"}) {
            EXPECT_EQ(write(p.w, piece, strlen(piece)), (ssize_t)strlen(piece));
            usleep(20000);
        }
    });
    // One byte more than is read stays zero, so that the buffer ends as a C string for the
    // comparison.
    char buf[11] = {};
    EXPECT_EQ(read_all(p.r, buf, 10), 0);
    writer.join();
    EXPECT_STREQ(buf, "abcdefghij");
}

TEST(ReadAll, EarlyEndOfFileFailsAndKeepsTheBytes) {
    pipe_pair p;
    ASSERT_EQ(write(p.w, "xyz", 3), 3);
    // With the only write end closed, the read after the three bytes returns end of file; left
    // open, it would block for good.
    p.close_write();
    char buf[8] = {};
    EXPECT_EQ(read_all(p.r, buf, 8), -1);
    EXPECT_STREQ(buf, "xyz");
}

TEST(ReadAll, BadDescriptorFails) {
    char buf[4];
    EXPECT_EQ(read_all(-1, buf, 4), -1);
}

TEST(WriteAll, LargeBufferThroughAPipeArrivesWhole) {
    pipe_pair p;
    // 1 MiB is more than a pipe holds by default, so the write can finish only while another
    // thread drains the other end.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(p.r, buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    });
    EXPECT_EQ(write_all(p.w, data.data(), (int)data.size()), 0);
    // This must come before the join: the reader's loop ends only at end of file, so joining first
    // would wait forever.
    p.close_write();
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(WriteAll, StopsAtAPartialWriteThatCannotContinue) {
    // A non-blocking pipe takes its capacity and then refuses: write_all
    // must report the failure, not spin.
    pipe_pair p;
    ASSERT_EQ(fcntl(p.w, F_SETFL, O_NONBLOCK), 0);
    std::string data(1 << 20, 'q');
    EXPECT_EQ(write_all(p.w, data.data(), (int)data.size()), -1);
}

TEST(WriteAll, ClosedReaderFails) {
    // By default SIGPIPE would end the whole test program here; ignored, the write fails with an
    // error instead. The setting stays for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    pipe_pair p;
    close(p.r);
    p.r = -1;
    EXPECT_EQ(write_all(p.w, "abc", 3), -1);
}

TEST(OsWaitpid, AnyChildAsMinusOneAndNoHang) {
    // -1 must reach the kernel as the 64-bit -1: as 2^32 - 1 it would name
    // a process that does not exist and fail, instead of seeing the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(3);
    int st = 0;
    int w = 0;
    // A result of 0 means that the child has not ended yet, so this polls about once a millisecond
    // and gives up after 1000 tries.
    for (int tries = 0; tries < 1000 && w == 0; tries++) {
        w = os_waitpid(-1, &st, WAIT_NOHANG);
        if (w == 0) usleep(1000);
    }
    EXPECT_EQ(w, child);
    // This holds only if no other child of the test process is still around, so tests that fork
    // must reap what they start.
    EXPECT_LT(os_waitpid(-1, &st, WAIT_NOHANG), 0) << "no child is left";
}

TEST(OsWaitpid, NoHangWhileTheChildRuns) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    int st = 0;
    EXPECT_EQ(os_waitpid(child, &st, WAIT_NOHANG), 0);
    // The child sits in pause until this signal; the blocking waitpid below then reaps it.
    os_kill(child, SIG_KILL);
    EXPECT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

TEST(OsTicksMs, NeverDecreasesAndFollowsTheClock) {
    uint64_t a = os_ticks_ms();
    usleep(50000);
    uint64_t b = os_ticks_ms();
    // The difference is unsigned: a clock that went backwards would give a huge value, pass this
    // check and fail the upper bound below.
    EXPECT_GE(b - a, 50u);
    EXPECT_LT(b - a, 5000u);
}

TEST(OsExit, EndsTheProcessWithTheStatusAndFlushesNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        // Full buffering holds the line in the child's memory, so it reaches the pipe only if
        // something flushes stdout on the way out.
        setvbuf(stdout, nullptr, _IOFBF, 4096);
        printf("buffered but never flushed\n");
        os_exit(42);
    }
    // The parent's own write end must go too, or the read below would never see end of file. A
    // result of 0 then proves that nothing was flushed.
    close(fds[1]);
    char buf[64];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 42);
}

TEST(OsOpen, FlagsCreateTruncateAndUnlink) {
    scratch_dir dir;
    std::string file = dir.write("f.bin", "old contents");
    const char* path = file.c_str();

    int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_write(fd, "new", 3), 3);
    os_fsync(fd);
    os_close(fd);

    fd = os_open(path, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    // Three bytes from a request for sixteen show that the twelve old ones were truncated, not
    // just overwritten at the front.
    EXPECT_EQ(os_read(fd, buf, sizeof buf), 3);
    os_close(fd);
    EXPECT_STREQ(buf, "new");

    EXPECT_EQ(os_unlink(path), 0);
    EXPECT_NE(os_unlink(path), 0);
    EXPECT_LT(os_open(path, O_RDONLY, 0), 0);
}

}  // namespace
