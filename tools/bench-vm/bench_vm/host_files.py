"""The host's files that boots and jobs need, checked before anything starts: bench.elf, busybox, bench-report."""

import os
import shutil

from bench_vm import elf_file
from bench_vm.messages import EXIT_HOST, Failure

BUSYBOX_PLACES = ("/bin/busybox", "/usr/bin/busybox")


def require_file(path, what):
    if not os.path.isfile(path):
        raise Failure("no %s at %s" % (what, path), EXIT_HOST)


def require_guest_files(image, initrd):
    """A serial shell's own disk image and initrd, those given."""
    for path, what in ((image, "disk image"), (initrd, "initrd")):
        if path:
            require_file(path, what)


def find_bench_elf(build, given):
    """The bench.elf given, else the build tree's; Failure when there is none."""
    path = given or os.path.join(build, "userspace", "apps", "bench", "bench.elf")
    require_file(path, "bench.elf (build the tree, or give --build or --bench-elf)")
    return path


def require_static(path):
    """Failure unless path is a static ELF program: the guest has no libraries."""
    try:
        static = elf_file.is_static(path)
    except ValueError as e:
        raise Failure("%s: %s" % (path, e), EXIT_HOST)
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e), EXIT_HOST)
    if not static:
        raise Failure("%s is linked dynamically (a sanitizer build?); the guest has no libraries" % path, EXIT_HOST)


def find_busybox(given):
    """The busybox given, else the system's: the first that is a static program."""
    candidates = [given] if given else list(BUSYBOX_PLACES) + [shutil.which("busybox")]
    for path in candidates:
        if path and os.path.isfile(path) and is_static(path):
            return path
    raise Failure("no static busybox found (Debian package busybox-static)", EXIT_HOST)


def is_static(path):
    """Whether path is a static program; False for one that is not, or that cannot be read."""
    try:
        return elf_file.is_static(path)
    except (ValueError, OSError):
        return False


def bench_report_path(build):
    return os.path.join(build, "tools", "bench-report", "bench-report")


def require_bench_report(path):
    if not os.access(path, os.X_OK):
        raise Failure("no bench-report at %s (build the tree, or give --build)" % path, EXIT_HOST)
