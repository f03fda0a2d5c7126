"""One run of bench.elf in a guest: the QEMU command line, the boot, the end of the run, bench.elf's part.

Two kinds of guest:
- initramfs: bench-vm's own init (initramfs.py) runs bench.elf once between
  a start and an exit mark of this boot (marks.py); the lines between the
  marks are bench.elf's.
- serial-shell: the guest's own shell.  bench-vm waits for its prompt,
  types the command, consumes the echo of what it typed, and takes the
  prompt's return at the start of a line as the end of the run; the lines
  between the echo and the prompt are bench.elf's.

Either way a run is complete only when bench.elf's part holds its closing
[bench][ram-delta] line: a run cut short, or one that never started, is
never taken for a result.
"""

import os
import re
import shutil
import time
from dataclasses import dataclass, field

from bench_vm import bench_command, console, exact_clock, initramfs, kernel_modules, marks, scratch_disk, stopping
from bench_vm.qemu_process import Qemu

# After the closing line, a serial shell has this long to show its prompt
# before the run counts as over.
PROMPT_AFTER_LAST_LINE_S = 2
# A line editor's buffer holds this much at least; a longer typed line may be cut.
DEFAULT_MAX_LINE = 240
TAIL_LINES = 25
QCOW2_MAGIC = b"QFI\xfb"
QCOW2_SIZE_AT = 24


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
    clock: str = "real"            # "exact": timed by instructions (exact_clock.py)
    host_cpus: list = None                          # the host cores QEMU is held to; None: any


@dataclass
class Guest:
    """What is booted, and how bench.elf gets into it."""
    kind: str                      # "initramfs" or "serial-shell"
    kernel: str
    bench_elf: str                 # on the host
    append: str = ""
    busybox: str = ""              # initramfs
    modules_dir: str = None        # initramfs: the kernel's lib/modules/VERSION, if any
    module_files: list = field(default_factory=list)  # initramfs: the disk modules in load order
    initrd: str = None             # serial-shell
    image: str = None              # serial-shell: the user's disk, else a fresh one with bench.elf
    prompt: str = None             # serial-shell
    bench_path: str = "/disk/disk0/bench.elf"  # serial-shell: bench.elf as the guest sees it
    max_line: int = DEFAULT_MAX_LINE            # serial-shell
    clock: str = "real"
    ram_disk_module: str = None    # initramfs, exact clock: brd's module file; None where it is built in
    ram_disk_size: int = 0         # initramfs, exact clock: the RAM disk's bytes


@dataclass
class Outcome:
    """One boot.  status: "done" (a complete run), "incomplete" (bench.elf's part lacks its closing
    line), "no-boot", "timeout", "exited", "qemu-error", "setup-failed" or "echo-mismatch"."""
    status: str
    capture: bytes                 # the whole console
    output: bytes                  # bench.elf's part of it, as far as it came
    seconds: float
    token: str
    cmdline: str
    message: str = ""
    bench_exit: int = None         # initramfs
    release: str = None            # the guest's uname -r (initramfs)
    qemu_stderr: str = ""

    def tail(self):
        lines = self.capture.decode("utf-8", "replace").replace("\r", "").splitlines()
        return "\n".join(lines[-TAIL_LINES:])


class GuestError(Exception):
    pass


def prompt_pattern(text):
    """The compiled prompt; GuestError for no regular expression, or one that matches the empty string."""
    try:
        pattern = re.compile(text)
    except re.error as e:
        raise GuestError("--prompt %r: %s" % (text, e))
    if pattern.match("") is not None:
        raise GuestError("--prompt %r matches the empty string, so it would be found anywhere" % text)
    return pattern


def typed_line(guest, bench_args):
    """The command typed at the guest's shell; GuestError for a word or a length it cannot take."""
    try:
        line = bench_command.command_line(guest.bench_path, bench_args)
    except bench_command.BadWord as e:
        raise GuestError(str(e))
    length = len(line.encode("utf-8"))
    if length > guest.max_line:
        raise GuestError("the typed command would be %d bytes, more than --max-line %d (a shell's line "
                         "editor may cut it): shorten the arguments, or raise --max-line if the guest's "
                         "shell takes longer lines" % (length, guest.max_line))
    return line


