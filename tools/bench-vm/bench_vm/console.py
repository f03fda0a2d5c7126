"""Reading a guest's serial console: where its lines start, the echo of a typed line, bench.elf's lines.

A serial console carries more than the lines printed in the guest: carriage
returns, and escape sequences from a line editor or a kernel's console
driver.  A tag counts only where a line starts, after those; this is how
bench-report reads a log too, so bench-vm and its reader agree on which
line is which.  Everything here works on the captured bytes.
"""

ESC = 0x1B
BEL = 0x07
CR = 0x0D
LF = 0x0A

CLOSING_TAG = b"[bench][ram-delta]"    # the last line of every run (bench-report formats: closes-run)
META_TAG = b"[bench-meta]"             # lines that bench-vm itself writes into a log


class EchoMismatch(Exception):
    """The guest echoed something other than the line typed."""

    def __init__(self, at, typed_at):
        super().__init__("the guest echoed %r where the typed line had byte %d" % (bytes([at]), typed_at))


def sequence_end(data, i):
    """The index after the escape sequence that starts at data[i] (an ESC), or None if it is cut off.

    CSI sequences (ESC [ parameters intermediates final), string sequences
    (OSC, DCS and the like, up to BEL or ESC \\) and two-byte escapes (ESC,
    intermediates, final).  A sequence with a byte that cannot belong to it
    ends before that byte.
    """
    n = len(data)
    if i + 1 >= n:
        return None
    kind = data[i + 1]
    if kind == ord("["):
        j = i + 2
        while j < n and 0x30 <= data[j] <= 0x3F:
            j += 1
        while j < n and 0x20 <= data[j] <= 0x2F:
            j += 1
        if j >= n:
            return None
        return j + 1 if 0x40 <= data[j] <= 0x7E else j
    if kind in b"]PX^_":
        for j in range(i + 2, n):
            if data[j] == BEL:
                return j + 1
            if data[j] == ESC and j + 1 < n and data[j + 1] == ord("\\"):
                return j + 2
        return None
    j = i + 1
    while j < n and 0x20 <= data[j] <= 0x2F:
        j += 1
    if j >= n:
        return None
    return j + 1 if 0x30 <= data[j] <= 0x7E else j


def body_start(data, i):
    """Where the text of the line at data[i] begins: after its carriage returns and escape sequences."""
    n = len(data)
    while i < n:
        if data[i] == CR:
            i += 1
        elif data[i] == ESC:
            end = sequence_end(data, i)
            if end is None:
                return n
            i = end
        else:
            break
    return i


def lines(data, start=0, end=None):
    """(line start, text start, line end) of each line of data[start:end]; the end includes the newline."""
    end = len(data) if end is None else end
    at = start
    while at < end:
        newline = data.find(b"\n", at, end)
        stop = end if newline < 0 else newline + 1
        yield at, min(body_start(data, at), stop), stop
        at = stop


def echo_end(data, start, typed):
    """The index after the guest's echo of typed and of the Enter after it, or None while it is incomplete.

    A line editor echoes each typed byte, and where it wraps the line at the
    terminal's width or redraws it, it puts carriage returns, line breaks and
    escape sequences between them; the typed line itself holds none of these.
    The echo ends at the first line break after the last typed byte.  Raises
    EchoMismatch at any other byte.
    """
    i, k, n = start, 0, len(data)
    while i < n:
        byte = data[i]
        if k < len(typed) and byte == typed[k]:
            i, k = i + 1, k + 1
        elif byte == ESC:
            end = sequence_end(data, i)
            if end is None:
                return None
            i = end
        elif byte == CR:
            i += 1
        elif byte == LF:
            if k == len(typed):
                return i + 1
            i += 1
        else:
            raise EchoMismatch(byte, k)
    return None


def closing_line_end(data, start=0):
    """The end of the first closing line of a run of bench.elf in data[start:], whole (its newline
    printed), or None."""
    for _, text, stop in lines(data, start):
        if data.startswith(CLOSING_TAG, text, stop) and data[stop - 1:stop] == b"\n":
            return stop
    return None


def has_closing_line(output):
    return closing_line_end(output) is not None


def bench_lines(output):
    """output without the lines that could pass for bench-vm's own, and those lines.

    A line of the guest's that starts with [bench-meta] would read as
    bench-vm's provenance of a run; it is dropped.  The result ends with a
    newline, so that whatever is written after it starts a line of its own.
    """
    kept, dropped = [], []
    for at, text, stop in lines(output):
        line = output[at:stop]
        if output.startswith(META_TAG, text, stop):
            dropped.append(line)
        else:
            kept.append(line)
    result = b"".join(kept)
    if result and not result.endswith(b"\n"):
        result += b"\n"
    return result, dropped
