#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets: small valid and broken song
images for fuzz_song, and MessageStrings for fuzz_message. The first byte
of every input picks the driver (0 OPL2, 1 OPL3, 2 MPU-401, 3 speaker).
For fuzz_fit the song files as they are, with a last byte that picks what
musiclib-fit does (fuzz_fit.cpp)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from smf_bytes import vlq  # noqa: E402


def track(events):
    body = b"".join(vlq(d) + e for d, e in events)
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


END = bytes([0xFF, 0x2F, 0x00])
melody = track([(0, bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])), (0, bytes([0xC0, 0x00])),
                (0, bytes([0x90, 60, 100])), (48, bytes([62, 100])), (0, bytes([0x80, 60, 0])),
                (48, bytes([0x80, 62, 0])), (0, bytes([0xF0, 0x03, 0x41, 0x10, 0xF7])),
                (12, bytes([0xFF, 0x01, 0x04]) + b"text"), (0, bytes([0xB0, 0x07, 90])),
                (24, bytes([0xE0, 0x00, 0x40])), (0, END)])
drums = track([(0, bytes([0x99, 36, 120])), (24, bytes([0x99, 38, 100])), (24, bytes([0x89, 36, 0])),
               (0, bytes([0x89, 38, 0])), (0, END)])
songs = {
    "smf0": smf(0, 96, [melody]),
    "smf1": smf(1, 480, [melody, drums]),
    "smf2": smf(2, 100, [drums, melody]),
    "smf_timecode": smf(1, 0xE728, [melody]),
    "smf_header8": b"MThd" + struct.pack(">IHHH", 8, 0, 1, 96) + b"\0\0" + melody,
    "smf_unterminated_vlq": smf(0, 96, [track([(0, bytes([0x90, 60, 100]))])]) + b"\x81\x82\x83",
    "smf_sysex_past_end": smf(0, 96, [track([(0, bytes([0xF0, 0x7F, 0x01]))])]),
}
# declared two tracks, one present
songs["smf_missing_track"] = b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + melody
songs["smf_timecode_2997"] = smf(1, 0xE304, [melody, drums])
# chunks of other types among the tracks
songs["smf_other_chunks"] = (b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + b"XFIH" + struct.pack(">I", 3) +
                             b"abc" + melody + b"Junk" + struct.pack(">I", 0) + drums)


def riff_chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


# a RIFF "RMID" file: an odd-sized chunk, then the file in its "data" chunk
rmid_body = b"RMID" + riff_chunk(b"DISP", b"odd") + riff_chunk(b"data", smf(1, 96, [melody, drums]))
songs["rmid"] = b"RIFF" + struct.pack("<I", len(rmid_body)) + rmid_body


def cmf(instruments, music, ticks=120, tempo=120):
    header_len = 40
    inst_off = header_len
    music_off = inst_off + 16 * len(instruments)
    header = b"CTMF" + struct.pack("<HHHHH", 0x0101, inst_off, music_off, ticks, ticks)
    header += b"\0" * 6  # title, composer and remarks offsets
    header += b"\0" * 16  # channel-in-use table
    header += struct.pack("<HH", len(instruments), tempo)
    assert len(header) == 40
    return header + b"".join(instruments) + music


inst = bytes([0x01, 0x11, 0x4F, 0x00, 0xF1, 0xD2, 0x53, 0x74, 0x00, 0x00, 0x06]) + b"\0" * 5
cmf_music = b"".join(vlq(d) + e for d, e in [
    (0, bytes([0xC0, 0])), (0, bytes([0xB0, 0x67, 1])), (0, bytes([0xCB, 1])),
    (0, bytes([0x90, 60, 100])), (0, bytes([0x9B, 48, 100])), (60, bytes([0x80, 60, 0])),
    (0, bytes([0x8B, 48, 0])), (0, END)])
songs["cmf"] = cmf([inst, inst], cmf_music)


def cmf_four_operator(instruments, music):
    """A CMF file for the OPL3 driver: after the 16-byte records a second
    block of 32-byte records (two 11-byte halves each), then the music."""
    n = len(instruments)
    data = cmf(instruments, music)
    head, rest = data[:40], data[40 + 16 * n:]
    head = head[:8] + struct.pack("<H", 40 + 48 * n) + head[10:]
    four = [inst[:11] + bytes([(b + 0x11) & 0xFF for b in inst[:11]]) + b"\0" * 10 for inst in instruments]
    return head + b"".join(instruments) + b"".join(four) + rest


