#!/usr/bin/env python3
"""Times the render of one busy song to a WAV file three ways, alternating
runs so that a drift of the machine's speed hits all sides alike, and
prints medians and the ratios of the medians:

  player   opl3play on the virtual PC (machine, engine, drivers, FM core)
  core     the bare FM core replaying the player's own register capture,
           generating the same number of samples (dro_replay)
  peer     adplay with its Nuked core writing a WAV file of the same song

    render_compare.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
here = os.path.dirname(os.path.abspath(__file__))
player = os.path.join(build, "programs", "opl3play", "opl3play")
replay = os.path.join(build, "bench", "dro_replay", "dro_replay")
rate = 48000

work = tempfile.mkdtemp(prefix="render-compare-")
song = os.path.join(work, "busy.mid")
subprocess.run([sys.executable, os.path.join(here, "busy_song.py"), song], check=True)

def player_cmd(out, dro=None):
    settings = f"--out {out} --live off --rate {rate}" + (f" --dro {dro}" if dro else "")
    return [player, song], dict(os.environ, MUSICLIB_PC=settings)

# One run with a capture: the register stream for the core, the frame count.
capture = os.path.join(work, "busy.dro")
reference = os.path.join(work, "reference.wav")
cmd, env = player_cmd(reference, capture)
subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
with wave.open(reference) as w:
    frames = w.getnframes()

sides = {
    "player": player_cmd(os.path.join(work, "player.wav")),
    "core": ([replay, capture, os.path.join(work, "core.wav"), str(rate), str(frames)], dict(os.environ)),
    "peer": (["adplay", "-e", "nuked", "--stereo", "-f", str(rate), "-O", "disk", "-d",
              os.path.join(work, "peer.wav"), "-o", "-q", song], dict(os.environ)),
}
times = {name: [] for name in sides}
for _ in range(runs):
    for name, (cmd, env) in sides.items():
        start = time.perf_counter()
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)

print(f"song: {frames / rate:.1f} s at {rate} Hz, {runs} runs each, medians")
med = {name: statistics.median(t) for name, t in times.items()}
for name, t in med.items():
    print(f"  {name:7s} {t:7.3f} s")
print(f"player / core = {med['player'] / med['core']:.3f}")
print(f"player / peer = {med['player'] / med['peer']:.3f}")
