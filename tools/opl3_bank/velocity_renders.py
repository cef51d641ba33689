#!/usr/bin/python3
"""Measures the OPL3 bank's velocity response in real playback: each
melodic program is played by opl3play on the virtual PC, from a Standard
MIDI File written for it, and every note's level is read from the render.

Usage: velocity_renders.py [--build DIR] [--jobs N] [--scenario NAME ...]
                           [--programs A-B] [--notes N,N,...] [--repeats R]
                           [--measure peak|held] [--worst K] [--slack DB]
                           [--keep DIR]
  --build DIR      the build folder holding programs/opl3play (default: build)
  --jobs N         renders at a time (default: 8)
  --scenario NAME  how the measured notes are played (default: all); all
                   but plain begin with a quiet drum note, which turns the
                   chip's deep tremolo and vibrato on as a song's first
                   drum note does (0xBD = 0xE0):
                     plain    as played, without the drum note (0xBD = 0)
                     played   three notes of the program first (vel 100),
                              then each measured note alone on the voice
                              the last one left: 0.6 s on, 0.4 s off
                     other    before each measured note, a note of another
                              program (0, piano) on MIDI channel 2 takes
                              the voice and is let go 50 ms before it
                     overlap  before every second measured note, a note of
                              program 0 on MIDI channel 2 (a fourth up)
                              holds voice 0 from 150 ms before it to
                              100 ms into it: the measured notes
                              alternate between voices 0 and 1, and each
                              one on voice 0 takes it from the other
                              program while that one's release sounds
                     restrike each measured note struck 50 ms after the
                              note-off of the one before, at the same pitch
                     legato   each measured note struck again with no
                              note-off between (the driver keys the voice
                              off and on at once)
  --programs A-B   the programs to play (default: 0-127)
  --notes N,...    the pitches (default: 48,60,72)
  --repeats R      each note played R times in a row; its level is the
                   mean (default: 4)
  --measure M      peak: the RMS of the loudest 40 ms frame from the key-on
                   to 50 ms after the note-off (default); held: the RMS from
                   the key-on to the note-off
  --worst K        rows of the table of the largest rises (default: 15)
  --slack DB       what one velocity step down may add (default: 0.2)
  --keep DIR       keep the songs, renders and captures in DIR

Each note is played at velocities 127, 119, ..., 7 (steps of 8), every
one after a rest of its own of up to 0.3 s, so that its repeats meet the
chip's tremolo, vibrato and envelope clock at different phases. Its level
is read from both channels with the mean of the window taken off, dB below
full scale, from the key-on time in the chip's register capture (DRO). A
rise is a step down in velocity that makes the note louder; the table
lists, per program, the largest rise in any scenario and pitch, in each
scenario, and the largest spread (in dB) of one note's repeats outside
overlap (how far the phases alone move a note), and the programs whose
rise exceeds the slack. Exit status 1 when some program rises by more
than the slack.
"""

import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "programs"))

VELOCITIES = list(range(127, 0, -8))
SCENARIOS = ["plain", "played", "other", "overlap", "restrike", "legato"]
OTHER_PROGRAM = 0
DRUM_NOTE = 36
HOLD_MS, GAP_MS = 600, 400
FRAME_S = 0.04
JITTER_MS = 300


def names():
    with open(os.path.join(ROOT, "tools", "opl3_bank", "gm_names.txt")) as f:
        return [line.strip() for line in f if line.strip()]


# --- The songs ---------------------------------------------------------------

def song(program, scenario, notes, repeats=1):
    """(mido file, [(ms, note, velocity)] of the measured notes in the order
    they sound). One tick is a millisecond (500 ticks a beat at 120 beats a
    minute); the warm-up notes start at 100 ms."""
    import mido
    events = []  # (ms, message)

    def note(ms, ch, n, v, length):
        events.append((ms, mido.Message("note_on", channel=ch, note=n, velocity=v)))
        if length is not None:
            events.append((ms + length, mido.Message("note_off", channel=ch, note=n, velocity=0)))

    events.append((0, mido.Message("program_change", channel=0, program=program)))
    events.append((0, mido.Message("program_change", channel=1, program=OTHER_PROGRAM)))
    if scenario != "plain":
        # A song's first drum note turns the chip's deep tremolo and vibrato
        # on (0xBD = 0xE0), and they stay on; a quiet one, long gone when
        # the measured notes come.
        note(0, 9, DRUM_NOTE, 1, 100)
    t = 100
    for n in (55, 67, 62):  # the voice has played the program before
        note(t, 0, n, 100, 300)
        t += 400
    measured = []
    # Each measured note comes after a rest of its own (0 to JITTER_MS), so
    # that the repeats of a note meet the chip's tremolo, vibrato and
    # envelope clock at different phases, and the notes of one velocity
    # step are not all met at one.
    rests = random.Random(program * 8 + SCENARIOS.index(scenario))
    for n in notes:
        for v in VELOCITIES:
            for _ in range(repeats):
                t += rests.randrange(JITTER_MS)
                t_on = t + (300 if scenario == "other" else 0)
                if scenario == "other":
                    note(t, 1, n + 5, 100, 250)
                    t += 300
                if scenario == "overlap" and len(measured) % 2 == 0:
                    note(t - 150, 1, n + 5, 100, 250)
                if scenario == "restrike":
                    note(t, 0, n, v, HOLD_MS)
                    t += HOLD_MS + 50
                elif scenario == "legato":
                    note(t, 0, n, v, None)  # ended by the next note-on of the same pitch
                    t += HOLD_MS
                else:
                    note(t, 0, n, v, HOLD_MS)
                    t += HOLD_MS + GAP_MS
                measured.append((t_on, n, v))
        if scenario == "legato":
            events.append((t, mido.Message("note_off", channel=0, note=n, velocity=0)))
            t += GAP_MS
        elif scenario == "restrike":
            t += GAP_MS + 200
    events.sort(key=lambda e: e[0])
    mid = mido.MidiFile(ticks_per_beat=500)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    last = 0
    for ms, msg in events:
        track.append(msg.copy(time=ms - last))
        last = ms
    track.append(mido.MetaMessage("end_of_track", time=1000))
    return mid, measured


