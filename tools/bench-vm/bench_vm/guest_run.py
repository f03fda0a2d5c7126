"""One run of bench.elf in a guest: the QEMU command line, the boot, the end of the run.

Two kinds of guest:
- initramfs: bench-vm's own init (see initramfs.py) runs bench.elf once and
  prints its exit status behind a token of this boot;
- serial-shell: the guest's own shell; bench-vm waits for its prompt, types
  the command, and takes the prompt's return as the end of the run.
"""

import os
import re
import secrets
import shlex
import shutil
import time
from dataclasses import dataclass, field

from bench_vm import initramfs, kernel_modules, scratch_disk
from bench_vm.qemu_process import Qemu

# After the [ram-delta] line, the last of every run of a known mode, a
# serial shell has this long to show its prompt before the run counts as over.
PROMPT_AFTER_LAST_LINE_S = 2
TAIL_LINES = 25
QCOW2_MAGIC = b"QFI\xfb"


@dataclass
class Machine:
    """The virtual machine, the same for every boot of a run or side of a comparison."""
    qemu: str
    cpus: int
    mem_mb: int
    disk_size: int
    disk_device: str = "virtio-blk-pci"
    disk_opts: list = field(default_factory=list)   # (key, value), after bench-vm's own
    qemu_args: list = field(default_factory=list)
    timeout_s: float = 300


@dataclass
class Guest:
    """What is booted, and how bench.elf gets into it."""
    kind: str                      # "initramfs" or "serial-shell"
    kernel: str
    bench_elf: str                 # on the host
    append: str = ""
    busybox: str = ""              # initramfs
    modules_dir: str = None        # initramfs
    initrd: str = None             # serial-shell
    image: str = None              # serial-shell: the user's disk, else a fresh one with bench.elf
    prompt: str = None             # serial-shell
    bench_path: str = "/disk/disk0/bench.elf"  # serial-shell: bench.elf as the guest sees it


@dataclass
class Outcome:
    status: str        # "done", "no-boot", "timeout", "exited", "setup-failed"
    capture: bytes
    seconds: float
    message: str = ""
    bench_exit: int = None
    qemu_stderr: str = ""

    def tail(self):
        lines = self.capture.decode("utf-8", "replace").replace("\r", "").splitlines()
        return "\n".join(lines[-TAIL_LINES:])


class GuestError(Exception):
    pass


def typed_command(bench_path, bench_args):
    """The line typed at a guest shell: every word quoted for a POSIX shell where it needs it.

    A control character cannot be typed into a line-oriented shell at all
    (a newline would end the command), so such a word is refused.
    """
    words = [bench_path] + list(bench_args)
    for word in words:
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in word):
            raise GuestError("cannot type %r at a guest shell: it holds a control character" % word)
    return " ".join(shlex.quote(w) for w in words)


def drive_spec(opts):
    """A -drive argument; QEMU reads a doubled comma as a comma inside a value."""
    return ",".join("%s=%s" % (k, str(v).replace(",", ",,")) for k, v in opts)


def image_format(path):
    with open(path, "rb") as f:
        return "qcow2" if f.read(4) == QCOW2_MAGIC else "raw"


class Preparation:
    """What every boot of one guest reuses: the files read once, a work directory."""

    def __init__(self, guest, workdir):
        self.guest = guest
        self.workdir = workdir
        self.modules = []
        self.content_dir = None    # what bench-vm's own disk holds, if anything
        if guest.kind == "initramfs":
            with open(guest.busybox, "rb") as f:
                self.busybox = f.read()
            with open(guest.bench_elf, "rb") as f:
                self.bench = f.read()
            if guest.modules_dir:
                for rel in kernel_modules.load_order(guest.modules_dir):
                    data = kernel_modules.module_bytes(os.path.join(guest.modules_dir, rel))
                    self.modules.append((kernel_modules.module_name(rel) + ".ko", data))
        if guest.kind == "serial-shell" and not guest.image:
            self.content_dir = os.path.join(workdir, "disk0-content")
            os.mkdir(self.content_dir)
            shutil.copy(guest.bench_elf, os.path.join(self.content_dir, "bench.elf"))
            os.chmod(os.path.join(self.content_dir, "bench.elf"), 0o755)


def run_once(prep, machine, bench_args, accel, boot_timeout_s=None):
    """Boots the guest once, runs bench.elf, and stops QEMU whatever happened.

    With boot_timeout_s, a guest that has not come up by then ends the run
    as "no-boot" (the accelerator's fault, not the kernel's).
    """
    guest = prep.guest
    token = secrets.token_hex(6)
    disk = os.path.join(prep.workdir, "disk0.img")
    initrd = guest.initrd
    try:
        if guest.kind == "initramfs":
            initrd = os.path.join(prep.workdir, "initramfs.cpio")
            script = initramfs.bench_init(token, [n for n, _ in prep.modules], bench_args)
            with open(initrd, "wb") as f:
                f.write(initramfs.build(prep.busybox, prep.modules, script,
                                        [("bench.elf", prep.bench, 0o755)]))
        if not guest.image:
            scratch_disk.make(disk, machine.disk_size, prep.content_dir)
        argv = qemu_argv(machine, guest, accel, initrd, guest.image or disk)
        started = time.monotonic()
        qemu = Qemu(argv)
        try:
            if guest.kind == "initramfs":
                status, bench_exit, message = _follow_init(qemu, token, machine, started, boot_timeout_s)
            else:
                status, bench_exit, message = _follow_shell(qemu, guest, bench_args, machine, started,
                                                            boot_timeout_s)
        finally:
            code = qemu.stop()
        seconds = time.monotonic() - started
        stderr = qemu.stderr.decode("utf-8", "replace").strip()
        if status == "exited":
            message = _exit_message(qemu.text, code, stderr)
        return Outcome(status, bytes(qemu.captured), seconds, message, bench_exit, stderr)
    finally:
        for path in (disk, os.path.join(prep.workdir, "initramfs.cpio")):
            if os.path.exists(path):
                os.unlink(path)


