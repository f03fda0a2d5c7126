"""bench-vm's command line, the parts every command shares: the parser, the types of values with their
ranges, and the options of a guest that run, compare and bisect take.

A value out of its range is refused by its type, while the command line is
read: before anything is built or booted, in one message of one form.
"""

import argparse
import math
import os
import sys

from bench_vm import exact_clock, guest_run, stand_in_kernel
from bench_vm.bench_command import help_word
from bench_vm.messages import EXIT_BAD_USAGE, say

# --version prints it, in bench-report's form: the tool's name and its version.
VERSION = "bench-vm 1.0"
MiB = 1 << 20
# The top of the source tree, and the build tree in it that bench.elf and bench-report come from.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DEFAULT_BUILD = os.path.join(ROOT, "build")
# The ranges bench-report compare takes, checked here so that a bad value is
# refused before the boots rather than after them.
THRESHOLD_RANGE = (0.0, 1000.0)
LEVEL_RANGE = (1e-9, 0.5)


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line on standard error, ending the command with
    usage_status (2; bisect-step's is the status that stops git bisect run)."""

    def __init__(self, *args, usage_status=EXIT_BAD_USAGE, **kw):
        super().__init__(*args, **kw)
        self.usage_status = usage_status

    def error(self, message):
        say("%s (see %s --help)" % (message, self.prog))
        sys.exit(self.usage_status)


# ---------------------------------------------------------------------------
# Types of values.

def size_arg(text):
    """N, NK, NM or NG (powers of two), as bench.elf reads sizes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    scale = units.get(text[-1:].upper(), 1)
    digits = text[:-1] if scale != 1 else text
    if not digits.isdigit():
        raise argparse.ArgumentTypeError("not a size: %r" % text)
    value = int(digits) * scale
    if value < 16 * MiB or value % 4096:
        raise argparse.ArgumentTypeError("a disk of at least 16M in whole 4K blocks, not %r" % text)
    return value


def positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not a number: %r" % text)
        if not math.isfinite(value) or value <= 0:
            raise argparse.ArgumentTypeError("a finite number above 0, not %r" % text)
        return value
    return parse


def within(low, high):
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not a number: %r" % text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("a number from %g to %g, not %r" % (low, high, text))
        return value
    return parse


def runs_arg(text):
    return "auto" if text == "auto" else positive(int)(text)


def host_cpus_arg(text):
    """A list of host cores as taskset takes it, "0-3,6": the sorted cores,
    each one this process may run on."""
    cores = set()
    for part in text.split(","):
        low, dash, high = part.partition("-")
        if not low.isdigit() or (dash and not high.isdigit()):
            raise argparse.ArgumentTypeError("not a list of cores such as 2-3 or 1,5: %r" % text)
        first, last = int(low), int(high) if dash else int(low)
        if last < first:
            raise argparse.ArgumentTypeError("a range of cores from low to high, not %r" % part)
        cores.update(range(first, last + 1))
    allowed = os.sched_getaffinity(0)
    if not cores <= allowed:
        raise argparse.ArgumentTypeError("core(s) %s: not among this host's cores bench-vm may use (%s)" % (
            ",".join(str(c) for c in sorted(cores - allowed)), ",".join(str(c) for c in sorted(allowed))))
    return sorted(cores)


# ---------------------------------------------------------------------------
# The options of a guest.

def machine_options(p, many):
    """The guest's options of run (many False) and compare (many: A's and B's)."""
    p.add_argument("--kernel", action="append", required=True, metavar="IMAGE",
                   help="the kernel image" + (" (twice: A, then B)" if many else ""))
    p.add_argument("--build", default=DEFAULT_BUILD,
                   help="the build tree with bench.elf (default: build/ at the top of the tree)")
    p.add_argument("--bench-elf", metavar="FILE", help="bench.elf itself, instead of the build tree's")
    p.add_argument("--cpus", type=positive(int), default=None, metavar="N",
                   help="the guest's processors (default 2; 1 with --clock exact)")
    p.add_argument("--mem", type=positive(int), default=512, metavar="MB",
                   help="the guest's memory in MiB (default 512)")
    p.add_argument("--disk-size", type=size_arg, default=256 * MiB, metavar="SIZE",
                   help="the fresh disk at /disk/disk0, N with K, M or G (powers of two), at least 16M "
                        "(default 256M)")
    p.add_argument("--host-cpus", type=host_cpus_arg, default=None, metavar="LIST",
                   help="the host cores QEMU may run on, e.g. 2-3 or 1,5 (default: any)")
    if many:
        p.add_argument("--runs", type=runs_arg, default=None,
                       help="boots per side, or auto: until the verdict is decided (default: what "
                            "bench-report recommends for the mode)")
    else:
        p.add_argument("--runs", type=positive(int), default=1, help="boots (default 1)")
    p.add_argument("--accel", choices=("auto", "kvm", "tcg"), default="auto",
                   help="QEMU's accelerator; auto: KVM where it works on this host, else TCG (default auto)")
    p.add_argument("--clock", choices=("real", "exact"), default="real",
                   help="real: the host's time; exact: the guest timed by its instructions (TCG) "
                        "(default real)")
    p.add_argument("--timeout", type=positive(float), default=300, metavar="S",
                   help="seconds a boot may take, from QEMU's start to bench.elf's end (default 300)")
    p.add_argument("--kvm-boot-timeout", type=positive(float), default=10, metavar="S",
                   help="seconds KVM has to bring the guest up under --accel auto (default 10)")
    p.add_argument("--cache", default=stand_in_kernel.default_cache(), metavar="DIR",
                   help="where what KVM did on this host is remembered (default $BENCH_VM_CACHE "
                        "or ~/.cache/bench-vm)")
    p.add_argument("--console", action="store_true",
                   help="copy the guest's serial console to standard error as it comes")
    p.add_argument("--guest", choices=("initramfs", "serial-shell"), default="initramfs",
                   help="how bench.elf gets into the guest: bench-vm's own initramfs, or the guest's shell "
                        "on the serial line (default initramfs)")
    p.add_argument("--prompt", metavar="REGEX", help="serial-shell: the guest shell's prompt")
    p.add_argument("--max-line", type=positive(int), metavar="N",
                   help="serial-shell: the longest command line typed, in bytes (default %d)"
                        % guest_run.DEFAULT_MAX_LINE)
    p.add_argument("--bench-path", default="/disk/disk0/bench.elf",
                   help="serial-shell: bench.elf as the guest sees it (default /disk/disk0/bench.elf)")
    side = dict(action="append", default=[]) if many else {}
    p.add_argument("--image", metavar="DISK", help="serial-shell: the guest's disk image", **side)
    p.add_argument("--initrd", metavar="FILE", help="serial-shell: an initrd to boot with", **side)
    p.add_argument("--modules", metavar="DIR",
                   help="initramfs: the kernel's lib/modules/VERSION (default: found beside the image)", **side)
    p.add_argument("--append", metavar="TEXT", help="more kernel command line", **side)
    p.add_argument("--busybox", metavar="FILE", help="a static busybox (default: the system's)")
    p.add_argument("--disk-device", default="virtio-blk-pci", metavar="DEVICE",
                   help="the QEMU device of the disk (default virtio-blk-pci)")
    p.add_argument("--disk-opt", action="append", default=[], metavar="KEY=VALUE",
                   help="a QEMU -drive option of the disk, e.g. cache=none")
    p.add_argument("--qemu-arg", action="append", default=[], metavar="ARG",
                   help="one more QEMU argument (write --qemu-arg=-foo for one with a dash)")
    if many:
        for s in ("a", "b"):
            p.add_argument("--disk-opt-" + s, action="append", default=[], metavar="KEY=VALUE",
                           help="a -drive option of side %s alone" % s.upper())
            p.add_argument("--qemu-arg-" + s, action="append", default=[], metavar="ARG",
                           help="a QEMU argument of side %s alone" % s.upper())
            p.add_argument("--append-" + s, action="append", default=[], metavar="TEXT",
                           help="more kernel command line for side %s alone" % s.upper())
    p.add_argument("bench_args", nargs="*", metavar="BENCH-ARGS")


def run_options(p):
    """bench-vm run's options: one guest, its log and an options file."""
    machine_options(p, False)
    p.add_argument("--out", required=True, metavar="LOG",
                   help="the log each run is appended to, LOG.console and LOG.failed beside it (required)")
    p.add_argument("--options-file", metavar="FILE",
                   help="more options from a file: --disk-opt, --append, --cpus, --mem, --disk-size, --disk-device")


def settle(args, parser):
    """What a parser's types cannot check, after it has read args: --cpus's default by the clock, and a
    help word among BENCH-ARGS that bench.elf would answer with its usage text instead of a run."""
    if getattr(args, "clock", None) and args.cpus is None:
        args.cpus = exact_clock.CPUS if args.clock == "exact" else 2
    if hasattr(args, "bench_args"):
        word = help_word(args.bench_args)
        if word is not None:
            parser.error("%s among BENCH-ARGS (after --): bench.elf would print its usage and run nothing" % word)
    return args


def parse_run(argv):
    """bench-vm run's options read from argv as `bench-vm run` reads them, for a command that hands
    them to its boots: a mistake among them is told before anything is built or booted."""
    parser = Parser(prog="bench-vm run")
    run_options(parser)
    return settle(parser.parse_args(argv), parser)
