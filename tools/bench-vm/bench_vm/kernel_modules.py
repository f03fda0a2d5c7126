"""The kernel modules a guest loads to see its virtual disk, in load order.

A kernel's modules live in lib/modules/VERSION; modules.dep there names the
modules each one needs, and modules.builtin those compiled into the image,
which need no loading.  Debian's kernel packages ship no modules.dep (depmod
writes it when the package is installed), so write_modules_dep makes one in
the same format from each module's own list of dependencies.
"""

import gzip
import lzma
import os
import shutil
import subprocess
import zlib

from bench_vm import elf_file

# The virtio PCI transport, the virtio disk, and the file system of the scratch disk.
DISK_MODULES = ["virtio_pci", "virtio_blk", "ext4"]

SUFFIXES = (".ko", ".ko.xz", ".ko.gz", ".ko.zst")


class ModuleError(Exception):
    pass


def module_name(path):
    """virtio_blk for kernel/drivers/block/virtio_blk.ko.xz; dashes and underscores are one."""
    base = os.path.basename(path)
    for suffix in SUFFIXES:
        if base.endswith(suffix):
            base = base[:-len(suffix)]
            break
    return base.replace("-", "_")


def module_bytes(path):
    """The module as insmod loads it: decompressed, since busybox's insmod may not.

    A module that cannot be read or unpacked is a ModuleError that names it.
    """
    try:
        return _unpacked(path)
    except (OSError, EOFError, lzma.LZMAError, zlib.error, subprocess.CalledProcessError) as e:
        raise ModuleError("cannot read the module %s: %s" % (path, e))


def _unpacked(path):
    if path.endswith(".ko.xz"):
        with lzma.open(path) as f:
            return f.read()
    if path.endswith(".ko.gz"):
        with gzip.open(path) as f:
            return f.read()
    if path.endswith(".ko.zst"):
        if not shutil.which("zstd"):
            raise ModuleError("%s is zstd-compressed and zstd is not installed" % path)
        return subprocess.run(["zstd", "-dc", "--", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True).stdout
    with open(path, "rb") as f:
        return f.read()


def write_modules_dep(modules_dir):
    """Writes modules_dir/modules.dep from the modules' .modinfo depends= lists."""
    paths = {}
    for top, _, names in os.walk(os.path.join(modules_dir, "kernel")):
        for name in names:
            if name.endswith(SUFFIXES):
                rel = os.path.relpath(os.path.join(top, name), modules_dir)
                paths[module_name(rel)] = rel
    lines = []
    for name in sorted(paths):
        rel = paths[name]
        info = dict(elf_file.modinfo(module_bytes(os.path.join(modules_dir, rel))))
        deps = [d for d in info.get("depends", "").split(",") if d]
        missing = [d for d in deps if d.replace("-", "_") not in paths]
        if missing:
            raise ModuleError("%s needs %s, which the package lacks" % (rel, ", ".join(missing)))
        lines.append("%s: %s\n" % (rel, " ".join(paths[d.replace("-", "_")] for d in deps)))
    tmp = os.path.join(modules_dir, "modules.dep.tmp")
    with open(tmp, "w") as f:
        f.writelines(lines)
    os.replace(tmp, os.path.join(modules_dir, "modules.dep"))


def read_modules_dep(modules_dir):
    """{module name: (path, [paths it needs])} from modules_dir/modules.dep."""
    deps_file = os.path.join(modules_dir, "modules.dep")
    if not os.path.exists(deps_file):
        raise ModuleError("%s has no modules.dep (run depmod for it)" % modules_dir)
    table = {}
    with open(deps_file) as f:
        for line in f:
            path, sep, needs = line.partition(":")
            if sep:
                table[module_name(path)] = (path.strip(), needs.split())
    return table


def read_builtin(modules_dir):
    """The names of the modules compiled into the kernel image."""
    try:
        with open(os.path.join(modules_dir, "modules.builtin")) as f:
            return {module_name(line.strip()) for line in f if line.strip()}
    except FileNotFoundError:
        return set()


def load_order(modules_dir, wanted=DISK_MODULES):
    """Paths (relative to modules_dir) of wanted and what they need, each after its needs.

    A wanted module compiled into the kernel is left out; one that is neither
    built in nor a module is an error, since the guest could not see its disk.
    """
    table = read_modules_dep(modules_dir)
    builtin = read_builtin(modules_dir)
    by_path = {path: name for name, (path, _) in table.items()}
    order = []

    def visit(name, chain):
        if name in chain:
            raise ModuleError("modules.dep has a cycle: %s" % " -> ".join(chain + [name]))
        path, needs = table[name]
        if path in order:
            return
        for need in needs:
            if need not in by_path:
                raise ModuleError("%s needs %s, which modules.dep does not list" % (path, need))
            visit(by_path[need], chain + [name])
        order.append(path)

    for name in wanted:
        if name in builtin:
            continue
        if name not in table:
            raise ModuleError("%s is neither built into the kernel nor a module in %s" % (name, modules_dir))
        visit(name, [])
    return order


def find_modules_dir(kernel_image):
    """lib/modules/VERSION beside boot/vmlinuz-VERSION (an unpacked package, or the host's /boot), or None."""
    image = os.path.abspath(kernel_image)
    base = os.path.basename(image)
    if not base.startswith("vmlinuz-") or os.path.basename(os.path.dirname(image)) != "boot":
        return None
    root = os.path.dirname(os.path.dirname(image))
    candidate = os.path.join(root, "lib", "modules", base[len("vmlinuz-"):])
    return candidate if os.path.isdir(candidate) else None
