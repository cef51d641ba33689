#!/usr/bin/python3
"""Writes the short song the DOSBox tests play: a format-0 MIDI file of
eight notes on channel 1 (so the PC speaker plays every one of them), each
sounding 200 ms with 250 ms of silence after it, at 120 beats a minute.
Separate notes give clear onsets to compare between two renders.

    short_song.py OUT.MID
"""
import sys

import mido

NOTES = [72, 76, 79, 84, 79, 76, 72, 67]
DIVISION = 96            # ticks per quarter note: 500 ms at 120 bpm
ON_TICKS = 38            # about 200 ms
OFF_TICKS = 48           # 250 ms


def song():
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    track.append(mido.Message("program_change", channel=0, program=0, time=0))
    for note in NOTES:
        track.append(mido.Message("note_on", channel=0, note=note, velocity=110, time=0))
        track.append(mido.Message("note_off", channel=0, note=note, velocity=0, time=ON_TICKS))
        track.append(mido.Message("control_change", channel=0, control=7, value=127, time=OFF_TICKS))
    track.append(mido.MetaMessage("end_of_track", time=0))
    midi = mido.MidiFile(type=0, ticks_per_beat=DIVISION)
    midi.tracks.append(track)
    return midi


if __name__ == "__main__":
    song().save(sys.argv[1])
