#!/usr/bin/python3
"""What the music costs a DOS program: DOSCOST.COM in DOSBox.

    dos_cost.py DOS_BUILD WORK_DIR [REAL_SONG]
    dos_cost.py --on-time DOS_BUILD HOST_BUILD WORK_DIR

For each processor speed (DOSBox cycles=fixed 3000 and 10000) and each
driver (OPL2 and OPL3 on DOSBox's OPL3, MPU-401 in UART mode, the speaker
with no FM chip), DOSCOST counts the turns of a busy loop in 2 s before
music_init, after it with nothing playing, and while a song plays: the
dense song of the render benchmark (bench/render_compare/busy_song.py) and
a real one (default: a song of the shared test data). The table gives the
share of the processor the program loses, against its count before
music_init. A benchmark: it prints figures and fails only when a run does
not report.

--on-time: the slowest processor on which the dense song keeps time. OPL2PLAY
and OPL3PLAY play 10 s of it in DOSBox at falling cycles settings, DOSBox's
OPL capture against the virtual PC's capture of the same player: the
largest distance of a register change from its time on the virtual PC, and
the lowest setting at which every change is within 20 ms.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dos"))
import dos_test  # noqa: E402
import kit_test  # noqa: E402
from dos_test import Session, Step  # noqa: E402

REAL = os.path.join(HERE, "..", "..", "..", "shared", "testdata", "smf", "real", "openttd-mighty_giant_run.mid")
CYCLES = (3000, 10000)
# (column, driver argument of DOSCOST, DOSBox's FM chip, MPU-401)
DRIVERS = [("OPL2", "OPL2", "opl3", True), ("OPL3", "OPL3", "opl3", True), ("MPU-401", "MPU", "opl3", True),
           ("speaker", "OPL2", "none", False)]
SONGS = [("dense", "BUSY.MID"), ("real", "REAL.MID")]


def run(work, dos_build, busy, real, cycles, column, argument, fm, mpu):
    name = f"{column}-{cycles}".replace("-", "_").lower()
    directory = os.path.join(work, name)
    os.makedirs(directory)
    shutil.copy(os.path.join(dos_build, "bench", "dos_cost", "DOSCOST.COM"), directory)
    shutil.copy(busy, os.path.join(directory, "BUSY.MID"))
    shutil.copy(real, os.path.join(directory, "REAL.MID"))
    session = Session(name, fm, mpu, [Step("DOSCOST", f"{argument} {song}") for _, song in SONGS], cycles=cycles)
    dos_test.run_dosbox(directory, session, timeout=120)
    results = {}
    for i, (label, _) in enumerate(SONGS):
        with open(os.path.join(directory, f"OUT{i}.TXT")) as f:
            text = f.read()
        m = re.search(r"baseline (\d+) idle (\d+) playing (\d+)", text)
        if not m or " no-device" in text:
            raise RuntimeError(f"{name} {label}: DOSCOST said {text!r}")
        results[label] = tuple(int(g) for g in m.groups())
    return cycles, column, results


ON_TIME_CYCLES = (5000, 3000, 2000, 1500, 1000, 800, 600, 400)
ON_TIME_MS = 20


def on_time(dos_build, host_build, work):
    busy = os.path.join(work, "busy.mid")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "render_compare", "busy_song.py"), busy, "10"],
                   check=True)
    print(f"the dense song (10 s) against the virtual PC: the largest lag of a register change, "
          f"and on time within {ON_TIME_MS} ms")
    programs = [("OPL2PLAY", "programs/opl2play"), ("OPL3PLAY", "programs/opl3play")]
    only = os.environ.get("DOS_COST_PROGRAM")
    for program, path in [p for p in programs if only in (None, p[0])]:
        host = os.path.join(work, program.lower() + "-host")
        os.makedirs(host)
        shutil.copy(busy, os.path.join(host, "BUSY.MID"))
        subprocess.run([os.path.join(host_build, path, program.lower()), "BUSY.MID"], cwd=host, check=True,
                       env=dict(os.environ, MUSICLIB_PC=f"--fm opl3 --live off --dro {host}/host.dro"),
                       stdout=subprocess.DEVNULL)
        host_writes = dos_test.parse_dro(os.path.join(host, "host.dro"))
        lowest = None
        for cycles in ON_TIME_CYCLES:
            session = Session(f"{program.lower()}-{cycles}", "opl3", True,
                              [Step("TIMERCHK"), Step(program, "BUSY.MID")], cycles=cycles, dro=True)
            directory = os.path.join(work, session.name)
            for _ in range(3):  # a lost X display: again (kit_test.py)
                shutil.rmtree(directory, ignore_errors=True)
                os.makedirs(directory)
                for name in ("TIMERCHK.COM", f"{program}.COM"):
                    source = "tests/dos" if name == "TIMERCHK.COM" else path
                    shutil.copy(os.path.join(dos_build, source, name), directory)
                shutil.copy(busy, os.path.join(directory, "BUSY.MID"))
                dos_test.run_dosbox(directory, session, timeout=240)
                captures = os.listdir(os.path.join(directory, "capture"))
                if len(captures) == 1:
                    break
            if len(captures) != 1:
                print(f"| {program} | {cycles} | no capture |")
                continue
            dos_writes = dos_test.parse_dro(os.path.join(directory, "capture", captures[0]))
            start = kit_test.first_key_on(host_writes) or 0
            before = dict((r, v) for _, r, v in host_writes[:start])
            dos, ref = kit_test.changes_from(dos_writes, before), kit_test.changes_from(host_writes, before)
            # The song runs to the end of its 10 s: the changes up to its
            # last key-on on the virtual PC, before the player's closing
            # writes, and as many of DOSBox's.
            last = max(t for t, r, v in ref if 0xB0 <= r & 0xFF <= 0xB8 and v & 0x20)
            ref = [c for c in ref if c[0] <= last]
            dos = dos[:len(ref)]
            problems = [] if [c[1:] for c in dos] == [c[1:] for c in ref] else [f"{len(dos)} against {len(ref)}"]
            compared = len(ref)
            if problems or not dos:
                print(f"| {program} | {cycles} | changes differ: {problems[:1]} |")
                continue
            lag = max(abs(d[0] - h[0]) for d, h in zip(dos, ref))
            print(f"| {program} | {cycles} | {compared} changes, largest distance {lag} ms |")
            if lag <= ON_TIME_MS:
                lowest = cycles
        print(f"{program}: on time down to cycles=fixed {lowest}")
    return 0


def main():
    if sys.argv[1] == "--on-time":
        work = os.path.abspath(sys.argv[4])
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        return on_time(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), work)
    dos_build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    real = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else REAL
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    busy = os.path.join(work, "busy.mid")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "render_compare", "busy_song.py"), busy, "20"], check=True)
    jobs = [(c,) + d for c in CYCLES for d in DRIVERS]
    # MUSICLIB_JOBS DOSBox sessions at a time (default: all at once).
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("MUSICLIB_JOBS", len(jobs)))) as pool:
        results = list(pool.map(lambda j: run(work, dos_build, busy, real, *j), jobs))
    print("share of the processor a busy DOS program loses (DOSBox, 2 s windows)")
    print("| cycles | driver | idle (timer only) | dense song | real song |")
    print("|---|---|---|---|---|")
    for cycles, column, r in results:
        base = r["dense"][0]
        idle = 1 - r["dense"][1] / base
        cells = [f"{100 * (1 - r[label][2] / r[label][0]):.1f} %" for label, _ in SONGS]
        print(f"| {cycles} | {column} | {100 * idle:.1f} % | {cells[0]} | {cells[1]} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