def qemu_argv(machine, guest, accel, initrd, disk):
    argv = [machine.qemu, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-accel", accel, "-cpu", "host" if accel == "kvm" else "max",
            "-smp", str(machine.cpus), "-m", str(machine.mem_mb),
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-kernel", guest.kernel]
    if initrd:
        argv += ["-initrd", initrd]
    append = guest.append
    if guest.kind == "initramfs":
        # panic=1 with -no-reboot: a panicking guest ends QEMU instead of hanging it.
        append = ("console=ttyS0 panic=1 quiet " + append).strip()
    if append:
        argv += ["-append", append]
    opts = [("if", "none"), ("id", "disk0"), ("file", disk), ("format", image_format(disk))]
    if guest.image:
        # Every boot starts from the image as it is; the guest's writes are dropped.
        opts.append(("snapshot", "on"))
    opts += machine.disk_opts
    argv += ["-drive", drive_spec(opts), "-device", machine.disk_device + ",drive=disk0"]
    return argv + machine.qemu_args


def _follow_init(qemu, token, machine, started, boot_timeout_s):
    mark = "bench-vm-%s: " % token
    up = mark + initramfs.UP
    end = re.compile(re.escape(mark) + r"(%s(\d+)|%s(.*?))\r?\n" % (
        re.escape(initramfs.EXIT), re.escape(initramfs.SETUP_FAILED)))
    deadline = started + machine.timeout_s
    if boot_timeout_s is not None:
        status = qemu.wait_for(lambda t: up in t, min(deadline, started + boot_timeout_s))
        if status == "timeout":
            return "no-boot", None, "the guest did not come up in %g s" % boot_timeout_s
    status = qemu.wait_for(lambda t: end.search(t), deadline)
    if status == "timeout":
        return "timeout", None, _timeout_message(qemu.text, machine.timeout_s)
    if status == "exited":
        return "exited", None, ""
    found = end.search(qemu.text)
    if found.group(2) is not None:
        return "done", int(found.group(2)), ""
    return "setup-failed", None, "the guest's setup failed: " + found.group(3).strip()


def _follow_shell(qemu, guest, bench_args, machine, started, boot_timeout_s):
    prompt = re.compile(guest.prompt)
    deadline = started + machine.timeout_s
    boot_deadline = deadline if boot_timeout_s is None else min(deadline, started + boot_timeout_s)
    status = qemu.wait_for(lambda t: prompt.search(t), boot_deadline)
    if status == "timeout" and boot_timeout_s is not None:
        return "no-boot", None, "no prompt in %g s" % boot_timeout_s
    if status == "timeout":
        return "timeout", None, "no prompt matching %r in %g s" % (guest.prompt, machine.timeout_s)
    if status == "exited":
        return "exited", None, ""
    sent_at = len(qemu.text)
    qemu.type(typed_command(guest.bench_path, bench_args) + "\r")
    state = {"last_line_at": None}

    def finished(text):
        # The command's echo ends with the first newline; the prompt's return comes after it.
        after = text[sent_at:]
        newline = after.find("\n")
        if newline >= 0 and prompt.search(after[newline + 1:]):
            return True
        if state["last_line_at"] is None and "[bench][ram-delta]" in after and after.endswith("\n"):
            state["last_line_at"] = time.monotonic()
        return state["last_line_at"] is not None and \
            time.monotonic() - state["last_line_at"] >= PROMPT_AFTER_LAST_LINE_S

    status = qemu.wait_for(finished, deadline)
    if status == "timeout":
        return "timeout", None, _timeout_message(qemu.text[sent_at:], machine.timeout_s)
    if status == "exited":
        return "exited", None, ""
    return "done", None, ""


def _timeout_message(text, timeout_s):
    if not text.strip():
        return "the guest printed nothing in %g s" % timeout_s
    return "bench.elf did not finish in %g s" % timeout_s


def _exit_message(text, code, stderr):
    what = "QEMU ended (status %s) before bench.elf finished" % code
    if not text.strip():
        what = "QEMU ended (status %s) before the guest printed anything" % code
    if "Kernel panic" in text:
        what = "the guest kernel panicked; " + what
    if stderr:
        what += "; QEMU said: " + stderr.splitlines()[-1]
    return what
