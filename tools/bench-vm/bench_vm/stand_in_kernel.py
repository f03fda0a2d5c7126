"""A Linux kernel for the tests and examples, from Debian's package, kept in a cache.

The package is fetched with apt-get download and unpacked with dpkg-deb -x
into the cache: it is never installed on the host.  The kernel image and
its modules stay side by side as the package lays them out
(boot/vmlinuz-VERSION, lib/modules/VERSION), which is where bench-vm run
looks for the modules of a kernel image.
"""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import tempfile

from bench_vm import initramfs, kernel_modules

DEFAULT_PACKAGE = "linux-image-cloud-amd64"
SHELL_PROMPT = "stand-in# "


class FetchError(Exception):
    pass


def default_cache():
    if os.environ.get("BENCH_VM_CACHE"):
        return os.environ["BENCH_VM_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "bench-vm")


def _run(cmd, cwd=None):
    done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise FetchError("%s failed:\n%s" % (" ".join(cmd), done.stdout.strip()))
    return done.stdout


def versioned_package(package):
    """linux-image-6.1.0-59-cloud-amd64 for linux-image-cloud-amd64: the package with the files."""
    shown = _run(["apt-cache", "show", "--no-all-versions", package])
    depends = re.search(r"^Depends: (.*)$", shown, re.M)
    if not depends:
        return package
    for dep in depends.group(1).split(","):
        name = dep.split()[0]
        if name.startswith("linux-image-"):
            return name
    return package


class _Locked:
    """The cache's lock: tests boot in parallel, and one fetch is enough for all."""

    def __init__(self, cache):
        os.makedirs(cache, exist_ok=True)
        self.file = open(os.path.join(cache, "lock"), "w")

    def __enter__(self):
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.file.close()


def unpacked(cache, package=DEFAULT_PACKAGE):
    """The directory holding the unpacked kernel package, fetched on first use."""
    with _Locked(cache):
        real = versioned_package(package)
        root = os.path.join(cache, real)
        if os.path.isdir(root):
            return root
        work = tempfile.mkdtemp(prefix="fetch-", dir=cache)
        try:
            _run(["apt-get", "download", "-q", real], cwd=work)
            debs = glob.glob(os.path.join(work, "*.deb"))
            if len(debs) != 1:
                raise FetchError("apt-get download %s gave %d packages" % (real, len(debs)))
            tree = os.path.join(work, "root")
            _run(["dpkg-deb", "-x", debs[0], tree])
            for modules_dir in glob.glob(os.path.join(tree, "lib", "modules", "*")):
                kernel_modules.write_modules_dep(modules_dir)
            os.rename(tree, root)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return root


def kernel_image(root):
    images = sorted(glob.glob(os.path.join(root, "boot", "vmlinuz-*")))
    if not images:
        raise FetchError("no boot/vmlinuz-* in %s" % root)
    return images[-1]


def shell_initrd(cache, root, busybox):
    """An initramfs for the stand-in kernel that leaves a shell on the serial line.

    It readies the guest as bench-vm's own init does (the disk at
    /disk/disk0) and then, instead of running bench.elf, starts a shell with
    the prompt SHELL_PROMPT: a stand-in for a kernel with its own shell.
    """
    image = kernel_image(root)
    modules_dir = kernel_modules.find_modules_dir(image)
    path = os.path.join(root, "shell-initramfs.cpio")
    with _Locked(cache):
        if os.path.exists(path):
            return path
        order = kernel_modules.load_order(modules_dir) if modules_dir else []
        modules = [(kernel_modules.module_name(rel) + ".ko",
                    kernel_modules.module_bytes(os.path.join(modules_dir, rel))) for rel in order]
        with open(busybox, "rb") as f:
            data = initramfs.build(f.read(), modules,
                                   initramfs.shell_init("shell", [n for n, _ in modules], SHELL_PROMPT))
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)
        return path
