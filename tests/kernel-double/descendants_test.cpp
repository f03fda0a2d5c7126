// Finding the processes below a process, by both ways the double knows:
// a child and a grandchild of this test must be found, nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "descendants.h"

namespace kd {
namespace {

// A child that forks a grandchild; both sleep until killed.
class TwoGenerations {
public:
    // The child sends the grandchild's pid back through a pipe, so once the constructor returns
    // both processes exist and can be searched for at once. When pipe or fork fails the pids stay
    // at -1, which the test's first assertions catch.
    TwoGenerations() {
        int fds[2];
        if (pipe(fds) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            pid_t grandchild = fork();
            if (grandchild == 0) {
                for (;;) pause();
            }
            ssize_t n = write(fds[1], &grandchild, sizeof grandchild);
            (void)n;
            // The child must stay alive: if it ended, the grandchild would get another parent and
            // no longer be below this test.
            for (;;) pause();
        }
        // With this end closed, the read below meets end of file instead of blocking when the fork
        // failed.
        close(fds[1]);
        if (read(fds[0], &grandchild_, sizeof grandchild_) != sizeof grandchild_) grandchild_ = -1;
        close(fds[0]);
    }
    ~TwoGenerations() {
        // The guards matter, since kill with pid -1 would signal every process it may reach. Only
        // the child can be waited for here; the grandchild is not this process's own.
        if (grandchild_ > 0) kill(grandchild_, SIGKILL);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    TwoGenerations(const TwoGenerations&) = delete;
    TwoGenerations& operator=(const TwoGenerations&) = delete;

    pid_t child() const { return child_; }
    pid_t grandchild() const { return grandchild_; }

private:
    pid_t child_ = -1;
    pid_t grandchild_ = -1;
};

struct Way {
    const char* name;
    std::vector<pid_t> (*find)(pid_t);
};

const Way kWays[] = {
    {"walk_down_the_children_files", descendants_of},
    {"read_the_whole_table", descendants_by_table},
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class Descendants : public ::testing::TestWithParam<Way> {};

TEST_P(Descendants, ChildAndGrandchildAndNothingElse) {
    TwoGenerations tree;
    ASSERT_GT(tree.child(), 0);
    ASSERT_GT(tree.grandchild(), 0);
    std::vector<pid_t> found = GetParam().find(getpid());
    // Pids can wrap around, so the child's is not sure to be the lower one; sorting both lists
    // compares them as sets.
    std::sort(found.begin(), found.end());
    std::vector<pid_t> expected = {tree.child(), tree.grandchild()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // The grandchild forked nothing, so its list is empty: a process does not count as its own
    // descendant.
    EXPECT_EQ(GetParam().find(tree.grandchild()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, Descendants, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
