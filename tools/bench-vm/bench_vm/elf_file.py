"""The two facts bench-vm needs from ELF files, read with the standard library.

Whether a program is linked statically (it must run in a guest that has no
libraries), and the .modinfo strings of a kernel module (its dependencies).
Only 64-bit little-endian files are read: x86-64 is the one target.
"""

import struct

PT_INTERP = 3


def _header(data):
    if len(data) < 64 or data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    # e_phoff, e_shoff, then the entry sizes and counts.
    phoff, shoff = struct.unpack_from("<QQ", data, 0x20)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 0x36)
    return phoff, phentsize, phnum, shoff, shentsize, shnum, shstrndx


def is_static(path):
    """True when the program has no interpreter (no dynamic loader); ValueError if no ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        phoff, phentsize, phnum, _, _, _, _ = _header(data)
        for i in range(phnum):
            (p_type,) = struct.unpack_from("<I", data, phoff + i * phentsize)
            if p_type == PT_INTERP:
                return False
    except struct.error:
        raise ValueError("a truncated ELF file")
    return True


def section(data, wanted):
    """The bytes of the section named wanted, or None."""
    _, _, _, shoff, shentsize, shnum, shstrndx = _header(data)

    def entry(i):
        # sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        return name, offset, size

    _, names_at, _ = entry(shstrndx)
    for i in range(shnum):
        name, offset, size = entry(i)
        end = data.index(b"\0", names_at + name)
        if data[names_at + name:end].decode("latin-1") == wanted:
            return data[offset:offset + size]
    return None


def modinfo(data):
    """The key=value strings of a module's .modinfo section, as (key, value) pairs."""
    info = section(data, ".modinfo") or b""
    pairs = []
    for item in info.split(b"\0"):
        key, sep, value = item.decode("utf-8", "replace").partition("=")
        if sep:
            pairs.append((key, value))
    return pairs
