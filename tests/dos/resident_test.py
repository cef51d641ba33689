#!/usr/bin/python3
"""MUSICRES, the resident program, in DOSBox.

Four DOSBox sessions, run in parallel, and a look at the bindings:

  - res-c, res-asm: MUSICRES loaded, then RESPLAY (C, musicres.h) or
    RESASM (NASM, musicres.inc) plays a bundled song through it on the
    OPL3, queries position, tempo and seconds, changes volume, tempo and
    transposition, sends a message, stops and goes back to the default
    driver. STACKUSE then reads how deep the resident's stacks went (each
    keeps 1 KB unused). Each prints what RESPLAY prints on the virtual PC,
    where it makes the same calls into the library directly, and DOSBox's raw OPL
    capture holds the same register changes as the virtual PC's capture of
    that run, each within 2 ms. MUSICRES /U after: the interrupt 08h
    vector and DOS's largest free block as before loading.
  - res-background: MUSICRES SHORT.MID loads it and plays the song in the
    background; TIMERCHK runs at the prompt while it plays (it finds the
    library's timer running), a second MUSICRES says it is loaded; the
    capture against the virtual PC's OPL2PLAY of the same song; then /U:
    interrupts 08h and 2Fh and DOS's largest free block as before loading.
  - the bindings: the function numbers of musicres_functions.h (C),
    musicres.inc (NASM) and the man page musicres.1 agree.
  - res-own: a host that plays a song and ends without music_stop (with
    DOS function 4Ch, and with INT 20h): the song is stopped (the next
    program finds nothing playing) and the next program runs; /?, a wrong option, /MPU with a song, /S, /OPL3; /U
    refused while HOOK08 has hooked interrupt 08h after MUSICRES; a song
    that cannot be read.

    resident_test.py DOS_BUILD EXAMPLES_BUILD HOST_BUILD WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dos_test  # noqa: E402
import kit_test  # noqa: E402
from dos_test import Session, Step  # noqa: E402
from script_result import finish  # noqa: E402 (tests/support, on the path dos_test sets)

HERE = os.path.dirname(os.path.abspath(__file__))
MARCH = os.path.join(HERE, "..", "..", "songs", "little_march.mid")

LOADED = "MUSICRES loaded at interrupt 60h.\r\n"
ALREADY = "MUSICRES is already loaded at interrupt 60h.\r\n"
UNLOADED = "MUSICRES unloaded.\r\n"
USAGE = "Usage: MUSICRES [/OPL3 | /MPU] [file]"
# The processor of the captured sessions: fast enough that the burst of
# music_stop and music_release_opl3 (all notes off, then both register
# banks cleared: over 500 writes) takes no longer than on the virtual PC,
# where a port access costs a microsecond; at 5000 cycles it spread over 5 ms.
CYCLES = 20000
REFUSED = "Interrupt 08h no longer points to MUSICRES: it stays loaded.\r\n"


def files(dos_build, examples_build):
    found = {
        "MUSICRES.COM": os.path.join(dos_build, "programs/musicres/MUSICRES.COM"),
        "TIMERCHK.COM": os.path.join(dos_build, "tests/dos/TIMERCHK.COM"),
        "HOOK08.COM": os.path.join(dos_build, "tests/dos/HOOK08.COM"),
        "STACKUSE.COM": os.path.join(dos_build, "tests/dos/STACKUSE.COM"),
        "LEAVE20.COM": os.path.join(dos_build, "tests/dos/LEAVE20.COM"),
        "RESPLAY.COM": os.path.join(examples_build, "RESPLAY.COM"),
        "RESASM.COM": os.path.join(examples_build, "RESASM.COM"),
    }
    return found


def prepare(directory, programs, short_song):
    os.makedirs(directory)
    for name, path in programs.items():
        shutil.copy(path, os.path.join(directory, name))
    shutil.copy(MARCH, os.path.join(directory, "MARCH.MID"))
    shutil.copy(short_song, os.path.join(directory, "SHORT.MID"))


def host_run(directory, host_build, program, song_name, song):
    """A program on the virtual PC (an OPL3, an MPU-401): its output, status and DRO capture."""
    os.makedirs(directory)
    shutil.copy(song, os.path.join(directory, song_name))
    settings = f"--fm opl3 --live off --rate {dos_test.RATE} --out {directory}/host.wav --dro {directory}/host.dro"
    r = subprocess.run([os.path.join(host_build, program), song_name], cwd=directory,
                       env=dict(os.environ, MUSICLIB_PC=settings), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120, check=False)
    return r.stdout.decode(errors="replace"), r.returncode, os.path.join(directory, "host.dro")


def run_captured(session, directory, programs, short_song, host_dro):
    """The session in DOSBox with its OPL capture: run again (up to three
    times) when DOSBox found no display, its window never came up for the
    capture key, or the key came after the song had begun, which are the
    harness's failures, not the program's.
    The capture's path, or None."""
    host_span = kit_test.span_ms(dos_test.parse_dro(host_dro))
    for _ in range(3):
        shutil.rmtree(directory, ignore_errors=True)
        prepare(directory, programs, short_song)
        dos_test.run_dosbox(directory, session, timeout=150)
        with open(os.path.join(directory, "dosbox.log"), errors="replace") as log:
            if "Couldn't open X11 display" in log.read():
                print(f"{session.name}: DOSBox found no X display; again")
                continue
        harness_log = os.path.join(directory, "dosbox_dro.log")
        if os.path.exists(harness_log):
            with open(harness_log, errors="replace") as log:
                if "no DOSBox window appeared" in log.read():
                    print(f"{session.name}: no DOSBox window to press the capture key in; again")
                    continue
        captures = [os.path.join(directory, "capture", f) for f in os.listdir(os.path.join(directory, "capture"))]
        if len(captures) == 1 and kit_test.span_ms(dos_test.parse_dro(captures[0])) < host_span - 100:
            print(f"{session.name}: the capture began after the song; again")
            continue
        return captures[0] if len(captures) == 1 else None
    return None


