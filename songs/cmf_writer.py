"""A small writer of CMF files: header, instrument block(s), music block.

Header (little-endian): "CTMF", version 1.1, offset of the instrument
block (6), offset of the music block (8), ticks per quarter note (10),
ticks per second (12), title/composer/remarks offsets (14-19, 0 for none),
channel-in-use table (20-35), number of instruments (36), tempo in beats
per minute (38). Then the 16-byte instrument records (11 bytes of FM patch
in register order 20/23, 40/43, 60/63, 80/83, E0/E3, C0, and 5 bytes of
padding); optionally a second block of 32-byte four-operator records (22
bytes of patch, 10 of padding), one per instrument, for OPL3 playback; then
the music block: delta times and MIDI messages, ending with FF 2F 00.
"""
import struct

HEADER_SIZE = 40


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def music_block(timed):
    """timed: [(tick, message bytes)], written in tick order (stable)."""
    out, now = bytearray(), 0
    for at, message in sorted(timed, key=lambda e: e[0]):
        out += variable_length(at - now) + bytes(message)
        now = at
    out += variable_length(0) + bytes([0xFF, 0x2F, 0x00])
    return bytes(out)


def cmf_file(division, bpm, patches, timed, opl3_patches=None):
    assert all(len(p) == 11 for p in patches)
    instruments = b"".join(bytes(p) + bytes(5) for p in patches)
    if opl3_patches is not None:
        assert len(opl3_patches) == len(patches) and all(len(p) == 22 for p in opl3_patches)
        instruments += b"".join(bytes(p) + bytes(10) for p in opl3_patches)
    music = music_block(timed)
    channels_used = bytearray(16)
    for _, message in timed:
        if 0x80 <= message[0] < 0xF0:
            channels_used[message[0] & 0x0F] = 1
    instrument_offset = HEADER_SIZE
    music_offset = instrument_offset + len(instruments)
    header = b"CTMF" + struct.pack("<BBHHHH", 1, 1, instrument_offset, music_offset, division,
                                   division * bpm // 60)
    header += struct.pack("<HHH", 0, 0, 0) + bytes(channels_used)
    header += struct.pack("<HH", len(patches), bpm)
    assert len(header) == HEADER_SIZE
    return header + instruments + music