# --- The capture ---------------------------------------------------------------

def dro_writes(path):
    """[(ms, reg, value)] of a DRO v2 capture (reg 0x100 up: array 1)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"DBRAWOPL" or struct.unpack_from("<HH", data, 8) != (2, 0):
        raise ValueError(f"{path}: not a DRO 2.0 capture")
    pairs, _ms, _hw, _fmt, _comp, short, long_, maplen = struct.unpack_from("<IIBBBBBB", data, 12)
    codemap = data[26:26 + maplen]
    at, ms, out = 26 + maplen, 0, []
    for _ in range(pairs):
        code, value = data[at], data[at + 1]
        at += 2
        if code == short:
            ms += value + 1
        elif code == long_:
            ms += (value + 1) << 8
        else:
            out.append((ms, (0x100 if code & 0x80 else 0) | codemap[code & 0x7F], value))
    return out


def key_ons(writes):
    """[(ms, voice)] of every melodic key-on of the first four-operator
    voices (0xB0-0xB2 of either array with the key bit newly set)."""
    keyed = {}
    out = []
    for ms, reg, value in writes:
        low = reg & 0xFF
        if 0xB0 <= low <= 0xB2:
            voice = (low - 0xB0) + (3 if reg & 0x100 else 0)
            on = bool(value & 0x20)
            if on and not keyed.get(voice):
                out.append((ms, voice))
            keyed[voice] = on
    return out


# --- One render ------------------------------------------------------------------

def note_level(x, rate, ms, measure):
    """dB of one note keyed on at ms: the loudest FRAME_S frame from the
    key-on to 50 ms after the note-off (peak), or the mean power from the
    key-on to the note-off (held)."""
    start = int(ms * rate / 1000)
    if measure == "held":
        seg = x[start:start + int(HOLD_MS * rate / 1000)]
        seg = seg - seg.mean(axis=0)
        return 10.0 * np.log10(max(float(np.mean(seg * seg)), 1e-20))
    seg = x[start:start + int((HOLD_MS + 50) * rate / 1000)]
    seg = seg - seg.mean(axis=0)
    frame = int(FRAME_S * rate)
    e = np.sum(seg * seg, axis=1) / seg.shape[1]
    c = np.concatenate(([0.0], np.cumsum(e)))
    hops = np.arange(0, len(e) - frame + 1, frame // 4)
    power = (c[hops + frame] - c[hops]) / frame
    return 10.0 * np.log10(max(float(power.max()), 1e-20))


def render(program, scenario, notes, build, work, repeats=1, measure="peak"):
    """(program, scenario, [(note, velocity, level dB, spread dB)]): the
    level the mean of the note's repeats, the spread their range."""
    import sound_measures
    folder = tempfile.mkdtemp(dir=work, prefix=f"p{program:03}_{scenario}_")
    mid, measured = song(program, scenario, notes, repeats)
    mid.save(os.path.join(folder, "SONG.MID"))
    env = dict(os.environ)
    # The chip's own level: the virtual PC's level control would move it
    # with the loudness of the notes before.
    env["MUSICLIB_PC"] = "--no-mpu --level own --out song.wav --dro song.dro --live off"
    opl3play = os.path.join(build, "programs", "opl3play", "opl3play")
    r = subprocess.run([opl3play, "SONG.MID"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900)
    if r.returncode != 0:
        raise RuntimeError(f"opl3play, program {program} {scenario}: status {r.returncode}: "
                           f"{r.stderr.decode(errors='replace')[:300]}")
    x, rate = sound_measures.read_wav(os.path.join(folder, "song.wav"))
    ons = [ms for ms, _voice in key_ons(dro_writes(os.path.join(folder, "song.dro")))]
    # The song's time 0 in the capture: its first key-on is the warm-up
    # note at 100 ms. Each measured note is the key-on nearest its time.
    offset = ons[0] - 100
    times = []
    for m, _n, _v in measured:
        at = min(ons, key=lambda ms: abs(ms - offset - m))
        if abs(at - offset - m) > 10:
            raise RuntimeError(f"program {program} {scenario}: no key-on at {m} ms")
        times.append(at)
    levels = []
    for k in range(0, len(measured), repeats):
        _, n, v = measured[k]
        ls = [note_level(x, rate, ms, measure) for ms in times[k:k + repeats]]
        levels.append((n, v, float(np.mean(ls)), max(ls) - min(ls)))
    if os.environ.get("VELOCITY_RENDERS_KEEP") is None:
        shutil.rmtree(folder)
    return program, scenario, levels


def rises(levels):
    """[(rise dB, note, velocity after the step)] for each step down, the
    notes (note, velocity, level, ...) in the order they sounded."""
    return [(b[2] - a[2], b[0], b[1]) for a, b in zip(levels, levels[1:]) if a[0] == b[0]]


def main(argv):
    args = argv[1:]
    build, jobs, scenarios, programs = os.path.join(ROOT, "build"), 8, [], list(range(128))
    notes, worst, slack, keep, repeats, measure = [48, 60, 72], 15, 0.2, None, 4, "peak"
    while args:
        a = args.pop(0)
        if a in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        try:
            if a == "--build":
                build = args.pop(0)
            elif a == "--jobs":
                jobs = int(args.pop(0))
            elif a == "--scenario":
                s = args.pop(0)
                if s not in SCENARIOS:
                    raise ValueError(s)
                scenarios.append(s)
            elif a == "--programs":
                lo, _, hi = args.pop(0).partition("-")
                programs = list(range(int(lo), int(hi or lo) + 1))
            elif a == "--notes":
                notes = [int(n) for n in args.pop(0).split(",")]
            elif a == "--worst":
                worst = int(args.pop(0))
            elif a == "--slack":
                slack = float(args.pop(0))
            elif a == "--keep":
                keep = args.pop(0)
            elif a == "--repeats":
                repeats = int(args.pop(0))
                if repeats < 1:
                    raise ValueError(a)
            elif a == "--measure":
                measure = args.pop(0)
                if measure not in ("peak", "held"):
                    raise ValueError(measure)
            else:
                raise ValueError(a)
        except (IndexError, ValueError):
            print(f"velocity_renders.py: bad argument {a}; see --help", file=sys.stderr)
            return 2
    scenarios = scenarios or SCENARIOS
    if not os.access(os.path.join(build, "programs", "opl3play", "opl3play"), os.X_OK):
        print(f"velocity_renders.py: no opl3play in {build}; build it first", file=sys.stderr)
        return 2
    gm = names()
    if keep:
        os.makedirs(keep, exist_ok=True)
        os.environ["VELOCITY_RENDERS_KEEP"] = "1"
        work = os.path.abspath(keep)
        runs = _run(programs, scenarios, notes, build, work, jobs, repeats, measure)
    else:
        with tempfile.TemporaryDirectory(prefix="velocity_") as work:
            runs = _run(programs, scenarios, notes, build, work, jobs, repeats, measure)
    # The largest rise of each program, over the scenarios and pitches.
    table = []
    for p in programs:
        best = (-99.0, None, None, None)
        per_scenario = {}
        for s in scenarios:
            r = max(rises(runs[(p, s)]))
            per_scenario[s] = r[0]
            if r[0] > best[0]:
                best = (r[0], s, r[1], r[2])
        # The overlap's other note sounds into every second measured note.
        noise = max([level[3] for s in scenarios if s != "overlap" for level in runs[(p, s)]] or [0.0])
        table.append((best, per_scenario, p, noise))
    table.sort(key=lambda row: -row[0][0])
    head = " | ".join(scenarios)
    print(f"| program | largest rise (dB) | where | {head} | repeats' spread (dB) |")
    print("|---|---|---|" + "---|" * (len(scenarios) + 1))
    for (rise, s, n, v), per, p, noise in table[:worst]:
        cells = " | ".join(f"{per[x]:+.2f}" for x in scenarios)
        print(f"| {p} {gm[p]} | {rise:+.2f} | {s}, note {n}, {v + 8} -> {v} | {cells} | {noise:.2f} |")
    over = [row for row in table if row[0][0] > slack]
    print(f"\n{len(over)} of {len(programs)} programs rise by more than {slack:g} dB on a velocity step down"
          + (": " + ", ".join(str(row[2]) for row in over) if over else ""))
    return 1 if over else 0


def _run(programs, scenarios, notes, build, work, jobs, repeats, measure):
    runs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(render, p, s, notes, build, work, repeats, measure)
                   for p in programs for s in scenarios]
        for f in concurrent.futures.as_completed(futures):
            p, s, levels = f.result()
            runs[(p, s)] = levels
    return runs


if __name__ == "__main__":
    sys.exit(main(sys.argv))
