#!/usr/bin/env python3
"""bench-vm booting real guests: Debian's Linux kernel, and a kernel that never prints.

  vm_test.py --bench-vm PATH --build DIR --work DIR CASE

Each case runs bench-vm as a user would and checks its exit status, the
log it wrote and what it said.  After every case no process of the case
(QEMU above all) may be left, and the case's TMPDIR, where bench-vm keeps
its work files, must be empty.  Exits 77 (skipped) where the host lacks
QEMU, a static busybox or mkfs.ext4.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

SKIP = 77
ODD_NAME = "/disk/disk0/odd name;$(echo x)'q\"*.bin"
THROTTLE_BPS = 8 << 20


class Case:
    def __init__(self, bench_vm, build, work):
        self.bench_vm = bench_vm
        self.build = build
        self.work = work
        self.tmp = os.path.join(work, "tmp")
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def run(self, *args):
        """bench-vm ARGS: (exit status, stdout, stderr)."""
        done = subprocess.run([self.bench_vm] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=self.env)
        sys.stderr.write(done.stderr)
        return done.returncode, done.stdout, done.stderr

    def boot(self, *args):
        return self.run("run", "--build", self.build, *args)

    def stand_in(self, *args):
        status, out, err = self.run("stand-in-kernel", *args)
        check(status == 0, "stand-in-kernel failed: " + err)
        return out.strip()

    def path(self, name):
        return os.path.join(self.work, name)

    def hang_kernel(self):
        """A multiboot kernel that halts at once: a guest that never prints."""
        magic, flags, load = 0x1BADB002, 0x00010000, 0x100000
        header = struct.pack("<8I", magic, flags, -(magic + flags) & 0xFFFFFFFF,
                             load, load, 0, 0, load + 32)
        path = self.path("hang.kernel")
        with open(path, "wb") as f:
            f.write(header + bytes([0xFA, 0xF4, 0xEB, 0xFD]))   # cli; hlt; jmp back to hlt
        return path


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def bench_lines(log):
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace").replace("\r", "")
    return [line[line.index("[bench]"):] for line in text.splitlines() if "[bench]" in line]


def processes_of(work):
    """Processes whose command line names the case's directory."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if work in cmdline and "vm_test.py" not in cmdline:
            found.append("%s: %s" % (pid, cmdline.strip()))
    return found


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


# ---------------------------------------------------------------------------
# The cases.

def case_all(c):
    """The default all on 2 CPUs and 512 MB, with --accel auto as users run it."""
    log = c.path("all.log")
    status, _, err = c.boot("--kernel", c.stand_in(), "--cpus", "2", "--mem", "512", "--out", log, "--", "all")
    check(status == 0, "status %d" % status)
    lines = bench_lines(log)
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
    report = os.path.join(c.build, "tools", "bench-report", "bench-report")
    check(subprocess.run([report, "summary", log], stdout=subprocess.DEVNULL).returncode == 0,
          "bench-report summary does not read the log as captured")


def case_serial_shell(c):
    """A shell on the serial line: the prompt, the typed command (quoted), the prompt's return.

    Once on bench-vm's own disk, with bench.elf copied onto it; once on a
    disk image of the user's, as a Varnel image brings bench.elf, which the
    runs must leave as it was (--keep leaves the file behind in the guest).
    """
    image = c.path("varnel-like.img")
    content = c.path("image-content")
    os.mkdir(content)
    shutil.copy(os.path.join(c.build, "userspace", "apps", "bench", "bench.elf"), content)
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run([shutil.which("mkfs.ext4") or "/sbin/mkfs.ext4", "-q", "-F", "-d", content, image], check=True)
    with open(image, "rb") as f:
        image_before = f.read()
    for name, extra, keep in (("own disk", [], []), ("user's image", ["--image", image], ["--keep"])):
        log = c.path("shell.log")
        if os.path.exists(log):
            os.unlink(log)
        status, _, _ = c.boot("--guest", "serial-shell", "--prompt", "stand-in# ", "--accel", "tcg",
                              "--kernel", c.stand_in(), "--initrd", c.stand_in("--shell-initrd"),
                              "--append", "console=ttyS0 quiet", "--out", log, *extra,
                              "--", "disk", "--size", "1M", "--file", ODD_NAME, *keep)
        check(status == 0, "%s: status %d" % (name, status))
        lines = bench_lines(log)
        check(len(lines) == 3, "%s: %d [bench] lines, not 3:\n%s" % (name, len(lines), "\n".join(lines)))
        check(lines[0].startswith("[bench][disk] write file=%s size=1MiB " % ODD_NAME), lines[0])
        check(lines[1].startswith("[bench][disk] read  file=%s size=1MiB " % ODD_NAME), lines[1])
        check(lines[2].startswith("[bench][ram-delta] before="), lines[2])
    with open(image, "rb") as f:
        check(f.read() == image_before, "the runs wrote to the user's image")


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
    """bench.elf killed in the guest: the run is kept, and bench-vm says how it ended."""
    log = c.path("oom.log")
    status, _, err = c.boot("--kernel", c.stand_in(), "--accel", "tcg", "--mem", "96", "--out", log, "--", "ram")
    check(status == 3, "status %d, not 3" % status)
    check("bench.elf exited with status 137" in err, "no word of the kill")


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