def drive_spec(opts):
    """A -drive argument; QEMU reads a doubled comma as a comma inside a value."""
    return ",".join("%s=%s" % (k, str(v).replace(",", ",,")) for k, v in opts)


def image_format(path):
    with open(path, "rb") as f:
        return "qcow2" if f.read(4) == QCOW2_MAGIC else "raw"


def image_size(path):
    """The disk's size as the guest sees it: a qcow2 image's virtual size, or a raw image's length."""
    with open(path, "rb") as f:
        head = f.read(QCOW2_SIZE_AT + 8)
    if head[:4] == QCOW2_MAGIC and len(head) == QCOW2_SIZE_AT + 8:
        return int.from_bytes(head[QCOW2_SIZE_AT:], "big")
    return os.path.getsize(path)


def kernel_cmdline(guest):
    """The kernel command line as QEMU passes it."""
    if guest.kind == "initramfs":
        # panic=1 with -no-reboot: a panicking guest ends QEMU instead of hanging it.
        own = "console=ttyS0 panic=1 quiet"
        if guest.clock == "exact":
            # The RAM disk's size for a kernel with brd built in; a module gets it from insmod.
            own += " %s %s" % (exact_clock.CMDLINE, exact_clock.ram_disk_cmdline(guest.ram_disk_size))
        return (own + " " + guest.append).strip()
    return guest.append


def disk_options(machine, guest, disk):
    """The -drive options: bench-vm's own (the user's may not replace them), then the user's."""
    return [("if", "none"), ("id", "disk0"), ("file", disk), ("format", image_format(disk))] \
        + chosen_disk_options(machine, guest)


def chosen_disk_options(machine, guest):
    """The -drive options that say how the disk behaves, as the provenance shows them."""
    # Every boot starts from the user's image as it is; the guest's writes are dropped.
    return ([("snapshot", "on")] if guest.image else []) + machine.disk_opts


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
            for path in guest.module_files:
                name = kernel_modules.module_name(path) + ".ko"
                self.modules.append((name, kernel_modules.module_bytes(path)))
        # Loaded by the init with the RAM disk's size, not among the disk's modules.
        self.ram_disk = kernel_modules.module_bytes(guest.ram_disk_module) if guest.ram_disk_module else None
        if guest.kind == "serial-shell" and not guest.image:
            self.content_dir = os.path.join(workdir, "disk0-content")
            os.mkdir(self.content_dir)
            shutil.copy(guest.bench_elf, os.path.join(self.content_dir, "bench.elf"))
            os.chmod(os.path.join(self.content_dir, "bench.elf"), 0o755)


def run_once(prep, machine, bench_args, accel, boot_timeout_s=None, echo=None):
    """Boots the guest once, runs bench.elf, and stops QEMU whatever happened.

    With boot_timeout_s, a guest that has not come up by then ends the run
    as "no-boot" (the accelerator's fault, not the kernel's).  echo, a
    binary stream, gets a copy of the console as it comes.
    """
    guest = prep.guest
    token = marks.new_token()
    disk = os.path.join(prep.workdir, "disk0.img")
    initrd = guest.initrd
    try:
        if not guest.image:
            scratch_disk.make(disk, machine.disk_size, prep.content_dir, fixed=machine.clock == "exact")
        if guest.kind == "initramfs":
            initrd = os.path.join(prep.workdir, "initramfs.cpio")
            ram_disk = None
            modules = list(prep.modules)
            if machine.clock == "exact":
                ram_disk = exact_clock.ram_disk_lines(machine.disk_size, exact_clock.data_extents(disk),
                                                      prep.ram_disk is None, "fail")
                if prep.ram_disk is not None:
                    modules.append(("brd.ko", prep.ram_disk))
            script = initramfs.bench_init(token, [n for n, _ in prep.modules], bench_args, ram_disk)
            with open(initrd, "wb") as f:
                f.write(initramfs.build(prep.busybox, modules, script,
                                        [("bench.elf", prep.bench, 0o755)]))
        cmdline = kernel_cmdline(guest)
        argv = qemu_argv(machine, guest, accel, initrd, guest.image or disk, cmdline)
        started = time.monotonic()
        with stopping.held():
            qemu = Qemu(argv, echo, machine.host_cpus)
        try:
            if guest.kind == "initramfs":
                result = _follow_init(qemu, token, machine, started, boot_timeout_s)
            else:
                result = _follow_shell(qemu, guest, bench_args, machine, started, boot_timeout_s)
        finally:
            with stopping.held():
                code = qemu.stop()
        seconds = time.monotonic() - started
        stderr = qemu.stderr.decode("utf-8", "replace").strip()
        outcome = Outcome(status=result.status, capture=bytes(qemu.captured), output=result.output,
                          seconds=seconds, token=token, cmdline=cmdline, message=result.message,
                          bench_exit=result.bench_exit, release=result.release, qemu_stderr=stderr)
        if outcome.status == "exited":
            _explain_exit(outcome, code)
        return outcome
    finally:
        with stopping.held():
            for path in (disk, os.path.join(prep.workdir, "initramfs.cpio")):
                if os.path.exists(path):
                    os.unlink(path)


