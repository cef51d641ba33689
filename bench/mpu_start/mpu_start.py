#!/usr/bin/python3
"""How soon the MPU-401's first note comes: mpu401play on the virtual PC.

    mpu_start.py BUILD_DIR [SONG]

Runs BUILD_DIR/examples/mpu401play/mpu401play on SONG (default: the
bundled songs/ode_to_joy.mid, whose first note is at its tick 0) with the
virtual PC's port log, and prints the virtual time from the first access
of the MPU-401 (music_use_mpu401's reset of the interface) and from
music_init's timer set-up (the fast divisor) to the first note-on byte
on the MIDI data port. The host calls music_init, music_use_mpu401 and
music_play one after another, so the second figure holds all three. A
benchmark: it prints figures and fails only when the run has no note.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SONG = os.path.join(HERE, "..", "..", "songs", "ode_to_joy.mid")
PIT_HZ = 1193182


def main():
    build = os.path.abspath(sys.argv[1])
    song = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else SONG
    player = os.path.join(build, "examples", "mpu401play", "mpu401play")
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "ports.log")
        # A second of virtual time holds the start and the first note.
        settings = f"--live off --time-limit 1 --port-log {log}"
        subprocess.run([player, song], cwd=work, env=dict(os.environ, MUSICLIB_PC=settings),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        divisor = first_mpu = note = None
        previous = None
        with open(log) as f:
            for line in f:
                ticks, direction, port, value = line.split()
                ticks, port, value = int(ticks), int(port, 16), int(value, 16)
                # Channel 0's divisor 0x0800: its high byte after the low one.
                if direction == "out" and port == 0x40 and value == 0x08 and previous == (0x40, 0x00):
                    divisor = ticks
                if port in (0x330, 0x331) and first_mpu is None:
                    first_mpu = ticks
                if direction == "out" and port == 0x330 and value & 0xF0 == 0x90:
                    note = ticks
                    break
                previous = (port, value) if direction == "out" else previous
    if note is None or first_mpu is None or divisor is None:
        print("no note-on reached the MPU-401")
        return 1
    ms = lambda t: 1000.0 * t / PIT_HZ  # noqa: E731
    print(f"first note-on on the MPU-401 ({os.path.basename(song)}, virtual PC):")
    print(f"  {ms(note - first_mpu):.2f} ms after the interface's reset began (music_use_mpu401)")
    print(f"  {ms(note - divisor):.2f} ms after music_init set the timer up (music_init, music_use_mpu401, music_play)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
