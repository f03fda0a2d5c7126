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


# What mkfs.ext4 otherwise draws at random or reads from the clock.  The
# directory hash seed orders every directory's entries, and with them the
# work each lookup does.
FIXED_UUID = "8d1b6c2e-6f3a-4d0e-9a57-2c4b1e0f7a31"
FIXED_HASH_SEED = "0b5e1f4a-3c2d-4e6f-8a9b-7c1d2e3f4a5b"
FIXED_TIME = "946684800"   # 2000-01-01T00:00:00Z


def make(path, size_bytes, content_dir=None, fixed=False):
    """Creates path as a raw image of size_bytes with ext4 on it, filled from content_dir if given.

    fixed: the same bytes in every boot (for the exact clock): no random
    UUID or hash seed, and the year 2000 for every time mkfs.ext4 writes.

    The inode tables and the journal are written out here rather than by the
    guest kernel's background initialiser, which would otherwise compete with
    the benchmark for the disk.
    """
    mkfs = mkfs_program()
    if not mkfs:
        raise DiskError("mkfs.ext4 not found (Debian package e2fsprogs)")
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    extended = "lazy_itable_init=0,lazy_journal_init=0"
    env = None
    if fixed:
        # One -E only: mkfs.ext4 keeps the last it is given.
        extended += ",hash_seed=" + FIXED_HASH_SEED
        env = dict(os.environ, E2FSPROGS_FAKE_TIME=FIXED_TIME)
    cmd = [mkfs, "-q", "-F", "-L", "disk0", "-E", extended] + (["-U", FIXED_UUID] if fixed else [])
    if content_dir:
        cmd += ["-d", content_dir]
    cmd.append(path)
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if done.returncode != 0:
        os.unlink(path)
        raise DiskError("mkfs.ext4 failed: %s" % done.stdout.strip())