def qemu_argv(machine, guest, accel, initrd, disk, cmdline):
    argv = [machine.qemu, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-accel", accel, "-cpu", cpu_model(machine, accel),
            "-smp", str(machine.cpus), "-m", str(machine.mem_mb),
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-kernel", guest.kernel]
    if initrd:
        argv += ["-initrd", initrd]
    if cmdline:
        argv += ["-append", cmdline]
    argv += ["-drive", drive_spec(disk_options(machine, guest, disk)),
             "-device", machine.disk_device + ",drive=disk0"]
    return argv + clock_options(machine) + machine.qemu_args


def cpu_model(machine, accel):
    if accel == "kvm":
        return "host"
    return exact_clock.CPU_MODEL if machine.clock == "exact" else "max"


def clock_options(machine):
    """The QEMU options of the guest's clock, but for -cpu (above)."""
    return list(exact_clock.QEMU_OPTIONS) if machine.clock == "exact" else []


@dataclass
class _Followed:
    status: str
    output: bytes = b""
    message: str = ""
    bench_exit: int = None
    release: str = None


def _follow_init(qemu, token, machine, started, boot_timeout_s):
    deadline = started + machine.timeout_s
    if boot_timeout_s is not None:
        status = qemu.wait_for(lambda data: marks.read(data, token).up,
                               min(deadline, started + boot_timeout_s))
        if status == "timeout":
            return _Followed("no-boot", message="the guest did not come up in %g s" % boot_timeout_s)
    status = qemu.wait_for(lambda data: marks.read(data, token).ended(), deadline)
    reading = marks.read(qemu.captured, token)
    followed = _Followed(status, reading.output, release=reading.release, bench_exit=reading.exit_status)
    if status == "timeout":
        followed.message = _timeout_message(qemu.captured, reading.started, machine.timeout_s)
    elif status == "done" and reading.setup_failed is not None:
        followed.status = "setup-failed"
        followed.message = "the guest's setup failed: " + reading.setup_failed
    elif status == "done" and not console.has_closing_line(reading.output):
        followed.status = "incomplete"
        followed.message = "bench.elf exited with status %d without its closing [bench][ram-delta] line" \
            % reading.exit_status
    return followed


class _PromptWatch:
    """Finds the first line, from a place in the capture on, whose text starts with the prompt."""

    def __init__(self, pattern, start):
        self.pattern = pattern
        self.at = start

    def find(self, data):
        """(where that line starts, where the prompt ends), or None.  An ended line is looked at once."""
        for line_at, text, stop in console.lines(data, self.at):
            # surrogateescape: the match's end maps back to the very bytes, valid UTF-8 or not.
            line = bytes(data[text:stop]).decode("utf-8", "surrogateescape")
            found = self.pattern.match(line)
            if found and found.end() > 0:
                return line_at, text + len(line[:found.end()].encode("utf-8", "surrogateescape"))
            if data[stop - 1:stop] == b"\n":
                self.at = stop
        return None


def _follow_shell(qemu, guest, bench_args, machine, started, boot_timeout_s):
    pattern = prompt_pattern(guest.prompt)
    deadline = started + machine.timeout_s
    boot_deadline = deadline if boot_timeout_s is None else min(deadline, started + boot_timeout_s)
    first_prompt = _PromptWatch(pattern, 0)
    status = qemu.wait_for(lambda data: first_prompt.find(data) is not None, boot_deadline)
    if status == "timeout" and boot_timeout_s is not None:
        return _Followed("no-boot", message="no prompt in %g s" % boot_timeout_s)
    if status == "timeout":
        return _Followed("timeout", message="no prompt matching %r at a line start in %g s"
                         % (guest.prompt, machine.timeout_s))
    if status == "exited":
        return _Followed("exited")

    typed = typed_line(guest, bench_args)
    # The echo is looked for right after the prompt: between the two the
    # line editor may only send escape sequences (such as its query of the
    # cursor's place), which need not have come whole when the prompt did.
    _, prompt_end = first_prompt.find(qemu.captured)
    qemu.type(typed + "\r")
    state = _ShellRun(pattern, prompt_end, typed.encode("utf-8"))
    try:
        status = qemu.wait_for(state.finished, deadline)
    except console.EchoMismatch as e:
        return _Followed("echo-mismatch", message="%s; its shell is not one bench-vm can type at" % e)
    output = state.output(qemu.captured)
    if status == "timeout":
        if state.echo_at is None:
            return _Followed("timeout", message="the guest did not echo the typed command in %g s"
                             % machine.timeout_s)
        return _Followed("timeout", output, _timeout_message(qemu.captured, True, machine.timeout_s))
    if status == "exited":
        return _Followed("exited", output)
    if not console.has_closing_line(output):
        return _Followed("incomplete", output,
                         "the guest's shell came back without bench.elf's closing [bench][ram-delta] line")
    return _Followed("done", output)


class _ShellRun:
    """The end of a typed run: the echo first, then the prompt at a line start, or the closing line's end."""

    def __init__(self, pattern, echo_from, typed):
        self.echo_from = echo_from
        self.typed = typed
        self.pattern = pattern
        self.echo_at = None      # where the echo ended: bench.elf's part starts there
        self.prompt = None
        self.prompt_at = None
        self.closing_end = None
        self.closing_seen = None

    def finished(self, data):
        if self.echo_at is None:
            self.echo_at = console.echo_end(data, self.echo_from, self.typed)
            if self.echo_at is None:
                return False
            self.prompt = _PromptWatch(self.pattern, self.echo_at)
        found = self.prompt.find(data)
        if found is not None:
            self.prompt_at = found[0]
            return True
        if self.closing_end is None:
            self.closing_end = console.closing_line_end(data, self.echo_at)
            if self.closing_end is None:
                return False
            self.closing_seen = time.monotonic()
        return time.monotonic() - self.closing_seen >= PROMPT_AFTER_LAST_LINE_S

    def output(self, data):
        if self.echo_at is None:
            return b""
        if self.prompt_at is not None:
            return bytes(data[self.echo_at:self.prompt_at])
        if self.closing_end is not None:
            return bytes(data[self.echo_at:self.closing_end])
        return bytes(data[self.echo_at:])


def _timeout_message(data, started, timeout_s):
    if not bytes(data).strip():
        return "the guest printed nothing in %g s" % timeout_s
    if not started:
        return "bench.elf had not started in %g s" % timeout_s
    return "bench.elf did not finish in %g s" % timeout_s


def _explain_exit(outcome, code):
    """Says why QEMU ended before the run did; a QEMU that refused to start is a status of its own."""
    text = outcome.capture.decode("utf-8", "replace")
    what = "QEMU ended (status %s) before bench.elf finished" % code
    if not text.strip():
        what = "QEMU ended (status %s) before the guest printed anything" % code
        if code != 0 and outcome.qemu_stderr:
            outcome.status = "qemu-error"
    if "Kernel panic" in text:
        what = "the guest kernel panicked; " + what
    if outcome.qemu_stderr:
        what += "; QEMU said: " + outcome.qemu_stderr.splitlines()[-1]
    outcome.message = what
