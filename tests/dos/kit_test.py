#!/usr/bin/python3
"""DOS programs of one's own, built against the installed DOS kit, in DOSBox.

  - The example hosts of examples/dos (CPLAY in C, a small-model .EXE with
    a static song buffer of 40000 bytes; CXXPLAY in C++, a .COM with a
    static table of 30000 bytes; CXXLOOP, which loops part of the song
    twice; and CXXGAME, which on frames of the BIOS clock pauses the song
    for 18 frames, loops part of it twice and fades it out to its stop),
    built out of the tree against the installed kit only: each plays a
    bundled song while it prints, ends with exit code 0, and DOSBox's raw
    OPL capture of the run holds the same register changes as the virtual
    PC's capture of the same host, each within 2 ms (CXXGAME also prints
    the same frames on both). TIMERCHK before and after finds the timer
    vector, the divisor, the BIOS clock's 18.2 Hz and DOS's largest free
    block as they were.
  - CPLAY /M, the same host on the MPU-401 (beside an OPL3): DOSBox's MIDI
    capture of the run holds the virtual PC's MIDI capture of the same
    host message for message, byte for byte, each within 3 ms
    (dos_test.midi_comparison_problems), with the same checks around it.
  - Every program's two stacks (painted by the start-up code), measured by
    STACKUSE in a run on a slow processor, where ticks nest deepest: each
    keeps at least 1 KB unused (the .EXE programs too).

    kit_test.py DOS_BUILD EXAMPLES_BUILD HOST_BUILD WORK_DIR
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dos_test  # noqa: E402
from dos_test import Session, Step  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SONG = os.path.join(HERE, "..", "..", "songs", "little_march.mid")  # 18 s
STACK_SPARE = 1024
KEY_TICKS = 60  # KEYLATER's delay for the demos: 3.3 s
HOST_CYCLES = int(os.environ.get("KIT_HOST_CYCLES", "5000"))
# CXXPLAY plays on the OPL2 driver, whose register write is 45 port
# accesses: at 5000 cycles the writes of one step spread over more than the
# 2 ms the capture is compared within.
OPL2_HOST_CYCLES = int(os.environ.get("KIT_OPL2_HOST_CYCLES", "15000"))
# CXXGAME's fade ends in a stop that silences every voice in one step: at
# 5000 cycles its writes spread over 5 ms, at 15000 over 2.
CYCLES = {"CXXPLAY.COM": OPL2_HOST_CYCLES, "CXXGAME.COM": OPL2_HOST_CYCLES}

# DOS file -> file in the examples' build (its link map beside it).
KIT_HOSTS = {"CPLAY.EXE": "CPLAY.EXE", "CXXPLAY.COM": "CXXPLAY.COM", "CXXLOOP.COM": "CXXLOOP.COM",
             "CXXGAME.COM": "CXXGAME.COM"}
# The host's option that makes it play on the MPU-401.
MPU_OPTION = {"CPLAY.EXE": "/M"}
DOS_PROGRAMS = {
    "OPL2PLAY": "programs/opl2play/OPL2PLAY.COM",
    "OPL3PLAY": "programs/opl3play/OPL3PLAY.COM",
    "SHOWC": "programs/showc/SHOWC.COM",
    "SHOWBAS": "programs/showbas/SHOWBAS.COM",
    "MPUPLAY": "examples/mpu401play/MPUPLAY.COM",
    "OTHERSTK": "tests/dos/OTHERSTK.COM",
    "TIMERCHK": "tests/dos/TIMERCHK.COM",
    "KEYLATER": "tests/dos/KEYLATER.COM",
    "STACKUSE": "tests/dos/STACKUSE.COM",
    "ENDWAYS.EXE": "tests/dos/ENDWAYS.EXE",
}
HOST_PROGRAMS = {"CPLAY.EXE": "tests/dos/cplay", "CXXPLAY.COM": "tests/dos/cxxplay",
                 "CXXLOOP.COM": "tests/dos/cxxloop", "CXXGAME.COM": "tests/dos/cxxgame"}
# What each program runs with in the stack session.
STACK_RUNS = [
    ("OPL2PLAY", "SONG.MID"), ("OPL3PLAY", "SONG.MID"), ("MPUPLAY", "SONG.MID"), ("OTHERSTK", ""),
    ("KEYLATER", str(KEY_TICKS)), ("SHOWC", ""), ("KEYLATER", str(KEY_TICKS)), ("SHOWBAS", ""),
    ("CPLAY.EXE", "SONG.MID"), ("CXXPLAY.COM", "SONG.MID"), ("CXXLOOP.COM", "SONG.MID"),
    ("CXXGAME.COM", "SONG.MID"), ("CPLAY.EXE", "/M SONG.MID"),
    ("ENDWAYS.EXE", "guard"),
]


def played_to_its_end(played):
    """CPLAY's and CXXPLAY's lines: the seconds of the song, then its end."""
    seconds = re.findall(r"^second (\d+)\r?$", played, re.M)
    return played.startswith("Playing ...") and "ended at second" in played and len(seconds) >= 15


def looped_twice(played):
    """CXXLOOP's lines: the loop set, each time it went back, the count at the end."""
    return played == ("Looping ...  Press any key to stop.\r\nloop 1\r\nloop 2\r\n"
                      "loops at the end: 2\r\n")


