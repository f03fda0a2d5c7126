"""One QEMU process with its serial console on a pipe, and the guarantee that it ends.

QEMU runs in a session of its own, so that a Ctrl-C at the terminal reaches
bench-vm alone, which then stops QEMU; and with a parent-death signal, so
that QEMU dies even when bench-vm is killed outright.  stop() ends it on
every path: SIGTERM, a few seconds' grace, then SIGKILL.
"""

import ctypes
import os
import selectors
import signal
import subprocess
import time

from bench_vm import stopping

PR_SET_PDEATHSIG = 1
STOP_GRACE_S = 5


def _in_child(host_cpus):
    stopping.unblock_in_child()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if host_cpus:
        # Held to the given cores, QEMU and its threads keep off the others'
        # work, and the others off its.
        os.sched_setaffinity(0, host_cpus)


class Qemu:
    """argv: QEMU's command line; echo: a binary stream that gets a copy of
    the console as it comes; host_cpus: the host cores QEMU may run on."""

    def __init__(self, argv, echo=None, host_cpus=None):
        self.captured = bytearray()
        self.stderr = bytearray()
        self._echo = echo
        self._open = set()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True,
                                     preexec_fn=lambda: _in_child(host_cpus))
        self._selector = selectors.DefaultSelector()
        for stream in (self.proc.stdout, self.proc.stderr):
            os.set_blocking(stream.fileno(), False)
            self._selector.register(stream, selectors.EVENT_READ)
            self._open.add(stream)

    def wait_for(self, done, deadline):
        """Reads the console until done(captured bytes) holds, QEMU closes it, or the deadline passes.

        Returns "done", "exited" or "timeout".
        """
        while True:
            if done(self.captured):
                return "done"
            if self.proc.stdout not in self._open:
                return "exited"
            left = deadline - time.monotonic()
            if left <= 0:
                return "timeout"
            for key, _ in self._selector.select(min(left, 0.5)):
                self._read(key.fileobj)

    def _read(self, stream):
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            self._selector.unregister(stream)
            self._open.discard(stream)
            return
        if stream is self.proc.stderr:
            self.stderr += chunk
            return
        self.captured += chunk
        if self._echo is not None:
            self._echo.write(chunk)
            self._echo.flush()

    def text(self):
        return self.captured.decode("utf-8", "replace")

    def type(self, text):
        """Sends text to the guest's serial line."""
        try:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def stop(self):
        """Ends QEMU if it still runs, collects what it printed last, and releases the pipes."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Whatever QEMU wrote before it ended is still in the pipes.
        while self._open:
            ready = self._selector.select(0.1)
            if not ready:
                break
            for key, _ in ready:
                self._read(key.fileobj)
        self._selector.close()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass
        return self.proc.returncode
