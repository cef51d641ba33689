#!/usr/bin/python3
"""Writes the songs the timing test plays, into the folder given: Standard
MIDI Files of every shape a real song has (formats 0 and 1, tempo changes
under pending notes, long rests, divisions from 96 to 960, a file longer
than 64 KB, more than 32 tracks), each a few seconds long.

usage: make_timing_songs.py OUTPUT_FOLDER
"""
import os
import sys

import mido


def tempo(us, time=0):
    return mido.MetaMessage("set_tempo", tempo=us, time=time)


def end(time=0):
    return mido.MetaMessage("end_of_track", time=time)


def notes(channel, pitches, step, length, program=None):
    """A line of notes `step` ticks apart, each `length` ticks long."""
    track = mido.MidiTrack()
    if program is not None:
        track.append(mido.Message("program_change", channel=channel, program=program))
    rest = 0
    for p in pitches:
        track.append(mido.Message("note_on", channel=channel, note=p, velocity=90, time=rest))
        track.append(mido.Message("note_off", channel=channel, note=p, velocity=0, time=length))
        rest = step - length
    track.append(end(rest))
    return track


def scale(n, low=60):
    steps = [0, 2, 4, 5, 7, 9, 11, 12, 11, 9, 7, 5, 4, 2]
    return [low + steps[i % len(steps)] for i in range(n)]


def format0_tempo_changes(path):
    # Division 96: notes every eighth, the tempo changing every bar and in
    # the middle of notes.
    song = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack()
    song.tracks.append(track)
    tempi = [500000, 400000, 650000, 300000, 550000, 450000]
    track.append(tempo(tempi[0]))
    pitch = scale(48)
    for i, p in enumerate(pitch):
        if i % 8 == 3:
            track.append(tempo(tempi[(i // 8 + 1) % len(tempi)]))
        track.append(mido.Message("note_on", channel=0, note=p, velocity=90, time=0 if i % 8 == 3 else (0 if i == 0 else 17)))
        track.append(mido.Message("note_off", channel=0, note=p, velocity=0, time=31))
    track.append(end(48))
    song.save(path)


def format1_rubato(path):
    # Division 480: a tempo track with a change every 7 ticks (a rubato),
    # under two note tracks whose deltas span many changes.
    song = mido.MidiFile(type=1, ticks_per_beat=480)
    conductor = mido.MidiTrack()
    song.tracks.append(conductor)
    for i in range(600):
        conductor.append(tempo(420000 + (i * 37 % 11) * 15000, 0 if i == 0 else 7))
    conductor.append(end())
    song.tracks.append(notes(0, scale(20, 60), 210, 150, program=0))
    song.tracks.append(notes(1, scale(12, 48), 350, 300, program=32))
    song.save(path)


def format1_long_rest(path):
    # Division 960 at 1000 beats a minute (62.5 us a tick): a track that
    # enters after a rest of 70000 ticks, beyond 16 bits, and another that
    # plays all along.
    song = mido.MidiFile(type=1, ticks_per_beat=960)
    conductor = mido.MidiTrack([tempo(60000), end()])
    song.tracks.append(conductor)
    late = mido.MidiTrack()
    late.append(mido.Message("note_on", channel=2, note=72, velocity=100, time=70000))
    late.append(mido.Message("note_off", channel=2, note=72, velocity=0, time=4000))
    late.append(mido.Message("note_on", channel=2, note=76, velocity=100, time=1000))
    late.append(mido.Message("note_off", channel=2, note=76, velocity=0, time=4000))
    late.append(end())
    song.tracks.append(late)
    song.tracks.append(notes(0, scale(40, 55), 2000, 1500))
    song.save(path)


def format1_longer_than_the_image(path):
    # Division 192: a text event of 40000 bytes in the first track makes the
    # file longer than 64 KB; the second track begins inside the first
    # 65535 bytes and plays; the third begins past them and does not.
    song = mido.MidiFile(type=1, ticks_per_beat=192)
    first = mido.MidiTrack([tempo(520000), mido.MetaMessage("text", text="x" * 40000, time=96)])
    first.extend(notes(3, scale(16, 64), 192, 96)[:-1])
    first.append(end())
    song.tracks.append(first)
    song.tracks.append(notes(4, scale(24, 50), 96, 80))
    filler = mido.MidiTrack([mido.MetaMessage("text", text="y" * 30000)])
    filler.extend(notes(5, scale(8, 40), 192, 96))
    song.tracks.append(filler)
    song.save(path)
    assert os.path.getsize(path) > 65535


def format1_forty_tracks(path):
    # Division 120: 40 tracks, each one note at its own time; the first 32
    # play.
    song = mido.MidiFile(type=1, ticks_per_beat=120)
    song.tracks.append(mido.MidiTrack([tempo(450000), end()]))
    for t in range(39):
        track = mido.MidiTrack()
        track.append(mido.Message("note_on", channel=t % 9, note=50 + t, velocity=90, time=60 * t + 7))
        track.append(mido.Message("note_off", channel=t % 9, note=50 + t, velocity=0, time=50))
        track.append(end())
        song.tracks.append(track)
    song.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    format0_tempo_changes(os.path.join(out, "format0_tempo_changes.mid"))
    format1_rubato(os.path.join(out, "format1_rubato.mid"))
    format1_long_rest(os.path.join(out, "format1_long_rest.mid"))
    format1_longer_than_the_image(os.path.join(out, "format1_longer_than_the_image.mid"))
    format1_forty_tracks(os.path.join(out, "format1_forty_tracks.mid"))


if __name__ == "__main__":
    main()
