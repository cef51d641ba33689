#!/usr/bin/python3
"""Writes ode_to_joy.mid: our own arrangement of the "Ode to Joy" theme
(Beethoven, public domain) as a format-1 Standard MIDI File.

Tracks: a conductor track (120 bpm, broadening to 90 bpm for the last
phrase: a tempo change), melody on channel 1, harmony on channel 2, bass on
channel 3 and drums on channel 10. Division 96. About 35 seconds.
"""
import os

import mido

from notes import line_beats, parse_line

DIVISION = 96
HERE = os.path.dirname(os.path.abspath(__file__))

# Four phrases of four bars (4/4), the last one ending on a held tonic.
MELODY = parse_line(
    "E4:1 E4:1 F4:1 G4:1 G4:1 F4:1 E4:1 D4:1 C4:1 C4:1 D4:1 E4:1 E4:1.5 D4:0.5 D4:2 "
    "E4:1 E4:1 F4:1 G4:1 G4:1 F4:1 E4:1 D4:1 C4:1 C4:1 D4:1 E4:1 D4:1.5 C4:0.5 C4:2 "
    "D4:1 D4:1 E4:1 C4:1 D4:1 E4:0.5 F4:0.5 E4:1 C4:1 D4:1 E4:0.5 F4:0.5 E4:1 D4:1 C4:1 D4:1 G3:2 "
    "E4:1 E4:1 F4:1 G4:1 G4:1 F4:1 E4:1 D4:1 C4:1 C4:1 D4:1 E4:1 D4:1.5 C4:0.5 C4:2")
# One chord a bar: the harmony holds its upper notes, the bass walks on the root.
CHORDS = ["C", "G", "C", "G", "C", "G", "C", "G7", "G", "C", "G", "G7", "C", "G", "C", "C"]
CHORD_NOTES = {"C": ("C3", "E4", "G4"), "G": ("G2", "D4", "B3"), "G7": ("G2", "F4", "B3")}
BARS = len(CHORDS)
BROADEN_AT_BAR = 12  # the last phrase: bars 13-16


def tick(beats):
    return int(round(beats * DIVISION))


def add_events(track, timed):
    """timed: [(tick, message)] in any order; written with delta times."""
    now = 0
    for at, message in sorted(timed, key=lambda e: (e[0], e[1].type == "note_on")):
        track.append(message.copy(time=at - now))
        now = at
    track.append(mido.MetaMessage("end_of_track", time=0))


def line_events(line, channel, velocity):
    timed, at = [], 0.0
    for note, beats in line:
        if note is not None:
            timed.append((tick(at), mido.Message("note_on", channel=channel, note=note, velocity=velocity)))
            timed.append((tick(at + beats) - 4, mido.Message("note_off", channel=channel, note=note, velocity=0)))
        at += beats
    return timed


def main():
    from notes import note_number
    assert line_beats(MELODY) == 4 * BARS
    song = mido.MidiFile(type=1, ticks_per_beat=DIVISION)

    conductor = mido.MidiTrack()
    conductor.append(mido.MetaMessage("track_name", name="Ode to Joy (our arrangement)", time=0))
    conductor.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(120), time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(90), time=tick(4 * BROADEN_AT_BAR)))
    conductor.append(mido.MetaMessage("end_of_track", time=tick(4 * (BARS - BROADEN_AT_BAR))))
    song.tracks.append(conductor)

    melody = mido.MidiTrack()
    melody.append(mido.Message("program_change", channel=0, program=73, time=0))  # flute
    add_events(melody, line_events(MELODY, 0, 110))
    song.tracks.append(melody)

    harmony, bass = [], []
    for bar, chord in enumerate(CHORDS):
        root, upper1, upper2 = CHORD_NOTES[chord]
        start = 4.0 * bar
        for name in (upper1, upper2):
            harmony.append((tick(start), mido.Message("note_on", channel=1, note=note_number(name), velocity=60)))
            harmony.append((tick(start + 4) - 6, mido.Message("note_off", channel=1, note=note_number(name))))
        hold = 4 if bar == BARS - 1 else 2
        for half in range(0, 4, hold):
            n = note_number(root) + (7 if half == 2 else 0)
            bass.append((tick(start + half), mido.Message("note_on", channel=2, note=n, velocity=90)))
            bass.append((tick(start + half + hold) - 6, mido.Message("note_off", channel=2, note=n)))

    for channel, program, timed in ((1, 48, harmony), (2, 32, bass)):  # strings, acoustic bass
        track = mido.MidiTrack()
        track.append(mido.Message("program_change", channel=channel, program=program, time=0))
        add_events(track, timed)
        song.tracks.append(track)

    drums = []
    for bar in range(BARS - 1):
        start = 4.0 * bar
        for beat in range(4):
            note = 36 if beat in (0, 2) else 38  # bass drum, snare
            drums.append((tick(start + beat), mido.Message("note_on", channel=9, note=note, velocity=100)))
            drums.append((tick(start + beat) + 24, mido.Message("note_off", channel=9, note=note)))
            for eighth in (0.0, 0.5):
                at = tick(start + beat + eighth)
                drums.append((at, mido.Message("note_on", channel=9, note=44, velocity=70)))  # pedal hi-hat
                drums.append((at + 12, mido.Message("note_off", channel=9, note=44)))
    last = tick(4.0 * (BARS - 1))
    for note in (36, 49):  # bass drum and crash on the final chord
        drums.append((last, mido.Message("note_on", channel=9, note=note, velocity=110)))
        drums.append((last + 48, mido.Message("note_off", channel=9, note=note)))
    track = mido.MidiTrack()
    add_events(track, drums)
    song.tracks.append(track)

    song.save(os.path.join(HERE, "ode_to_joy.mid"))


if __name__ == "__main__":
    main()
