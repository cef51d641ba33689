"""Standard MIDI File bytes for the test scripts that write or read songs
byte by byte, apart from the library's own reading of them: the
variable-length numbers and the walk through a track's events."""


def vlq(n):
    """`n` as a variable-length number: seven bits a byte, the most
    significant first, every byte but the last with its top bit set."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def read_vlq(data, at):
    """The variable-length number at `at`: (its value, where it ends)."""
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = value << 7 | byte & 0x7F
        if byte < 0x80:
            return value, at


def track_events(data, at=0, end=None):
    """The events of the track whose first delta time is at `at`, up to
    `end` (the end of `data` if None), up to and with its end of track:
    (delta, event, raw) each. `event` is what the event means: a meta event
    as FF, its kind and its data; system exclusive as F0 or F7 and its data;
    a channel message with its status byte (running status filled in).
    `raw` is the event's bytes as they stand in the file, with the status
    byte put in front of a message in running status. Reading past the end
    of `data` raises IndexError."""
    end = len(data) if end is None else end
    status = 0
    while at < end:
        delta, at = read_vlq(data, at)
        start, first = at, data[at]
        if first == 0xFF:
            kind = data[at + 1]
            size, at = read_vlq(data, at + 2)
            event = bytes([0xFF, kind]) + data[at: at + size]
        elif first in (0xF0, 0xF7):
            size, at = read_vlq(data, at + 1)
            event = bytes([first]) + data[at: at + size]
        else:
            if first & 0x80:
                status = first
                at += 1
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            event = bytes([status]) + data[at: at + size]
        at += size
        raw = bytes(data[start:at]) if first & 0x80 else bytes([status]) + bytes(data[start:at])
        yield delta, event, raw
        if event[:2] == b"\xFF\x2F":
            return
