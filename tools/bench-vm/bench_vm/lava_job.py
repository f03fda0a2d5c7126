"""A LAVA job that runs bench.elf as bench-vm does: job.yaml and the files it deploys.

The job boots the kernel under QEMU (the lab's device type qemu, or the
project's bench-qemu: tools/lava/device-types), with one of bench-vm's two
guests:
- initramfs: bench-vm's init, which prints the provenance line, the start
  mark, runs bench.elf with its arguments quoted for the guest's shell,
  prints the exit mark and powers off;
- serial-shell: the kernel's own shell; the boot waits for its prompt, an
  interactive step types the bench.elf command as bench-vm types it, and
  the monitors read from its echo to the prompt's return.
The monitors (lava_patterns) turn the result lines into test cases.
"""

import contextlib
import gzip
import os
import re
import shlex
import shutil
from dataclasses import dataclass, field

from bench_vm import bench_command, exact_clock, guest_run, initramfs, kernel_modules, lava_patterns, marks
from bench_vm import provenance
from bench_vm import scratch_disk

KERNEL_FILE, INITRD_FILE, DISK_FILE, JOB_FILE = "kernel", "initramfs.cpio", "disk0.img", "job.yaml"
USER_INITRD_FILE = "initrd"
# A fresh disk is shipped gzipped and the dispatcher unpacks it as it downloads: an empty
# file system of 256 MiB is 0.3 MiB so, where raw it goes over HTTP at its full size.
COMPRESSION = "gz"
COMPRESSED_DISK_FILE = DISK_FILE + "." + COMPRESSION


class JobError(Exception):
    pass


@dataclass
class JobSetup:
    """What one job runs, on which device type, and how long it may take."""
    kernel: str
    bench_elf: str
    bench_args: list
    guest: str = "initramfs"
    device_type: str = "qemu"
    accel: str = "tcg"
    cpus: int = 2
    mem_mb: int = 512
    disk_size: int = 256 << 20
    disk_device: str = "virtio-blk-pci"
    disk_opts: list = field(default_factory=list)    # KEY=VALUE texts
    append: str = ""
    busybox: str = ""                               # initramfs
    modules_dir: str = None                         # initramfs
    image: str = None                               # serial-shell: the user's disk image
    initrd: str = None                              # serial-shell
    prompt: str = None                              # serial-shell
    bench_path: str = "/disk/disk0/bench.elf"       # serial-shell
    max_line: int = guest_run.DEFAULT_MAX_LINE      # serial-shell
    timeout_s: int = 300
    job_name: str = None
    side: str = None
    run: int = None
    lab: str = None
    clock: str = "real"                             # "exact": timed by instructions (exact_clock.py)
    device: str = None                              # the device the job is held to, when known
    tags: list = field(default_factory=list)        # device tags the job requires