GAME_PAUSE_FRAMES = 18


def paused_looped_faded(played):
    """CXXGAME's lines: paused, resumed 18 frames later, the two loops, the
    fade, and the frame that found the song stopped by it, in that order."""
    lines = played.split("\r\n")
    if lines[0] != "Playing ...  Press any key to stop." or lines[-1] != "":
        return False
    steps = [re.fullmatch(r"frame (\d+): (.*)", line) for line in lines[1:-1]]
    if not all(steps):
        return False
    frames = [int(m.group(1)) for m in steps]
    return ([m.group(2) for m in steps] == ["paused", "resumed", "loop 1", "loop 2", "fading out", "faded out"]
            and frames[1] - frames[0] == GAME_PAUSE_FRAMES and frames == sorted(frames))


PLAYED = {"CPLAY.EXE": played_to_its_end, "CXXPLAY.COM": played_to_its_end, "CXXLOOP.COM": looped_twice,
          "CXXGAME.COM": paused_looped_faded}
# Hosts that print the same on both machines: CXXGAME's frames of the BIOS
# clock.
SAME_OUTPUT = {"CXXGAME.COM"}


def files(dos_build, examples_build):
    found = {dos_test.dos_file(name): os.path.join(dos_build, path) for name, path in DOS_PROGRAMS.items()}
    found.update({name: os.path.join(examples_build, path) for name, path in KIT_HOSTS.items()})
    return found


def stack_symbols(program_file):
    """__stacks_start, __timer_stack_top and __stack_top of the link map."""
    with open(program_file + ".map") as f:
        text = f.read()
    return [re.search(r"0x0*([0-9a-f]+)\s+%s = " % name, text).group(1)
            for name in ("__stacks_start", "__timer_stack_top", "__stack_top")]


def prepare(directory, programs, short_song):
    os.makedirs(directory)
    for name, path in programs.items():
        shutil.copy(path, os.path.join(directory, name))
    shutil.copy(SONG, os.path.join(directory, "MARCH.MID"))
    shutil.copy(short_song, os.path.join(directory, "SONG.MID"))
    shutil.copy(short_song, os.path.join(directory, "SHORT.MID"))
    shutil.copy(short_song, os.path.join(directory, "DEMO.PMF"))


def outputs(directory, session):
    results = []
    for i, step in enumerate(session.steps):
        try:
            with open(os.path.join(directory, f"OUT{i}.TXT"), "rb") as f:
                out = f.read().decode(errors="replace")
            with open(os.path.join(directory, f"EL{i}.TXT")) as f:
                code = f.read().strip()
        except FileNotFoundError:
            out, code = None, None
        results.append((step, out, code))
    return results


def timer_state(text):
    """vector, max-count, BIOS ticks in 2 s, key waiting, largest free block."""
    words = text.split()
    return words[1], int(words[3], 16), int(words[5]), int(words[7]), int(words[9])


def span_ms(writes):
    """From the song's first key-on to its last register change."""
    changes = changes_from(writes, {})
    return changes[-1][0] if changes else 0


def first_key_on(writes):
    for i, (_, register, value) in enumerate(writes):
        if 0xB0 <= register & 0xFF <= 0xB8 and value & 0x20:
            return i
    return None


def changes_from(writes, state):
    """The register changes from the first key-on on, against state (the
    registers as they stood before it), as dos_test.song_changes counts
    them: without the timer registers, up to 300 ms after the last key-on."""
    start = first_key_on(writes)
    if start is None:
        return []
    state, changes = dict(state), []
    for time, register, value in writes[start:]:
        if register & 0xFF >= 0x08 and state.get(register, 0) != value:
            changes.append((time, register, value))
        state[register] = value
    key_ons = [i for i, (_, r, v) in enumerate(changes) if 0xB0 <= r & 0xFF <= 0xB8 and v & 0x20]
    begin, end = changes[0][0], changes[key_ons[-1]][0] + 300
    return [(t - begin, r, v) for t, r, v in changes if t < end]