def expect(name, results, checks):
    """Failures of each step against (text or pattern it must hold, exit code)."""
    failures = []
    for (step, out, code), (wanted, wanted_code) in zip(results, checks):
        where = f"{name}: {step.program} {step.args}".rstrip()
        if out is None:
            failures.append(f"{where}: did not run to its end")
            continue
        if wanted is not None and not re.search(wanted, out):
            failures.append(f"{where}: printed {out!r}, not {wanted!r}")
        if code != str(wanted_code):
            failures.append(f"{where}: exit code {code}, not {wanted_code}")
    return failures


def same_timer(name, before, after, what):
    """The vectors 08h and 2Fh and the largest free block of two TIMERCHKs."""
    b, a = kit_test.timer_state(before), kit_test.timer_state(after)
    b_2f, a_2f = before.split()[11], after.split()[11]
    print(f"{name}: {what}: before {b} 2Fh {b_2f}, after {a} 2Fh {a_2f}")
    failures = []
    if a[0] != b[0]:
        failures.append(f"{name}: interrupt 08h vector {a[0]} {what}, {b[0]} before")
    if a_2f != b_2f:
        failures.append(f"{name}: interrupt 2Fh vector {a_2f} {what}, {b_2f} before")
    if a[4] != b[4]:
        failures.append(f"{name}: DOS's largest free block {a[4]} paragraphs {what}, {b[4]} before")
    if a[1] < 0xF000:
        failures.append(f"{name}: timer count reaches only {a[1]:04X} {what}: not divisor 65536")
    return failures


# The hosts stop the song at its second 8, then release the OPL3, which
# clears both register banks. DOSBox records a write there only when it
# changes what its capture holds, and its capture began with registers of
# its own (kit_test.compare_dro): the comparison ends where the clearing
# begins, at the first register other than the frequency, key-on and
# rhythm rows (A0h-BDh, which the stop's notes off write) set to 0 after
# second 7.9.
STOP_MS = 7900


def until_release(changes):
    for i, (time, register, value) in enumerate(changes):
        if time >= STOP_MS and value == 0 and not 0xA0 <= register & 0xFF <= 0xBD:
            return changes[:i]
    return changes


def stack_check(name, text):
    """The resident's two stacks, as STACKUSE /RESIDENT found them: each
    keeps at least 1 KB unused."""
    m = re.search(r"timer-stack (\d+) of (\d+) program-stack (\d+) of (\d+)", text)
    if not m:
        return [f"{name}: STACKUSE said {text!r}"]
    timer_used, timer_size, used, size = (int(g) for g in m.groups())
    print(f"{name}: stack high-water MUSICRES resident: its stack {used} of {size} bytes, "
          f"timer stack {timer_used} of {timer_size}")
    if size - used < kit_test.STACK_SPARE or timer_size - timer_used < kit_test.STACK_SPARE:
        return [f"{name}: less than {kit_test.STACK_SPARE} bytes of a stack of MUSICRES left"]
    return []