def write(setup, formats, out_dir, artifact_url=None, token=None):
    """Writes out_dir/job.yaml and its files; returns the job's text.

    formats: bench-report's table of line formats (lava_patterns.formats).
    Files are named by file:// URLs of out_dir, or under artifact_url when
    the lab's dispatchers fetch them from a web server that serves out_dir.
    token: the boot's (marks.new_token), a new one when not given.
    """
    check(setup)
    os.makedirs(out_dir, exist_ok=True)
    outputs = [os.path.join(out_dir, name) for name in (KERNEL_FILE, INITRD_FILE, DISK_FILE, COMPRESSED_DISK_FILE,
                                                         JOB_FILE, USER_INITRD_FILE)]
    for given in (setup.kernel, setup.bench_elf, setup.image, setup.initrd, setup.busybox):
        for output in outputs:
            if given and os.path.exists(output) and os.path.samefile(given, output):
                raise JobError("%s is an input and would be overwritten as %s: give another --out" % (
                    given, output))
    token = token or marks.new_token()
    url = (lambda name: artifact_url.rstrip("/") + "/" + name) if artifact_url else \
        (lambda name: "file://" + os.path.abspath(os.path.join(out_dir, name)))
    shutil.copyfile(setup.kernel, os.path.join(out_dir, KERNEL_FILE))
    images = {"kernel": {"image_arg": kernel_arg(setup), "url": url(KERNEL_FILE)}}
    disk = os.path.join(out_dir, DISK_FILE)
    packed = os.path.join(out_dir, COMPRESSED_DISK_FILE)
    fresh = not (setup.guest == "serial-shell" and setup.image)
    try:
        if setup.guest == "initramfs":
            # The disk first: the exact clock's init copies its data extents onto the RAM disk.
            scratch_disk.make(disk, setup.disk_size, fixed=setup.clock == "exact")
            with open(os.path.join(out_dir, INITRD_FILE), "wb") as f:
                f.write(initramfs_bytes(setup, token, disk))
            images["initrd"] = {"image_arg": "-initrd {initrd}", "url": url(INITRD_FILE)}
        else:
            if setup.initrd:
                shutil.copyfile(setup.initrd, os.path.join(out_dir, USER_INITRD_FILE))
                images["initrd"] = {"image_arg": "-initrd {initrd}", "url": url(USER_INITRD_FILE)}
            if setup.image:
                shutil.copyfile(setup.image, disk)
            else:
                content = os.path.join(out_dir, "disk0-content")
                os.makedirs(content, exist_ok=True)
                try:
                    shutil.copyfile(setup.bench_elf, os.path.join(content, "bench.elf"))
                    os.chmod(os.path.join(content, "bench.elf"), 0o755)
                    scratch_disk.make(disk, setup.disk_size, content)
                finally:
                    shutil.rmtree(content, ignore_errors=True)
        images["disk"] = {"image_arg": disk_arg(setup, guest_run.image_format(disk)), "url": url(DISK_FILE)}
        if fresh:
            # The user's own image goes as given; a fresh disk, mostly zeros, is shipped compressed.
            compress(disk, packed)
            images["disk"].update(url=url(COMPRESSED_DISK_FILE), compression=COMPRESSION)
    except BaseException:
        # A fresh disk is a work file until packed: never left behind, whole or in part (Ctrl-C included).
        if fresh:
            for path in (disk, packed):
                with contextlib.suppress(FileNotFoundError, IsADirectoryError):
                    os.unlink(path)
        raise
    if not fresh and os.path.lexists(packed):
        os.unlink(packed)
    text = yaml_text(definition(setup, formats, images, token))
    with open(os.path.join(out_dir, JOB_FILE), "w") as f:
        f.write(text)
    return text


def compress(raw, packed):
    """raw gzipped into packed, a piece at a time, and removed.  No name or time in the header: the same
    disk packs to the same bytes.  Level 6 packs an empty file system as small as 9 does, in half the time."""
    with open(raw, "rb") as source, open(packed, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=6) as target:
            shutil.copyfileobj(source, target, 1 << 20)
    os.unlink(raw)


def check(setup):
    """Refuses what cannot go into a job: the words of a QEMU command line LAVA splits itself."""
    try:
        bench_command.check_words(setup.bench_args)
    except bench_command.BadWord as e:
        raise JobError(str(e))
    if '"' in setup.append or "\\" in setup.append or any(bench_command.is_control(c) for c in setup.append):
        raise JobError("--append %r: LAVA's QEMU command line takes no quotes, backslashes or "
                       "control characters there" % setup.append)
    for opt in setup.disk_opts + [setup.disk_device]:
        if not re.fullmatch(r"[A-Za-z0-9_.=,:/+-]+", opt):
            raise JobError("%r: a disk option or device of a LAVA job is one word of letters, digits "
                           "and _.=,:/+-" % opt)
    if setup.guest == "serial-shell":
        if not setup.prompt:
            raise JobError("--guest serial-shell needs --prompt REGEX")
        try:
            guest_run.prompt_pattern(setup.prompt)
            typed_line(setup)
        except guest_run.GuestError as e:
            raise JobError(str(e))


def guest_of(setup):
    """The guest as bench-vm describes it, for the pieces of bench-vm the job shares."""
    return guest_run.Guest(kind=setup.guest, kernel=setup.kernel, bench_elf=setup.bench_elf, append=setup.append,
                           image=setup.image, initrd=setup.initrd, prompt=setup.prompt, bench_path=setup.bench_path,
                           max_line=setup.max_line, clock=setup.clock, ram_disk_size=setup.disk_size)


def typed_line(setup):
    """The bench.elf command typed at the shell, quoted as bench-vm types it."""
    return guest_run.typed_line(guest_of(setup), setup.bench_args)


def kernel_arg(setup):
    cmdline = guest_run.kernel_cmdline(guest_of(setup))
    arg = "-kernel {kernel} -smp %d" % setup.cpus
    if setup.clock == "exact":
        # The device type's own -cpu comes first: the last one given is QEMU's.
        arg += " " + " ".join(exact_clock.qemu_options())
    return arg + (' -append "%s"' % cmdline if cmdline else "")


