#!/usr/bin/python3
"""Captures killed at a random moment read back as prefixes of the whole run.

Two renders of one song, paced at 4 times the wall clock, are killed
outright (SIGKILL) together at a random moment, ten times: opl3play with
a WAV file and the FM capture (DRO), mpu401play with a FLAC file and the
MIDI capture. Each killed file is read by the project's own reader and by
another program, and must be a prefix of the same run made whole (the
same settings, unpaced, which gives the same bytes):

  - WAV: the header's data length within the file (Python's wave module
    reads that many frames), and those bytes the whole file's first;
  - FLAC: STREAMINFO's sample count (soxi) at most what sox decodes, and
    the decoded samples the whole render's first;
  - DRO: the header's pairs within the file, those pairs the whole
    capture's first, its milliseconds the time of the last of them; adplay
    renders it, and its render is the first part of the whole one's;
  - MIDI: a strict reader finds the track's end where the header says (or
    an earlier end of track, the moment of a save: the capture before it),
    mido reads it; the events either finds are the whole capture's first,
    at the same times.

A killed file must be a prefix whatever the moment, so the moments are
random (the seed is printed; MUSICLIB_KILL_SEED repeats one) and no
moment can fail the test but a fault.

    killed_captures.py OPL3PLAY MPU401PLAY SONG
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import wave

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_result import finish  # noqa: E402
from smf_bytes import track_events  # noqa: E402

KILLS = 10
SPEED = 4
RATE = 22050


def settings(paced, outputs):
    return f"--live off --rate {RATE} {'--speed %d ' % SPEED if paced else ''}{outputs}"


def renders(folder, tag):
    """The two runs' programs and outputs, by name in `folder`."""
    base = os.path.join(folder, tag)
    return [
        ("opl3play", f"--out {base}.wav --dro {base}.dro --no-mpu"),
        ("mpu401play", f"--out {base}.flac --midi {base}.mid --fm none"),
    ]


