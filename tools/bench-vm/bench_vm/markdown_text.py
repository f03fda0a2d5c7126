"""A value in a markdown report, written so that it reads as its own text.

bench-report's markdown does the same in C++ (markdown_text in its
text_safety.cpp): both must agree, so that a report pastes the same from
either tool.
"""

import re

ASCII_PUNCTUATION = frozenset("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")
ASCII_ALNUM = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
ASCII_LETTERS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def acts_on_display(cp):
    """Control characters, and the ones that reorder the text around them."""
    return (cp < 0x20 or 0x7f <= cp <= 0x9f or 0x202a <= cp <= 0x202e or 0x2066 <= cp <= 0x2069
            or cp in (0x200e, 0x200f, 0x061c))


def shown(text):
    """The text with each control or reordering character written as a visible escape."""
    out = []
    for ch in text:
        cp = ord(ch)
        if not acts_on_display(cp):
            out.append(ch)
        elif cp < 0x80:
            out.append("\\x%02X" % cp)
        else:
            out.append("\\u{%04X}" % cp)
    return "".join(out)


def markdown_text(text, line_start=True):
    """The text for a markdown document: shown(), then a backslash before each
    character markdown or its HTML would read as markup where it stands and,
    when the text may start a line (a table's cell never does), before a
    start that would open a block.  Text with none of these passes
    unchanged: "~ (would see 5 %)", "-" in a cell, "<0.0001"."""
    text = shown(text)
    marker = block_marker(text) if line_start else None
    return "".join("\\" + ch if i == marker or marks_up(text, i) else ch for i, ch in enumerate(text))


def marks_up(text, at):
    """Whether the character at `at` would be read as markup: a code span, a
    link, a table cell's end, a tag, an entity, an escape or a hard line
    break, or a delimiter of emphasis, strikethrough or math that could open
    or close (one with a space or an end on both sides cannot, nor an
    underscore inside a word)."""
    ch = text[at]
    before = text[at - 1] if at > 0 else ""
    after = text[at + 1] if at + 1 < len(text) else ""
    if ch in "`[|":
        return True
    if ch == "\\":
        return after == "" or after in ASCII_PUNCTUATION
    if ch == "<":
        return after != "" and (after in ASCII_LETTERS or after in "/!?")
    if ch == "&":
        return after != "" and (after in ASCII_ALNUM or after == "#")
    if ch == "_" and before != "" and after != "" and before in ASCII_ALNUM and after in ASCII_ALNUM:
        return False
    if ch in "*_~$":
        return not (before in ("", " ") and after in ("", " "))
    return False


def block_marker(text):
    """Where the character to escape stands if the text opens a block, or None:
    a heading ("#"), a quote (">"), a list item ("-", "+", "*", "1." or "1)")
    or a rule or heading underline ("---", "==="), after up to three spaces.  A number such as
    "-1.5" or "3.2" opens nothing."""
    stripped = text.lstrip(" ")
    at = len(text) - len(stripped)
    if not stripped or at > 3:
        return None
    lead = stripped[0]
    if lead in "#>":
        return at
    if lead in "-+*=":
        rule = not stripped.strip(lead + " ")
        return at if rule or stripped[1:2] in ("", " ") else None
    digits = re.match(r"[0-9]{1,9}(?=[.)]( |$))", stripped)
    return at + digits.end() if digits else None
