"""bench.elf's command line in a guest: its words quoted for a POSIX shell, and the words refused.

A guest runs bench.elf from a shell, bench-vm's own init or the guest's
shell on the serial line, so each word is quoted where it needs it and
reaches bench.elf as given.  A word with a control character is refused in
every guest: typed at a shell, a newline or a carriage return would end
the command; in a script it would let an argument print a line of its own
into the capture (bench.elf prints its --file in its result lines).
"""

import shlex


class BadWord(ValueError):
    pass


def is_control(c):
    """C0 and C1 controls and DEL: a terminal or a line reader may act on any of them (U+0085 ends a line)."""
    return ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F


def check_words(words):
    """Raises BadWord for the first word that holds a control character."""
    for word in words:
        if any(is_control(c) for c in word):
            raise BadWord("the word %r holds a control character, which no guest can be given" % word)


def command_line(program, args):
    """program and args as one line of POSIX shell, each word quoted where it needs it."""
    words = [program] + list(args)
    check_words(words)
    return " ".join(shlex.quote(w) for w in words)
