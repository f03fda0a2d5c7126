"""bench-vm options kept in a file of the kernel's own tree.

A commit may need a guest setting of its own (a disk option, a word of the
kernel command line): the tree says so in a file, and bench-vm reads it for
that commit's boots.  The file holds options as they are written on a
command line, split into words as a POSIX shell splits them (quotes and
backslashes, no expansion: nothing in it is ever run), with `#` comments.
Only the options that a capture's provenance records are allowed, so that
every capture still says what it measured.
"""

import shlex

# option: the provenance key it sets (see docs/output-format.md)
ALLOWED = {
    "--disk-opt": "disk.options",
    "--append": "cmdline",
    "--cpus": "cpus",
    "--mem": "mem_mb",
    "--disk-size": "disk.size",
    "--disk-device": "disk.device",
}


class OptionsFileError(Exception):
    pass


def read(path):
    """[(option, value)] of the file, in its order."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise OptionsFileError("cannot read the options file %s: %s" % (path, e.strerror))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise OptionsFileError("the options file %s is not UTF-8" % path)
    return parse(text, path)


def parse(text, name="the options file"):
    try:
        words = shlex.split(text, comments=True)
    except ValueError as e:
        raise OptionsFileError("%s: %s" % (name, e))
    options, i = [], 0
    while i < len(words):
        word = words[i]
        option, sep, value = word.partition("=")
        if option not in ALLOWED:
            raise OptionsFileError("%s: %r is not an option a tree may set (%s)" % (
                name, word, ", ".join(sorted(ALLOWED))))
        if not sep:
            if i + 1 >= len(words):
                raise OptionsFileError("%s: %s needs a value" % (name, option))
            i += 1
            value = words[i]
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in value):
            raise OptionsFileError("%s: the value of %s holds a control character" % (name, option))
        options.append((option, value))
        i += 1
    return options


def words(options):
    """The options as command-line words."""
    return [w for option, value in options for w in (option, value)]