def start(programs, song, folder, tag, paced):
    return [subprocess.Popen([programs[name], song], env=dict(os.environ, MUSICLIB_PC=settings(paced, outputs)),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for name, outputs in renders(folder, tag)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


# --- WAV ---------------------------------------------------------------------

def wav_problems(killed, whole):
    data = read(killed)
    if len(data) == 0:
        return [], 0  # killed before its header went out
    said = struct.unpack_from("<I", data, 76)[0]
    if said > len(data) - 80:
        return [f"the header says {said} bytes of sound, the file holds {len(data) - 80}"], 0
    with wave.open(killed) as w:
        frames = w.readframes(w.getnframes())
    if len(frames) != said:
        return [f"wave read {len(frames)} bytes, the header says {said}"], 0
    all_frames = read(whole)[80:]
    if frames != all_frames[: len(frames)]:
        return ["its sound is not the whole render's first"], 0
    return [], len(frames) / len(all_frames)


# --- FLAC --------------------------------------------------------------------

def decode(path):
    return subprocess.run(["sox", path, "-t", "raw", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout


def flac_problems(killed, whole):
    if os.path.getsize(killed) == 0:
        return [], 0
    said = subprocess.run(["soxi", "-s", killed], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False)
    if said.returncode != 0:
        return [f"soxi cannot read it: {said.stderr.strip()}"], 0
    samples, all_samples = decode(killed), decode(whole)
    if len(samples) < int(said.stdout) * 4:
        return [f"STREAMINFO says {said.stdout.strip()} samples, sox decodes {len(samples) // 4}"], 0
    if samples != all_samples[: len(samples)]:
        return ["its sound is not the whole render's first"], 0
    return [], int(said.stdout) * 4 / len(all_samples)


# --- DRO ---------------------------------------------------------------------

def dro_pairs(path):
    """The header's pairs and milliseconds, the pairs' bytes and the
    milliseconds up to each pair."""
    data = read(path)
    if data[:8] != b"DBRAWOPL":
        raise ValueError("no DRO signature")
    pairs, ms = struct.unpack_from("<II", data, 12)
    short_delay, long_delay, map_length = data[23], data[24], data[25]
    start = 26 + map_length
    body = data[start: start + 2 * pairs]
    if len(body) != 2 * pairs:
        raise ValueError(f"the header says {pairs} pairs, the file holds {(len(data) - start) // 2}")
    time = 0
    for i in range(0, len(body), 2):
        if body[i] == short_delay:
            time += body[i + 1] + 1
        elif body[i] == long_delay:
            time += (body[i + 1] + 1) << 8
    return pairs, ms, body, time


def adplay(path, out):
    subprocess.run(["adplay", "-O", "disk", "-d", out, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False, timeout=120)
    with wave.open(out) as w:
        return w.readframes(w.getnframes())


def dro_problems(killed, whole, folder):
    if os.path.getsize(killed) == 0:
        return [], 0
    try:
        pairs, ms, body, time = dro_pairs(killed)
    except ValueError as e:
        return [str(e)], 0
    problems = []
    all_pairs = dro_pairs(whole)[2]
    if body != all_pairs[: len(body)]:
        problems.append("its register writes are not the whole capture's first")
    if ms != time:
        problems.append(f"the header says {ms} ms, its writes end at {time} ms")
    if pairs > 0:
        sound = adplay(killed, os.path.join(folder, "adplay-killed.wav"))
        whole_sound = adplay(whole, os.path.join(folder, "adplay-whole.wav"))
        # adplay plays a capture to its last write: up to there both agree.
        if len(sound) == 0 or sound != whole_sound[: len(sound)]:
            problems.append(f"adplay renders {len(sound)} bytes that are not its render of the whole capture's first")
    return problems, len(body) / len(all_pairs)


# --- MIDI --------------------------------------------------------------------

def strict_events(path):
    """The events (time, bytes) of a format 0 file up to its end of track,
    which must lie within the length the header gives."""
    data = read(path)
    if data[:4] != b"MThd" or data[14:18] != b"MTrk":
        raise ValueError("no MThd and MTrk")
    length = struct.unpack_from(">I", data, 18)[0]
    end = 22 + length
    if end > len(data):
        raise ValueError(f"the track's length {length} runs past the file's end")
    time, events = 0, []
    for delta, event, _ in track_events(data, 22, end):
        time += delta
        if event[:2] == b"\xFF\x2F":
            return events
        if event[0] != 0xFF:
            events.append((time, event))
    raise ValueError("no end of track within the track's length")


def mido_events(path):
    """The events mido reads (sysex with their F0), without the meta events."""
    events, time = [], 0
    for message in mido.MidiFile(path, clip=True).tracks[0]:
        time += message.time
        if not message.is_meta:
            events.append((time, bytes(message.bytes())))
    return events


def midi_problems(killed, whole):
    if os.path.getsize(killed) == 0:
        return [], 0
    problems, share = [], 0
    try:
        mine, all_events = strict_events(killed), strict_events(whole)
        share = len(mine) / len(all_events)
        if mine != all_events[: len(mine)]:
            problems.append("the events up to its end of track are not the whole capture's first")
    except (ValueError, IndexError) as e:
        problems.append(f"not a whole MIDI file: {e}")
    try:
        theirs = mido_events(killed)
        if theirs != mido_events(whole)[: len(theirs)]:
            problems.append("the events mido reads are not the whole capture's first")
    except (ValueError, IOError, EOFError) as e:
        problems.append(f"mido cannot read it: {e}")
    return problems, share


def main():
    programs = dict(zip(("opl3play", "mpu401play"), sys.argv[1:3]))
    song = sys.argv[3]
    seed = int(os.environ.get("MUSICLIB_KILL_SEED", random.SystemRandom().randrange(1 << 32)))
    print(f"seed {seed} (MUSICLIB_KILL_SEED repeats it)")
    rng = random.Random(seed)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for p in start(programs, song, folder, "whole", paced=False):
            if p.wait(timeout=600) != 0:
                print(f"FAIL: a whole render ended with status {p.returncode}")
                return 1
        whole = os.path.join(folder, "whole")
        held = {kind: [] for kind in ("wav", "flac", "dro", "mid")}
        for k in range(KILLS):
            # One moment in each tenth of 0.2 s to 2.5 s, so that the late
            # ones are there on every run.
            at = 0.2 + 0.23 * (k + rng.random())
            tag = f"killed{k}"
            runs = start(programs, song, folder, tag, paced=True)
            time.sleep(at)
            for p in runs:
                p.kill()
                p.wait()
            base = os.path.join(folder, tag)
            checks = {
                "wav": wav_problems(base + ".wav", whole + ".wav"),
                "flac": flac_problems(base + ".flac", whole + ".flac"),
                "dro": dro_problems(base + ".dro", whole + ".dro", folder),
                "mid": midi_problems(base + ".mid", whole + ".mid"),
            }
            sizes = []
            for kind, (problems, share) in checks.items():
                size = os.path.getsize(f"{base}.{kind}")
                held[kind].append(share)
                sizes.append(f"{kind} {size} bytes, {100 * share:.0f} %")
                failures += [f"kill {k} at {at:.2f} s, {kind}: {p}" for p in problems]
            print(f"kill {k} at {at:.2f} s: " + ", ".join(sizes))
            for kind in checks:
                os.remove(f"{base}.{kind}")
        whole_sizes = ", ".join(f"{kind} {os.path.getsize(whole + '.' + kind)} bytes" for kind in held)
        print(f"whole: {whole_sizes}")
        # Most moments come after the first save: a test that only ever read
        # empty files would show nothing.
        for kind, shares in held.items():
            if sum(1 for s in shares if s >= 0.1) < 3:
                failures.append(f"{kind}: fewer than 3 of the killed files read back a tenth of the whole")
    return finish(failures, f"{KILLS} kills of each capture kind, {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
