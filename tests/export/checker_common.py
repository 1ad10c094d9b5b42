"""What the checkers share: the readable form of a text."""


def shown(text):
    """Backslashes and control characters escaped; the rest as it is."""
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return "".join(out)
