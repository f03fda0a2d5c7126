"""The machine and guest that bench-vm's options describe, as far as they are known before a boot."""

import shutil

from bench_vm import exact_clock, guest_run, host_files, provenance
from bench_vm.messages import EXIT_BAD_USAGE, EXIT_HOST, Failure


def machine_from(args, disk_opts, qemu_args):
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        raise Failure("qemu-system-x86_64 not found (Debian package qemu-system-x86)", EXIT_HOST)
    refused = exact_clock.refused_for(args, disk_opts)
    if refused:
        raise Failure(refused, EXIT_BAD_USAGE)
    return guest_run.Machine(qemu=qemu, cpus=args.cpus, mem_mb=args.mem, disk_size=args.disk_size,
                             disk_device=args.disk_device, disk_opts=[split_opt(o) for o in disk_opts],
                             qemu_args=list(qemu_args), timeout_s=args.timeout, clock=args.clock,
                             host_cpus=args.host_cpus)


def split_opt(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise Failure("--disk-opt takes KEY=VALUE, not %r" % text, EXIT_BAD_USAGE)
    if key in ("if", "id", "file"):
        raise Failure("--disk-opt %s: bench-vm sets %s= itself" % (text, key), EXIT_BAD_USAGE)
    if key == "snapshot":
        raise Failure("--disk-opt %s: bench-vm decides snapshot= itself (on for --image, so that no run "
                      "writes to the image)" % text, EXIT_BAD_USAGE)
    return key, value


def known_setup(args):
    """What bench-vm run with these options will record of its setup, as far as it is known before a
    kernel exists: for bisect, to refuse a baseline made otherwise before anything is built."""
    machine = machine_from(args, args.disk_opt, args.qemu_arg)
    fields = {"tool": "bench-vm", "qemu": provenance.qemu_version(machine.qemu), "cpus": machine.cpus,
              "mem_mb": machine.mem_mb, "guest": args.guest, "bench_args": list(args.bench_args)}
    if args.accel != "auto":
        fields["accel"] = args.accel
    fields.update(exact_clock.provenance_fields(args.clock))
    if not args.image:
        bench_elf = host_files.find_bench_elf(args.build, args.bench_elf)
        guest = guest_run.Guest(kind=args.guest, kernel="", bench_elf=bench_elf, append=args.append or "",
                                clock=args.clock, ram_disk_size=args.disk_size)
        fields["cmdline"] = guest_run.kernel_cmdline(guest)
        fields["disk"] = {"device": machine.disk_device, "options": ["%s=%s" % kv for kv in machine.disk_opts],
                          "size": machine.disk_size}
        fields["bench_elf"] = provenance.bench_elf_facts(guest)
    return fields
