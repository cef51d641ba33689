"""Note names and melody lines for the song scripts of this folder.

A line is written as blank-separated tokens "NAME:BEATS", for instance
"A4:1 C5:2 G#4:0.5 R:1" (R is a rest). Octave 4 holds middle C (note 60).
"""

NOTE_OFFSETS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_number(name):
    """MIDI note number of a name such as C4, F#3 or Bb2."""
    letter, rest = name[0].upper(), name[1:]
    shift = 0
    while rest and rest[0] in "#b":
        shift += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + NOTE_OFFSETS[letter] + shift


def parse_line(text):
    """[(note or None, beats)] of a line of "NAME:BEATS" tokens."""
    events = []
    for token in text.split():
        name, beats = token.split(":")
        events.append((None if name == "R" else note_number(name), float(beats)))
    return events


def line_beats(line):
    return sum(beats for _, beats in line)
