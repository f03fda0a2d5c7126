// Where -o puts a report: a regular file is replaced whole; what is not one
// (a device, a link, a pipe) is written through and stays what it was; an
// interrupted write leaves neither its temporary file nor a changed report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "../support/scratch_dir.h"
#include "../support/text_files.h"
#include "log_reader.h"
#include "output_file.h"

namespace bench_report {
namespace {

const std::string kReport = "the report\n";

void write_the_report(std::ostream& o) { o << kReport; }

std::string report_to(const std::string& path) {
    std::ostringstream out;
    try {
        write_report(path, {}, out, write_the_report);
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

mode_t kind_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Each target as the test makes it in its scratch directory, what -o must
// leave there, and where the report must be found.
TEST(OutputFile, WritesThroughWhatIsNotARegularFile) {
    struct Case {
        const char* name;
        mode_t kind;         // what `out` is after the write
        const char* report;  // the file that must hold the report, "" for none
        std::set<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"a new file", S_IFREG, "out", {"out"}},
        {"a regular file", S_IFREG, "out", {"out"}},
        {"a device node", S_IFCHR, "", {"out"}},
        {"a link to a regular file", S_IFLNK, "target", {"out", "target"}},
        {"a link to a device", S_IFLNK, "", {"out"}},
        {"a link to nothing yet", S_IFLNK, "target", {"out", "target"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir scratch;
        const std::string out = scratch.at("out");
        const std::string name = c.name;
        if (name == "a regular file") scratch.write("out", "old\n");
        // A device node of its own (the system's null device's numbers) needs root.
        if (name == "a device node" && mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            EXPECT_EQ(errno, EPERM) << std::strerror(errno);
            continue;
        }
        if (name == "a link to a regular file") {
            scratch.write("target", "old\n");
            ASSERT_EQ(symlink("target", out.c_str()), 0);
        }
        if (name == "a link to a device") {
            ASSERT_EQ(symlink("/dev/null", out.c_str()), 0);
        }
        if (name == "a link to nothing yet") {
            ASSERT_EQ(symlink("target", out.c_str()), 0);
        }
        EXPECT_EQ(report_to(out), "");
        EXPECT_EQ(kind_of(out), c.kind);
        if (*c.report) {
            EXPECT_EQ(read_file(scratch.at(c.report)), kReport);
        }
        EXPECT_EQ(scratch.entries(), c.entries);
    }
}

// A link to this process's own descriptor: the report goes into the pipe.
TEST(OutputFile, WritesThroughALinkToAPipe) {
    scratch_dir scratch;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string out = scratch.at("out");
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(pipe_fds[1])).c_str(), out.c_str()), 0);
    EXPECT_EQ(report_to(out), "");
    close(pipe_fds[1]);
    char buf[64] = {};
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    close(pipe_fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), kReport);
    EXPECT_EQ(kind_of(out), static_cast<mode_t>(S_IFLNK));
}

// A signal that ends the program while the report is being written: the
// program still ends by it, the old report stays, and no temporary file is
// left beside it.
TEST(OutputFile, AnInterruptedWriteLeavesNothingBehind) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir scratch;
        const std::string out = scratch.write("out", "old\n");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(sig, SIG_DFL);
            std::ostringstream unused;
            try {
                write_report(out, {}, unused, [sig](std::ostream& o) {
                    o << "half";
                    kill(getpid(), sig);
                    o << " of it\n";
                });
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(read_file(out), "old\n");
        EXPECT_EQ(scratch.entries(), std::set<std::string>{"out"});
    }
}

}  // namespace
}  // namespace bench_report
