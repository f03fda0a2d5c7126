"""The accelerator of every boot of one invocation, and what KVM did on this host before.

auto tries KVM where /dev/kvm opens, with a short boot timeout: KVM has been
seen to hang at boot, and then auto falls back to TCG for this and every
later boot, so that all runs of a comparison share one accelerator.  The
outcome is kept in the cache directory, keyed by the host's kernel and
QEMU's version, so that the next auto on the same host goes straight to TCG
instead of spending its KVM attempt again; --accel kvm still tries, and a
KVM boot that works clears the memory.
"""

import json
import os
import tempfile

MEMORY_FILE = "kvm-outcomes.json"
TCG_CAVEAT = "figures are for the pipeline, not for performance"


class KvmFailedAgain(Exception):
    pass


class KvmMemory:
    """What KVM did under auto on this host: {"host kernel ..., QEMU ...": "failed" or "worked"}."""

    def __init__(self, cache_dir, qemu_version):
        self.path = os.path.join(cache_dir, MEMORY_FILE)
        self.key = "host kernel %s, %s" % (os.uname().release, qemu_version or "QEMU of unknown version")

    def _read(self):
        try:
            with open(self.path) as f:
                table = json.load(f)
            return table if isinstance(table, dict) else {}
        except (OSError, ValueError):
            return {}

    def failed_before(self):
        return self._read().get(self.key) == "failed"

    def remember(self, outcome):
        """Keeps outcome for this host; an unwritable cache costs the next call its attempt, no more."""
        table = self._read()
        if table.get(self.key) == outcome:
            return
        table[self.key] = outcome
        try:
            os.makedirs(os.path.dirname(self.path), exist_ok=True)
            fd, tmp = tempfile.mkstemp(prefix=MEMORY_FILE + ".", dir=os.path.dirname(self.path))
            with os.fdopen(fd, "w") as f:
                json.dump(table, f, indent=1, sort_keys=True)
            os.replace(tmp, self.path)
        except OSError:
            pass


def kvm_usable():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


class Accel:
    """mode: "auto", "kvm" or "tcg"; current: what the next boot uses; say: where the notes go."""

    def __init__(self, mode, boot_timeout_s, memory, say):
        self.mode = mode
        self.boot_timeout_s = boot_timeout_s
        self.memory = memory
        self.current = mode
        self.kvm_worked = False
        if mode != "auto":
            return
        self.current = "tcg"
        if not kvm_usable():
            say("no usable /dev/kvm: using TCG (%s)" % TCG_CAVEAT)
        elif memory.failed_before():
            say("KVM failed on this host before (%s, remembered in %s): using TCG (%s); --accel kvm tries it"
                % (memory.key, memory.path, TCG_CAVEAT))
        else:
            self.current = "kvm"

    def probing(self):
        """True while a boot that does not come up in boot_timeout_s is KVM's fault, not the kernel's."""
        return self.mode == "auto" and self.current == "kvm"

    def booted(self):
        """A boot under the current accelerator came up."""
        if self.current == "kvm" and not self.kvm_worked:
            self.kvm_worked = True
            self.memory.remember("worked")

    def fall_back(self, what, say):
        """KVM did not bring the guest up: TCG from here on."""
        if self.kvm_worked:
            raise KvmFailedAgain("KVM booted earlier guests, but here %s; run again with --accel tcg" % what)
        self.memory.remember("failed")
        say("KVM: %s; falling back to TCG (%s)" % (what, TCG_CAVEAT))
        self.current = "tcg"