def compare_capture(name, capture, host_dro, stops=False):
    if capture is None:
        return [f"{name}: DOSBox wrote no OPL capture"]
    dos_writes, host_writes = dos_test.parse_dro(capture), dos_test.parse_dro(host_dro)
    start = kit_test.first_key_on(host_writes) or 0
    before = {}
    for _, register, value in host_writes[:start]:
        before[register] = value
    dos, host = kit_test.changes_from(dos_writes, before), kit_test.changes_from(host_writes, before)
    if stops:
        dos, host = until_release(dos), until_release(host)
    problems, compared = dos_test.compare_changes(dos, host)
    print(f"{name}: {compared} register changes compared")
    return [f"{name}: {p}" for p in problems]


def check_host(program, programs, host_build, work, short_song):
    """A host through MUSICRES against RESPLAY on the virtual PC."""
    name = f"res-{program[3:].lower()}" if program != "RESPLAY" else "res-c"
    reference, status, host_dro = host_run(os.path.join(work, name + "-host"), host_build, "tests/dos/resplay",
                                           "MARCH.MID", MARCH)
    symbols = " ".join(kit_test.stack_symbols(programs["MUSICRES.COM"]))
    session = Session(name, "opl3", True, [
        Step("TIMERCHK"), Step("TIMERCHK"), Step("MUSICRES"), Step(program, "MARCH.MID"),
        Step("STACKUSE", f"{symbols} /RESIDENT"), Step("MUSICRES", "/U"), Step("TIMERCHK")], dro=True, cycles=CYCLES)
    directory = os.path.join(work, name)
    capture = run_captured(session, directory, programs, short_song, host_dro)
    results = kit_test.outputs(directory, session)
    failures = [] if status == 0 else [f"{name}: RESPLAY exit status {status} on the virtual PC"]
    if len(reference.splitlines()) != 7:
        failures.append(f"{name}: RESPLAY printed {reference!r} on the virtual PC")
    failures += expect(name, results, [(None, 0), (None, 0), (re.escape(LOADED), 0),
                                       ("^" + re.escape(reference) + "$", 0), (r"^timer-stack ", 0),
                                       (re.escape(UNLOADED), 0), (None, 0)])
    if any(out is None for _, out, _ in results):
        return failures
    failures += stack_check(name, results[4][1])
    failures += same_timer(name, results[1][1], results[6][1], "after /U")
    return failures + compare_capture(name, capture, host_dro, stops=True)


def check_background(programs, host_build, work, short_song):
    """MUSICRES SONG.MID, a program at the prompt meanwhile, then /U."""
    name = "res-background"
    _, status, host_dro = host_run(os.path.join(work, name + "-host"), host_build, "programs/opl2play/opl2play",
                                   "SHORT.MID", short_song)
    session = Session(name, "opl3", True, [
        Step("TIMERCHK"), Step("TIMERCHK"), Step("MUSICRES", "SHORT.MID"), Step("TIMERCHK"), Step("MUSICRES"),
        Step("TIMERCHK"), Step("MUSICRES", "/U"), Step("TIMERCHK")], dro=True, cycles=CYCLES)
    directory = os.path.join(work, name)
    capture = run_captured(session, directory, programs, short_song, host_dro)
    results = kit_test.outputs(directory, session)
    failures = [] if status == 0 else [f"{name}: OPL2PLAY exit status {status} on the virtual PC"]
    # TIMERCHK while the song plays: the library's divisor (a count below
    # 0800h) and its vector.
    failures += expect(name, results, [
        (None, 0), (None, 0), ("^" + re.escape(LOADED + "Playing SHORT.MID in the background.\r\n") + "$", 0),
        (r"max-count 07", 0), ("^" + re.escape(ALREADY) + "$", 0), (None, 0), (re.escape(UNLOADED), 0), (None, 0)])
    if any(out is None for _, out, _ in results):
        return failures
    failures += same_timer(name, results[1][1], results[7][1], "after /U")
    if kit_test.timer_state(results[3][1])[0] == kit_test.timer_state(results[1][1])[0]:
        failures.append(f"{name}: interrupt 08h not MUSICRES's while the song played")
    return failures + compare_capture(name, capture, host_dro)


