#!/usr/bin/env python3
"""bench-vm's parts that need no guest: module load order, the initramfs archive, quoting.

  parts_test.py TOOL_DIR      (TOOL_DIR: tools/bench-vm)
"""

import gzip
import lzma
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv.pop(1))

from bench_vm import guest_run, initramfs, kernel_modules  # noqa: E402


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
        line = guest_run.typed_command("printf", ["%s\\0"] + ODD_WORDS)
        self.assertEqual(self.words_through_sh(line), ODD_WORDS)

    def test_init_runs_bench_with_the_same_words(self):
        script = initramfs.bench_init("t0k3n", [], ODD_WORDS)
        command = [line for line in script.splitlines() if line.startswith("/bench.elf ")]
        self.assertEqual(len(command), 1, script)
        line = command[0].replace("/bench.elf", "printf '%s\\0'", 1)
        self.assertEqual(self.words_through_sh(line), ODD_WORDS)

    def test_control_characters_cannot_be_typed(self):
        for word in ("a\nb", "a\rb", "\x03", "\x7f"):
            with self.subTest(repr(word)):
                with self.assertRaises(guest_run.GuestError):
                    guest_run.typed_command("/disk/disk0/bench.elf", ["disk", "--file", word])

    def test_drive_values_keep_their_commas(self):
        self.assertEqual(guest_run.drive_spec([("file", "/a,b/disk.img"), ("cache", "none")]),
                         "file=/a,,b/disk.img,cache=none")


if __name__ == "__main__":
    unittest.main()
