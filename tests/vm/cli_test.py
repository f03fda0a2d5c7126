#!/usr/bin/env python3
"""bench-vm's command line, where nothing boots: usage errors, --version, option help, completion, the time left.

  cli_test.py TOOL_DIR BUILD      (TOOL_DIR: tools/bench-vm; BUILD: the build tree with bench-report)
"""

import argparse
import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

sys.dont_write_bytecode = True
TOOL_DIR = os.path.abspath(sys.argv.pop(1))
BUILD = os.path.abspath(sys.argv.pop(1))
BENCH_VM = os.path.join(TOOL_DIR, "bench-vm")
BENCH_REPORT = os.path.join(BUILD, "tools", "bench-report", "bench-report")

from bench_vm import bench_command, bisect_command  # noqa: E402


def load_bench_vm():
    """The bench-vm script as a module, to reach its parser and its progress lines."""
    loader = importlib.machinery.SourceFileLoader("bench_vm_script", BENCH_VM)
    module = types.ModuleType(loader.name)
    module.__file__ = BENCH_VM
    loader.exec_module(module)
    return module


def run(*args):
    done = subprocess.run([BENCH_VM] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    return done.returncode, done.stdout, done.stderr


class UsageErrors(unittest.TestCase):
    """Each mistake refused before any boot: status 2 (255 for bisect-step), one line that names it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_mistakes(self):
        out = os.path.join(self.dir, "cmp")
        compare = ["compare", "--build", BUILD, "--kernel", "/bin/true",
                   "--kernel", "/bin/true", "--accel", "tcg", "--out", out]
        run_one = ["run", "--build", BUILD, "--kernel", "/bin/true", "--accel", "tcg", "--out", out]
        step = ["bisect-step", "--baseline", os.path.join(self.dir, "good.log"), "--build-command", "true",
                "--kernel-file", "k", "--out", out]
        bisect = ["bisect", "--repo", self.dir, "--good", "a", "--bad", "b", "--build-command", "true",
                  "--kernel-file", "k", "--out", out]
        cases = [
            # name, arguments, status, what the message says, what it must not say
            ("no command", [], 2, "give a command: run, compare, bisect, bisect-step", "required"),
            ("a help word as bench.elf's mode", compare + ["--", "--help"], 2,
             "--help among BENCH-ARGS (after --): bench.elf would print its usage and run nothing", "host"),
            ("a help word among bench.elf's options", compare + ["--", "disk", "--size", "1M", "-h"], 2,
             "-h among BENCH-ARGS", "host"),
            ("a mistyped mode", compare + ["--", "dsk"], 2,
             "bench.elf runs no mode dsk (bench-report: unknown mode 'dsk'", "give --runs"),
            ("a mistyped mode with --runs", compare + ["--runs", "3", "--", "dsk"], 2,
             "bench.elf runs no mode dsk", "give --runs"),
            ("a mistyped mode for run", run_one + ["--", "dsk"], 2,
             "bench.elf runs no mode dsk (bench-report: unknown mode 'dsk'", "give --runs"),
            ("a level out of range", compare + ["--level", "0.7", "--", "disk"], 2,
             "a number from 1e-09 to 0.5, not '0.7'", "0.500000"),
            ("a help word in bisect's BENCH-ARGS", bisect + ["--", "cpu", "--help"], 2, "--help among BENCH-ARGS",
             "Traceback"),
            ("a help word in bisect-step's BENCH-ARGS: git bisect run stops", step + ["--", "cpu", "--help"], 255,
             "--help among BENCH-ARGS", "Traceback"),
            # bisect's ranges are compare's, checked as compare checks them: before anything is built.
            ("a bisection's threshold beyond bench-report's", bisect + ["--threshold", "2000", "--", "disk"], 2,
             "argument --threshold: a number from 0 to 1000, not '2000'", "bench-report"),
            ("a step's threshold that is no number: git bisect run stops",
             step + ["--threshold", "nan", "--", "disk"], 255, "a number from 0 to 1000, not 'nan'", "usage:"),
            ("a bisection's level out of range", bisect + ["--level", "0.7", "--", "disk"], 2,
             "a number from 1e-09 to 0.5, not '0.7'", "usage:"),
            ("a bisection's --max-runs of 0", bisect + ["--max-runs", "0", "--", "disk"], 2,
             "argument --max-runs: a finite number above 0, not '0'", "usage:"),
        ]
        for name, args, status, said, not_said in cases:
            with self.subTest(name):
                got, stdout, err = run(*args)
                self.assertEqual(got, status, err)
                self.assertIn(said, err)
                self.assertNotIn(not_said, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertEqual(stdout, "")
                self.assertFalse(os.path.exists(out), "made its directory before refusing")

    def test_help_words_bench_elf_acts_on(self):
        cases = [
            ("the mode word", ["--help"], "--help"),
            ("after the mode", ["disk", "-h"], "-h"),
            ("after a value", ["disk", "--size", "1M", "--help"], "--help"),
            ("as a file's name", ["disk", "--file", "--help"], None),
            ("as a value option's last word", ["disk", "--file", "x", "--size", "--help"], None),
            ("a value option that is the last word", ["disk", "--keep", "--help", "--size"], "--help"),
            ("none", ["smp", "--workers", "4"], None),
            ("no words", [], None),
        ]
        for name, words, expected in cases:
            with self.subTest(name):
                self.assertEqual(bench_command.help_word(words), expected)


class Version(unittest.TestCase):
    """--version for bench-vm and each command, in bench-report's form."""

    FORM = r"^bench-(vm|report) \d+\.\d+\n$"

    def test_every_command(self):
        commands = ["", "run", "compare", "bisect", "bisect-step", "stand-in-kernel", "lava-job", "lava-compare"]
        for command in commands:
            with self.subTest(command or "bench-vm"):
                status, stdout, err = run(*([command] if command else []) + ["--version"])
                self.assertEqual((status, err), (0, ""))
                self.assertRegex(stdout, self.FORM)
                self.assertTrue(stdout.startswith("bench-vm "), stdout)

    def test_same_form_as_bench_report(self):
        done = subprocess.run([BENCH_REPORT, "--version"], stdout=subprocess.PIPE, text=True)
        self.assertRegex(done.stdout, self.FORM)


class OptionHelp(unittest.TestCase):
    """Every option of every command says what it does, and its default where it has one."""

    def test_every_option(self):
        parser = load_bench_vm().build_parser()
        commands = dict(parser.commands)
        # bisect and bisect-step parse their own options apart.
        commands.update({"bisect": bisect_command.parser(False), "bisect-step": bisect_command.parser(True)})
        for name, command in commands.items():
            for action in command._actions:
                if not action.option_strings or action.help == argparse.SUPPRESS:
                    continue
                option = action.option_strings[-1]
                with self.subTest("%s %s" % (name, option)):
                    self.assertTrue(action.help, "no help")
                    if action.default not in (None, False, [], argparse.SUPPRESS):
                        self.assertIn("default", action.help)


def python_with_argcomplete():
    """A Python that has argcomplete (Debian's python3-argcomplete is the system Python's), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import argcomplete"],
                                                     stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


class Completion(unittest.TestCase):
    """What the shell's hook gets for a partial command line: commands, and each command's options."""

    def test_completions(self):
        python = python_with_argcomplete()
        if python is None:
            self.skipTest("no Python with argcomplete (Debian: python3-argcomplete)")
        cases = [
            ("a command", "bench-vm com", ["compare"]),
            ("an option of compare", "bench-vm compare --cp", ["--cpus"]),
            ("an option's choices", "bench-vm run --accel ", ["auto", "kvm", "tcg"]),
        ]
        for name, line, expected in cases:
            with self.subTest(name), tempfile.NamedTemporaryFile("r") as out:
                env = dict(os.environ, _ARGCOMPLETE="1", COMP_LINE=line, COMP_POINT=str(len(line)),
                           _ARGCOMPLETE_STDOUT_FILENAME=out.name)
                done = subprocess.run([python, BENCH_VM], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(w.strip() for w in out.read().split("\013")), expected)


class TimeLeft(unittest.TestCase):
    """The time left as each boot starts; with --runs auto a bound, as it may stop long before --max-runs."""

    def test_lines(self):
        bench_vm = load_bench_vm()
        said = []
        bench_vm.say = said.append
        side = bench_vm.SideSetup("A", None, None, "A.log")
        cases = [
            # name, boots, a bound, seconds of the boots so far, the line of the next boot
            ("a fixed number of boots", 10, False, [6], "boot 2/10, side A, about 55 s left"),
            ("a fixed number, minutes", 40, False, [10], "boot 2/40, side A, about 6 min left"),
            ("--runs auto: at most", 40, True, [10], "boot 2/40, side A, at most 7 min left"),
            ("--runs auto: at most, seconds", 10, True, [6], "boot 2/10, side A, at most 55 s left"),
        ]
        for name, boots, bound, seconds, expected in cases:
            with self.subTest(name):
                progress = bench_vm.Progress(boots, at_most=bound)
                for s in seconds:
                    progress.starting(side)
                    progress.finished(side, s, "tcg")
                del said[:]
                progress.starting(side)
                self.assertEqual(said, [expected])


if __name__ == "__main__":
    unittest.main()
