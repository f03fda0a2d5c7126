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

import json
import os
import re
import shlex
import shutil
from dataclasses import dataclass, field

from bench_vm import bench_command, guest_run, initramfs, kernel_modules, lava_patterns, marks, provenance
from bench_vm import scratch_disk

KERNEL_FILE, INITRD_FILE, DISK_FILE, JOB_FILE = "kernel", "initramfs.cpio", "disk0.img", "job.yaml"
USER_INITRD_FILE = "initrd"


class JobError(Exception):
    pass


@dataclass
class JobSpec:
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


def write(spec, formats, out_dir, artifact_url=None):
    """Writes out_dir/job.yaml and its files; returns the job's text.

    formats: bench-report's table of line formats (lava_patterns.formats).
    Files are named by file:// URLs of out_dir, or under artifact_url when
    the lab's dispatchers fetch them from a web server that serves out_dir.
    """
    check(spec)
    os.makedirs(out_dir, exist_ok=True)
    outputs = [os.path.join(out_dir, name) for name in (KERNEL_FILE, INITRD_FILE, DISK_FILE, JOB_FILE,
                                                         USER_INITRD_FILE)]
    for given in (spec.kernel, spec.bench_elf, spec.image, spec.initrd, spec.busybox):
        for output in outputs:
            if given and os.path.exists(output) and os.path.samefile(given, output):
                raise JobError("%s is an input and would be overwritten as %s: give another --out" % (
                    given, output))
    token = marks.new_token()
    url = (lambda name: artifact_url.rstrip("/") + "/" + name) if artifact_url else \
        (lambda name: "file://" + os.path.abspath(os.path.join(out_dir, name)))
    shutil.copyfile(spec.kernel, os.path.join(out_dir, KERNEL_FILE))
    images = {"kernel": {"image_arg": kernel_arg(spec), "url": url(KERNEL_FILE)}}
    disk = os.path.join(out_dir, DISK_FILE)
    if spec.guest == "initramfs":
        with open(os.path.join(out_dir, INITRD_FILE), "wb") as f:
            f.write(initramfs_bytes(spec, token))
        images["initrd"] = {"image_arg": "-initrd {initrd}", "url": url(INITRD_FILE)}
        scratch_disk.make(disk, spec.disk_size)
    else:
        if spec.initrd:
            shutil.copyfile(spec.initrd, os.path.join(out_dir, USER_INITRD_FILE))
            images["initrd"] = {"image_arg": "-initrd {initrd}", "url": url(USER_INITRD_FILE)}
        if spec.image:
            shutil.copyfile(spec.image, disk)
        else:
            content = os.path.join(out_dir, "disk0-content")
            os.makedirs(content, exist_ok=True)
            try:
                shutil.copyfile(spec.bench_elf, os.path.join(content, "bench.elf"))
                os.chmod(os.path.join(content, "bench.elf"), 0o755)
                scratch_disk.make(disk, spec.disk_size, content)
            finally:
                shutil.rmtree(content, ignore_errors=True)
    images["disk"] = {"image_arg": disk_arg(spec, guest_run.image_format(disk)), "url": url(DISK_FILE)}
    text = yaml_text(definition(spec, formats, images, token))
    with open(os.path.join(out_dir, JOB_FILE), "w") as f:
        f.write(text)
    return text


def check(spec):
    """Refuses what cannot go into a job: the words of a QEMU command line LAVA splits itself."""
    try:
        bench_command.check_words(spec.bench_args)
    except bench_command.BadWord as e:
        raise JobError(str(e))
    if '"' in spec.append or "\\" in spec.append or any(ord(c) < 0x20 for c in spec.append):
        raise JobError("--append %r: LAVA's QEMU command line takes no quotes, backslashes or "
                       "control characters there" % spec.append)
    for opt in spec.disk_opts + [spec.disk_device]:
        if not re.fullmatch(r"[A-Za-z0-9_.=,:/+-]+", opt):
            raise JobError("%r: a disk option or device of a LAVA job is one word of letters, digits "
                           "and _.=,:/+-" % opt)
    if spec.guest == "serial-shell":
        if not spec.prompt:
            raise JobError("--guest serial-shell needs --prompt REGEX")
        try:
            guest_run.prompt_pattern(spec.prompt)
            typed_line(spec)
        except guest_run.GuestError as e:
            raise JobError(str(e))


def guest_of(spec):
    """The guest as bench-vm describes it, for the pieces of bench-vm the job shares."""
    return guest_run.Guest(kind=spec.guest, kernel=spec.kernel, bench_elf=spec.bench_elf, append=spec.append,
                           image=spec.image, initrd=spec.initrd, prompt=spec.prompt, bench_path=spec.bench_path,
                           max_line=spec.max_line)


def typed_line(spec):
    """The bench.elf command typed at the shell, quoted as bench-vm types it."""
    return guest_run.typed_line(guest_of(spec), spec.bench_args)


