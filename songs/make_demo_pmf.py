#!/usr/bin/python3
"""Writes DEMO.PMF, the demos' song: our own arrangement of "Greensleeves"
(English, 16th century, public domain) as a CMF file with its own eight
instruments.

The music block first turns rhythm mode on (controller 103 = 1), so
channels 12 to 16 are the chip's five percussion instruments (bass drum,
snare drum, tom-tom, cymbal, hi-hat), each with a patch of this file chosen
by a program change. Melody on channel 1, bass on channel 2, plucked chords
on channel 3. 3/4 at 132 bpm, division 48, about 44 seconds.

The file also carries four-operator versions of its instruments, for
playback on an OPL3.
"""
import os

from cmf_writer import cmf_file
from notes import line_beats, note_number, parse_line

HERE = os.path.dirname(os.path.abspath(__file__))
DIVISION = 48
BPM = 132

# FM patches: 20 23 40 43 60 63 80 83 E0 E3 C0.
LEAD = [0x21, 0x21, 0x1A, 0x00, 0xC3, 0xA4, 0x24, 0x36, 0x00, 0x00, 0x0A]
BASS = [0x21, 0x21, 0x15, 0x00, 0xF5, 0xF4, 0x38, 0x58, 0x00, 0x00, 0x0C]
PLUCK = [0x11, 0x01, 0x1C, 0x03, 0xF2, 0xF3, 0x45, 0x56, 0x01, 0x00, 0x0A]
BASS_DRUM = [0x01, 0x01, 0x0B, 0x00, 0xF8, 0xF6, 0x47, 0x67, 0x00, 0x00, 0x08]
SNARE = [0x01, 0x00, 0x00, 0x00, 0xF8, 0x00, 0xB5, 0x00, 0x00, 0x00, 0x00]
TOM = [0x05, 0x00, 0x00, 0x00, 0xF6, 0x00, 0x94, 0x00, 0x00, 0x00, 0x00]
CYMBAL = [0x01, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x33, 0x00, 0x00, 0x00, 0x00]
HI_HAT = [0x01, 0x00, 0x00, 0x00, 0xFA, 0x00, 0xB8, 0x00, 0x00, 0x00, 0x00]
PATCHES = [LEAD, BASS, PLUCK, BASS_DRUM, SNARE, TOM, CYMBAL, HI_HAT]
PROGRAM = {name: i for i, name in enumerate(
    ["lead", "bass", "pluck", "bass_drum", "snare", "tom", "cymbal", "hi_hat"])}


def four_operator(patch):
    """The two-operator patch on operators 1-2 and a softer copy an octave
    up on operators 3-4, played side by side (connection bits 0 and 1)."""
    upper = list(patch)
    upper[0] = (upper[0] & 0xF0) | min(15, (upper[0] & 0x0F) * 2)
    upper[1] = (upper[1] & 0xF0) | min(15, (upper[1] & 0x0F) * 2)
    upper[3] = (upper[3] & 0xC0) | min(0x3F, (upper[3] & 0x3F) + 10)
    first = list(patch)
    first[10] &= 0x0E
    upper[10] = (upper[10] & 0x0E) | 0x01
    return first + upper


VERSE = (
    "A4:1 C5:2 D5:1 E5:1.5 F5:0.5 E5:1 D5:2 B4:1 G4:1.5 A4:0.5 B4:1 C5:2 A4:1 A4:1.5 G#4:0.5 A4:1 "
    "B4:2 G#4:1 E4:2 A4:1 C5:2 D5:1 E5:1.5 F5:0.5 E5:1 D5:2 B4:1 G4:1.5 A4:0.5 B4:1 "
    "C5:1.5 B4:0.5 A4:1 G#4:1.5 F#4:0.5 G#4:1 A4:3 A4:3 ")
CHORUS = (
    "G5:3 G5:1.5 F#5:0.5 E5:1 D5:2 B4:1 G4:1.5 A4:0.5 B4:1 C5:2 A4:1 A4:1.5 G#4:0.5 A4:1 "
    "B4:2 G#4:1 E4:3 G5:3 G5:1.5 F#5:0.5 E5:1 D5:2 B4:1 G4:1.5 A4:0.5 B4:1 "
    "C5:1.5 B4:0.5 A4:1 G#4:1.5 F#4:0.5 G#4:1 A4:3 A4:3")
# The verse starts on an upbeat: bar 0 is its one-beat pickup.
MELODY = parse_line(VERSE + CHORUS)
# One chord root a bar, from the first full bar on.
CHORDS = ("Am C G Em Am E E Am Am C G Em Am E Am Am "
          "G G G Em Am E E E G G G Em Am E Am Am").split()
CHORD_TONES = {"Am": ("A2", "C4", "E4"), "C": ("C3", "E4", "G4"), "G": ("G2", "D4", "B3"),
               "Em": ("E2", "G3", "B3"), "E": ("E2", "G#3", "B3")}
PICKUP = 1.0


def tick(beats):
    return int(round(beats * DIVISION))


def note(channel, n, velocity, start, length):
    return [(tick(start), [0x90 | channel, n, velocity]),
            (tick(start + length) - 2, [0x80 | channel, n, 0])]


def main():
    total = line_beats(MELODY)
    assert abs(total - (PICKUP + 3 * len(CHORDS))) < 1e-9, total
    timed = [(0, [0xB0, 0x67, 0x01])]  # rhythm mode on: channels 12-16 are percussion
    # Programs: melodic channels 1-3, and the five rhythm channels 12-16.
    for channel, name in ((0, "lead"), (1, "bass"), (2, "pluck"), (11, "bass_drum"), (12, "snare"),
                          (13, "tom"), (14, "cymbal"), (15, "hi_hat")):
        timed.append((0, [0xC0 | channel, PROGRAM[name]]))

    at = 0.0
    for n, beats in MELODY:
        if n is not None:
            timed += note(0, n, 110, at, beats)
        at += beats

    for bar, chord in enumerate(CHORDS):
        start = PICKUP + 3 * bar
        root, t1, t2 = (note_number(x) for x in CHORD_TONES[chord])
        last = bar == len(CHORDS) - 1
        timed += note(1, root, 100, start, 3 if last else 2)
        if not last:
            timed += note(1, root + 12, 80, start + 2, 1)
        for beat in ((0,) if last else (0, 1, 2)):
            for t in (t1, t2):
                timed += note(2, t, 70 if beat else 85, start + beat, 0.9)
        # Percussion: pitch comes from the note played.
        timed += note(11, 36, 120, start, 0.5)                    # bass drum on 1
        if not last:
            timed += note(12, 60, 90, start + 2, 0.5)             # snare on 3
            for beat in (1, 2):
                timed += note(15, 72, 70, start + beat, 0.25)     # hi-hat on 2 and 3
        if bar % 4 == 3 and not last:
            timed += note(13, 43, 90, start + 2.5, 0.5)           # tom fill
        if bar in (0, 16, len(CHORDS) - 1):
            timed += note(14, 72, 100, start, 1.0)                # cymbal at section starts
    timed.append((tick(at), [0xB0, 0x67, 0x00]))  # rhythm mode off again at the end

    data = cmf_file(DIVISION, BPM, PATCHES, timed, [four_operator(p) for p in PATCHES])
    with open(os.path.join(HERE, "DEMO.PMF"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
