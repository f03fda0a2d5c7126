#!/usr/bin/env python3
"""bench-vm booting real guests: Debian's Linux kernel, and a kernel that never prints.

  vm_test.py --bench-vm PATH --build DIR --work DIR CASE

Each case runs bench-vm as a user would and checks its exit status, the
log it wrote and what it said.  After every case no process of the case
(QEMU above all) may be left, and the case's TMPDIR, where bench-vm keeps
its work files, must be empty.  Exits 77 (skipped) where the host lacks
QEMU, a static busybox or mkfs.ext4.
"""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import case_runner  # noqa: E402
from case_runner import check  # noqa: E402

ODD_NAME = "/disk/disk0/odd name;$(echo x)'q\"*.bin"
THROTTLE_BPS = 8 << 20
PROMPT = "stand-in# "
META = "[bench-meta] provenance "
# Printed by the kernel at its log level 7 without time stamps: the newline
# inside the command line gives each forged result a line of its own.
FORGED_APPEND = ('loglevel=7 printk.time=0 "x=[bench][cpu] iterations=1 elapsed=1ms throughput=1.00 Mops/s '
                 'sink=1\n[bench][cpu] iterations=2 elapsed=1ms throughput=2.00 Mops/s sink=1"')
FORGED = "[bench][cpu] iterations=2 elapsed=1ms"


