#!/usr/bin/python3
"""Writes the songs the timing test plays, into the folder given: Standard
MIDI Files of every shape a real song has (formats 0 and 1, tempo changes
under pending notes, long rests, divisions from 96 to 960, a file longer
than 64 KB, more than 32 tracks, 150 to 700 bytes of set-up at tick 0),
most a few seconds long, and songs of two to four minutes.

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


def setup_burst(path, setup_bytes, division):
    # A General MIDI song's set-up at tick 0: controllers and programs for
    # 16 channels, setup_bytes in all (3 a controller, 2 a program), in the
    # conductor track and the note tracks; then a chord at tick 0 and lines
    # of sixteenths and eighths that begin at once and go on for 24 s.
    song = mido.MidiFile(type=1, ticks_per_beat=division)
    conductor = mido.MidiTrack([tempo(500000)])
    song.tracks.append(conductor)
    tracks = [mido.MidiTrack() for _ in range(3)]
    controllers = [7, 10, 91, 93, 0, 32, 101, 100, 6, 38, 121, 64, 1, 11]
    made, n = 0, 0
    while made + 3 <= setup_bytes:
        channel = n % 16
        owner = [conductor] + tracks
        if made + 2 <= setup_bytes and n % 7 == 6:
            owner[n % 4].append(mido.Message("program_change", channel=channel, program=n % 100))
            made += 2
        else:
            owner[n % 4].append(mido.Message("control_change", channel=channel,
                                             control=controllers[n % len(controllers)], value=n % 128))
            made += 3
        n += 1
    conductor.append(end())
    sixteenth = division // 4
    for t, track in enumerate(tracks):
        channel = [0, 1, 9][t]
        pitches = scale(48 * (2 - (t == 1)), 48 + 12 * t) if channel != 9 else [36, 38, 42, 38] * 24
        step = sixteenth * (1 if t == 0 else 2)
        rest = 0
        track.append(mido.Message("note_on", channel=channel, note=pitches[0] + 4, velocity=80, time=0))
        for p in pitches:
            track.append(mido.Message("note_on", channel=channel, note=p, velocity=90, time=rest))
            track.append(mido.Message("note_off", channel=channel, note=p, velocity=0, time=step // 2))
            rest = step - step // 2
        track.append(mido.Message("note_off", channel=channel, note=pitches[0] + 4, velocity=0, time=rest))
        track.append(end())
        song.tracks.append(track)
    song.save(path)


def small_division(path, division):
    # A division below 12 (the song clock then counts finer ticks than the
    # song's): two lines a tick or a few apart, under tempo changes.
    song = mido.MidiFile(type=1, ticks_per_beat=division)
    conductor = mido.MidiTrack([tempo(400000), tempo(700000, time=4 * division), tempo(250000, time=3 * division + 1),
                                end()])
    song.tracks.append(conductor)
    song.tracks.append(notes(0, scale(24, 60), 1, 1))
    song.tracks.append(notes(1, scale(10, 48), 3, 2))
    song.save(path)


def long_song(path, minutes, division, tracks):
    # A song of several minutes: `tracks` lines of quarter and eighth notes,
    # a tempo change every 16 bars, so that a drift of the song clock or a
    # lost step shows at its end.
    song = mido.MidiFile(type=1, ticks_per_beat=division)
    conductor = mido.MidiTrack()
    tempi = [500000, 461538, 545454, 428571]
    seconds, bar = 0.0, 0
    while seconds < minutes * 60:
        us = tempi[(bar // 16) % len(tempi)]
        if bar % 16 == 0:
            conductor.append(tempo(us, time=0 if bar == 0 else 4 * division * 16))
        seconds += 4 * us / 1e6
        bar += 1
    conductor.append(end())
    song.tracks.append(conductor)
    quarters = bar * 4
    for t in range(tracks):
        step = division if t % 2 == 0 else division // 2
        count = quarters * division // step
        song.tracks.append(notes(t, scale(count, 48 + 7 * t), step, step * 3 // 4, program=t * 8))
    song.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    format0_tempo_changes(os.path.join(out, "format0_tempo_changes.mid"))
    format1_rubato(os.path.join(out, "format1_rubato.mid"))
    format1_long_rest(os.path.join(out, "format1_long_rest.mid"))
    format1_longer_than_the_image(os.path.join(out, "format1_longer_than_the_image.mid"))
    format1_forty_tracks(os.path.join(out, "format1_forty_tracks.mid"))
    setup_burst(os.path.join(out, "setup_burst_150.mid"), 150, 96)
    setup_burst(os.path.join(out, "setup_burst_400.mid"), 400, 480)
    setup_burst(os.path.join(out, "setup_burst_700.mid"), 700, 192)
    small_division(os.path.join(out, "division_1.mid"), 1)
    small_division(os.path.join(out, "division_5.mid"), 5)
    long_song(os.path.join(out, "long_two_and_a_half_minutes.mid"), 2.5, 96, 3)
    long_song(os.path.join(out, "long_four_minutes.mid"), 4, 480, 4)


if __name__ == "__main__":
    main()
