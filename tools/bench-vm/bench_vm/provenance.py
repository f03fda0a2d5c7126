"""The provenance line that goes before each run in a log: what made the run, as one line of JSON.

    [bench-meta] provenance {"format":1,"tool":"bench-vm","side":"A","run":1,...}

docs/output-format.md lists the keys.  The JSON is written in ASCII, every
other character escaped, so that nothing in it (a path, a command line) can
break the line or reach a terminal raw.
"""

import hashlib
import json
import os
import struct
import subprocess
import time

FORMAT = 1
TAG = "[bench-meta] provenance "

# The boot protocol's setup header of an x86 Linux image: its "HdrS" magic
# at 0x202, the protocol version at 0x206, and at 0x20E the offset, less
# 0x200, of the kernel's version string ("6.1.0-59-cloud-amd64 (...) #1 SMP ...").
SETUP_MAGIC_AT = 0x202
SETUP_VERSION_AT = 0x206
KERNEL_VERSION_AT = 0x20E
SETUP_HEADER_READ = 0x10000


def line(fields):
    """The line, with its newline, as bytes; fields is the JSON object, format and tool first."""
    ordered = {"format": FORMAT}
    ordered.update(fields)
    return (TAG + json.dumps(ordered, ensure_ascii=True, separators=(",", ":")) + "\n").encode("ascii")


def image_release(path):
    """The release of a Linux x86 image, read from its setup header, or None for any other image."""
    with open(path, "rb") as f:
        head = f.read(SETUP_HEADER_READ)
    if len(head) < KERNEL_VERSION_AT + 2 or head[SETUP_MAGIC_AT:SETUP_MAGIC_AT + 4] != b"HdrS":
        return None
    (protocol,) = struct.unpack_from("<H", head, SETUP_VERSION_AT)
    (pointer,) = struct.unpack_from("<H", head, KERNEL_VERSION_AT)
    at = pointer + 0x200
    if protocol < 0x0200 or pointer == 0 or at >= len(head):
        return None
    end = head.find(b"\0", at)
    words = head[at:end if end >= 0 else len(head)].split()
    if not words:
        return None
    release = words[0].decode("ascii", "replace")
    return release if release.isprintable() else None


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def bench_elf_facts(guest):
    """bench.elf's part of the provenance, for a guest_run.Guest.

    A serial shell's own disk image brings its own bench.elf, which is not
    read here: its path in the guest, and no hash.
    """
    if guest.kind == "serial-shell" and guest.image:
        return {"path": guest.bench_path, "sha256": None}
    return {"path": guest.bench_elf, "sha256": sha256(guest.bench_elf)}


def kernel_facts(path):
    """The kernel's part of the provenance, but for a release that only its guest can tell."""
    return {"path": path, "size": os.path.getsize(path), "sha256": sha256(path),
            "release": image_release(path)}


def qemu_version(qemu):
    """The first line of qemu --version, or None when QEMU does not answer."""
    try:
        done = subprocess.run([qemu, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    first = done.stdout.decode("utf-8", "replace").splitlines()[:1]
    return first[0].strip() if done.returncode == 0 and first else None


def utc_time(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def host_state():
    """The host's load where a boot starts or ends: the load averages of
    /proc/loadavg and, from the cpu line of /proc/stat, the ticks stolen
    from this host by its own hypervisor and all ticks so far, so that two
    states give the share stolen between them.  None where they cannot be
    read: a boot's figures are not refused for it."""
    try:
        with open("/proc/loadavg") as f:
            load = [float(x) for x in f.read().split()[:3]]
        with open("/proc/stat") as f:
            ticks = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    # user nice system idle iowait irq softirq steal guest guest_nice: the
    # guest ticks are counted in user and nice already.
    steal = ticks[7] if len(ticks) > 7 else 0
    return {"load": load, "steal": steal, "ticks": sum(ticks[:8])}


def host_fields(host_cpus, start, end):
    """The provenance's `host`: the host cores QEMU was held to (a list, or
    None for any) and the host's state at the boot's start and end."""
    return {"cpus": host_cpus, "start": start, "end": end}
