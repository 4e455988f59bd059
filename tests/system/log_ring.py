"""Ring log files of the older firmware, plain or wrapped, of any size (the
same layout the C++ fixture builder in tests/unit/migration writes)."""

import struct


def record(level, time, event, texts):
    """One record with its length field; texts: up to six byte strings."""
    t = [bytes(x) for x in texts] + [b""] * (6 - len(texts))
    body = struct.pack("<HIHHIHHHH", level, time, len(t[0]), len(t[1]), event, *[len(x) for x in t[2:]])
    body += b"".join(t)
    return struct.pack("<H", len(body) + 2) + body


def header(start, end):
    return b"VEXOLOG1" + struct.pack("<ii", start, end)


def plain(records, slack=0):
    area = b"".join(records)
    return header(16, 16 + len(area)) + area + b"\0" * slack


def wrapped(older, newer, stale=b"\x5a" * 7):
    """Newer records from offset 16 up to end, stale bytes, then the older
    records from start to the end of the file."""
    a, b = b"".join(newer), b"".join(older)
    return header(16 + len(a) + len(stale), 16 + len(a)) + a + stale + b
