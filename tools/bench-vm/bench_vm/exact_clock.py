"""--clock exact: a TCG guest timed by the instructions it executes, so that the host drops out of its figures.

QEMU's -icount makes the guest's clock advance by 2^SHIFT ns for every
instruction; with nothing else in the guest depending on the host, a span
bench.elf measures is then a count of instructions and repeats from boot to
boot.  What else must be pinned down for that, and why (docs/exact-clock.md
has the measurements):

- the disk: a completion from the host arrives after a wait of the host's
  length, so bench.elf's file system lives on a RAM disk inside the guest
  (the kernel's brd), filled from the fresh ext4 image before bench.elf
  starts; only that copy touches the virtual disk;
- the file system itself: mkfs.ext4's UUID, directory hash seed and times
  are fixed (scratch_disk.py), so that every boot's image is the same;
- the guest's randomness: KASLR and the randomised user address space
  change the page tables' shape from boot to boot, RDRAND and RDSEED feed
  the kernel's pool with the host's entropy; none of them is used;
- the wall clock: the RTC starts at a fixed date and follows the guest's
  clock, not the host's.
"""

import errno
import os

from bench_vm import kernel_modules

# 2^5 = 32 ns an instruction: bench.elf's shortest span of `all` (the read
# of its 32 MiB file from the RAM disk, 37 million instructions) comes to
# about 1190 ms, so that one millisecond tick is under 0.1 % of it.  The
# shift costs no time on the host, which executes the same instructions
# whatever each is worth; the guest's clock runs some times faster than the
# host's then, which only the kernel's timers (more of them a span) notice.
SHIFT = 5
# One processor: icount runs the processors one at a time anyway, and a
# guest of two printed nothing in 120 s here, with sleep on or off.
CPUS = 1
QEMU_OPTIONS = ["-icount", "shift=%d,sleep=on" % SHIFT, "-rtc", "base=2000-01-01T00:00:00,clock=vm"]
CPU_MODEL = "max,-rdrand,-rdseed"
# Linux's words for a guest without randomness of its own.
CMDLINE = "nokaslr norandmaps"
RAM_DISK_MODULE = "brd"
RAM_DISK = "/dev/ram0"
BLOCK = 4096


class ClockError(Exception):
    pass


def refused_with(accel, cpus):
    """Why --clock exact cannot run under this accelerator or with these processors, or None."""
    if accel == "kvm":
        return ("--clock exact counts the guest's instructions, which only QEMU's emulator (TCG) can do: "
                "give --accel tcg or auto, or --clock real with --accel kvm")
    if cpus != CPUS:
        return ("--clock exact boots one processor (--cpus %d): a guest of more under QEMU's instruction "
                "counter never came up here" % CPUS)
    return None


def refused_for(args, disk_opts):
    """Why a guest of these options (accel, cpus, clock, guest) and --disk-opt values cannot run, or None."""
    if args.clock != "exact":
        return None
    refused = refused_with(args.accel, args.cpus)
    if not refused and args.guest == "initramfs" and disk_opts:
        # A side that differs only there would tie, and pass for "no regression".
        refused = ("--disk-opt %s: with --clock exact bench.elf's disk is a RAM disk in the guest, which no "
                   "option of the virtual disk reaches" % disk_opts[0])
    return refused


def provenance_fields(clock):
    """What the provenance records of the clock: nothing for the host's, as before there was a choice."""
    if clock != "exact":
        return {}
    return {"accel": "tcg", "clock": "exact", "qemu_options": qemu_options()}


def qemu_options():
    """The QEMU options that make the clock exact, as the provenance records them."""
    return QEMU_OPTIONS + ["-cpu", CPU_MODEL]


def ram_disk_modules(modules_dir):
    """The RAM disk's module in load order, or [] where it is built in."""
    if modules_dir is None:
        return []
    try:
        return kernel_modules.load_order(modules_dir, [RAM_DISK_MODULE])
    except kernel_modules.ModuleError as e:
        raise ClockError("--clock exact needs the kernel's RAM disk (brd): %s" % e)


def data_extents(path):
    """(first block, blocks) of the parts of a sparse image that hold data, in 4 KiB blocks.

    What lies in a hole reads as zeros, as a fresh RAM disk does: only the
    rest has to be copied onto it.
    """
    size = os.path.getsize(path)
    extents = []
    with open(path, "rb") as f:
        fd = f.fileno()
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:
                    break   # no data after at
                # A file system that cannot tell its holes: all of it is data.
                return [(0, (size + BLOCK - 1) // BLOCK)] if size else []
            end = os.lseek(fd, start, os.SEEK_HOLE)
            first = start // BLOCK
            extents.append((first, (min(end, size) + BLOCK - 1) // BLOCK - first))
            at = end
    return extents


def ram_disk_lines(size_bytes, extents, builtin, fail):
    """Init lines that make the RAM disk and copy the image's data onto it; fail is the shell's fail()."""
    lines = []
    if not builtin:
        lines.append("insmod /modules/brd.ko rd_nr=1 rd_size=%d max_part=0 || %s 'insmod brd.ko'"
                     % (size_bytes // 1024, fail))
    lines.append("[ -b %s ] || %s 'no RAM disk %s'" % (RAM_DISK, fail, RAM_DISK))
    for first, count in extents:
        lines.append("dd if=/dev/vda of=%s bs=%d skip=%d seek=%d count=%d conv=notrunc 2>/dev/null"
                     " || %s 'cannot copy the disk onto %s'" % (RAM_DISK, BLOCK, first, first, count, fail,
                                                               RAM_DISK))
    return lines


def ram_disk_cmdline(size_bytes):
    """The RAM disk's parameters on the kernel's command line, which a kernel with brd built in reads."""
    return "brd.rd_nr=1 brd.rd_size=%d brd.max_part=0" % (size_bytes // 1024)
