"""A value in a markdown report, written so that it reads as its own text.

bench-report's markdown does the same in C++ (markdown_text in its
text_safety.cpp): both must agree, so that a report pastes the same from
either tool.
"""

import re

# Characters markdown, or the HTML inside it, reads as markup wherever they stand.
MARKUP = frozenset("\\`*_[]<>!|~&$")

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


def markdown_text(text):
    """The text for a markdown document: shown(), then a backslash before each
    character markdown would read as markup and before a start that would open
    a block.  Text with none of these passes unchanged."""
    text = shown(text)
    marker = block_marker(text)
    return "".join("\\" + ch if ch in MARKUP or i == marker else ch for i, ch in enumerate(text))


def block_marker(text):
    """Where the character to escape stands if the text opens a block, or None:
    a heading ("#"), a list item ("-", "+", "1." or "1)") or a rule or heading
    underline ("---", "==="), after up to three spaces.  A number such as
    "-1.5" or "3.2" opens nothing."""
    stripped = text.lstrip(" ")
    at = len(text) - len(stripped)
    if not stripped or at > 3:
        return None
    lead = stripped[0]
    if lead == "#":
        return at
    if lead in "-+=":
        rule = not stripped.strip(lead + " ")
        return at if rule or stripped[1:2] in ("", " ") else None
    digits = re.match(r"[0-9]{1,9}(?=[.)]( |$))", stripped)
    return at + digits.end() if digits else None
