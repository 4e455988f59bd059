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


# An independent reading of the same layout, for judging a converted text
# log line by line: the records a ring holds in the order they were written,
# and the text lines they become through an event catalogue.

def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _records_from(data, pos, limit):
    """(records, stopped) walking from pos; limit None: to the end of the
    file, where what does not hold a whole record is left over by the
    writer. stopped: a length of 1 was met."""
    out = []
    while limit is None or pos < limit:
        if pos < 0 or pos + 2 > len(data):
            return out, False
        size = _u16(data, pos)
        if size == 0:
            return out, False
        if size == 1:
            return out, True
        if pos + size > len(data):
            return out, False
        out.append(data[pos + 2:pos + size])
        pos += size
    return out, False


def bodies(data):
    """The record bodies of a ring file (bytes after each length field), in
    the order they were written."""
    if len(data) < 16:
        return []
    start, end = struct.unpack_from("<ii", data, 8)
    if start <= end:
        return _records_from(data, start, end)[0]
    older, stopped = _records_from(data, start, None)
    if stopped or end == 16:
        return older
    return older + _records_from(data, 16, end)[0]


def parse_body(body):
    """(level, time, event, [text1..text6]) or None when the texts do not
    fit the body. A text ends at its first NUL byte."""
    if len(body) < 22:
        return None
    level, time, l1, l2, event, l3, l4, l5, l6 = struct.unpack_from("<HIHHIHHHH", body, 0)
    lengths = [l1, l2, l3, l4, l5, l6]
    if sum(lengths) > len(body) - 22:
        return None
    texts, at = [], 22
    for n in lengths:
        texts.append(body[at:at + n].split(b"\0")[0])
        at += n
    return level, time, event, texts


def read_catalogue(text):
    """{section: {key: template}} of an event catalogue (quoted values)."""
    cat, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = cat.setdefault(line[1:-1], {})
        elif "=" in line and section is not None:
            key, value = line.split("=", 1)
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            section[key.strip()] = value
    return cat


def message(template, args):
    """The template with @1 to @4 replaced by args[0..3]."""
    out, i = bytearray(), 0
    while i < len(template):
        if template[i:i + 1] == b"@" and template[i + 1:i + 2] in (b"1", b"2", b"3", b"4"):
            out += args[template[i + 1] - ord("1")]
            i += 2
        else:
            out += template[i:i + 1]
            i += 1
    return bytes(out)


def text_lines(data, catalogue):
    """The lines (bytes, with their newline) a ring file becomes, times in
    UTC."""
    import time as _time
    words = {3: b"err", 2: b"warning"}
    lines = []
    for body in bodies(data):
        rec = parse_body(body)
        if rec is None:
            continue
        level, when, event, texts = rec
        section = catalogue.get("%X" % (event & ~0xFFFFF & 0xFFFFFFFF), {})
        template = section.get("%X" % event, "").encode()
        msg = message(template, texts[2:6])
        if not msg:
            continue
        stamp = _time.strftime("%Y/%m/%d %H:%M:%S", _time.gmtime(when)).encode()
        lines.append(b"%s\t%s\t%s:\t%s\n" % (words.get(level, b"info"), stamp, texts[1], msg))
    return lines