def disk_arg(setup, image_format):
    """The disk's QEMU options; a comma in a value of the user's is doubled, so it adds no option."""
    opts = [("if", "none"), ("id", "disk0"), ("file", "{disk}"), ("format", image_format)]
    if setup.guest == "serial-shell" and setup.image:
        # Every boot starts from the image as built; the runs' writes are dropped.
        opts.append(("snapshot", "on"))
    opts += [tuple(opt.split("=", 1)) for opt in setup.disk_opts]
    return "-drive %s -device %s,drive=disk0" % (guest_run.drive_spec(opts), setup.disk_device)


def initramfs_bytes(setup, token, disk):
    modules = []
    if setup.modules_dir:
        for rel in kernel_modules.load_order(setup.modules_dir):
            data = kernel_modules.module_bytes(os.path.join(setup.modules_dir, rel))
            modules.append((kernel_modules.module_name(rel) + ".ko", data))
    loaded = [n for n, _ in modules]
    ram_disk = None
    if setup.clock == "exact":
        try:
            brd = exact_clock.ram_disk_modules(setup.modules_dir)
        except exact_clock.ClockError as e:
            raise JobError(str(e))
        if brd:
            modules.append(("brd.ko", kernel_modules.module_bytes(os.path.join(setup.modules_dir, brd[-1]))))
        ram_disk = exact_clock.ram_disk_lines(setup.disk_size, exact_clock.data_extents(disk), not brd, "fail")
    with open(setup.busybox, "rb") as f:
        busybox = f.read()
    with open(setup.bench_elf, "rb") as f:
        bench = f.read()
    script = init_script(token, loaded, setup.bench_args, provenance_line(setup, token), ram_disk)
    return initramfs.build(busybox, modules, script, [("bench.elf", bench, 0o755)])


def init_script(token, module_names, bench_args, provenance_text, ram_disk=None):
    """bench-vm's init, with the provenance line printed right before the start mark."""
    script = initramfs.bench_init(token, module_names, bench_args, ram_disk)
    start = "echo %s\n" % shlex.quote(marks.mark(token, marks.START))
    if script.count(start) != 1:
        raise JobError("bench-vm's init has no start mark to print the provenance line before")
    return script.replace(start, "echo %s\n%s" % (shlex.quote(provenance_text), start))


def provenance_line(setup, token):
    """The line that says what made the run (docs/output-format.md); the job's id is the lab's to give."""
    guest = guest_of(setup)
    own_image = setup.guest == "serial-shell" and setup.image
    fields = {
        "tool": "lava", "side": setup.side, "run": setup.run,
        "kernel": provenance.kernel_facts(setup.kernel),
        "cmdline": guest_run.kernel_cmdline(guest),
        "accel": setup.accel, "qemu": None, "cpus": setup.cpus, "mem_mb": setup.mem_mb,
        "disk": {"device": setup.disk_device,
                 "options": (["snapshot=on"] if own_image else []) + list(setup.disk_opts),
                 "size": guest_run.image_size(setup.image) if own_image else setup.disk_size},
        "guest": setup.guest,
        "bench_elf": provenance.bench_elf_facts(guest),
        "bench_args": list(setup.bench_args), "time": None, "token": token,
        "job": {"id": None, "device": setup.device, "device_type": setup.device_type, "lab": setup.lab},
    }
    fields.update(exact_clock.provenance_fields(setup.clock))
    return provenance.line(fields).decode("ascii").rstrip("\n")