def case_signals(c):
    """Ctrl-C, SIGTERM and SIGKILL of bench-vm while QEMU runs: QEMU ends every time."""
    for sig, expected in ((signal.SIGINT, 128 + signal.SIGINT), (signal.SIGTERM, 128 + signal.SIGTERM),
                          (signal.SIGKILL, -signal.SIGKILL)):
        proc = subprocess.Popen([c.bench_vm, "run", "--build", c.build, "--kernel", c.hang_kernel(),
                                 "--accel", "tcg", "--timeout", "120", "--out", c.path("signal.log"),
                                 "--", "all"], env=c.env, stderr=subprocess.PIPE, text=True)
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


def case_compare_self(c):
    """The stand-in kernel against itself: A B A B A B A B, both logs, no regression.

    The disk run is small so that every span is short of the report's
    confidence: no timing on a busy machine can turn into a verdict.  A
    Linux guest's memory delta wanders by itself (see the README); four runs
    a side give the report that spread to judge the delta against.
    """
    out = c.path("self")
    k = c.stand_in()
    status, stdout, err = c.run("compare", "--build", c.build, "--kernel", k, "--kernel", k,
                                "--accel", "tcg", "--runs", "4", "--out", out,
                                "--", "disk", "--size", "64K", "--bs", "4K", "--file", ODD_NAME)
    check(status == 0, "status %d, not 0:\n%s" % (status, stdout))
    order = re.findall(r"run \d/4 of ([AB])", err)
    check(order == list("ABABABAB"), "boots in the order %s" % "".join(order))
    for side in ("A", "B"):
        lines = bench_lines(os.path.join(out, side + ".log"))
        check(len(lines) == 12, "%s.log: %d [bench] lines, not 12" % (side, len(lines)))
        check(lines[0].startswith("[bench][disk] write file=%s size=0MiB bs=4096 " % ODD_NAME), lines[0])
    check("result: no regression" in stdout, "no verdict:\n" + stdout)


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
    write = [line for line in stdout.splitlines() if "disk write" in line]
    check(write and all("slower" in line for line in write), "the write is not slower:\n" + stdout)


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def missing_host_tools():
    if not shutil.which("qemu-system-x86_64"):
        return "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
    if not any(os.path.isfile(p) for p in ("/bin/busybox", "/usr/bin/busybox")):
        return "busybox is not installed (Debian package busybox-static)"
    if not any(shutil.which(p) for p in ("mkfs.ext4", "/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4")):
        return "mkfs.ext4 is not installed (Debian package e2fsprogs)"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-vm", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    reason = missing_host_tools()
    if reason:
        print("skipped: " + reason)
        return SKIP
    work = os.path.abspath(os.path.join(args.work, args.case))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))
    case = Case(os.path.abspath(args.bench_vm), os.path.abspath(args.build), work)
    try:
        CASES[args.case](case)
        left = processes_of(work)
        check(not left, "left running: %s" % left)
        check(not os.listdir(case.tmp), "work files left: %s" % os.listdir(case.tmp))
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
