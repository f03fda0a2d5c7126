"""A kernel repository of 16 commits (or as many as asked) for the bisection tests, made in a scratch directory.

Every commit's build copies a kernel image given on the build command line
to out/vmlinuz.  From commit 11 on, the tree's options file throttles the
guest's disk: the first slow commit.  Commit 8's build fails, and commit
9's build writes a kernel file that is not a kernel: git tests both, whatever the hashes.
"""

import os
import shlex
import subprocess

COMMITS = 16
FIRST_SLOW = 11
BUILD_FAILS = 8
CORRUPT_KERNEL = 9
KERNEL_FILE = "out/vmlinuz"
OPTIONS_FILE = "bench-vm.options"
NOT_A_KERNEL = "not a kernel\n"

BUILD = """#!/bin/sh
# Builds the kernel: here, copies the image given as $1.
set -e
mkdir -p out
cp "$1" out/vmlinuz
"""
FAILING_BUILD = """#!/bin/sh
echo "error: this commit does not build" >&2
exit 1
"""
CORRUPT_BUILD = """#!/bin/sh
mkdir -p out
printf '%s' > out/vmlinuz
""" % NOT_A_KERNEL.replace("\n", "\\n")


def git(repo, *args):
    # The user's own git settings (signing, hooks, templates) stay out of the fixture.
    env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1",
               GIT_AUTHOR_NAME="Dev", GIT_AUTHOR_EMAIL="dev@example.org",
               GIT_COMMITTER_NAME="Dev", GIT_COMMITTER_EMAIL="dev@example.org",
               GIT_AUTHOR_DATE="2024-01-01T00:00:00Z", GIT_COMMITTER_DATE="2024-01-01T00:00:00Z", LC_ALL="C")
    done = subprocess.run(["git", "-C", repo] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, check=True)
    return done.stdout.decode()


def make(repo, throttle_opt, first_slow=FIRST_SLOW, build_fails=BUILD_FAILS, corrupt=CORRUPT_KERNEL,
         slow_option="--disk-opt", commits=COMMITS):
    """Makes the repository; the commits' hashes, commits[0] being commit 1.

    The slow commits' options file gives slow_option throttle_opt: a disk
    throttle (--disk-opt), or a boot option of the kernel's (--append) for a
    guest whose disk is in its own RAM.
    """
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    hashes = []
    for i in range(1, commits + 1):
        build = FAILING_BUILD if i == build_fails else CORRUPT_BUILD if i == corrupt else BUILD
        write(os.path.join(repo, "build.sh"), build)
        write(os.path.join(repo, "source.c"), "/* the kernel, version %d */\n" % i)
        options = os.path.join(repo, OPTIONS_FILE)
        if i >= first_slow:
            write(options, "# the new block layer's throttle\n%s %s\n" % (slow_option, shlex.quote(throttle_opt)))
        elif os.path.exists(options):
            os.unlink(options)
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "commit %d" % i)
        hashes.append(git(repo, "rev-parse", "HEAD").strip())
    return hashes


def build_command(kernel):
    return "sh build.sh " + shlex.quote(kernel)


def state(repo):
    """What the user's checkout is: HEAD, its status, the worktrees, any bisection, the refs."""
    return (git(repo, "rev-parse", "HEAD"), git(repo, "status", "--porcelain", "--ignored"),
            git(repo, "worktree", "list", "--porcelain"), os.path.exists(os.path.join(repo, ".git", "BISECT_LOG")),
            git(repo, "for-each-ref"))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
