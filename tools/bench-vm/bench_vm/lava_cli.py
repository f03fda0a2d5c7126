"""bench-vm's LAVA commands: lava-job writes a job, lava-compare runs an A/B comparison in a lab.

  bench-vm lava-job --kernel IMAGE [options] --out DIR -- BENCH-ARGS...
  bench-vm lava-compare --lab URI --device-type TYPE --kernel A --kernel B [options] --out DIR -- BENCH-ARGS...
  bench-vm lava-compare --lab URI --device-type TYPE --baseline LOG --kernel B [options] --out DIR -- BENCH-ARGS...
"""

import os

from bench_vm import (bench_command, exact_clock, guest_run, host_files, kernel_modules, lava_job, lava_patterns,
                      sequential)
from bench_vm.arguments import DEFAULT_BUILD, MiB, positive, size_arg
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, EXIT_OK, Failure, say


def add_parsers(sub):
    """Registers lava-job and lava-compare on bench-vm's subcommand parser."""
    job = sub.add_parser("lava-job", help="write a LAVA job that runs bench.elf, and the files it deploys")
    job_options(job, many=False)
    job.add_argument("--artifact-url", metavar="BASE",
                     help="the URL the lab fetches DIR's files from (default: file:// URLs of DIR)")
    job.add_argument("--out", required=True, metavar="DIR", help="where the job and its files are written (required)")
    job.set_defaults(command=run_command(cmd_lava_job))

    compare = sub.add_parser("lava-compare", help="run A and B interleaved in a LAVA lab and compare them")
    job_options(compare, many=True)
    compare.add_argument("--lab", required=True, metavar="URI",
                         help="the lab's XML-RPC API, e.g. http://127.0.0.1:8000/RPC2")
    compare.add_argument("--runs", type=lambda text: "auto" if text == "auto" else positive(int)(text), default=3,
                         help="jobs per side, or auto: a pair of jobs at a time until the verdict is decided "
                              "(default 3)")
    compare.add_argument("--max-runs", type=positive(int), metavar="N",
                         help="--runs auto: the runs a side at which it is undecided (default %d)"
                              % sequential.DEFAULT_MAX_RUNS)
    compare.add_argument("--baseline", metavar="LOG",
                         help="side A's runs from this side's log of an earlier lava-compare; --kernel is then "
                              "side B's alone")
    compare.add_argument("--timeout", type=positive(float), metavar="S",
                         help="seconds the whole comparison may take; then the jobs still open are cancelled and "
                              "it is undecided (default: no bound but the jobs' own)")
    compare.add_argument("--user", help="the lab's user (default: lavacli's identity, or $LAVA_USER)")
    compare.add_argument("--identity", default="default",
                         help="lavacli's identity to take the token from (default: default)")
    compare.add_argument("--artifact-dir", metavar="DIR",
                         help="where the jobs' files are written, which the lab's dispatchers must read "
                              "(default: DIR/artifacts)")
    compare.add_argument("--artifact-url", metavar="BASE",
                         help="the URL of --artifact-dir for the dispatchers (default: file:// URLs)")
    compare.add_argument("--retries", type=int, default=2, metavar="N",
                         help="resubmissions of a job that failed for the lab's sake, not the kernel's (default 2)")
    compare.add_argument("--poll", type=positive(float), default=2, metavar="S", help="seconds between polls (default 2)")
    compare.add_argument("--call-timeout", type=positive(float), default=120, metavar="S",
                         help="seconds the lab has to answer one call of its API (default 120)")
    compare.add_argument("--out", required=True, metavar="DIR",
                         help="where the sides' logs and the jobs are written (required)")
    compare.set_defaults(command=run_command(cmd_lava_compare))


def job_options(p, many):
    p.add_argument("--kernel", action="append", required=True, metavar="IMAGE",
                   help="the kernel image" + (" (twice: A, then B)" if many else ""))
    p.add_argument("--build", default=DEFAULT_BUILD,
                   help="the build tree with bench.elf and bench-report (default: build/ at the top of the tree)")
    p.add_argument("--bench-elf", metavar="FILE", help="bench.elf itself, instead of the build tree's")
    p.add_argument("--device-type", default="qemu", metavar="TYPE",
                   help="the lab's device type (default qemu; the project's is bench-qemu)")
    p.add_argument("--accel", choices=("kvm", "tcg"), default="tcg", help="the job's accelerator (default tcg)")
    p.add_argument("--clock", choices=("real", "exact"), default="real",
                   help="exact: the guest timed by its instructions (TCG, one CPU, its disk in its RAM) "
                        "(default real)")
    p.add_argument("--cpus", type=positive(int), default=None, metavar="N",
                   help="the guest's processors (default 2; 1 with --clock exact)")
    p.add_argument("--mem", type=positive(int), default=512, metavar="MB",
                   help="the guest's memory in MiB (default 512)")
    p.add_argument("--disk-size", type=size_arg, default=256 * MiB, metavar="SIZE",
                   help="the fresh disk at /disk/disk0, N with K, M or G (powers of two), at least 16M (default 256M)")
    p.add_argument("--job-timeout" if many else "--timeout", dest="job_timeout", type=positive(int), default=300,
                   metavar="S", help="seconds bench.elf's run may take in %s (default 300)"
                   % ("each job" if many else "the job"))
    p.add_argument("--guest", choices=("initramfs", "serial-shell"), default="initramfs",
                   help="how bench.elf gets into the guest: bench-vm's own initramfs, or the guest's shell on the "
                        "serial line (default initramfs)")
    p.add_argument("--prompt", metavar="REGEX", help="serial-shell: the guest shell's prompt")
    p.add_argument("--bench-path", default="/disk/disk0/bench.elf",
                   help="serial-shell: bench.elf as the guest sees it (default /disk/disk0/bench.elf)")
    p.add_argument("--max-line", type=positive(int), metavar="BYTES",
                   help="serial-shell: the longest command the guest's shell takes (default %d)"
                   % guest_run.DEFAULT_MAX_LINE)
    p.add_argument("--image", metavar="DISK", help="serial-shell: the guest's disk image")
    p.add_argument("--initrd", metavar="FILE", help="serial-shell: an initrd to boot with")
    p.add_argument("--modules", metavar="DIR",
                   help="initramfs: the kernel's lib/modules/VERSION (default: found beside the image)")
    p.add_argument("--append", default="", metavar="TEXT", help="more kernel command line (default: none)")
    p.add_argument("--busybox", metavar="FILE", help="a static busybox (default: the system's)")
    p.add_argument("--disk-device", default="virtio-blk-pci", metavar="DEVICE",
                   help="the QEMU device of the disk (default virtio-blk-pci)")
    p.add_argument("--disk-opt", action="append", default=[], metavar="KEY=VALUE",
                   help="a QEMU -drive option of the disk, e.g. throttling.bps-total=8388608")
    if many:
        for s in ("a", "b"):
            p.add_argument("--disk-opt-" + s, action="append", default=[], metavar="KEY=VALUE",
                           help="a -drive option of side %s alone" % s.upper())
    p.add_argument("bench_args", nargs="*", metavar="BENCH-ARGS")


