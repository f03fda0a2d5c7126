"""What bench-vm says on standard error, and the failure that ends a command with one line and a status."""

import sys

EXIT_BAD_USAGE = 2
EXIT_BENCH_FAILED = 3   # bench.elf ran and exited with a status other than 0
EXIT_GUEST_FAILED = 4   # no boot, a panic, a hang, a timeout, a failed guest setup, no complete run
EXIT_HOST = 5           # something missing or failing on the host


class Failure(Exception):
    """Ends the command: bench-vm says the message and exits with status."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def say(message):
    print("bench-vm: " + message, file=sys.stderr, flush=True)
