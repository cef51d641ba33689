#!/usr/bin/python3
"""Render speed side by side: every side renders the same song to a 48 kHz
WAV file as a whole process, all sides in turn in every round (so a drift
of the machine's speed hits them alike), and each comparison is the median
of its round-by-round ratios, with the smallest and largest. Figures are
wall-clock times (and each side's largest resident memory); "per second" divides each side's time by the seconds of
audio it wrote first (the players differ in where a song's end falls).

  player    our program on the virtual PC: machine, engine, driver and
            the FM core or the synthesizer
  core      the bare FM core replaying opl3play's own register capture for
            the same number of samples (dro_replay): all of opl3play's
            four-operator path but the core itself
  adplay    adplay with its Nuked core: nine two-operator voices, which is
            what opl2play drives, so opl2play is compared with it
  synth     the synthesizer's own command line, same song and SoundFont:
            fluidsynth -ni -F out.wav -r 48000 SOUNDFONT song.mid

The comparisons:
  opl3play / core                 the four-operator path against the core
  opl2play / adplay               nine two-operator voices, two players
  mpu401play / synth              the MPU-401 render (the default machine
                                  also fits the FM chip, left idle)
  mpu401play / --fm none          the idle FM chip's own cost
  opl2play 1 s song / --no-mpu    the MPU-401's cost in a run that never
                                  uses it (its synthesizer and SoundFont)
  opl3play, mpu401play / --level own
                                  the sound level's cost: the default
                                  (fixed gains, the mixer's limiter),
                                  --level song (a first pass of the whole
                                  run measures it) and --level live (a
                                  first pass of the opening, the leveller)

    render_compare.py BUILD_DIR [ROUNDS] [SOUNDFONT]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
here = os.path.dirname(os.path.abspath(__file__))
rate = 48000


def default_soundfont():
    # The machine's own default (hostpc/run/settings.cpp).
    for name in ("default-GM.sf2", "FluidR3_GM.sf2", "TimGM6mb.sf2"):
        path = os.path.join("/usr/share/sounds/sf2", name)
        if os.access(path, os.R_OK):
            return os.path.realpath(path)
    sys.exit("render_compare: no General MIDI SoundFont in /usr/share/sounds/sf2")


soundfont = sys.argv[3] if len(sys.argv) > 3 else default_soundfont()
for tool in ("adplay", "fluidsynth"):
    if shutil.which(tool) is None:
        sys.exit(f"render_compare: {tool} is not installed (scripts/setup installs it)")

work = tempfile.mkdtemp(prefix="render-compare-")
song = os.path.join(work, "busy.mid")
short_song = os.path.join(work, "short.mid")
subprocess.run([sys.executable, os.path.join(here, "busy_song.py"), song], check=True)
subprocess.run([sys.executable, os.path.join(here, "busy_song.py"), short_song, "1"], check=True)


def program(name):
    folder = {"mpu401play": "examples", "dro_replay": "bench"}.get(name, "programs")
    return os.path.join(build, folder, name, name)


def wav(name):
    return os.path.join(work, name.replace(" ", "_") + ".wav")


def player(name, side, the_song=song, settings=""):
    # The programs take the file name as DOS programs do: run in its folder.
    env = dict(os.environ, MUSICLIB_PC=f"--out {wav(side)} --live off --rate {rate} --soundfont {soundfont} {settings}")
    return [program(name), os.path.basename(the_song)], env


# One run with a capture: opl3play's register stream for the core, and the
# number of frames the core is to generate.
capture = os.path.join(work, "busy.dro")
cmd, env = player("opl3play", "reference", settings=f"--dro {capture}")
subprocess.run(cmd, env=env, cwd=work, check=True, stdout=subprocess.DEVNULL)
with wave.open(wav("reference")) as w:
    frames = w.getnframes()

sides = {
    "opl3play": player("opl3play", "opl3play"),
    "core": ([program("dro_replay"), capture, wav("core"), str(rate), str(frames)], dict(os.environ)),
    "opl2play": player("opl2play", "opl2play"),
    "adplay": (["adplay", "-e", "nuked", "--stereo", "-f", str(rate), "-O", "disk", "-d", wav("adplay"), "-o", "-q",
                song], dict(os.environ)),
    "mpu401play": player("mpu401play", "mpu401play"),
    "mpu401play --fm none": player("mpu401play", "mpu401play --fm none", settings="--fm none"),
    "synth": (["fluidsynth", "-ni", "-F", wav("synth"), "-r", str(rate), soundfont, song], dict(os.environ)),
    "opl2play 1 s": player("opl2play", "opl2play 1 s", short_song),
    "opl2play 1 s --no-mpu": player("opl2play", "opl2play 1 s --no-mpu", short_song, "--no-mpu"),
    "opl3play --level own": player("opl3play", "opl3play --level own", settings="--level own"),
    "opl3play --level song": player("opl3play", "opl3play --level song", settings="--level song"),
    "opl3play --level live": player("opl3play", "opl3play --level live", settings="--level live"),
    "mpu401play --level own": player("mpu401play", "mpu401play --level own", settings="--level own"),
    "mpu401play --level song": player("mpu401play", "mpu401play --level song", settings="--level song"),
}
comparisons = [
    ("opl3play", "core"),
    ("opl2play", "adplay"),
    ("mpu401play", "synth"),
    ("mpu401play", "mpu401play --fm none"),
    ("opl2play 1 s", "opl2play 1 s --no-mpu"),
    ("opl3play", "opl3play --level own"),
    ("opl3play --level song", "opl3play --level own"),
    ("opl3play --level live", "opl3play --level own"),
    ("mpu401play", "mpu401play --level own"),
    ("mpu401play --level song", "mpu401play --level own"),
]

times = {name: [] for name in sides}
peak_kib = {name: 0 for name in sides}
for _ in range(rounds):
    for name, (cmd, env) in sides.items():
        start = time.perf_counter()
        child = subprocess.Popen(cmd, env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times[name].append(time.perf_counter() - start)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            sys.exit(f"render_compare: {name} ended with status {child.returncode}")
        peak_kib[name] = max(peak_kib[name], usage.ru_maxrss)


def audio_seconds(name):
    with wave.open(wav(name)) as w:
        return w.getnframes() / w.getframerate()


print(f"song: {audio_seconds('opl3play'):.1f} s (busy_song.py), {rate} Hz, SoundFont {soundfont}; "
      f"{rounds} rounds, medians")
for name, t in times.items():
    print(f"  {name:24s} {statistics.median(t):7.3f} s  for {audio_seconds(name):6.1f} s of audio,"
          f" peak {peak_kib[name] / 1024:5.1f} MiB")
print("ratios, median of the rounds (smallest to largest):")
for a, b in comparisons:
    r = [x / y for x, y in zip(times[a], times[b])]
    per_second = audio_seconds(b) / audio_seconds(a)
    print(f"  {a + ' / ' + b:45s} {statistics.median(r):.3f} ({min(r):.3f} to {max(r):.3f});"
          f" per second of audio {statistics.median(r) * per_second:.3f}")
shutil.rmtree(work)