def compare_dro(dos_writes, host_writes, tolerance_ms=dos_test.DRO_TOLERANCE_MS):
    """dos_test.compare_dro, but both captures counted from the registers the
    virtual PC's full record holds at the first key-on: DOSBox's capture
    begins at the first note with a header of registers that is not the
    chip's state (it lacks writes made before it and holds values never
    written), and a change against it would be DOSBox's, not the host's."""
    start = first_key_on(host_writes) or 0
    before = {}
    for _, register, value in host_writes[:start]:
        before[register] = value
    return dos_test.compare_changes(changes_from(dos_writes, before), changes_from(host_writes, before), tolerance_ms)


def host_capture(directory, host_build, program, mpu=False):
    """The same host on the virtual PC (an OPL3, an MPU-401): its DRO
    capture, or with `mpu` (the host told to play on the MPU-401) its MIDI
    capture."""
    os.makedirs(directory)
    shutil.copy(SONG, os.path.join(directory, "MARCH.MID"))
    capture = f"{directory}/host.mid" if mpu else f"{directory}/host.dro"
    settings = (f"--fm opl3 --live off --rate {dos_test.RATE} --out {directory}/host.wav "
                f"{'--midi' if mpu else '--dro'} {capture}")
    args = [MPU_OPTION[program], "MARCH.MID"] if mpu else ["MARCH.MID"]
    r = subprocess.run([os.path.join(host_build, HOST_PROGRAMS[program]), *args], cwd=directory,
                       env=dict(os.environ, MUSICLIB_PC=settings), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), capture


def dos_capture(directory, mpu):
    """DOSBox's one capture of the session (MIDI with `mpu`, else OPL), or None."""
    captures = [os.path.join(directory, "capture", f) for f in os.listdir(os.path.join(directory, "capture"))
                if f.endswith(".mid" if mpu else ".dro")]
    return captures[0] if len(captures) == 1 else None


def captured_after_start(capture, host_capture_file, mpu):
    """Whether DOSBox's capture began after the song had: it holds fewer
    MIDI messages than the virtual PC's, or spans less of the song."""
    if mpu:
        return len(dos_test.parse_midi(capture)) < len(dos_test.parse_midi(host_capture_file))
    return span_ms(dos_test.parse_dro(capture)) < span_ms(dos_test.parse_dro(host_capture_file)) - 100


def check_host(program, programs, host_build, work, short_song, mpu=False):
    """One example host in DOSBox with its OPL capture (with `mpu`: told to
    play on the MPU-401, its MIDI capture), between two TIMERCHKs."""
    # Two TIMERCHKs first: the second is the baseline, and the five seconds
    # give DOSBox's capture key time to arrive before the host starts.
    args = f"{MPU_OPTION[program]} MARCH.MID" if mpu else "MARCH.MID"
    session = Session(f"kit-{program.split('.')[0].lower()}{'-mpu' if mpu else ''}", "opl3", True, [
        Step("TIMERCHK"), Step("TIMERCHK"), Step(program, args), Step("TIMERCHK")],
        cycles=CYCLES.get(program, HOST_CYCLES), dro=not mpu, midi=mpu)
    directory = os.path.join(work, session.name)
    status, host_out, host_capture_file = host_capture(os.path.join(work, session.name + "-host"), host_build,
                                                       program, mpu)
    # The virtual display xvfb-run starts can be lost to another run that
    # took the same number at the same moment (DOSBox then never starts),
    # and on a loaded machine the capture key can come after the song has
    # begun (DOSBox's capture then starts at a later note, and spans less
    # of the song). Either is the harness's, not the host's: the session is
    # run again.
    for _ in range(3):
        shutil.rmtree(directory, ignore_errors=True)
        prepare(directory, programs, short_song)
        dos_test.run_dosbox(directory, session, timeout=150)
        with open(os.path.join(directory, "dosbox.log"), errors="replace") as log:
            if "Couldn't open X11 display" in log.read():
                print(f"{session.name}: DOSBox found no X display; again")
                continue
        capture = dos_capture(directory, mpu)
        if capture and captured_after_start(capture, host_capture_file, mpu):
            print(f"{session.name}: the capture began after the song; again")
            continue
        break
    failures = []
    results = outputs(directory, session)
    if any(out is None for _, out, _ in results):
        return [f"{session.name}: a step did not run to its end"]
    (_, _, _), (_, before, _), (_, played, code), (_, after, _) = results
    if code != "0":
        failures.append(f"{session.name}: {program} exit code not 0")
    if not PLAYED[program](played):
        failures.append(f"{session.name}: {program} printed {played!r}")
    if program in SAME_OUTPUT and played != host_out:
        failures.append(f"{session.name}: {program} printed {played!r} in DOSBox, {host_out!r} on the virtual PC")
    b, a = timer_state(before), timer_state(after)
    print(f"{session.name}: before {b}, after {a}")
    if a[0] != b[0]:
        failures.append(f"{session.name}: interrupt 08h vector {a[0]} after, {b[0]} before")
    if a[1] < 0xF000:
        failures.append(f"{session.name}: timer count reaches only {a[1]:04X} after: not divisor 65536")
    if not 32 <= a[2] <= 39:
        failures.append(f"{session.name}: BIOS clock moved {a[2]} ticks in 2 s after")
    if a[3]:
        failures.append(f"{session.name}: a key is left waiting")
    if a[4] != b[4]:
        failures.append(f"{session.name}: DOS's largest free block {a[4]} paragraphs after, {b[4]} before")
    if status != 0:
        failures.append(f"{session.name}: exit status {status} on the virtual PC")
    capture = dos_capture(directory, mpu)
    if capture is None:
        return failures + [f"{session.name}: DOSBox wrote no single {'MIDI' if mpu else 'OPL'} capture"]
    if mpu:
        problems, compared = dos_test.midi_comparison_problems(dos_test.parse_midi(capture),
                                                               dos_test.parse_midi(host_capture_file))
        print(f"{session.name}: {compared} MIDI messages compared")
    else:
        problems, compared = compare_dro(dos_test.parse_dro(capture), dos_test.parse_dro(host_capture_file))
        print(f"{session.name}: {compared} register changes compared")
    failures += [f"{session.name}: {p}" for p in problems]
    return failures