songs["cmf_four_operator"] = cmf_four_operator([inst, inst], cmf_music)
# the second block one byte short of the music (so it is not read)
_short = cmf_four_operator([inst, inst], cmf_music)
songs["cmf_four_operator_overlap"] = _short[:8] + struct.pack("<H", 40 + 48 * 2 - 1) + _short[10:]
songs["cmf_offsets_past_end"] = cmf([inst], cmf_music)[:6] + struct.pack("<HH", 0xF000, 0xFFF0) + cmf([inst], cmf_music)[10:]
songs["cmf_too_many_instruments"] = cmf([inst], cmf_music)[:36] + struct.pack("<H", 200) + cmf([inst], cmf_music)[38:]

# Songs of every size up to the longest image (65535 bytes): a busy pattern
# repeated until the image is a few bytes short of the size, then the end of
# the track and padding to the exact size.
def busy_events(n):
    ch = n % 16
    return [(n % 3, bytes([0xC0 | ch, n % 128])), (0, bytes([0x90 | ch, 36 + n % 60, 1 + n % 127])),
            (1, bytes([0xB0 | ch, 7 + n % 4, n % 128])), (0, bytes([0xE0 | ch, n % 128, 64])),
            (n % 2, bytes([0x80 | ch, 36 + n % 60, 0]))]


def long_smf(size):
    events, n = [], 0
    while len(smf(0, 96, [track(events + busy_events(n) + [(0, END)])])) <= size - 8:
        events += busy_events(n)
        n += 1
    data = smf(0, 96, [track(events + [(0, END)])])
    return data + b"\0" * (size - len(data))


def long_cmf(size):
    music, n = b"", 0
    instruments = [inst] * (2 if size < 1024 else 16)
    step = lambda k: b"".join(vlq(d) + e for d, e in busy_events(k))
    while len(cmf(instruments, music + step(n) + vlq(0) + END)) <= size - 8:
        music += step(n)
        n += 1
    data = cmf(instruments, music + vlq(0) + END)
    return data + b"\0" * (size - len(data))


long_songs = {}
for size in (256, 1024, 4096, 16384, 40000, 65535):
    long_songs[f"smf_size{size}"] = long_smf(size)
    long_songs[f"cmf_size{size}"] = long_cmf(size)


messages = {
    "note": bytes([0x90, 0x3C, 0x40, 0x3E, 0x40, 0x00]),
    "sysex": bytes([0xF0, 0x41, 0x10, 0xF7, 0x00]),
    "reset": bytes([0xFF, 0x00]),
    "controls": bytes([0xB0, 0x7B, 0x00, 0xB9, 0x67, 0x7F, 0xBF, 0x40, 0x00, 0x00]),
    "rhythm": bytes([0xB0, 0x67, 0x01, 0xCE, 0x05, 0x9E, 0x30, 0x7F, 0x00]),
    "mixed": bytes([0xC3, 0x10, 0xD0, 0x20, 0xE0, 0x00, 0x40, 0xA0, 0x3C, 0x10, 0xF8, 0xF2, 0x01, 0x02, 0x00]),
}



def basic_segment(calls, blobs):
    """A BASIC data segment: the calls (entry, near a, near b) first, then
    blobs placed at the offsets given."""
    seg = bytearray(0x200)
    for i, (entry, a, b) in enumerate(calls):
        seg[i * 5:i * 5 + 5] = struct.pack("<BHH", entry, a, b)
    for offset, blob in blobs:
        seg[offset:offset + len(blob)] = blob
    return bytes(seg)


song = songs["smf0"]
basic = {
    # count variable at 0x40 (1), far address of the song at 0x44 (0x2000:0x100)
    "play": basic_segment([(1, 0x40, 0x44), (15, 0, 0), (4, 0x48, 0x4A), (8, 0, 0)],
                          [(0x40, struct.pack("<H", 1)), (0x44, struct.pack("<HH", 0x100, 0x2000)), (0x100, song)]),
    # descriptor at 0x40: 8 characters at 0x50; buffer far address at 0x44
    "load": basic_segment([(0, 0x40, 0x44), (1, 0x48, 0x44)],
                          [(0x40, struct.pack("<HH", 8, 0x50)), (0x44, struct.pack("<HH", 0, 0x3000)),
                           (0x48, struct.pack("<H", 1)), (0x50, b"DEMO.PMF")]),
    "send": basic_segment([(2, 0x40, 0), (5, 0x48, 0), (7, 0x4A, 0), (6, 0x4C, 0)],
                          [(0x40, struct.pack("<HH", 0x60, 0x2000)), (0x48, struct.pack("<H", 300)),
                           (0x4A, struct.pack("<h", -3)), (0x4C, struct.pack("<H", 60)),
                           (0x60, messages["note"])]),
    "switch": basic_segment([(11, 0, 0), (1, 0x40, 0x44), (10, 0, 0), (9, 0, 0), (12, 0, 0), (13, 0, 0)],
                            [(0x40, struct.pack("<H", 0xFFFF)), (0x44, struct.pack("<HH", 0x100, 0x2000)),
                             (0x100, songs["cmf"])]),
    # the OPL3 made current, then a CMF song with four-operator instruments
    "switch4op": basic_segment([(11, 0, 0), (1, 0x40, 0x44), (15, 0, 0), (12, 0, 0)],
                               [(0x40, struct.pack("<H", 2)), (0x44, struct.pack("<HH", 0x100, 0x2000)),
                                (0x100, songs["cmf_four_operator"])]),
}