def run_command(command):
    """command, with what the job cannot take told as bad usage."""
    def run(args):
        try:
            return command(args)
        except (lava_job.JobError, lava_patterns.PatternError) as e:
            raise Failure(str(e), EXIT_BAD_USAGE)
    return run


# ---------------------------------------------------------------------------
# lava-job

def cmd_lava_job(args):
    if len(args.kernel) != 1:
        raise Failure("lava-job takes one --kernel", EXIT_BAD_USAGE)
    setup = setup_from(args, args.kernel[0], args.disk_opt)
    formats = lava_patterns.formats(bench_report_of(args))
    if os.path.exists(os.path.join(args.out, lava_job.JOB_FILE)):
        say("replacing %s" % os.path.join(args.out, lava_job.JOB_FILE))
    try:
        lava_job.write(setup, formats, args.out, args.artifact_url)
    except OSError as e:
        raise Failure("cannot write the job into %s: %s" % (args.out, e), EXIT_HOST)
    print(os.path.join(args.out, lava_job.JOB_FILE))
    return EXIT_OK


def bench_report_of(args):
    report = host_files.bench_report_path(args.build)
    host_files.require_bench_report(report)
    return report


def setup_from(args, kernel, disk_opts):
    # A job of a mode bench.elf does not run would only print its usage text.
    bench_command.refuse_unknown_mode(bench_report_of(args), args.bench_args, args.clock)
    host_files.require_file(kernel, "kernel image")
    bench_elf = host_files.find_bench_elf(args.build, args.bench_elf)
    try:
        host_files.require_static(bench_elf)
    except Failure:
        # lava-job's one message for a bench.elf of any other kind.
        raise Failure("%s is not a static ELF program; the guest has no libraries" % bench_elf, EXIT_HOST)
    for opt in disk_opts:
        key = opt.partition("=")[0]
        if "=" not in opt or key in ("if", "id", "file", "format", "snapshot"):
            raise Failure("--disk-opt takes KEY=VALUE, not %r (if, id, file, format and snapshot are "
                          "the job's own)" % opt, EXIT_BAD_USAGE)
    if args.cpus is None:
        args.cpus = exact_clock.CPUS if args.clock == "exact" else 2
    refused = exact_clock.refused_for(args, disk_opts)
    if refused:
        raise Failure(refused, EXIT_BAD_USAGE)
    setup = lava_job.JobSetup(kernel=os.path.abspath(kernel), bench_elf=os.path.abspath(bench_elf),
                            bench_args=list(args.bench_args), guest=args.guest, device_type=args.device_type,
                            accel=args.accel, cpus=args.cpus, mem_mb=args.mem, disk_size=args.disk_size,
                            disk_device=args.disk_device, disk_opts=list(disk_opts), append=args.append,
                            timeout_s=args.job_timeout, bench_path=args.bench_path, clock=args.clock)
    if args.guest == "initramfs":
        for name, value in (("--image", args.image), ("--initrd", args.initrd), ("--prompt", args.prompt),
                            ("--max-line", args.max_line)):
            if value:
                raise Failure("%s belongs to --guest serial-shell" % name, EXIT_BAD_USAGE)
        setup.busybox = host_files.find_busybox(args.busybox)
        setup.modules_dir = args.modules or kernel_modules.find_modules_dir(kernel)
        if setup.modules_dir is None:
            say("no modules found beside %s: taking virtio-blk and ext4 as built in" % kernel)
        return checked(setup)
    if args.modules:
        raise Failure("--modules belongs to --guest initramfs", EXIT_BAD_USAGE)
    host_files.require_guest_files(args.image, args.initrd)
    setup.image, setup.initrd, setup.prompt = args.image, args.initrd, args.prompt
    setup.max_line = args.max_line or guest_run.DEFAULT_MAX_LINE
    return checked(setup)


def checked(setup):
    """The setup, or Failure (bad usage) for what cannot go into a job."""
    try:
        lava_job.check(setup)
    except lava_job.JobError as e:
        raise Failure(str(e), EXIT_BAD_USAGE)
    return setup


# ---------------------------------------------------------------------------
# lava-compare

def cmd_lava_compare(args):
    from bench_vm import lava_compare
    return lava_compare.run(args, setup_from, bench_report_of(args))
