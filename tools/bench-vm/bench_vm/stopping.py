"""How bench-vm stops on Ctrl-C, SIGTERM and SIGHUP: once, through every clean-up, whatever follows.

The first of these signals raises Stopped in the main thread, which unwinds
through the finally blocks that stop QEMU and remove the work directory.
Any signal after it is ignored, so that a storm of them cannot cut those
clean-ups short; and held() defers the signals while a resource and the
record of it come into being or go away together (a work directory and the
name that lets it be removed), so that a signal never falls in between.
"""

import contextlib
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__("stopped by signal %d" % signum)
        self.signum = signum
        self.what = None    # what the command did on its way out, when it is not bench-vm's usual


def install():
    for sig in SIGNALS:
        signal.signal(sig, _on_signal)


def _on_signal(signum, _frame):
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    raise Stopped(signum)


@contextlib.contextmanager
def held():
    """Defers the signals to the end of the block; one that came meanwhile is handled there."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def unblock_in_child():
    """For a child's preexec_fn: a program started inside held() must not inherit the blocked signals."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
