#!/usr/bin/python3
"""Writes little_march.mid: an original little march as a format-0 Standard
MIDI File (one track, so players that read only the first track play all
of it). Melody on channel 1 (trumpet), counter-melody on channel 2
(clarinet), bass on channel 3 (tuba), snare and bass drum on channel 10.
Division 120, 112 beats per minute, 16 bars of 2/4 then a final chord;
about 20 seconds.
"""
import os

import mido

from notes import parse_line

DIVISION = 120
BPM = 112
HERE = os.path.dirname(os.path.abspath(__file__))

# Two eight-bar phrases of 2/4; the second answers the first.
MELODY = parse_line(
    "G4:0.5 C5:0.5 E5:0.75 D5:0.25 C5:0.5 G4:0.5 A4:1 "
    "F4:0.5 A4:0.5 C5:0.75 B4:0.25 A4:0.5 F4:0.5 G4:1 "
    "G4:0.5 C5:0.5 E5:0.75 F5:0.25 G5:0.5 E5:0.5 D5:1 "
    "B4:0.5 D5:0.5 F5:0.5 D5:0.5 C5:1 R:1 "
    "E5:0.5 E5:0.5 F5:0.5 D5:0.5 E5:0.5 C5:0.5 A4:1 "
    "D5:0.5 D5:0.5 E5:0.5 C5:0.5 D5:0.5 B4:0.5 G4:1 "
    "C5:0.5 E5:0.5 G5:0.75 E5:0.25 F5:0.5 D5:0.5 B4:1 "
    "C5:0.5 G4:0.5 E4:0.5 G4:0.5 C5:2")
COUNTER = parse_line(
    "E4:1 G4:1 F4:1 E4:1 C4:1 F4:1 E4:1 D4:1 "
    "E4:1 G4:1 B4:1 A4:1 G4:1 F4:1 E4:2 "
    "G4:1 A4:1 C5:1 A4:1 B4:1 G4:1 D4:2 "
    "E4:1 G4:1 D4:1 F4:1 E4:1 D4:1 E4:2")
BASS = parse_line(
    "C3:0.5 G2:0.5 C3:0.5 G2:0.5 F2:0.5 C3:0.5 F2:0.5 C3:0.5 "
    "F2:0.5 C3:0.5 F2:0.5 C3:0.5 G2:0.5 D3:0.5 G2:0.5 D3:0.5 "
    "C3:0.5 G2:0.5 C3:0.5 G2:0.5 G2:0.5 D3:0.5 G2:0.5 D3:0.5 "
    "G2:0.5 D3:0.5 G2:0.5 B2:0.5 C3:0.5 G2:0.5 C3:1 "
    "C3:0.5 G2:0.5 C3:0.5 G2:0.5 F2:0.5 C3:0.5 F2:0.5 C3:0.5 "
    "G2:0.5 D3:0.5 G2:0.5 D3:0.5 G2:0.5 D3:0.5 G2:0.5 B2:0.5 "
    "C3:0.5 G2:0.5 C3:0.5 E3:0.5 G2:0.5 D3:0.5 G2:0.5 B2:0.5 "
    "C3:0.5 G2:0.5 C3:0.5 G2:0.5 C3:2")
VOICES = [(0, 56, MELODY, 100), (1, 71, COUNTER, 70), (2, 58, BASS, 90)]  # trumpet, clarinet, tuba


def tick(beats):
    return int(round(beats * DIVISION))


def main():
    timed = []  # (tick, order, message): note-offs before note-ons at the same tick
    for channel, program, line, velocity in VOICES:
        timed.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
        at = 0.0
        for note, beats in line:
            if note is not None:
                timed.append((tick(at), 2, mido.Message("note_on", channel=channel, note=note, velocity=velocity)))
                timed.append((tick(at + beats) - 6, 1, mido.Message("note_off", channel=channel, note=note)))
            at += beats
    # Drums: bass drum on each beat, snare on the off-beats, a roll into the last bar.
    beats_total = sum(b for _, b in MELODY)
    half = 0.0
    while half < beats_total - 2:
        drum, velocity = (36, 110) if half == int(half) else (38, 80)
        timed.append((tick(half), 2, mido.Message("note_on", channel=9, note=drum, velocity=velocity)))
        timed.append((tick(half) + 30, 1, mido.Message("note_off", channel=9, note=drum)))
        half += 0.5
    for i in range(4):
        at = beats_total - 2 - 1 + i * 0.25
        timed.append((tick(at), 2, mido.Message("note_on", channel=9, note=38, velocity=60 + 15 * i)))
        timed.append((tick(at) + 20, 1, mido.Message("note_off", channel=9, note=38)))

    track = mido.MidiTrack()
    track.append(mido.MetaMessage("track_name", name="Little March", time=0))
    track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(BPM), time=0))
    now = 0
    for at, _, message in sorted(timed, key=lambda e: (e[0], e[1])):
        track.append(message.copy(time=at - now))
        now = at
    track.append(mido.MetaMessage("end_of_track", time=DIVISION))
    song = mido.MidiFile(type=0, ticks_per_beat=DIVISION)
    song.tracks.append(track)
    song.save(os.path.join(HERE, "little_march.mid"))


if __name__ == "__main__":
    main()