def kernel_arg(spec):
    cmdline = guest_run.kernel_cmdline(guest_of(spec))
    arg = "-kernel {kernel} -smp %d" % spec.cpus
    return arg + (' -append "%s"' % cmdline if cmdline else "")


def disk_arg(spec, image_format):
    """The disk's QEMU options; a comma in a value of the user's is doubled, so it adds no option."""
    opts = [("if", "none"), ("id", "disk0"), ("file", "{disk}"), ("format", image_format)]
    if spec.guest == "serial-shell" and spec.image:
        # Every boot starts from the image as built; the runs' writes are dropped.
        opts.append(("snapshot", "on"))
    opts += [tuple(opt.split("=", 1)) for opt in spec.disk_opts]
    return "-drive %s -device %s,drive=disk0" % (guest_run.drive_spec(opts), spec.disk_device)


def initramfs_bytes(spec, token):
    modules = []
    if spec.modules_dir:
        for rel in kernel_modules.load_order(spec.modules_dir):
            data = kernel_modules.module_bytes(os.path.join(spec.modules_dir, rel))
            modules.append((kernel_modules.module_name(rel) + ".ko", data))
    with open(spec.busybox, "rb") as f:
        busybox = f.read()
    with open(spec.bench_elf, "rb") as f:
        bench = f.read()
    script = init_script(token, [n for n, _ in modules], spec.bench_args, provenance_line(spec, token))
    return initramfs.build(busybox, modules, script, [("bench.elf", bench, 0o755)])


def init_script(token, module_names, bench_args, provenance_text):
    """bench-vm's init, with the provenance line printed right before the start mark."""
    script = initramfs.bench_init(token, module_names, bench_args)
    start = "echo %s\n" % shlex.quote(marks.mark(token, marks.START))
    if script.count(start) != 1:
        raise JobError("bench-vm's init has no start mark to print the provenance line before")
    return script.replace(start, "echo %s\n%s" % (shlex.quote(provenance_text), start))


def provenance_line(spec, token):
    """The line that says what made the run (docs/output-format.md); the job's id is the lab's to give."""
    guest = guest_of(spec)
    own_image = spec.guest == "serial-shell" and spec.image
    fields = {
        "tool": "lava", "side": spec.side, "run": spec.run,
        "kernel": provenance.kernel_facts(spec.kernel),
        "cmdline": guest_run.kernel_cmdline(guest),
        "accel": spec.accel, "qemu": None, "cpus": spec.cpus, "mem_mb": spec.mem_mb,
        "disk": {"device": spec.disk_device,
                 "options": (["snapshot=on"] if own_image else []) + list(spec.disk_opts),
                 "size": guest_run.image_size(spec.image) if own_image else spec.disk_size},
        "guest": spec.guest,
        # A disk image of the user's brings its own bench.elf.
        "bench_elf": {"path": spec.bench_path, "sha256": None} if own_image else
        {"path": spec.bench_elf, "sha256": provenance.sha256(spec.bench_elf)},
        "bench_args": list(spec.bench_args), "time": None, "token": token,
        "job": {"id": None, "device": None, "device_type": spec.device_type, "lab": spec.lab},
    }
    return provenance.line(fields).decode("ascii").rstrip("\n")


def definition(spec, formats, images, token):
    minutes = max(1, -(-spec.timeout_s // 60))
    context = {"arch": "amd64", "memory": spec.mem_mb}
    if spec.accel == "tcg":
        context["no_kvm"] = True
    boot = {"method": "qemu", "media": "tmpfs", "timeout": {"minutes": 2}}
    actions = [{"deploy": {"to": "tmpfs", "timeout": {"minutes": 2}, "images": images}}, {"boot": boot}]
    if spec.guest == "initramfs":
        steps = lava_patterns.initramfs_steps(formats, token)
    else:
        # The kernel's own shell: no "Linux version" line to wait for, then the prompt.
        boot["prompts"] = [spec.prompt]
        boot["parameters"] = {"kernel-start-message": ""}
        command = typed_line(spec)
        actions.append({"test": {"timeout": {"minutes": 2}, "interactive": [{
            "name": "bench-command", "prompts": [spec.prompt], "script": [{
                "command": command, "name": "typed",
                # Up to the command's echo; the monitors read what follows.
                "successes": [{"message": echo_pattern(command)}], "wait_for_prompt": False}]}]}})
        steps = lava_patterns.serial_shell_steps(formats, spec.prompt)
    for step in steps:
        actions.append({"test": dict({"timeout": {"minutes": minutes}}, **step)})
    return {
        "job_name": spec.job_name or ("bench " + " ".join(spec.bench_args)).strip(),
        "device_type": spec.device_type,
        "visibility": "public",
        "priority": "medium",
        "timeouts": {"job": {"minutes": minutes + 6}, "action": {"minutes": minutes},
                     "connection": {"minutes": 2}},
        "context": context,
        "actions": actions,
    }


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
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        # Double quotes, with JSON's escapes, which YAML reads alike.
        return json.dumps(text)
    return "'" + text.replace("'", "''") + "'"
