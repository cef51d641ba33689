#!/usr/bin/python3
"""The virtual PC's levels as a listener hears them, on small songs made
here and on shared songs that carry DC, through the players on the four
drivers (OPL2, OPL3, MPU-401, speaker):

  crescendo     one held chord restruck every half second, velocity 40 up to
                127 over 20 s: at the default (fixed) level and at --level
                song its rise (the last 4 s against the first 4 s) stays
                within 1 dB of the device's own (--level own)
  velocity 10   a melody at velocity 10 comes out above -45 dBFS on every
                driver at --level song (at the fixed level it keeps its own
                dynamics: the FM drivers play it at -35 to -40 dBFS, the
                synthesizer, as FluidSynth's own command line does, below
                -70)
  song level    --level song brings the crescendo to -22.5 +- 0.5 dBFS
  final chord   a chord that ends with the song: the file holds its release
                (above -60 dBFS in the 100 ms after the last note-off) and
                ends died away (below -60 dBFS in its last 100 ms)
  DC            on the shared songs that carry it (all General MIDI sounds
                on the OPL2 and the OPL3), DC below -60 dBFS and under 1 %
                of the energy below 20 Hz

Usage: made_songs_levels.py BUILD_DIR [TESTDATA_DIR]
Without the test data the DC cases are left out (status 77 when
MUSICLIB_REQUIRE_TESTDATA is not ON, else a failure).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import sound_measures  # noqa: E402
from smf_bytes import vlq  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"
DIVISION = 480  # ticks per quarter note; 120 bpm: 960 ticks a second


def smf(events):
    """A format-0 file of (seconds, message bytes) events, channel 1."""
    track = b""
    now = 0
    for t, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        tick = round(t * 2 * DIVISION)
        track += vlq(tick - now) + bytes(message)
        now = tick
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION) + b"MTrk" + struct.pack(">I", len(track)) + track


def chord_song(velocity_at, seconds, program, notes=(60, 64, 67), step=0.5, last_held=None):
    events = [(0.0, [0xC0, program])]
    t = 0.0
    while t < seconds - 1e-9:
        end = min(t + step * 0.9, seconds) if last_held is None or t + step < seconds else seconds
        for n in notes:
            events.append((t, [0x90, n, velocity_at(t)]))
            events.append((end, [0x80, n, 0]))
        t += step
    return smf(events)


DRIVERS = {
    "OPL2": ("opl2play", "--fm opl2 --no-mpu"),
    "OPL3": ("opl3play", "--no-mpu"),
    "MPU-401": ("mpu401play", f"--fm none --soundfont {SOUNDFONT}"),
    "speaker": ("opl2play", "--fm none --no-mpu"),
}


class Renderer:
    def __init__(self, build, work):
        self.build, self.work = build, work

    def program(self, name):
        if name == "mpu401play":
            return os.path.join(self.build, "examples", name, name)
        return os.path.join(self.build, "programs", name, name)

    def render(self, song_bytes_or_path, driver, level="fixed"):
        folder = tempfile.mkdtemp(dir=self.work)
        if isinstance(song_bytes_or_path, bytes):
            with open(os.path.join(folder, "SONG.MID"), "wb") as f:
                f.write(song_bytes_or_path)
        else:
            shutil.copy(song_bytes_or_path, os.path.join(folder, "SONG.MID"))
        program, settings = DRIVERS[driver]
        env = dict(os.environ, MUSICLIB_PC=f"{settings} --level {level} --live off --out out.wav")
        r = subprocess.run([self.program(program), "SONG.MID"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        if r.returncode != 0:
            raise RuntimeError(f"{program} ({driver}, --level {level}): status {r.returncode}")
        x, rate = sound_measures.read_wav(os.path.join(folder, "out.wav"))
        shutil.rmtree(folder)
        return x, rate


def level(x, rate, start, end):
    return sound_measures.integrated_level(x[int(start * rate):int(end * rate)], rate)


def peak_db(x, rate, start, end):
    part = abs(x[int(start * rate):int(end * rate)])
    top = float(part.max()) if part.size else 0.0
    return 20 * __import__("math").log10(top) if top > 0 else float("-inf")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = argv[1]
    testdata = argv[2] if len(argv) > 2 else ""
    failures = []

    def expect(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    crescendo = chord_song(lambda t: int(40 + (127 - 40) * t / 20.0), 20.0, 19)  # Church Organ: held
    quiet = chord_song(lambda t: 10, 8.0, 0, notes=(60,))
    final = chord_song(lambda t: 100, 2.0, 0, step=1.0, last_held=True)
    with tempfile.TemporaryDirectory(prefix="made_songs_") as work:
        r = Renderer(build, work)
        for driver in DRIVERS:
            own, rate = r.render(crescendo, driver, "own")
            own_rise = level(own, rate, 16, 20) - level(own, rate, 0, 4)
            for at in ("fixed", "song"):
                x, _ = r.render(crescendo, driver, at)
                rise = level(x, rate, 16, 20) - level(x, rate, 0, 4)
                expect(abs(rise - own_rise) <= 1.0,
                       f"{driver} crescendo at --level {at}: rises {rise:+.1f} dB, its own {own_rise:+.1f} dB")
                if at == "song":
                    whole = sound_measures.integrated_level(x, rate)
                    expect(abs(whole - (-22.5)) <= 0.5, f"{driver} crescendo at --level song: {whole:.2f} dBFS")
            x, rate = r.render(quiet, driver)
            print(f"     {driver} velocity 10 at the fixed level: "
                  f"{sound_measures.integrated_level(x, rate):.1f} dBFS (its own dynamics; not checked)")
            x, rate = r.render(quiet, driver, "song")
            whole = sound_measures.integrated_level(x, rate)
            expect(whole > -45.0, f"{driver} velocity 10 at --level song: {whole:.1f} dBFS")
            x, rate = r.render(final, driver)
            after = peak_db(x, rate, 2.0, 2.1)
            tail = peak_db(x, rate, len(x) / rate - 0.1, len(x) / rate)
            expect(after > -60.0 and tail < -60.0,
                   f"{driver} final chord: {after:.1f} dBFS in the 100 ms after its note-off, "
                   f"{tail:.1f} dBFS at the file's end ({len(x) / rate - 2.0:.2f} s of release kept)")
        song = os.path.join(testdata, "smf", "edge", "jazz-test-all-gm-sounds.mid") if testdata else ""
        if not os.path.isfile(song):
            print("made_songs_levels: no shared test data: the DC cases are left out")
            if os.environ.get("MUSICLIB_REQUIRE_TESTDATA") != "ON" and not failures:
                return 77
            failures.append("no shared test data")
        else:
            for driver in ("OPL2", "OPL3"):
                x, rate = r.render(song, driver)
                dc = sound_measures.dc_level(x)
                low = sound_measures.low_share(x, rate)
                expect(dc < -60.0 and low < 0.01,
                       f"{driver} {os.path.basename(song)}: DC {dc:.1f} dBFS, {100 * low:.3f} % of the energy "
                       "below 20 Hz")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
