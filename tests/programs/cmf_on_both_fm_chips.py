#!/usr/bin/python3
"""Every real CMF file of the shared test data sounds alike through
opl2play on an OPL2 and opl3play on an OPL3: the song's own instruments on
both (sound_measures.py: chroma similarity of the two renders at least
0.95, integrated levels within 1 dB, neither clipped). The chips are heard
at their own level (`--level own`), which the virtual PC's levelling would
otherwise bring closer together.

Usage: cmf_on_both_fm_chips.py OPL2PLAY OPL3PLAY TESTDATA_DIR
Prints one line per file; ends with status 1 when a file fails, 77 when
the test data is not there.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sound_measures  # noqa: E402

MIN_SIMILARITY = 0.95
MAX_LEVEL_DB = 1.0


def render(program, settings, song, folder, out):
    """Runs the player in `folder` on `song` (a name there) into `out`."""
    env = dict(os.environ, MUSICLIB_PC=f"{settings} --out {out} --live off")
    subprocess.run([program, song], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=600)
    return os.path.join(folder, out)


def compare(opl2play, opl3play, path, work):
    name = os.path.basename(path)
    folder = os.path.join(work, name + ".d")
    os.mkdir(folder)
    shutil.copy(path, os.path.join(folder, name))  # the players take a short name
    a = render(opl2play, "--fm opl2 --level own", name, folder, "opl2.wav")
    b = render(opl3play, "--fm opl3 --level own", name, folder, "opl3.wav")
    x, rate = sound_measures.read_wav(a)
    y, _ = sound_measures.read_wav(b)
    return (name, sound_measures.integrated_level(x, rate), sound_measures.integrated_level(y, rate),
            sound_measures.chroma_similarity(x, y, rate),
            sound_measures.clipped_fraction(x), sound_measures.clipped_fraction(y))


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    opl2play, opl3play, testdata = argv[1:]
    folder = os.path.join(testdata, "cmf")
    if not os.path.isdir(folder):
        print(f"the shared test data is not at {folder}: skipped")
        return 77
    songs = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".cmf"))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="cmf_fm_") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
            results = list(pool.map(lambda p: compare(opl2play, opl3play, p, work), songs))
    print(f"{'file':28} {'OPL2 dBFS':>10} {'OPL3 dBFS':>10} {'diff dB':>8} {'chroma':>7}")
    for name, l2, l3, similarity, clip2, clip3 in results:
        bad = []
        if similarity < MIN_SIMILARITY:
            bad.append(f"chroma similarity below {MIN_SIMILARITY}")
        if abs(l3 - l2) > MAX_LEVEL_DB:
            bad.append(f"levels more than {MAX_LEVEL_DB} dB apart")
        if clip2 > 0 or clip3 > 0:
            bad.append("clipped")
        failures += bool(bad)
        print(f"{name:28} {l2:10.2f} {l3:10.2f} {l3 - l2:+8.2f} {similarity:7.3f}  {'; '.join(bad) or 'ok'}")
    if not songs:
        print(f"no CMF file in {folder}")
        return 1
    print(f"{len(songs) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
