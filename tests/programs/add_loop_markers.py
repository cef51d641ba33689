#!/usr/bin/env python3
"""Writes a copy of a Standard MIDI File with a loop marked in it.

    add_loop_markers.py SONG OUT

The loop runs from the first bar line at or after a quarter of the song to
the first bar line at or after its middle (bars of four quarter notes):
marker meta events "loopStart" and "loopEnd" are added to the first track.
Prints the two points, in ticks and in seconds by the song's own tempo map
(set-tempo events of any track, 120 beats per minute before the first):

    start_tick end_tick start_seconds end_seconds
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from smf_bytes import track_events, vlq  # noqa: E402


def parse_track(data):
    """(tick, raw event bytes) for every event but the end of track."""
    events, tick = [], 0
    for delta, event, raw in track_events(data):
        tick += delta
        if event[:2] == b"\xFF\x2F":
            return events, tick
        events.append((tick, raw))
    return events, tick


def main():
    song, out = sys.argv[1], sys.argv[2]
    data = open(song, 'rb').read()
    assert data[:4] == b'MThd'
    header_length = struct.unpack('>I', data[4:8])[0]
    tracks_declared, division = struct.unpack('>HH', data[10:14])
    assert division < 0x8000
    pos = 8 + header_length
    tracks = []
    while pos + 8 <= len(data) and len(tracks) < tracks_declared:
        kind, length = data[pos:pos + 4], struct.unpack('>I', data[pos + 4:pos + 8])[0]
        if kind == b'MTrk':
            tracks.append(parse_track(data[pos + 8:pos + 8 + length]))
        pos += 8 + length
    end = max(t[1] for t in tracks)
    bar = 4 * division
    start_tick = -(-end // 4 // bar) * bar
    end_tick = -(-end // 2 // bar) * bar
    assert start_tick < end_tick < end

    tempi = sorted((tick, int.from_bytes(e[3:6], 'big')) for events, _ in tracks for tick, e in events
                   if e[0] == 0xFF and e[1] == 0x51 and e[2] == 3)

    def seconds(tick):
        time, at, us = 0.0, 0, 500000
        for change_tick, change_us in tempi:
            if change_tick >= tick:
                break
            time += (change_tick - at) * us
            at, us = change_tick, change_us
        return (time + (tick - at) * us) / division / 1e6

    first, first_end = tracks[0]
    marks = [(start_tick, b'\xFF\x06\x09loopStart'), (end_tick, b'\xFF\x06\x07loopEnd')]
    merged = sorted(first + marks, key=lambda e: e[0])  # stable: a mark after the events of its tick
    body, last = b'', 0
    for tick, event in merged:
        body += vlq(tick - last) + event
        last = tick
    body += vlq(max(first_end, last) - last) + b'\xFF\x2F\x00'

    out_data = data[:8 + header_length]
    pos = 8 + header_length
    replaced = False
    while pos + 8 <= len(data):
        kind, length = data[pos:pos + 4], struct.unpack('>I', data[pos + 4:pos + 8])[0]
        chunk = data[pos:pos + 8 + length]
        if kind == b'MTrk' and not replaced:
            chunk = b'MTrk' + struct.pack('>I', len(body)) + body
            replaced = True
        out_data += chunk
        pos += 8 + length
    open(out, 'wb').write(out_data)
    print(start_tick, end_tick, repr(seconds(start_tick)), repr(seconds(end_tick)))


if __name__ == '__main__':
    main()
