"""The lines a guest's init prints around bench.elf, each behind the boot's token, and reading them back.

    bench-vm-TOKEN: up                    the init has started
    bench-vm-TOKEN: release RELEASE       the guest kernel's uname -r
    bench-vm-TOKEN: setup failed: WHAT    the guest could not be readied: no run
    bench-vm-TOKEN: start                 on the line right before bench.elf starts
    bench-vm-TOKEN: bench.elf exit=N      on the line after it ends

The token is a fresh random word per boot, so that no text of bench.elf's
or of the kernel's (a file name, a command line) can pass for a mark.  Only
the lines between start and the exit mark are bench.elf's; what the kernel
printed before them, its boot log above all, is not.
"""

import re
import secrets
from dataclasses import dataclass

UP = "up"
RELEASE = "release"
SETUP_FAILED = "setup failed:"
START = "start"
EXIT = "bench.elf exit="


def new_token():
    return secrets.token_hex(6)


def mark(token, what):
    """The text of a mark, without its line end: mark(token, START)."""
    return "bench-vm-%s: %s" % (token, what)


def start_token(line):
    """The token of a start mark of any boot's (a line without its line end), or None."""
    head, _, what = line.partition(": ")
    prefix = mark("", "").partition(": ")[0]
    token = head[len(prefix):]
    if head.startswith(prefix) and token.isalnum() and token.isascii() and what.rstrip() == START:
        return token
    return None


@dataclass
class Reading:
    """What a capture shows of one boot's marks."""
    up: bool = False
    release: str = None          # the guest's uname -r, once printed
    setup_failed: str = None     # what failed, once printed
    started: bool = False
    output: bytes = b""          # bench.elf's part of the console, as far as it came
    exit_status: int = None      # once the exit mark is printed

    def ended(self):
        return self.exit_status is not None or self.setup_failed is not None


def read(capture, token):
    """Reading of capture (bytes) for the boot with this token.  A mark counts once its line has ended."""
    prefix = re.escape(mark(token, "").encode())
    reading = Reading()
    reading.up = re.search(prefix + re.escape(UP.encode()) + rb"\r*\n", capture) is not None
    release = re.search(prefix + re.escape(RELEASE.encode()) + rb" ([^\r\n]*)\r*\n", capture)
    if release:
        reading.release = release.group(1).decode("utf-8", "replace").strip() or None
    failed = re.search(prefix + re.escape(SETUP_FAILED.encode()) + rb"([^\r\n]*)\r*\n", capture)
    if failed:
        reading.setup_failed = failed.group(1).decode("utf-8", "replace").strip()
    start = re.search(prefix + re.escape(START.encode()) + rb"\r*\n", capture)
    if not start:
        return reading
    reading.started = True
    end = re.compile(prefix + re.escape(EXIT.encode()) + rb"(\d+)\r*\n").search(capture, start.end())
    if not end:
        reading.output = bytes(capture[start.end():])
        return reading
    reading.output = bytes(capture[start.end():end.start()])
    reading.exit_status = int(end.group(1))
    return reading