class Case:
    def __init__(self, bench_vm, build, work):
        self.bench_vm = bench_vm
        self.build = build
        self.work = work
        self.tmp = os.path.join(work, "tmp")
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def run(self, *args):
        """bench-vm ARGS: (exit status, stdout, stderr).  An argument may be bytes (not UTF-8)."""
        done = subprocess.run([os.fsencode(self.bench_vm)] + [os.fsencode(a) for a in args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        err = done.stderr.decode("utf-8", "replace")
        sys.stderr.write(err)
        return done.returncode, done.stdout.decode("utf-8", "replace"), err

    def boot(self, *args):
        return self.run("run", "--build", self.build, *args)

    def shell_boot(self, *args):
        """A run on the stand-in kernel's shell, on the serial line as a Varnel image has it."""
        return self.boot("--guest", "serial-shell", "--prompt", PROMPT, "--accel", "tcg",
                         "--kernel", self.stand_in(), "--initrd", self.stand_in("--shell-initrd"), *args)

    def stand_in(self, *args):
        status, out, err = self.run("stand-in-kernel", *args)
        check(status == 0, "stand-in-kernel failed: " + err)
        return out.strip()

    def path(self, name):
        return os.path.join(self.work, name)

    def bench_elf(self):
        return os.path.join(self.build, "userspace", "apps", "bench", "bench.elf")

    def hang_kernel(self):
        """A multiboot kernel that halts at once: a guest that never prints."""
        magic, flags, load = 0x1BADB002, 0x00010000, 0x100000
        header = struct.pack("<8I", magic, flags, -(magic + flags) & 0xFFFFFFFF,
                             load, load, 0, 0, load + 32)
        path = self.path("hang.kernel")
        with open(path, "wb") as f:
            f.write(header + bytes([0xFA, 0xF4, 0xEB, 0xFD]))   # cli; hlt; jmp back to hlt
        return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def runs_in(log):
    """[(provenance, [bench.elf's lines])] of a log; a log holds nothing else."""
    runs = []
    for line in read_bytes(log).decode("utf-8", "replace").replace("\r", "").splitlines():
        if line.startswith(META):
            runs.append((json.loads(line[len(META):]), []))
            continue
        check(line.startswith("[bench]"), "%s holds a line that is not bench.elf's: %r" % (log, line))
        check(runs, "%s has a line before its first provenance line: %r" % (log, line))
        runs[-1][1].append(line)
    return runs


def bench_lines(log):
    return [line for _, lines in runs_in(log) for line in lines]


def check_provenance(fields, side, run, kernel, guest, accel="tcg"):
    expected = {"format": 1, "tool": "bench-vm", "side": side, "run": run, "guest": guest, "accel": accel}
    check({k: fields.get(k) for k in expected} == expected, "provenance %s, not %s" % (fields, expected))
    check(fields["kernel"]["path"] == kernel and fields["kernel"]["size"] == os.path.getsize(kernel),
          "the kernel's path or size: %s" % fields["kernel"])
    check(re.fullmatch(r"[0-9a-f]{64}", fields["kernel"]["sha256"] or ""), "no kernel SHA-256")
    check(fields["qemu"].startswith("QEMU emulator version"), "no QEMU version: %s" % fields["qemu"])
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", fields["time"]), "time %s" % fields["time"])
    check(re.fullmatch(r"[0-9a-f]{12}", fields["token"]), "token %s" % fields["token"])


def stand_in_release(kernel):
    return os.path.basename(kernel)[len("vmlinuz-"):]


def processes_of(work):
    """Processes whose command line names the case's directory."""
    return case_runner.processes_of([work], "vm_test.py")


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def shell_file_name(prefix_len, width=80):
    """A --file under /disk/disk0 whose echo, wrapped at width after the prompt, starts lines with
    the prompt's text and with the closing tag: where a reader that does not consume the echo would
    take the run for over."""
    name = "/disk/disk0/"
    for piece in (PROMPT, "[bench][ram-delta] "):
        line_start = width - len(PROMPT)
        while prefix_len + len(name) < line_start or (prefix_len + len(name) - line_start) % width:
            name += "x"
        name += piece
    return name


# ---------------------------------------------------------------------------
# The cases.

def case_all(c):
    """The default all on 2 CPUs and 512 MB, with --accel auto as users run it."""
    log = c.path("all.log")
    kernel = c.stand_in()
    status, _, err = c.boot("--kernel", kernel, "--cpus", "2", "--mem", "512", "--out", log, "--", "all")
    check(status == 0, "status %d" % status)
    runs = runs_in(log)
    check(len(runs) == 1, "%d runs, not 1" % len(runs))
    fields, lines = runs[0]
    check_provenance(fields, None, 1, kernel, "initramfs", accel=fields["accel"])
    check(fields["kernel"]["release"] == stand_in_release(kernel), "release %s" % fields["kernel"]["release"])
    check(fields["bench_args"] == ["all"] and fields["cpus"] == 2 and fields["mem_mb"] == 512,
          "bench_args, cpus or mem_mb: %s" % fields)
    expected = [
        "[bench][cpu] iterations=200000000 elapsed=",
        "[bench][ram] memcpy size=32MiB loops=64 elapsed=",
        "[bench][ram] memset size=32MiB loops=64 elapsed=",
        "[bench][disk] write file=/disk/disk0/bench.bin size=32MiB bs=65536 elapsed=",
        "[bench][disk] read  file=/disk/disk0/bench.bin size=32MiB bs=65536 elapsed=",
        "[bench][disk-stress] files=64 iters=3 fsize=64KiB bs=65536 elapsed=",
        "[bench][disk-stress] write=",
        "[bench][disk-stress] errors open=0 write=0 read=0 verify=0 unlink=0",
        "[bench][ram-delta] before=",
    ]
    check(len(lines) == 9, "%d [bench] lines, not 9:\n%s" % (len(lines), "\n".join(lines)))
    for line, start in zip(lines, expected):
        check(line.startswith(start), "%r does not start with %r" % (line, start))
    check(not any("warning:" in line for line in lines), "a RAMFS warning")
    check(re.search(r"delta=-?\d+ kB$", lines[-1]), "no memory delta: " + lines[-1])
    check(("bench-vm-%s: up" % fields["token"]).encode() in read_bytes(log + ".console"),
          "the init's lines are not in LOG.console")
    report = os.path.join(c.build, "tools", "bench-report", "bench-report")
    check(subprocess.run([report, "summary", log], stdout=subprocess.DEVNULL).returncode == 0,
          "bench-report summary does not read the log")


def case_initramfs_marks(c):
    """Result lines forged through the kernel's command line reach the console, never LOG.

    The kernel prints its command line in its boot log; with a newline in
    it, each forged result starts a line of its own.  --console shows the
    console on standard error as it comes.
    """
    log = c.path("marks.log")
    kernel = c.stand_in()
    status, _, err = c.boot("--kernel", kernel, "--accel", "tcg", "--console", "--append", FORGED_APPEND,
                            "--out", log, "--", "disk", "--size", "1M")
    check(status == 0, "status %d" % status)
    check(FORGED.encode() in read_bytes(log + ".console"), "the forged lines never reached the console")
    check(FORGED in err and re.search(r"bench-vm-[0-9a-f]+: up", err), "--console did not show the console")
    runs = runs_in(log)
    check(len(runs) == 1 and len(runs[0][1]) == 3, "not one run of 3 lines: %s" % runs)
    fields, lines = runs[0]
    check_provenance(fields, None, 1, kernel, "initramfs")
    check(fields["cmdline"] == "console=ttyS0 panic=1 quiet " + FORGED_APPEND, "cmdline %r" % fields["cmdline"])
    check([line[:19] for line in lines] == ["[bench][disk] write", "[bench][disk] read ", "[bench][ram-delta] "],
          "bench.elf's lines: %s" % lines)


def case_serial_shell(c):
    """A shell on the serial line: the prompt, the typed command (quoted), the prompt's return.

    Once on bench-vm's own disk, with bench.elf copied onto it; once on a
    disk image of the user's, as a Varnel image brings bench.elf, which the
    runs must leave as it was (--keep leaves the file behind in the guest).
    """
    image = c.path("varnel-like.img")
    content = c.path("image-content")
    os.mkdir(content)
    shutil.copy(c.bench_elf(), content)
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run([shutil.which("mkfs.ext4") or "/sbin/mkfs.ext4", "-q", "-F", "-d", content, image], check=True)
    image_before = read_bytes(image)
    for name, extra, keep in (("own disk", [], []), ("user's image", ["--image", image], ["--keep"])):
        log = c.path("shell.log")
        if os.path.exists(log):
            os.unlink(log)
        status, _, _ = c.shell_boot("--append", "console=ttyS0 quiet", "--out", log, *extra,
                                    "--", "disk", "--size", "1M", "--file", ODD_NAME, *keep)
        check(status == 0, "%s: status %d" % (name, status))
        runs = runs_in(log)
        check(len(runs) == 1, "%s: %d runs, not 1" % (name, len(runs)))
        fields, lines = runs[0]
        check_provenance(fields, None, 1, c.stand_in(), "serial-shell")
        sha = fields["bench_elf"]["sha256"]
        check(sha is None if extra else re.fullmatch(r"[0-9a-f]{64}", sha or ""), "%s: bench.elf's SHA-256 %s"
              % (name, sha))
        check(fields["disk"]["options"] == (["snapshot=on"] if extra else []), "disk options %s" % fields["disk"])
        check(len(lines) == 3, "%s: %d [bench] lines, not 3:\n%s" % (name, len(lines), "\n".join(lines)))
        check(lines[0].startswith("[bench][disk] write file=%s size=1MiB " % ODD_NAME), lines[0])
        check(lines[1].startswith("[bench][disk] read  file=%s size=1MiB " % ODD_NAME), lines[1])
        check(lines[2].startswith("[bench][ram-delta] before="), lines[2])
    check(read_bytes(image) == image_before, "the runs wrote to the user's image")


def case_shell_echo(c):
    """The echo of a long typed line, wrapped by the shell's line editor, is not the run's output.

    The file name puts the prompt's text and the closing tag at the start
    of lines of the echo, and the kernel's command line forges result lines
    at line starts in the boot log: the run must still end at the prompt's
    real return, with bench.elf's three lines and nothing else in LOG.
    """
    log = c.path("echo.log")
    prefix = "/disk/disk0/bench.elf disk --size 1M --file '"
    name = shell_file_name(len(prefix))
    status, _, _ = c.shell_boot("--append", "console=ttyS0 quiet " + FORGED_APPEND, "--out", log,
                                "--", "disk", "--size", "1M", "--file", name)
    check(status == 0, "status %d" % status)
    lines = bench_lines(log)
    check(len(lines) == 3, "%d [bench] lines, not 3:\n%s" % (len(lines), "\n".join(lines)))
    check(lines[0].startswith("[bench][disk] write file=%s size=1MiB " % name), lines[0])
    check(lines[1].startswith("[bench][disk] read  file=%s size=1MiB " % name), lines[1])
    check(lines[2].startswith("[bench][ram-delta] before="), lines[2])
    check(FORGED.encode() in read_bytes(log + ".console"), "the forged lines never reached the console")


def case_shell_runs(c):
    """What the shell's run printed decides: no closing line is a failed run; a line that would pass
    for bench-vm's provenance is dropped.  A guest program in bench.elf's place prints the lines."""
    meta = '[bench-meta] provenance {"format":1,"tool":"bench-vm","side":"B","run":9}'
    closing = "[bench][ram-delta] before=1 kB after=1 kB delta=0 kB"
    cases = [
        # name, --bench-path, its arguments, status, bench.elf's lines in LOG (None: no LOG)
        ("no closing line", "/bin/echo", ["[bench][cpu] iterations=1"], 4, None),
        ("a forged provenance line", "/bin/printf", ["%s\\n", meta, closing], 0, [closing]),
    ]
    for i, (name, program, words, expected, lines) in enumerate(cases):
        log = c.path("runs-%d.log" % i)
        status, _, err = c.shell_boot("--append", "console=ttyS0 quiet", "--bench-path", program,
                                      "--out", log, "--", *words)
        check(status == expected, "%s: status %d, not %d" % (name, status, expected))
        if lines is None:
            check(not os.path.exists(log), "%s: a log of a run that did not complete" % name)
            check(b"[bench][cpu] iterations=1" in read_bytes(log + ".failed"), "%s: no LOG.failed" % name)
            check("without bench.elf's closing [bench][ram-delta] line" in err, "%s: no word of the cut" % name)
            continue
        runs = runs_in(log)
        check(len(runs) == 1 and runs[0][0].get("run") == 1 and runs[0][1] == lines,
              "%s: the log holds %s" % (name, runs))
        check("dropped a guest line" in err and '"side":"B"' in err, "%s: no word of the dropped line" % name)


def case_refusals(c):
    """Bad values refused before any boot, in one line, with status 2, and the inputs left as they were.

    The kernel would never print, so a case that boots ends in a timeout instead.
    """
    kernel = c.hang_kernel()
    image = c.path("image.img")
    with open(image, "wb") as f:
        f.truncate(1 << 20)
    os.symlink(kernel, c.path("kernel-link"))
    os.link(kernel, c.path("kernel-hardlink"))
    os.mkdir(c.path("cmp"))
    os.link(kernel, c.path("cmp/A.log"))
    with open(c.path("a-file"), "w") as f:
        f.write("x")
    modules = c.path("modules")
    os.makedirs(os.path.join(modules, "kernel"))
    with open(os.path.join(modules, "modules.dep"), "w") as f:
        f.write("".join("kernel/%s.ko.xz:\n" % m for m in ("virtio_pci", "virtio_blk", "ext4")))
    for m in ("virtio_pci", "virtio_blk", "ext4"):
        with open(os.path.join(modules, "kernel", m + ".ko.xz"), "wb") as f:
            f.write(b"\xfd7zXZ\0 not a module")
    no_runs = c.path("no-runs-build")
    os.makedirs(os.path.join(no_runs, "tools", "bench-report"))
    write_script(os.path.join(no_runs, "tools", "bench-report", "bench-report"),
                 "echo 'bench-report: cannot run' >&2; exit 3")
    bench_elf = c.path("bench.elf")
    shutil.copy(c.bench_elf(), bench_elf)
    inputs = {p: read_bytes(p) for p in (kernel, image, bench_elf)}
    with open(c.path("clock-options"), "w") as f:
        f.write("--clock exact\n")
    with open(c.path("exact-baseline.log"), "w") as f:
        f.write('[bench-meta] provenance {"format":1,"tool":"bench-vm","run":1,"accel":"tcg","clock":"exact"}\n')

    run = ["run", "--bench-elf", bench_elf, "--kernel", kernel, "--accel", "tcg", "--timeout", "5"]
    shell = run + ["--guest", "serial-shell", "--prompt", PROMPT]
    out = ["--out", c.path("r.log")]
    compare = ["compare", "--build", c.build, "--bench-elf", bench_elf, "--kernel", kernel, "--kernel", kernel,
               "--accel", "tcg", "--timeout", "5", "--runs", "1"]
    cases = [
        # name, arguments, status, what the message says
        ("a prompt that matches the empty string", run + ["--guest", "serial-shell", "--prompt", "x*"] + out
         + ["--", "disk"], 2, "matches the empty string"),
        ("a typed line longer than the default", shell + out + ["--", "disk", "--file", "/disk/disk0/" + "y" * 220],
         2, "more than --max-line 240"),
        ("a control character in an initramfs guest", run + out + ["--", "disk", "--file", "/disk/disk0/a\nb"], 2,
         "control character"),
        ("an argument that is not UTF-8", run + out + ["--", "disk", "--file", b"/disk/disk0/\xff"], 2,
         "not valid UTF-8"),
        ("a timeout of nan", run + out + ["--timeout", "nan", "--", "cpu"], 2, "finite"),
        ("a KVM boot timeout of nan", run + out + ["--kvm-boot-timeout", "nan", "--", "cpu"], 2, "finite"),
        ("the log is the kernel", run + ["--out", kernel, "--", "cpu"], 2, "same file as"),
        ("the log is a link to the kernel", run + ["--out", c.path("kernel-link"), "--", "cpu"], 2, "same file as"),
        ("the log is a hard link to the kernel", run + ["--out", c.path("kernel-hardlink"), "--", "cpu"], 2,
         "same file as"),
        ("the log is bench.elf", run + ["--out", bench_elf, "--", "cpu"], 2, "same file as"),
        ("the log is the disk image", shell + ["--image", image, "--out", image, "--", "cpu"], 2, "same file as"),
        ("the log's LOG.console is the kernel", run + ["--out", c.path("kernel"), "--", "cpu"], 2, "same file as"),
        ("a snapshot=off that would write to the image", shell + ["--image", image, "--disk-opt", "snapshot=off"]
         + out + ["--", "cpu"], 2, "snapshot"),
        ("a second file= for the disk", run + ["--disk-opt", "file=" + image] + out + ["--", "cpu"], 2, "file="),
        ("the log is a device", run + ["--out", "/dev/full", "--", "cpu"], 2, "not a regular file"),
        ("the log where no file can be made", run + ["--out", "/proc/r.log", "--", "cpu"], 2,
         "cannot create files in /proc"),
        ("the log in a directory that is not there", run + ["--out", c.path("none/r.log"), "--", "cpu"], 2,
         "not a directory"),
        ("compare's A.log is kernel A", compare + ["--out", c.path("cmp"), "--", "cpu"], 2, "same file as"),
        ("compare's DIR is a file", compare + ["--out", c.path("a-file"), "--", "cpu"], 2, "not a directory"),
        ("compare's level out of range", compare + ["--level", "0.7", "--out", c.path("cmp2"), "--", "cpu"], 2,
         "from 1e-09 to 0.5"),
        ("no recommended number of runs", ["compare", "--build", no_runs, "--bench-elf", bench_elf,
         "--kernel", kernel, "--kernel", kernel, "--accel", "tcg", "--out", c.path("cmp3"), "--", "nosuchmode"], 5,
         "bench-report recommended-runs nosuchmode gave no number of runs (bench-report: cannot run); give --runs"),
        ("a mistyped mode", compare + ["--out", c.path("cmp4"), "--", "frobmode"], 2,
         "bench.elf runs no mode frobmode (bench-report: unknown mode 'frobmode'"),
        ("an exact clock under KVM", run + ["--accel", "kvm", "--clock", "exact"] + out + ["--", "cpu"], 2,
         "only QEMU's emulator (TCG)"),
        ("an exact clock on two processors", run + ["--clock", "exact", "--cpus", "2"] + out + ["--", "cpu"], 2,
         "boots one processor"),
        ("a disk option that an exact clock's RAM disk would not see", compare + ["--clock", "exact",
         "--disk-opt-b", "throttling.bps-total=1048576", "--out", c.path("cmp5"), "--", "cpu"], 2,
         "no option of the virtual disk reaches"),
        ("an exact clock from an options file", run + ["--options-file", c.path("clock-options")] + out
         + ["--", "cpu"], 2, "--clock"),
        ("a baseline of the exact clock for a real one", ["compare", "--build", c.build, "--bench-elf", bench_elf,
         "--baseline", c.path("exact-baseline.log"), "--kernel", kernel, "--accel", "tcg", "--runs", "1",
         "--out", c.path("cmp6"), "--", "cpu"], 2, 'clock: "exact" in the baseline, "real" here'),
        ("a corrupt module", run + ["--modules", modules] + out + ["--", "cpu"], 5, "cannot read the module"),
    ]
    os.symlink(kernel, c.path("kernel.console"))
    for name, args, expected, message in cases:
        status, _, err = c.run(*args)
        check(status == expected, "%s: status %d, not %d" % (name, status, expected))
        check(message in err, "%s: the message %r does not say %r" % (name, err, message))
        check(len(err.strip().splitlines()) == 1, "%s: not one line: %r" % (name, err))
        check(not os.listdir(c.tmp), "%s: work files left: %s" % (name, os.listdir(c.tmp)))
    for path, before in inputs.items():
        check(read_bytes(path) == before, "%s was written to" % path)
    check(not any(os.path.exists(c.path(d)) for d in ("cmp2", "cmp3", "cmp4")),
          "compare made its directory before it refused to run")


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def case_alloc_failed(c):
    """Too little memory for the two 32 MiB buffers: the guest kernel refuses them.

    Linux by default grants the memory and kills the program when it is
    touched (case oom_killed); strict accounting makes it refuse the
    allocation, as a kernel without overcommit does.
    """
    log = c.path("alloc.log")
    status, _, _ = c.boot("--kernel", c.stand_in(), "--accel", "tcg", "--mem", "128",
                          "--append", "sysctl.vm.overcommit_memory=2", "--out", log, "--", "ram")
    check(status == 0, "status %d" % status)
    lines = bench_lines(log)
    check(len(lines) == 2, "%d [bench] lines, not 2:\n%s" % (len(lines), "\n".join(lines)))
    check(lines[0] == "[bench][ram] alloc failed (32 MiB x2)", lines[0])
    check(lines[1].startswith("[bench][ram-delta] before="), lines[1])


def case_oom_killed(c):
    """bench.elf killed in the guest: a run that did not complete, kept apart, and said how it ended."""
    log = c.path("oom.log")
    status, _, err = c.boot("--kernel", c.stand_in(), "--accel", "tcg", "--mem", "96", "--out", log, "--", "ram")
    check(status == 4, "status %d, not 4" % status)
    check("bench.elf exited with status 137 without its closing [bench][ram-delta] line" in err,
          "no word of the kill")
    check(not os.path.exists(log), "a log of a run that did not complete")
    check(os.path.getsize(log + ".failed") > 0, "the failed run's capture is not kept")


def case_never_prints(c):
    """A guest that never prints: the timeout, said so, nothing kept running, no log."""
    log = c.path("never.log")
    started = time.monotonic()
    status, _, err = c.boot("--kernel", c.hang_kernel(), "--accel", "tcg", "--timeout", "5",
                            "--out", log, "--", "all")
    check(status == 4, "status %d, not 4" % status)
    check(time.monotonic() - started < 30, "bench-vm took %.0f s to give up" % (time.monotonic() - started))
    check("the guest printed nothing in 5 s" in err, "no word of the timeout")
    check(not os.path.exists(log), "a log of a run that never happened")
    check(os.path.getsize(log + ".failed") == 0, "the failed run's capture is not kept")


def case_qemu_error(c):
    """QEMU refusing its command line: its own message, passed on."""
    status, _, err = c.boot("--kernel", c.hang_kernel(), "--accel", "tcg", "--qemu-arg=-no-such-option",
                            "--out", c.path("error.log"), "--", "all")
    check(status == 4, "status %d, not 4" % status)
    check("QEMU said:" in err and "no-such-option" in err, "QEMU's message is lost")


def case_panic(c):
    """A guest kernel that panics (no init to run): said so, with the console's tail."""
    status, _, err = c.boot("--kernel", c.stand_in(), "--accel", "tcg", "--append", "rdinit=/no-such-init",
                            "--out", c.path("panic.log"), "--", "all")
    check(status == 4, "status %d, not 4" % status)
    check("the guest kernel panicked" in err, "no word of the panic")
    check("Kernel panic" in err, "the console's tail is missing")


def start_hanging_run(c):
    return subprocess.Popen([c.bench_vm, "run", "--build", c.build, "--kernel", c.hang_kernel(),
                             "--accel", "tcg", "--timeout", "120", "--out", c.path("signal.log"),
                             "--", "all"], env=c.env, stderr=subprocess.PIPE, text=True)


def case_signals(c):
    """Ctrl-C, SIGTERM and SIGKILL of bench-vm while QEMU runs: QEMU ends every time."""
    for sig, expected in ((signal.SIGINT, 128 + signal.SIGINT), (signal.SIGTERM, 128 + signal.SIGTERM),
                          (signal.SIGKILL, -signal.SIGKILL)):
        proc = start_hanging_run(c)
        try:
            check(wait_until(lambda: any("qemu" in p for p in processes_of(c.work)), 30),
                  "QEMU never started")
            proc.send_signal(sig)
            proc.wait(15)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        sys.stderr.write(proc.stderr.read())
        proc.stderr.close()
        check(proc.returncode == expected, "signal %d: status %d, not %d" % (sig, proc.returncode, expected))
        check(wait_until(lambda: not processes_of(c.work), 10),
              "signal %d left %s" % (sig, processes_of(c.work)))
        if sig == signal.SIGKILL:
            # A killed bench-vm cannot clean up; its QEMU died with it all the same.
            shutil.rmtree(c.tmp)
            os.mkdir(c.tmp)
        check(not os.listdir(c.tmp), "signal %d left %s" % (sig, os.listdir(c.tmp)))


def case_signal_storm(c):
    """SIGTERM after SIGTERM, from bench-vm's start to its end: it ends, and leaves nothing behind.

    The storm begins at different moments (while the work directory is
    made, the disk written, QEMU started) and goes on through the clean-up.
    """
    for delay in (0.0, 0.1, 0.2, 0.3, 0.5, 0.8, None):
        proc = start_hanging_run(c)
        try:
            if delay is None:
                check(wait_until(lambda: any("qemu" in p for p in processes_of(c.work)), 30), "QEMU never started")
            else:
                time.sleep(delay)
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                proc.send_signal(signal.SIGTERM)
                time.sleep(0.002)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        err = proc.stderr.read()
        proc.stderr.close()
        check(proc.returncode in (128 + signal.SIGTERM, -signal.SIGTERM),
              "storm after %s s: status %d:\n%s" % (delay, proc.returncode, err))
        check("Traceback" not in err, "storm after %s s: a traceback:\n%s" % (delay, err))
        check(wait_until(lambda: not processes_of(c.work), 10), "storm after %s s left %s"
              % (delay, processes_of(c.work)))
        check(not os.listdir(c.tmp), "storm after %s s left %s" % (delay, os.listdir(c.tmp)))


def case_compare_self(c):
    """The stand-in kernel against itself: A B A B ..., both logs with their provenance, no regression.

    What is checked is the pipeline, not the host's timing: spans of a few
    milliseconds under TCG on a busy machine differ by a third between
    alike boots now and then (16 against 21 ms was once a "regression" at
    p 0.016), so a change of a span counts only from 200 % on.  A
    Linux guest's memory delta wanders by itself (docs/guest-memory.md); five runs
    a side give the report that spread to judge the delta against, and let
    it leave an odd run out, which fewer would leave undecided.
    """
    out = c.path("self")
    k = c.stand_in()
    status, stdout, err = c.run("compare", "--build", c.build, "--kernel", k, "--kernel", k,
                                "--accel", "tcg", "--runs", "5", "--threshold", "200", "--out", out,
                                "--", "disk", "--size", "64K", "--bs", "4K", "--file", ODD_NAME)
    check(status == 0, "status %d, not 0:\n%s" % (status, stdout))
    order = re.findall(r"^bench-vm: boot (\d+)/10, side ([AB])(, (?:about|at most) \d+ (?:s|min) left)?$", err, re.M)
    check([(n, side) for n, side, _ in order] == [(str(i + 1), "ABABABABAB"[i]) for i in range(10)],
          "boots in the order %s" % order)
    check(not order[0][2] and all(left for _, _, left in order[1:]), "no time left said: %s" % order)
    for side in ("A", "B"):
        runs = runs_in(os.path.join(out, side + ".log"))
        check(len(runs) == 5, "%s.log: %d runs, not 5" % (side, len(runs)))
        for i, (fields, lines) in enumerate(runs):
            check_provenance(fields, side, i + 1, k, "initramfs")
            check(len(lines) == 3, "%s.log run %d: %d [bench] lines, not 3" % (side, i + 1, len(lines)))
            check(lines[0].startswith("[bench][disk] write file=%s size=0MiB bs=4096 " % ODD_NAME), lines[0])
    check("result: no regression" in stdout, "no verdict:\n" + stdout)
    check(read_bytes(os.path.join(out, "report.txt")).decode() == stdout, "report.txt is not what was shown")
    report = json.loads(read_bytes(os.path.join(out, "report.json")))
    check(report["modes"], "report.json holds no mode")
    # bench-report shows each side's provenance, and the same build on both sides is no warning.
    for side, name in (("A", "base"), ("B", "new")):
        lines = report["provenance"][name]
        check(len(lines) == 5 and all(p["side"] == side and p["kernel"]["path"] == k for p in lines),
              "report.json's %s provenance: %s" % (name, lines))
    check(report["provenance_warnings"] == [], "warnings: %s" % report["provenance_warnings"])
    check(report["tcg"] == {"base": True, "new": True}, "report.json's tcg: %s" % report["tcg"])
    check("caveat: each side ran under TCG" in stdout, "no TCG caveat:\n" + stdout)
    check(b"|" in read_bytes(os.path.join(out, "report.md")), "report.md holds no table")


def case_compare_exact(c):
    """The exact clock: a kernel against itself ties, and one boot option's cost is found in 3 runs a side.

    slub_debug=Z (red zones around the slab's objects) makes disk-stress
    3 % slower in instructions: far below what TCG's real clock can see in
    three runs, and thirty times the exact clock's spread.
    """
    k = c.stand_in()
    same = c.path("exact-same")
    status, stdout, err = c.run("compare", "--build", c.build, "--kernel", k, "--kernel", k, "--clock", "exact",
                                "--out", same, "--", "disk-stress")
    check(status == 0, "against itself: status %d, not 0:\n%s%s" % (status, stdout, err))
    check(len(re.findall(r"^bench-vm: boot \d/6, side [AB](?:, about .*)?$", err, re.M)) == 6,
          "not the 3 runs a side that bench-report recommends for the exact clock:\n" + err)
    check("threshold 0.5% (exact clock)" in stdout and "caveat: each side ran with the clock exact" in stdout,
          "no exact clock in the report:\n" + stdout)
    check("ran under TCG" not in stdout, "the TCG caveat for exact figures:\n" + stdout)
    for side in ("A", "B"):
        for fields, lines in runs_in(os.path.join(same, side + ".log")):
            check(fields["clock"] == "exact" and fields["cpus"] == 1 and "-icount" in fields["qemu_options"],
                  "%s.log's provenance: %s" % (side, fields))
            check("nokaslr" in fields["cmdline"].split(), "%s.log's command line: %s" % (side, fields["cmdline"]))
    changed = c.path("exact-changed")
    status, stdout, err = c.run("compare", "--build", c.build, "--kernel", k, "--kernel", k, "--clock", "exact",
                                "--runs", "3", "--append-b", "slub_debug=Z", "--out", changed, "--", "disk-stress")
    check(status == 1, "slub_debug=Z: status %d, not 1:\n%s%s" % (status, stdout, err))
    check(re.search(r"^disk-stress .*REGRESSION: slower", stdout, re.M), "disk-stress not slower:\n" + stdout)
    check("result: 1 regression" in stdout, "not one regression:\n" + stdout)
    b_lines = runs_in(os.path.join(changed, "B.log"))
    check(all("slub_debug=Z" in fields["cmdline"].split() for fields, _ in b_lines)
          and not any("slub_debug=Z" in fields["cmdline"] for fields, _ in runs_in(os.path.join(changed, "A.log"))),
          "--append-b on the wrong side")


def case_compare_reports(c):
    """compare asks bench-report for the runs a side, keeps a failed boot as a run that did not finish,
    and passes --format, --threshold and --level on.  A stand-in bench-report records its calls."""
    build = c.path("report-build")
    calls = c.path("calls")
    os.makedirs(os.path.join(build, "tools", "bench-report"))
    write_script(os.path.join(build, "tools", "bench-report", "bench-report"),
                 'echo "$*" >>%s\n'
                 'case "$1" in recommended-runs) echo 1; exit 0;; esac\n'
                 'echo "report as $3"; [ "$3" = markdown ] && exit 1; exit 0' % calls)
    out = c.path("reports")
    kernel = c.hang_kernel()
    status, stdout, err = c.run("compare", "--build", build, "--bench-elf", c.bench_elf(), "--kernel", kernel,
                                "--kernel", kernel, "--accel", "tcg", "--timeout", "2", "--format", "markdown",
                                "--threshold", "7.5", "--level", "0.01", "--out", out, "--", "disk", "--size", "1M")
    check(status == 1, "status %d, not the markdown report's 1" % status)
    check(stdout == "report as markdown\n", "standard output %r" % stdout)
    check(re.findall(r"^bench-vm: (boot \d/\d, side [AB])(?:, about .*)?$", err, re.M)
          == ["boot 1/2, side A", "boot 2/2, side B"], "not one boot a side")
    for side in ("A", "B"):
        runs = runs_in(os.path.join(out, side + ".log"))
        check(len(runs) == 1 and runs[0][1] == [], "%s.log: %s, not one run that did not finish" % (side, runs))
        check_provenance(runs[0][0], side, 1, kernel, "initramfs")
        check(os.path.exists(os.path.join(out, side + ".log.failed")), "no %s.log.failed" % side)
    for fmt, name in (("text", "report.txt"), ("markdown", "report.md"), ("json", "report.json")):
        check(read_bytes(os.path.join(out, name)) == b"report as %s\n" % fmt.encode(), "%s" % name)
    a, b = os.path.join(out, "A.log"), os.path.join(out, "B.log")
    expected = ["recommended-runs disk"] + ["compare --format %s --threshold 7.5 --level 0.01 -- %s %s" % (f, a, b)
                                            for f in ("text", "markdown", "json")]
    check(read_bytes(calls).decode().splitlines() == expected, "bench-report called as:\n%s" % read_bytes(calls))


def case_compare_never_boots(c):
    """A kernel that never boots on either side: undecided with the reason, in every report, never a pass.

    Four boots of 2 s each (one pair, then one pair of --runs auto).
    """
    kernel = c.hang_kernel()
    reason = "no run finished on either side: 2 runs did not finish"
    for runs in ("1", "auto"):
        out = c.path("never-" + runs)
        status, stdout, err = c.run("compare", "--build", c.build, "--bench-elf", c.bench_elf(), "--kernel", kernel,
                                    "--kernel", kernel, "--accel", "tcg", "--timeout", "2", "--runs", runs,
                                    "--out", out, "--", "disk")
        check(status == 2, "--runs %s: status %d, not 2:\n%s" % (runs, status, stdout))
        check(err.count("the guest printed nothing in 2 s") == 2, "--runs %s: not two timeouts:\n%s" % (runs, err))
        check("result: undecided: " + reason + "\n" in stdout, "--runs %s: no reason:\n%s" % (runs, stdout))
        check(read_bytes(os.path.join(out, "report.txt")).decode() == stdout, "report.txt is not what was shown")
        check(("**bench-report compare: undecided: %s**" % reason).encode() in read_bytes(os.path.join(out, "report.md")),
              "report.md does not say it")
        report = json.loads(read_bytes(os.path.join(out, "report.json")))
        check((report["result"], report["result_text"]) == ("undecided", "undecided: " + reason),
              "report.json: %s, %s" % (report["result"], report["result_text"]))
        if runs == "auto":
            check(re.search(r"runs auto: undecided after 1 runs a side .*: %s$" % reason, err, re.M),
                  "--runs auto does not give the reason:\n" + err)


def case_compare_throttled(c):
    """B's disk throttled to 8 MiB/s: bench-report finds B's write slower, and compare exits 1.

    The default 32 MiB write takes over a second unthrottled and four times
    that throttled; four runs a side make the change plain to any sound test.
    """
    out = c.path("throttled")
    k = c.stand_in()
    status, stdout, _ = c.run("compare", "--build", c.build, "--kernel", k, "--kernel", k,
                              "--accel", "tcg", "--runs", "4", "--out", out,
                              "--disk-opt-b", "throttling.bps-total=%d" % THROTTLE_BPS, "--", "disk")
    check(status == 1, "status %d, not 1:\n%s" % (status, stdout))
    # The write's rows of the report's tables (other lines may name the span too).
    write = [line for line in stdout.splitlines() if line.startswith("disk write ")]
    check(write and all("slower" in line for line in write), "the write is not slower:\n" + stdout)
    b_runs = runs_in(os.path.join(out, "B.log"))
    check(all(fields["disk"]["options"] == ["throttling.bps-total=%d" % THROTTLE_BPS] for fields, _ in b_runs),
          "B's provenance does not show its disk option")


CASES = case_runner.cases_of(globals())


def missing_host_tools():
    if not shutil.which("qemu-system-x86_64"):
        return "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
    if not any(os.path.isfile(p) for p in ("/bin/busybox", "/usr/bin/busybox")):
        return "busybox is not installed (Debian package busybox-static)"
    if not any(shutil.which(p) for p in ("mkfs.ext4", "/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4")):
        return "mkfs.ext4 is not installed (Debian package e2fsprogs)"
    return None


def nothing_left(case):
    left = processes_of(case.work)
    check(not left, "left running: %s" % left)
    check(not os.listdir(case.tmp), "work files left: %s" % os.listdir(case.tmp))


def main():
    return case_runner.main(CASES, missing_host_tools, Case, nothing_left, inside="tmp", remove_all=True)


if __name__ == "__main__":
    sys.exit(main())
