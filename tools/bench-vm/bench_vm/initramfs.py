"""The initramfs of a guest: a static busybox as init, bench.elf, the disk modules.

The archive is written here in the kernel's "newc" cpio format rather than
by the cpio program: the entries come out owned by root with the modes
given, and /dev/console, which the kernel opens for init before anything is
mounted, is a device node that only root could create in a staging tree.
"""

import shlex
import stat

from bench_vm import bench_command, marks

CONSOLE_MAJOR, CONSOLE_MINOR = 5, 1


class Archive:
    """A newc cpio archive built in memory, entries in the order added."""

    def __init__(self):
        self.parts = []
        self.inode = 1

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data),
                  0, 0, rdev[0], rdev[1], len(name.encode()) + 1, 0]
        self.inode += 1
        header = b"070701" + b"".join(b"%08x" % v for v in fields)
        self.parts.append(_padded(header + name.encode() + b"\0"))
        self.parts.append(_padded(data))

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def bytes(self):
        end = Archive()
        end.inode = 0
        end._entry("TRAILER!!!", 0)
        return b"".join(self.parts + end.parts)


def _padded(data):
    return data + b"\0" * (-len(data) % 4)


def build(busybox, modules, init_script, extra_files=()):
    """The archive's bytes.

    busybox: the static busybox's bytes; modules: (file name, bytes) in load
    order, placed in /modules; init_script: the text of /init; extra_files:
    (path, bytes, mode) for anything else, such as bench.elf.
    """
    archive = Archive()
    for d in ("bin", "dev", "proc", "sys", "tmp", "disk", "disk/disk0", "modules"):
        archive.directory(d)
    archive.char_device("dev/console", CONSOLE_MAJOR, CONSOLE_MINOR)
    archive.file("bin/busybox", busybox, 0o755)
    for name, data in modules:
        archive.file("modules/" + name, data)
    for path, data, mode in extra_files:
        archive.file(path, data, mode)
    archive.file("init", init_script.encode(), 0o755)
    return archive.bytes()


def _prelude(token, module_names, ram_disk=None):
    """Shell text that readies the guest: file systems, modules, the disk at /disk/disk0.

    ram_disk: the init lines that fill a RAM disk from /dev/vda (exact_clock.py),
    which is then what /disk/disk0 is; None for /dev/vda itself.
    """
    lines = [
        "#!/bin/busybox sh",
        "/bin/busybox --install -s /bin",
        "export PATH=/bin",
        "mount -t devtmpfs dev /dev",
        "exec </dev/console >/dev/console 2>&1",
        "echo %s" % shlex.quote(marks.mark(token, marks.UP)),
        "fail() { echo %s \"$1\"; sleep 1; poweroff -f; }"
        % shlex.quote(marks.mark(token, marks.SETUP_FAILED)),
        "mount -t proc proc /proc",
        "mount -t sysfs sys /sys",
        "mount -t tmpfs tmp /tmp",
        # Kernel messages would land in the middle of result lines.
        "echo 1 >/proc/sys/kernel/printk",
    ]
    for name in module_names:
        path = shlex.quote("/modules/" + name)
        lines.append("insmod %s || fail %s" % (path, shlex.quote("insmod " + name)))
    lines += [
        # The disk shows once its driver has probed it; give it a few seconds.
        "i=0",
        "while [ ! -b /dev/vda ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done",
        "[ -b /dev/vda ] || fail 'no virtio disk /dev/vda (is virtio-blk in the kernel or its modules?)'",
    ]
    device = "/dev/vda"
    if ram_disk is not None:
        lines += ram_disk
        device = "/dev/ram0"
    lines.append("mount -t ext4 %s /disk/disk0 || fail 'cannot mount %s on /disk/disk0'" % (device, device))
    return lines


def bench_init(token, module_names, bench_args, ram_disk=None):
    """An init that runs /bench.elf with bench_args once between the start and exit marks, then powers off.

    Raises bench_command.BadWord for an argument that no guest can be given.
    """
    command = bench_command.command_line("/bench.elf", bench_args)
    lines = _prelude(token, module_names, ram_disk) + [
        "echo \"%s $(uname -r)\"" % marks.mark(token, marks.RELEASE),
        "cd /disk/disk0",
        # Nothing may be printed between the start mark and bench.elf, nor
        # between bench.elf and the exit mark: the lines between are its own.
        "echo %s" % shlex.quote(marks.mark(token, marks.START)),
        command,
        "echo \"%s$?\"" % marks.mark(token, marks.EXIT),
        # bench-vm stops QEMU at the line above; the power-off is for a boot without it.
        "sleep 1",
        "poweroff -f",
    ]
    return "\n".join(lines) + "\n"


def shell_init(token, module_names, prompt):
    """An init that leaves an interactive shell on the serial console, as Varnel's image does."""
    lines = _prelude(token, module_names) + [
        "cd /",
        "export PS1=%s" % shlex.quote(prompt),
        "exec sh -i",
    ]
    return "\n".join(lines) + "\n"
