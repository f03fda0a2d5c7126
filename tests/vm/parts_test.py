#!/usr/bin/env python3
"""bench-vm's parts that need no guest: module load order, the initramfs archive, quoting,
reading a console, the marks, the provenance line, the accelerator's memory, markdown values.

  parts_test.py TOOL_DIR      (TOOL_DIR: tools/bench-vm)
"""

import gzip
import json
import lzma
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
TOOL_DIR = os.path.abspath(sys.argv.pop(1))

from bench_vm import (accel, bench_command, bisect, bisect_table, console, exact_clock, guest_run,  # noqa: E402
                      host_files, initramfs, kernel_modules, marks, messages, provenance, qemu_process,
                      scratch_disk)
from bench_vm.markdown_text import markdown_text  # noqa: E402

BENCH_VM = os.path.join(TOOL_DIR, "bench-vm")


def read_newc(data):
    """[(name, mode, rdev, data)] of a newc archive, up to its trailer."""
    entries, at = [], 0
    while True:
        assert data[at:at + 6] == b"070701", "bad magic at %d" % at
        fields = [int(data[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
        mode, size, rdev, namesize = fields[1], fields[6], (fields[9], fields[10]), fields[11]
        name_at = at + 110
        name = data[name_at:name_at + namesize - 1].decode()
        body_at = name_at + namesize + (-(110 + namesize) % 4)
        if name == "TRAILER!!!":
            return entries
        entries.append((name, mode, rdev, data[body_at:body_at + size]))
        at = body_at + size + (-size % 4)


class ModuleOrder(unittest.TestCase):
    """A modules tree of a few lines: what loads, in which order, and what is an error."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def tree(self, dep, builtin=""):
        with open(os.path.join(self.dir, "modules.dep"), "w") as f:
            f.write(dep)
        with open(os.path.join(self.dir, "modules.builtin"), "w") as f:
            f.write(builtin)

    def test_needs_load_first_and_once(self):
        self.tree("kernel/b/virtio_blk.ko.xz: kernel/v/virtio_ring.ko.xz kernel/v/virtio.ko.xz\n"
                  "kernel/v/virtio_pci.ko.xz: kernel/v/virtio.ko.xz kernel/v/virtio_ring.ko.xz\n"
                  "kernel/v/virtio_ring.ko.xz: kernel/v/virtio.ko.xz\n"
                  "kernel/v/virtio.ko.xz:\n"
                  "kernel/fs/ext4.ko.xz: kernel/fs/jbd2.ko.xz\n"
                  "kernel/fs/jbd2.ko.xz:\n")
        self.assertEqual(kernel_modules.load_order(self.dir), [
            "kernel/v/virtio.ko.xz", "kernel/v/virtio_ring.ko.xz", "kernel/v/virtio_pci.ko.xz",
            "kernel/b/virtio_blk.ko.xz", "kernel/fs/jbd2.ko.xz", "kernel/fs/ext4.ko.xz"])

    def test_built_in_modules_are_not_loaded(self):
        self.tree("kernel/b/virtio_blk.ko:\nkernel/v/virtio_pci.ko:\n", "kernel/fs/ext4.ko\n")
        self.assertEqual(kernel_modules.load_order(self.dir), ["kernel/v/virtio_pci.ko", "kernel/b/virtio_blk.ko"])

    def test_errors(self):
        cases = [
            ("missing module", "kernel/v/virtio_pci.ko:\nkernel/fs/ext4.ko:\n", "is neither built into"),
            ("unlisted need", "kernel/v/virtio_pci.ko: kernel/x/gone.ko\nkernel/b/virtio_blk.ko:\n", "does not list"),
            ("cycle", "kernel/v/virtio_pci.ko: kernel/b/virtio_blk.ko\nkernel/b/virtio_blk.ko: kernel/v/virtio_pci.ko\n",
             "cycle"),
        ]
        for name, dep, message in cases:
            with self.subTest(name):
                self.tree(dep, "kernel/fs/ext4.ko\n" if name != "missing module" else "")
                with self.assertRaisesRegex(kernel_modules.ModuleError, message):
                    kernel_modules.load_order(self.dir)

    def test_compressed_modules_are_unpacked(self):
        for suffix, opener in ((".ko.xz", lzma.open), (".ko.gz", gzip.open)):
            with self.subTest(suffix):
                path = os.path.join(self.dir, "m" + suffix)
                with opener(path, "wb") as f:
                    f.write(b"\x7fELF module")
                self.assertEqual(kernel_modules.module_bytes(path), b"\x7fELF module")
                self.assertEqual(kernel_modules.module_name("kernel/x/virtio-blk" + suffix), "virtio_blk")

    def test_a_corrupt_module_is_named(self):
        for suffix, magic in ((".ko.xz", b"\xfd7zXZ\0"), (".ko.gz", b"\x1f\x8b\x08\0")):
            with self.subTest(suffix):
                path = os.path.join(self.dir, "bad" + suffix)
                with open(path, "wb") as f:
                    f.write(magic + b"x" * 32)
                with self.assertRaisesRegex(kernel_modules.ModuleError, "bad" + suffix):
                    kernel_modules.module_bytes(path)


class Archive(unittest.TestCase):
    def test_entries_modes_and_console(self):
        data = initramfs.build(b"busybox", [("virtio.ko", b"m" * 5)], "#!/bin/busybox sh\n",
                               [("bench.elf", b"elf", 0o755)])
        entries = {name: (mode, rdev, body) for name, mode, rdev, body in read_newc(data)}
        self.assertEqual(entries["dev/console"][:2], (stat.S_IFCHR | 0o600, (5, 1)))
        self.assertEqual(entries["bin/busybox"], (stat.S_IFREG | 0o755, (0, 0), b"busybox"))
        self.assertEqual(entries["modules/virtio.ko"][2], b"mmmmm")
        self.assertEqual(entries["bench.elf"][0], stat.S_IFREG | 0o755)
        self.assertEqual(entries["init"][0], stat.S_IFREG | 0o755)
        self.assertTrue(stat.S_ISDIR(entries["disk/disk0"][0]))
        names = [name for name, _, _, _ in read_newc(data)]
        self.assertLess(names.index("disk"), names.index("disk/disk0"))


ODD_WORDS = ["disk", "--file", "/disk/disk0/a b", "$(touch x)", "it's", '"q"', "*", "a;b", "", "--size", "1M"]


class Quoting(unittest.TestCase):
    """What reaches a guest shell must arrive as the same words, never as shell code."""

    def words_through_sh(self, command_line):
        # In a directory of its own, in case a word does run as code.
        cwd = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, cwd)
        out = subprocess.run(["sh", "-c", command_line], stdout=subprocess.PIPE, check=True, cwd=cwd).stdout
        return out.decode().split("\0")[:-1]

    def test_typed_command_is_the_same_words(self):
        # printf in bench.elf's place, its format the first word: the rest come back one per NUL.
        line = bench_command.command_line("printf", ["%s\\0"] + ODD_WORDS)
        self.assertEqual(self.words_through_sh(line), ODD_WORDS)

    def test_init_runs_bench_with_the_same_words(self):
        script = initramfs.bench_init("t0k3n", [], ODD_WORDS)
        command = [line for line in script.splitlines() if line.startswith("/bench.elf ")]
        self.assertEqual(len(command), 1, script)
        line = command[0].replace("/bench.elf", "printf '%s\\0'", 1)
        self.assertEqual(self.words_through_sh(line), ODD_WORDS)

    def test_control_characters_are_refused(self):
        for word in ("a\nb", "a\rb", "\x03", "\x1b[2J", "\x7f"):
            with self.subTest(repr(word)):
                with self.assertRaises(bench_command.BadWord):
                    bench_command.command_line("/disk/disk0/bench.elf", ["disk", "--file", word])
                with self.assertRaises(bench_command.BadWord):
                    initramfs.bench_init("t0k3n", [], ["disk", "--file", word])

    def test_drive_values_keep_their_commas(self):
        self.assertEqual(guest_run.drive_spec([("file", "/a,b/disk.img"), ("cache", "none")]),
                         "file=/a,,b/disk.img,cache=none")


class InitMarks(unittest.TestCase):
    """The init's marks around bench.elf, run by a real sh and read back as bench-vm reads a console."""

    def run_marked_part(self, token, program):
        script = initramfs.bench_init(token, [], ["disk"])
        lines = script.splitlines()
        first = next(i for i, line in enumerate(lines) if marks.mark(token, marks.RELEASE) in line)
        last = next(i for i, line in enumerate(lines) if marks.mark(token, marks.EXIT) in line)
        part = [line.replace("/bench.elf disk", program) for line in lines[first:last + 1]
                if line != "cd /disk/disk0"]
        cwd = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, cwd)
        return subprocess.run(["sh", "-c", "\n".join(part)], stdout=subprocess.PIPE, cwd=cwd).stdout

    def test_only_what_lies_between_the_marks_is_output(self):
        program = "printf '%s\\n' '[bench][cpu] x' '[bench][ram-delta] y'; (exit 3)"
        data = b"[bench][cpu] forged in the boot log\r\n" + self.run_marked_part("ab12", program)
        reading = marks.read(data, "ab12")
        self.assertEqual(reading.output, b"[bench][cpu] x\n[bench][ram-delta] y\n")
        self.assertEqual(reading.exit_status, 3)
        self.assertTrue(reading.release)

    def test_marks_count_only_with_their_token_and_whole(self):
        cases = [
            ("another boot's token", b"bench-vm-ffff: start\r\nX\r\nbench-vm-ffff: bench.elf exit=0\r\n",
             False, None, b""),
            ("exit status still coming", b"bench-vm-ab12: start\r\nX\r\nbench-vm-ab12: bench.elf exit=1",
             True, None, b"X\r\nbench-vm-ab12: bench.elf exit=1"),
            ("output without its newline", b"bench-vm-ab12: start\r\nX" b"bench-vm-ab12: bench.elf exit=0\r\n",
             True, 0, b"X"),
        ]
        for name, data, started, status, output in cases:
            with self.subTest(name):
                reading = marks.read(data, "ab12")
                self.assertEqual((reading.started, reading.exit_status, reading.output),
                                 (started, status, output))


class ConsoleLines(unittest.TestCase):
    """Tags count at a line start only, after the carriage returns and escape sequences a console adds."""

    def test_closing_line(self):
        cases = [
            ("plain", b"[bench][disk] a\n[bench][ram-delta] before=1 kB\n", True),
            ("after a carriage return and escapes", b"\r\x1b[0m\x1b]0;t\x07[bench][ram-delta] x\r\n", True),
            ("inside a line", b"[bench][disk] write file=/disk/disk0/[bench][ram-delta]\n", False),
            ("not ended yet", b"[bench][ram-delta] before=1 kB", False),
            ("none", b"", False),
        ]
        for name, data, complete in cases:
            with self.subTest(name):
                self.assertEqual(console.has_closing_line(data), complete)

    def test_lines_that_pass_for_bench_vm_are_dropped(self):
        data = (b"[bench][cpu] a\r\n\x1b[1m[bench-meta] provenance {}\r\n"
                b"[bench][cpu] [bench-meta] b\r\n[bench][ram-delta]")
        kept, dropped = console.bench_lines(data)
        self.assertEqual(kept, b"[bench][cpu] a\r\n[bench][cpu] [bench-meta] b\r\n[bench][ram-delta]\n")
        self.assertEqual(dropped, [b"\x1b[1m[bench-meta] provenance {}\r\n"])

    def test_echo_of_a_typed_line(self):
        typed = b"bench.elf --file /x/stand-in# [bench][ram-delta]"
        cases = [
            ("plain", b"bench.elf --file /x/stand-in# [bench][ram-delta]\r\nOUT", b"OUT"),
            ("wrapped at the width",
             b"\x1b[6nbench.elf --file /x/\r\r\nstand-in# [bench\r\r\n][ram-delta]\r\nOUT", b"OUT"),
            ("redrawn with escapes",
             b"bench.elf --file \x1b[K\x1b[1;5H/x/stand-in# [bench][ram-delta]\x1b[D\r\nOUT", b"OUT"),
            ("still coming", b"bench.elf --file /x/stand-in# [bench]", None),
            ("Enter not echoed yet", b"bench.elf --file /x/stand-in# [bench][ram-delta]", None),
            ("escape cut off", b"bench.elf --file /x/stand-in# [bench][ram-delta]\x1b[", None),
        ]
        for name, data, rest in cases:
            with self.subTest(name):
                end = console.echo_end(data, 0, typed)
                self.assertEqual(None if end is None else data[end:], rest)

    def test_echo_that_differs(self):
        # A byte the line did not have: the shell is not one that echoes what it is given.
        for data in (b"bench.elf --fil?e\r\n", b"bench.elf --file \r\n"):
            with self.subTest(data):
                with self.assertRaises(console.EchoMismatch):
                    console.echo_end(data, 0, b"bench.elf --file")


class ShellSettings(unittest.TestCase):
    def test_prompts_refused(self):
        for prompt in ("x*", "", "(?:)", "^", "$", "a?", "[", "(#"):
            with self.subTest(prompt):
                with self.assertRaises(guest_run.GuestError):
                    guest_run.prompt_pattern(prompt)
        self.assertTrue(guest_run.prompt_pattern("stand-in# ").match("stand-in# "))

    def test_typed_line_length(self):
        guest = guest_run.Guest(kind="serial-shell", kernel="k", bench_elf="b", bench_path="/b", max_line=17)
        self.assertEqual(guest_run.typed_line(guest, ["disk", "--size", "1M"]), "/b disk --size 1M")
        with self.assertRaisesRegex(guest_run.GuestError, "19 bytes, more than --max-line 17"):
            guest_run.typed_line(guest, ["disk", "--size", "1M", "x"])
        with self.assertRaisesRegex(guest_run.GuestError, "22 bytes"):
            # Counted in bytes, as a line editor's buffer holds them: the quotes too.
            guest_run.typed_line(guest, ["disk", "--size", "1M", "\u00e9"])


class Provenance(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def image(self, name, head):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(head)
        return path

    def test_release_from_the_setup_header(self):
        header = bytearray(0x600)
        header[0x202:0x206] = b"HdrS"
        struct.pack_into("<H", header, 0x206, 0x020F)
        struct.pack_into("<H", header, 0x20E, 0x300)
        header[0x500:0x500 + 40] = b"6.1.0-59-cloud-amd64 (builder@x) #1 SMP\0"
        no_pointer = bytearray(header)
        struct.pack_into("<H", no_pointer, 0x20E, 0)
        cases = [
            ("a Linux image", bytes(header), "6.1.0-59-cloud-amd64"),
            ("no version pointer", bytes(no_pointer), None),
            ("a multiboot kernel", b"\x02\xb0\xad\x1b" + bytes(0x600), None),
            ("a short file", b"HdrS", None),
        ]
        for name, data, release in cases:
            with self.subTest(name):
                self.assertEqual(provenance.image_release(self.image("k", data)), release)

    def test_one_ascii_line_whatever_the_fields_hold(self):
        line = provenance.line({"tool": "bench-vm", "cmdline": "a\nb \x1b[2J \u00e9", "side": None})
        self.assertTrue(line.startswith(b"[bench-meta] provenance {\"format\":1,\"tool\":\"bench-vm\","))
        self.assertEqual(line.count(b"\n"), 1)
        self.assertTrue(line.endswith(b"}\n"))
        self.assertTrue(all(0x20 <= b < 0x7F for b in line[:-1]))
        fields = json.loads(line[len(provenance.TAG):])
        self.assertEqual(fields["cmdline"], "a\nb \x1b[2J \u00e9")


class HostLoad(unittest.TestCase):
    """The host's load and cores, as a boot's provenance records them."""

    def test_load_and_stolen_ticks_of_the_host(self):
        state = provenance.host_state()
        self.assertEqual(len(state["load"]), 3)
        self.assertTrue(all(load >= 0 for load in state["load"]))
        self.assertTrue(0 <= state["steal"] <= state["ticks"])
        later = provenance.host_state()
        self.assertGreaterEqual(later["ticks"], state["ticks"])
        line = provenance.line({"tool": "bench-vm", "host": provenance.host_fields([0], state, later)})
        self.assertEqual(json.loads(line[len(provenance.TAG):])["host"]["end"], later)

    def test_qemu_runs_on_the_cores_given(self):
        core = min(os.sched_getaffinity(0))
        shown = [sys.executable, "-c", "import os; print(sorted(os.sched_getaffinity(0)))"]
        for cores, want in (([core], [core]), (None, sorted(os.sched_getaffinity(0)))):
            with self.subTest(cores=cores):
                q = qemu_process.Qemu(shown, host_cpus=cores)
                try:
                    q.wait_for(lambda out: out.endswith(b"\n"), time.monotonic() + 30)
                finally:
                    q.stop()
                self.assertEqual(json.loads(bytes(q.captured)), want)

    def test_host_cpus_refused_before_booting(self):
        # A core given beside one that is not: under a narrowed affinity
        # (taskset, a CI runner's share) the cores start past 0.
        given = min(os.sched_getaffinity(0))
        beyond = max(os.sched_getaffinity(0)) + 1
        cases = [
            ("not a list", "two", "not a list of cores"),
            ("a range backwards", "3-1", "from low to high"),
            ("a core this host does not give", "%d,%d" % (given, beyond), "core(s) %d: not among" % beyond),
        ]
        for name, value, said in cases:
            with self.subTest(name):
                done = subprocess.run([sys.executable, BENCH_VM, "run", "--kernel", "/nonexistent", "--host-cpus",
                                       value, "--out", "/nonexistent/x.log", "--", "cpu"],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr)


class HostFiles(unittest.TestCase):
    # /proc/self/mem is a regular file whose read fails (EIO): a file that
    # cannot be read, even by root.
    def test_a_program_that_cannot_be_read_is_a_message(self):
        with self.assertRaises(messages.Failure) as caught:
            host_files.require_static("/proc/self/mem")
        self.assertEqual(caught.exception.status, messages.EXIT_HOST)
        self.assertTrue(str(caught.exception).startswith("cannot read /proc/self/mem: "), str(caught.exception))
        self.assertFalse(host_files.is_static("/proc/self/mem"))


class UnexpectedFailures(unittest.TestCase):
    """A failure nobody foresaw ends a command with its host-problem status and one line, never a verdict."""

    def test_status_and_one_line(self):
        import contextlib
        import importlib.machinery
        import io
        from unittest import mock
        tool = os.path.dirname(bench_command.__file__)
        main = importlib.machinery.SourceFileLoader("bench_vm_main", os.path.join(os.path.dirname(tool),
                                                                                    "bench-vm")).load_module()
        kernel = ["--kernel", "k"]
        cases = [
            ("bisect-step", ["bisect-step"], "bench_vm.bisect_command.cmd_bisect_step", 255),
            ("compare", ["compare"] + kernel * 2 + ["--out", "d", "--", "disk"], "bench_vm_main.cmd_compare", 5),
            ("run", ["run"] + kernel + ["--out", "l"], "bench_vm_main.cmd_run", 5),
            ("lava-compare", ["lava-compare", "--lab", "http://127.0.0.1:1/RPC2", "--out", "d"] + kernel * 2,
             "bench_vm.lava_cli.cmd_lava_compare", 5),
            ("lava-job", ["lava-job", "--out", "d"] + kernel, "bench_vm.lava_cli.cmd_lava_job", 5),
        ]
        failures = [KeyError("state"), TypeError("'NoneType' object is not subscriptable"),
                    RecursionError("maximum recursion depth exceeded\nwhile decoding")]
        for name, argv, target, status in cases:
            for failure in failures:
                with self.subTest(name, failure=type(failure).__name__):
                    err = io.StringIO()
                    with mock.patch(target, side_effect=failure), contextlib.redirect_stderr(err):
                        self.assertEqual(main.main(argv), status)
                    said = err.getvalue().splitlines()
                    self.assertEqual(len(said), 1, err.getvalue())
                    self.assertIn(type(failure).__name__, said[0])


class MarkdownText(unittest.TestCase):
    """A value in report.md reads as its text, the same as in bench-report's markdown."""

    CASES = [
        # name, the value, as a line's start, in a table's cell
        ("a release", "6.1.0-18-amd64", "6.1.0-18-amd64", "6.1.0-18-amd64"),
        ("a path", "/disk/disk0/bench.bin", "/disk/disk0/bench.bin", "/disk/disk0/bench.bin"),
        ("options", "--runs 5 (size=8MiB)", "--runs 5 (size=8MiB)", "--runs 5 (size=8MiB)"),
        ("numbers", "-1.5", "-1.5", "-1.5"),
        ("a change", "+3.2%", "+3.2%", "+3.2%"),
        ("an unchanged figure", "~ (would see 5 %)", "~ (would see 5 %)", "~ (would see 5 %)"),
        ("a small p", "<0.0001", "<0.0001", "<0.0001"),
        ("words and signs", "a & b > c * d", "a & b > c * d", "a & b > c * d"),
        ("nothing", "-", r"\-", "-"),
        ("emphasis and a cell end", "6.1*x*|_y_", r"6.1\*x\*\|\_y\_", r"6.1\*x\*\|\_y\_"),
        ("a name with an underscore", "ipi_hits", "ipi_hits", "ipi_hits"),
        ("underscores that could emphasise", "_x_ a_", r"\_x\_ a\_", r"\_x\_ a\_"),
        ("HTML", "<script>alert(1)</script>", r"\<script>alert(1)\</script>", r"\<script>alert(1)\</script>"),
        ("an entity", "&lt;b&#62;", r"\&lt;b\&#62;", r"\&lt;b\&#62;"),
        ("code, links and images", "`x` [a](b) ![i](j)", r"\`x\` \[a](b) !\[i](j)", r"\`x\` \[a](b) !\[i](j)"),
        ("an escape", r"a\*b", r"a\\\*b", r"a\\\*b"),
        ("a hard line break", "a\\", "a\\\\", "a\\\\"),
        ("strikethrough and math", "~~x~~ $y$", r"\~\~x\~\~ \$y\$", r"\~\~x\~\~ \$y\$"),
        ("a heading", "# title", r"\# title", "# title"),
        ("a quote", "> said", r"\> said", "> said"),
        ("list items", "- item", r"\- item", "- item"),
        ("a list item of stars", "* item", r"\* item", "* item"),
        ("a list item after spaces", "  + item", r"  \+ item", "  + item"),
        ("a numbered item", "12. item", r"12\. item", "12. item"),
        ("a numbered item with a parenthesis", "1) item", r"1\) item", "1) item"),
        ("a rule", "---", r"\---", "---"),
        ("a heading underline", "===", r"\===", "==="),
        ("a control character made visible, its backslash no escape", "a\nb", r"a\x0Ab", r"a\x0Ab"),
        ("a right-to-left override", "ab\u202ecd", r"ab\u{202E}cd", r"ab\u{202E}cd"),
    ]

    def test_values(self):
        for name, value, line, cell in self.CASES:
            with self.subTest(name):
                self.assertEqual(markdown_text(value), line)
                self.assertEqual(markdown_text(value, line_start=False), cell)

    def test_a_subject_in_the_bisection_table(self):
        subject = "mm: *fast* path <b>|</b>"
        row = bisect.Tested("a" * 40, subject, "step", bisect.GOOD, "not slower", runs=3)
        result = bisect.Result(0, "the first bad commit is %s %s" % ("a" * 12, subject), [row])
        md = bisect_table.render(result, "markdown", "/out")
        self.assertIn(r"mm: \*fast\* path \<b>\|\</b>", md)
        self.assertNotIn(" <b>", md)


class KvmMemory(unittest.TestCase):
    """auto goes straight to TCG where KVM failed before on this host; kvm still tries."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.said = []
        usable = accel.kvm_usable
        accel.kvm_usable = lambda: True
        self.addCleanup(setattr, accel, "kvm_usable", usable)

    def chosen(self, mode, qemu="QEMU emulator version 7.2"):
        return accel.Accel(mode, 10, accel.KvmMemory(self.dir, qemu), self.said.append)

    def test_outcomes(self):
        first = self.chosen("auto")
        self.assertEqual((first.current, first.probing()), ("kvm", True))
        first.fall_back("the guest did not come up in 10 s", self.said.append)
        self.assertEqual(first.current, "tcg")
        again = self.chosen("auto")
        self.assertEqual((again.current, again.probing()), ("tcg", False))
        self.assertIn("KVM failed on this host before", self.said[-1])
        self.assertEqual(self.chosen("auto", qemu="QEMU emulator version 8.0").current, "kvm")
        forced = self.chosen("kvm")
        self.assertEqual((forced.current, forced.probing()), ("kvm", False))
        forced.booted()
        self.assertEqual(self.chosen("auto").current, "kvm")

    def test_an_unreadable_memory_is_no_memory(self):
        with open(os.path.join(self.dir, accel.MEMORY_FILE), "w") as f:
            f.write("[not json")
        self.assertEqual(self.chosen("auto").current, "kvm")

    def test_kvm_that_worked_then_hangs_is_a_failure(self):
        chosen = self.chosen("auto")
        chosen.booted()
        with self.assertRaises(accel.KvmFailedAgain):
            chosen.fall_back("the guest did not come up in 10 s", self.said.append)


class ExactClock(unittest.TestCase):
    """The pieces that keep a guest timed by instructions free of the host and of chance."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def copied_by_extents(self, image):
        """A zero-filled file of image's size with only image's data extents copied: the RAM disk."""
        copy = image + ".ram"
        with open(image, "rb") as src, open(copy, "wb") as dst:
            dst.truncate(os.path.getsize(image))
            for first, count in exact_clock.data_extents(image):
                src.seek(first * exact_clock.BLOCK)
                dst.seek(first * exact_clock.BLOCK)
                dst.write(src.read(count * exact_clock.BLOCK))
        return read_bytes_of(copy)

    def test_the_data_extents_carry_the_whole_image(self):
        block = exact_clock.BLOCK
        cases = [
            # name, size, (offset, bytes) written
            ("data at the start and the end", 64 * block, [(0, b"a"), (64 * block - 1, b"z")]),
            ("a run across a block boundary", 64 * block, [(5 * block - 3, b"abcdef")]),
            ("a partial last block", 10 * block + 100, [(10 * block + 50, b"q")]),
            ("no data at all", 16 * block, []),
        ]
        for name, size, writes in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "sparse.img")
                with open(path, "wb") as f:
                    f.truncate(size)
                    for at, data in writes:
                        f.seek(at)
                        f.write(data)
                self.assertEqual(self.copied_by_extents(path), read_bytes_of(path))

    @unittest.skipUnless(scratch_disk.mkfs_program(), "no mkfs.ext4")
    def test_a_fixed_disk_is_the_same_every_boot_and_copies_whole(self):
        images = []
        for fixed in (True, True, False):
            path = os.path.join(self.dir, "disk%d.img" % len(images))
            scratch_disk.make(path, 32 << 20, fixed=fixed)
            images.append(path)
        self.assertEqual(read_bytes_of(images[0]), read_bytes_of(images[1]))
        self.assertNotEqual(read_bytes_of(images[0]), read_bytes_of(images[2]))
        self.assertEqual(self.copied_by_extents(images[0]), read_bytes_of(images[0]))

    def test_the_ram_disk_is_what_the_init_mounts(self):
        lines = exact_clock.ram_disk_lines(1 << 28, [(0, 3), (100, 2)], False, "fail")
        script = initramfs.bench_init("ab12", [], ["disk"], lines)
        self.assertIn("insmod /modules/brd.ko rd_nr=1 rd_size=262144 max_part=0", script)
        self.assertIn("dd if=/dev/vda of=/dev/ram0 bs=4096 skip=100 seek=100 count=2 conv=notrunc", script)
        mounts = [line for line in script.splitlines() if line.startswith("mount -t ext4")]
        self.assertEqual(len(mounts), 1)
        self.assertTrue(mounts[0].startswith("mount -t ext4 /dev/ram0 /disk/disk0"), mounts)
        self.assertLess(script.index("of=/dev/ram0"), script.index(mounts[0]))

    def test_qemu_runs_with_what_the_provenance_records(self):
        disk = os.path.join(self.dir, "d")
        open(disk, "wb").close()
        machine = guest_run.Machine(qemu="qemu", cpus=1, mem_mb=512, disk_size=1 << 28, clock="exact")
        guest = guest_run.Guest(kind="initramfs", kernel="k", bench_elf="b", clock="exact", ram_disk_module="m")
        argv = guest_run.qemu_argv(machine, guest, "tcg", "i", disk, "c")
        recorded = exact_clock.qemu_options()
        for flag, value in zip(recorded[::2], recorded[1::2]):
            self.assertIn([flag, value], [argv[i:i + 2] for i in range(len(argv))])
        self.assertEqual(argv.count("-cpu"), 1)
        self.assertIn("nokaslr", guest_run.kernel_cmdline(guest).split())
        real = guest_run.qemu_argv(guest_run.Machine(qemu="qemu", cpus=2, mem_mb=512, disk_size=1 << 28),
                                   guest_run.Guest(kind="initramfs", kernel="k", bench_elf="b"), "tcg", "i", disk, "c")
        self.assertNotIn("-icount", real)
        self.assertEqual(real[real.index("-cpu") + 1], "max")


def read_bytes_of(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