def check_stacks(programs, work, short_song):
    """Every program under STACKUSE, on a slow processor (1000 cycles)."""
    steps = []
    for program, args in STACK_RUNS:
        if program == "KEYLATER":
            steps.append(Step(program, args))
            continue
        symbols = " ".join(stack_symbols(programs[dos_test.dos_file(program)]))
        steps.append(Step("STACKUSE", f"{symbols} {dos_test.dos_file(program)} {args}".rstrip()))
    session = Session("kit-stacks", "opl3", True, steps, cycles=1000)
    directory = os.path.join(work, session.name)
    prepare(directory, programs, short_song)
    dos_test.run_dosbox(directory, session, timeout=150)
    failures = []
    for step, out, code in outputs(directory, session):
        if step.program != "STACKUSE":
            continue
        # The program with its options (CPLAY.EXE /M), without its file.
        program = " ".join(w for i, w in enumerate(step.args.split()) if i == 3 or i > 3 and w.startswith("/"))
        m = re.search(r"timer-stack (\d+) of (\d+) program-stack (\d+) of (\d+) exit (\d+)", out or "")
        if not m:
            failures.append(f"{session.name}: {program}: STACKUSE said {out!r}")
            continue
        timer_used, timer_size, used, size, _ = (int(g) for g in m.groups())
        print(f"stack high-water {program}: program stack {used} of {size} bytes, "
              f"timer stack {timer_used} of {timer_size}")
        if size - used < STACK_SPARE or timer_size - timer_used < STACK_SPARE:
            failures.append(f"{session.name}: {program}: less than {STACK_SPARE} bytes of a stack left")
    return failures


def main():
    dos_build, examples_build, host_build, work = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    short_song = os.path.join(work, "SHORT.MID")
    subprocess.run([os.path.join(HERE, "short_song.py"), short_song], check=True)
    programs = files(dos_build, examples_build)
    # The hosts' sessions one after the other, the MPU-401 ones beside them
    # (each session's DOSBox has an X display of its own, for its capture
    # key).
    checks = [lambda: check_stacks(programs, work, short_song),
              lambda: [f for p in KIT_HOSTS for f in check_host(p, programs, host_build, work, short_song)],
              lambda: [f for p in MPU_OPTION for f in check_host(p, programs, host_build, work, short_song, True)]]
    # MUSICLIB_JOBS DOSBox sessions at a time (default: all at once).
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("MUSICLIB_JOBS", len(checks)))) as pool:
        results = list(pool.map(lambda check: check(), checks))
    failures = [f for r in results for f in r]
    for f in failures:
        print("FAIL:", f)
    print(f"DOS kit tests: {len(checks)} sessions, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