def check_ownership(programs, work, short_song):
    """A host that leaves its song playing; the command line's options."""
    name = "res-own"
    session = Session(name, "opl3", True, [
        Step("MUSICRES"), Step("RESPLAY", "/LEAVE SHORT.MID"), Step("RESPLAY", "/QUERY"), Step("TIMERCHK"),
        Step("LEAVE20"), Step("RESPLAY", "/QUERY"),
        Step("MUSICRES", "/?"), Step("MUSICRES", "/X"), Step("MUSICRES", "/MPU SHORT.MID"),
        Step("RESPLAY", "/QUERY"), Step("MUSICRES", "/S"), Step("RESPLAY", "/QUERY"), Step("MUSICRES", "/OPL3"),
        Step("HOOK08"), Step("MUSICRES", "/U"), Step("RESPLAY", "/QUERY"), Step("MUSICRES", "NOFILE.MID")])
    directory = os.path.join(work, name)
    prepare(directory, programs, short_song)
    dos_test.run_dosbox(directory, session, timeout=150)
    results = kit_test.outputs(directory, session)
    return expect(name, results, [
        (re.escape(LOADED), 0), ("^Left playing.\r\n$", 0), ("^position 0\r\n$", 0),
        (r"^vector \S+ max-count 07", 0), ("^Left playing.\r\n$", 0), ("^position 0\r\n$", 0), (re.escape(USAGE), 0), (re.escape(USAGE), 1),
        ("^Driver: MPU-401.\r\nPlaying SHORT.MID in the background.\r\n$", 0), (r"^position [1-9]\d*\r\n$", 0),
        ("^Music stopped.\r\n$", 0), ("^position 0\r\n$", 0), ("^Driver: OPL3.\r\n$", 0), ("^Interrupt 08h hooked.\r\n$", 0),
        ("^" + re.escape(REFUSED) + "$", 1), ("^position 0\r\n$", 0), ("^Cannot play NOFILE.MID.\r\n$", 1)])


SOURCE = os.path.join(HERE, "..", "..")


def check_bindings():
    """The three places that number the functions agree: the C binding's
    musicres_functions.h, the NASM binding's musicres.inc and the man
    page's table (which groff reads without a warning)."""
    with open(os.path.join(SOURCE, "lib/api/resident/musicres_functions.h")) as f:
        header = {name: int(value, 16) for name, value in
                  re.findall(r"^#define MUSICRES_(\w+) 0x([0-9A-F]{2})\b", f.read(), re.M)}
    count = header.pop("ENTRY_POINTS")
    entry_points = {name: value for name, value in header.items() if value < count}
    with open(os.path.join(SOURCE, "lib/api/resident/musicres.inc")) as f:
        include = {name: int(value, 16) for name, value in
                   re.findall(r"^MUSIC_(\w+)\s+equ\s+0?([0-9A-F]{2})h", f.read(), re.M)}
    page_path = os.path.join(SOURCE, "programs/musicres/musicres.1")
    with open(page_path) as f:
        page = {name.upper(): int(value, 16) for value, name in
                re.findall(r"^([0-9A-F]{2})h\tmusic_(\w+)\t", f.read(), re.M)}
    failures = []
    if len(entry_points) != count or sorted(entry_points.values()) != list(range(count)):
        failures.append(f"musicres_functions.h: {len(entry_points)} entry points numbered, {count} counted")
    if include != entry_points:
        failures.append(f"musicres.inc numbers {include}, musicres_functions.h {entry_points}")
    if page != entry_points:
        failures.append(f"musicres.1 numbers {page}, musicres_functions.h {entry_points}")
    warnings = subprocess.run(["groff", "-man", "-t", "-ww", "-z", "-Tutf8", page_path], stderr=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, text=True, check=False).stderr
    if warnings:
        failures.append(f"musicres.1: {warnings.strip()}")
    print(f"bindings: {count} entry points numbered alike in the header, the include and the man page")
    return failures


def main():
    dos_build, examples_build, host_build, work = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    short_song = os.path.join(work, "SHORT.MID")
    subprocess.run([os.path.join(HERE, "short_song.py"), short_song], check=True)
    programs = files(dos_build, examples_build)
    checks = [lambda: check_host("RESPLAY", programs, host_build, work, short_song),
              lambda: check_host("RESASM", programs, host_build, work, short_song),
              lambda: check_background(programs, host_build, work, short_song),
              lambda: check_ownership(programs, work, short_song)]
    results = dos_test.in_parallel(checks)
    failures = check_bindings() + results
    return finish(failures, f"MUSICRES tests: {len(checks)} sessions, {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
