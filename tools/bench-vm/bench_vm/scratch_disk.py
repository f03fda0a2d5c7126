"""A fresh virtual disk for one boot: a raw image holding an empty ext4 file system."""

import os
import shutil
import subprocess


class DiskError(Exception):
    pass


def mkfs_program():
    for name in ("mkfs.ext4", "/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4"):
        found = shutil.which(name)
        if found:
            return found
    return None


def make(path, size_bytes, content_dir=None):
    """Creates path as a raw image of size_bytes with ext4 on it, filled from content_dir if given.

    The inode tables and the journal are written out here rather than by the
    guest kernel's background initialiser, which would otherwise compete with
    the benchmark for the disk.
    """
    mkfs = mkfs_program()
    if not mkfs:
        raise DiskError("mkfs.ext4 not found (Debian package e2fsprogs)")
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    cmd = [mkfs, "-q", "-F", "-L", "disk0", "-E", "lazy_itable_init=0,lazy_journal_init=0"]
    if content_dir:
        cmd += ["-d", content_dir]
    cmd.append(path)
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        os.unlink(path)
        raise DiskError("mkfs.ext4 failed: %s" % done.stdout.strip())
