#!/usr/bin/python3
"""Writes the render benchmark's song: a busy three-minute format-0
Standard MIDI File (one track, so every player reads all of it): six
voices of sixteenth-note arpeggios and chords over a bass line, with drums
on channel 10, at 140 beats per minute.

    busy_song.py OUT.mid [SECONDS]
"""
import sys

import mido

out = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 180.0
bpm = 140
division = 96
sixteenth = division // 4
steps = int(seconds * bpm / 60 * 4)

progression = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]  # C Am F G
programs = {0: 0, 1: 24, 2: 48, 3: 33, 4: 80, 5: 11}

events = []  # (tick, order, message)
for channel, program in programs.items():
    events.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
for step in range(steps):
    tick = step * sixteenth
    chord = progression[(step // 16) % len(progression)]
    voices = [
        (0, chord[step % 3] + 12, 90),             # arpeggio
        (1, chord[(step + 1) % 3], 70),            # counter arpeggio
        (5, chord[(step * 2) % 3] + 24, 60),       # bells
    ]
    if step % 4 == 0:
        voices += [(2, n, 64) for n in chord]      # chord on the beat
    if step % 2 == 0:
        voices.append((3, chord[0] - 24, 100))     # bass
    if step % 8 == 4:
        voices.append((4, chord[2] + 12, 80))      # lead
    for channel, note, velocity in voices:
        events.append((tick, 2, mido.Message("note_on", channel=channel, note=note, velocity=velocity)))
        events.append((tick + sixteenth - 2, 1, mido.Message("note_off", channel=channel, note=note, velocity=0)))
    drum = 36 if step % 4 == 0 else 42 if step % 2 == 0 else 38 if step % 8 == 6 else None
    if drum is not None:
        events.append((tick, 2, mido.Message("note_on", channel=9, note=drum, velocity=100)))
        events.append((tick + 6, 1, mido.Message("note_off", channel=9, note=drum, velocity=0)))

events.sort(key=lambda e: (e[0], e[1]))
track = mido.MidiTrack()
track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(bpm), time=0))
now = 0
for tick, _, message in events:
    track.append(message.copy(time=tick - now))
    now = tick
track.append(mido.MetaMessage("end_of_track", time=sixteenth))
song = mido.MidiFile(type=0, ticks_per_beat=division)
song.tracks.append(track)
song.save(out)
