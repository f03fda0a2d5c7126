"""The files bench-vm writes, checked before the first boot: never one of its inputs, each writable.

An output is "the same file" as an input when both names reach one inode
(the same device and inode number), whether by a symbolic link, a hard
link or another spelling of the path: bench-vm never appends a console to
a kernel image, nor empties a log that is also an input.
"""

import os
import stat
import tempfile

from bench_vm import stopping


class OutputError(Exception):
    pass


def file_id(path):
    """(device, inode) of what path names, following links, or None when nothing is there."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise OutputError("cannot look at %s: %s" % (path, e.strerror))
    return st.st_dev, st.st_ino


def input_ids(inputs):
    """{(device, inode): "WHAT PATH"} of the inputs that exist, given as (path, what) pairs."""
    ids = {}
    for path, what in inputs:
        found = file_id(path)
        if found is not None:
            ids.setdefault(found, "%s %s" % (what, path))
    return ids


def check_outputs(outputs, inputs):
    """Raises OutputError for an output that is an input, is not a regular file, or cannot be written.

    outputs: paths bench-vm may write; inputs: input_ids() of every file it reads.
    """
    for path in outputs:
        found = file_id(path)
        if found is None:
            continue
        if found in inputs:
            raise OutputError("%s is the same file as the %s: bench-vm never writes over its inputs"
                              % (path, inputs[found]))
        mode = os.stat(path).st_mode
        if not stat.S_ISREG(mode):
            raise OutputError("%s is not a regular file: bench-vm writes its logs into regular files only"
                              % path)
        try:
            # Opened to append and closed again: the file is not changed.
            open(path, "ab").close()
        except OSError as e:
            raise OutputError("cannot write %s: %s" % (path, e.strerror))


def check_directory(path, what):
    """Raises OutputError unless path is a directory that bench-vm can create files in.

    A file is made there and removed again: a read-only file system, or
    one such as /proc that takes no new files, says so only then.
    """
    if not os.path.isdir(path):
        raise OutputError("cannot write %s: %s is not a directory" % (what, path))
    try:
        with stopping.held():
            fd, probe = tempfile.mkstemp(prefix=".bench-vm-probe-", dir=path)
            os.close(fd)
            os.unlink(probe)
    except OSError as e:
        raise OutputError("cannot write %s: cannot create files in %s: %s" % (what, path, e.strerror))


def nearest_existing(path):
    """path itself, or the nearest directory above it that exists."""
    path = os.path.abspath(path)
    while not os.path.lexists(path):
        path = os.path.dirname(path)
    return path


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def new_file(path):
    """An empty path, a new file in place of any there: links to another file are not written through."""
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "xb"):
        pass


def remove(path):
    if os.path.lexists(path):
        os.unlink(path)