def definition(setup, formats, images, token):
    minutes = max(1, -(-setup.timeout_s // 60))
    context = {"arch": "amd64", "memory": setup.mem_mb}
    if setup.accel == "tcg":
        context["no_kvm"] = True
    boot = {"method": "qemu", "media": "tmpfs", "timeout": {"minutes": 2}}
    actions = [{"deploy": {"to": "tmpfs", "timeout": {"minutes": 2}, "images": images}}, {"boot": boot}]
    if setup.guest == "initramfs":
        steps = lava_patterns.initramfs_steps(formats, token)
    else:
        # The kernel's own shell: no "Linux version" line to wait for, then the prompt.
        boot["prompts"] = [setup.prompt]
        boot["parameters"] = {"kernel-start-message": ""}
        command = typed_line(setup)
        actions.append({"test": {"timeout": {"minutes": 2}, "interactive": [{
            "name": "bench-command", "prompts": [setup.prompt], "script": [{
                "command": command, "name": "typed",
                # Up to the command's echo; the monitors read what follows.
                "successes": [{"message": echo_pattern(command)}], "wait_for_prompt": False}]}]}})
        steps = lava_patterns.serial_shell_steps(formats, setup.prompt)
    for step in steps:
        actions.append({"test": dict({"timeout": {"minutes": minutes}}, **step)})
    job = {
        "job_name": setup.job_name or ("bench " + " ".join(setup.bench_args)).strip(),
        "device_type": setup.device_type,
        "visibility": "public",
        "priority": "medium",
        "timeouts": {"job": {"minutes": minutes + 6}, "action": {"minutes": minutes},
                     "connection": {"minutes": 2}},
        "context": context,
        "actions": actions,
    }
    if setup.tags:
        job["tags"] = list(setup.tags)
    job["metadata"] = metadata(setup)
    return job


# A release that scripts/setlocalversion made from a git tree ends in -g and the
# commit's abbreviated hash, "-dirty" after it for a tree with changes.
RELEASE_COMMIT = re.compile(r"-g([0-9a-f]{7,40})(?:-dirty)?$")


def metadata(setup):
    """What the lab stores with the job and shows in its metadata: the kernel, the commit where its release
    names one, bench.elf's arguments, and the side and run of a comparison.  The lab takes texts and whole
    numbers only: what is not known is left out, and the arguments are one line as a shell would take them."""
    kernel = provenance.kernel_facts(setup.kernel)
    commit = RELEASE_COMMIT.search(kernel["release"] or "")
    fields = {"kernel_release": kernel["release"], "kernel_commit": commit.group(1) if commit else None,
              "kernel_sha256": kernel["sha256"], "bench_args": shlex.join(setup.bench_args), "side": setup.side,
              "run": setup.run}
    return {key: value for key, value in fields.items() if value is not None}


def echo_pattern(command):
    """The shell's echo of a typed command: a line editor puts its escape sequences and line
    breaks (when the line wraps) between the characters."""
    between = r"(?:\x1b\[[0-9;?]*[A-Za-z]|\r|\n)*"
    return between.join(re.escape(c) for c in command)


def yaml_text(value, indent=0):
    """YAML of dicts, lists, strings, numbers and booleans, in block style with quoted strings."""
    pad = " " * indent
    if isinstance(value, dict):
        lines = []
        for key, item in value.items():
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_-]*", key):
                key = scalar(key)
            if isinstance(item, (dict, list)) and item:
                lines.append("%s%s:\n%s" % (pad, key, yaml_text(item, indent + 2)))
            else:
                lines.append("%s%s: %s\n" % (pad, key, scalar(item)))
        return "".join(lines)
    if isinstance(value, list):
        lines = []
        for item in value:
            if isinstance(item, (dict, list)) and item:
                text = yaml_text(item, indent + 2)
                lines.append("%s- %s" % (pad, text[indent + 2:]))
            else:
                lines.append("%s- %s\n" % (pad, scalar(item)))
        return "".join(lines)
    return pad + scalar(value) + "\n"


def scalar(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, dict):
        return "{}"
    if isinstance(value, list):
        return "[]"
    text = str(value)
    if all(yaml_plain_char(c) for c in text):
        return "'" + text.replace("'", "''") + "'"
    # Double quotes, where every other character is an escape: a YAML
    # reader refuses some characters in a file (U+FFFE, C1 controls) and
    # folds the line breaks it knows (U+0085, U+2028) into spaces.
    return '"' + "".join(yaml_escaped(c) for c in text) + '"'


def yaml_plain_char(c):
    """Whether c stands for itself inside quotes in a file any YAML reader loads."""
    code = ord(c)
    return (0x20 <= code <= 0x7E or (0xA0 <= code <= 0xFFFD and not 0xD800 <= code <= 0xDFFF
                                     and code not in (0x2028, 0x2029, 0xFEFF)) or 0x10000 <= code <= 0x10FFFF)


def yaml_escaped(c):
    if c in '"\\':
        return "\\" + c
    if yaml_plain_char(c):
        return c
    short = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
    if c in short:
        return short[c]
    code = ord(c)
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code if code < 0x10000 else "\\U%08x" % code
