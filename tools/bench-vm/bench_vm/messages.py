"""What bench-vm says on standard error, and the failure that ends a command with one line and a status."""

import sys

# bench-vm's exit statuses, every command's (README.md: "How runs end, and exit status").
EXIT_OK = 0
EXIT_REGRESSION = 1     # compare: a regression found
EXIT_NOT_SLOWER = 1     # bisect: the bad commit is not slower than the good one, nothing to bisect
EXIT_BAD_USAGE = 2
EXIT_UNDECIDED = 2      # compare: not decided; bisect: undecided, hidden by skipped commits, or doubtful
EXIT_BENCH_FAILED = 3   # bench.elf ran and exited with a status other than 0
EXIT_GUEST_FAILED = 4   # no boot, a panic, a hang, a timeout, a failed guest setup, no complete run
EXIT_END_UNMEASURED = 4  # bisect: the good or the bad commit could not be measured
EXIT_HOST = 5           # something missing or failing on the host
# bisect-step's, as git bisect run reads them.
STEP_GOOD = 0
STEP_BAD = 1
STEP_SKIP = 125
STEP_STOP = 255         # git bisect run stops at it (and at any status of 128 or more)


class Failure(Exception):
    """Ends the command: bench-vm says the message and exits with status."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def say(message):
    print("bench-vm: " + message, file=sys.stderr, flush=True)