# fuzz_ticks: actions of three bytes (what, a, b), see fuzz_ticks.cpp.
def actions(*items):
    return b"".join(bytes(x) for x in items)


ticks = {
    # steps with ticks nested into them, a few and past the catch-up limit
    "nested": actions((1, 80, 0), (0, 3, 0), (1, 2, 0), (0, 5, 0), (1, 1, 0)),
    # at 20 beats a minute the song is long enough for a step to owe more
    # than the catch-up limit
    "limit": actions((2, 0, 10), (1, 90, 0), (0, 4, 0), (1, 200, 0)),
    # ticks held by the sections of calls, at their first operations and deeper
    "held": actions((2, 0, 120), (3, 1, 0), (3, 6, 0), (2, 2, 60), (5, 1, 0), (4, 0, 2), (0, 20, 0)),
    # a repeat started while ticks nest, the song stopped and restarted
    "repeat": actions((0, 30, 0), (1, 5, 0), (0, 39, 0), (1, 70, 0), (5, 3, 0), (4, 2, 3), (1, 9, 0)),
    "switch": actions((7, 1, 0), (1, 4, 0), (7, 2, 1), (8, 3, 0), (6, 90, 0xFD), (7, 5, 2), (9, 0, 0)),
}

for target, items in (("fuzz_song", songs), ("fuzz_message", messages), ("fuzz_basic", basic),
                      ("fuzz_ticks", ticks)):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in items.items():
        for driver, tag in enumerate(("opl2", "opl3", "mpu", "speaker")):
            with open(os.path.join(folder, f"{name}-{tag}"), "wb") as f:
                f.write(bytes([driver]) + data)
    # truncations of the valid songs at a few points, and the long songs
    # (each on one driver)
    if target == "fuzz_song":
        for i, (name, data) in enumerate(long_songs.items()):
            assert len(data) == int(name.split("size")[1])
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bytes([i & 3]) + data)
        for name in ("smf1", "cmf"):
            data = items[name]
            for cut in range(3, len(data), max(1, len(data) // 12)):
                with open(os.path.join(folder, f"{name}-cut{cut}"), "wb") as f:
                    f.write(bytes([cut & 3]) + data[:cut])

# musiclib-fit: the songs, an RMID file and the smallest songs of its
# mended faults, each with a last byte that picks the driver, the output
# kind or the report (fuzz_fit.cpp).
fit_songs = {name: songs[name] for name in ("smf0", "smf1", "smf2", "cmf", "cmf_four_operator")}
fit_songs["rmid"] = songs["rmid"]
fit_songs["rmid_short_data"] = bytes.fromhex("524946460d000000524d494464617461010000004d")
fit_songs["rhythm_channels"] = bytes.fromhex(
    "4d546864000000060000000101e04d54726b0000003300cc490099266400903c64788926008268992664788926008268992664788926"
    "008268992664788926008268803c0000ff2f00")
fit_songs["end_of_track"] = bytes.fromhex("4d546864000000060000000101e04d54726b0000000e00903c648360803c008b20ff2f00")
fit_songs["data_bytes"] = smf(0, 96, [track([(0, bytes([0xC0, 0x84])), (0, bytes([0x90, 60, 0xCC])),
                                             (96, bytes([0x80, 60, 0])), (0, END)])])
folder = os.path.join(HERE, "corpus", "fuzz_fit")
os.makedirs(folder, exist_ok=True)
for name, data in fit_songs.items():
    for choice, tag in ((0, "opl2"), (1, "opl3"), (2, "mpu"), (3, "speaker"), (4, "fm"), (5, "report"),
                        (8, "opl2-cmf"), (9, "opl3-cmf"), (12, "fm-cmf")):
        with open(os.path.join(folder, f"{name}-{tag}"), "wb") as f:
            f.write(data + bytes([choice]))
