#!/usr/bin/python3
"""The DOS programs in DOSBox, against the same programs on the virtual PC.

Each session is one DOSBox run (headless, its mixed audio written to a
file by SDL's disk audio driver) with one machine: an FM chip (oplmode
opl3, opl2 or none) and an MPU-401 (uart or none). A session runs a batch
of steps; every step's standard output is redirected to a file and its
exit code noted. The checks:

  - each step prints exactly what the same program prints on the virtual
    PC with the same machine and the same files, that text holds the
    message the case is about, and the exit code is 0;
  - the note onsets in DOSBox's audio match the onsets of the virtual PC's
    render of the same run within 20 ms (times from the first onset; the
    two FM emulators differ, so onsets and pitch are compared, not
    samples), and each note's strongest frequency agrees within 3 %;
  - TIMERCHK, run before and after the players, finds the BIOS's
    interrupt 08h vector again, the timer back at divisor 65536, the
    BIOS clock counting at 18.2 Hz and no key left waiting;
  - DOSBox's raw OPL capture of OPL3PLAY (its hot key pressed by
    dosbox_dro.sh, on an X server of the session's own) holds the same
    register changes as the virtual PC's capture of the same run, each
    within 2 ms, from the song's first key-on to its last key-off;
  - DOSBox's MIDI capture of MPUPLAY (its own hot key) holds every MIDI
    message the virtual PC's capture of the same run holds, byte for byte
    and in order, from the first note-on on each within 3 ms of the
    virtual PC's time (a run of messages sent back to back between the
    time it began and the virtual PC's time: DOSBox passes the bytes on at
    once, the virtual PC at the MIDI line's pace); the one byte 0xFF,
    a real-time message, is the one DOSBox does not record, so neither
    capture's is compared; and the comparison sees a byte changed on
    purpose;
  - the song keeps time on a processor slow enough for ticks to nest into
    running steps, and while the program runs on another segment's stack
    (OTHERSTK), as the timer interrupt finds it inside DOS and the BIOS.

DOSBox runs in real time, so the songs are short and the sessions run in
parallel.

    dos_test.py DOS_BUILD HOST_BUILD WORK_DIR [SESSION...]   (SESSION: run only these)
"""
import concurrent.futures
import glob
import os
import select
import shutil
import struct
import subprocess
import sys
import time
import wave
from dataclasses import dataclass, field

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_result import finish  # noqa: E402
from short_song import NOTES as SONG_NOTES  # noqa: E402
from smf_bytes import track_events  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100
ONSET_TOLERANCE = 0.020
PITCH_TOLERANCE = 0.03
# DOSBox mixes in blocks of this many samples ([mixer] blocksize, matched
# by SDL_DISKAUDIODELAY). When the host is busy its capture can lose or
# repeat a block: every later onset moves by one block. Such a slip is the
# capture's, not the program's; up to MAX_SLIPS of them are allowed (and
# printed), and the 20 ms tolerance applies between them.
MIXER_BLOCK = 1024
MAX_SLIPS = 2

USAGE = "  Usage: "
NO_FILE = "Not found file !"
NO_CARD = "Not found any sound card !"
PLAYING = "Playing ...  Press any key to stop !"
MPU_PLAYING = "Playing on the MPU-401 ..."
NO_MPU = "No MPU-401 answers at port 330h."
SHOWC_LINE = "Now, DEMO song being play, if you want to stop then press any key..."
SHOWBAS_LINE = "Playing ... , press any key to stop."

# DOS name -> the program's path in the host build.
PROGRAMS = {
    "OPL2PLAY": "programs/opl2play/opl2play",
    "OPL3PLAY": "programs/opl3play/opl3play",
    "SHOWC": "programs/showc/showc",
    "SHOWBAS": "programs/showbas/showbas",
    "MPUPLAY": "examples/mpu401play/mpu401play",
}
DOS_FILES = {
    "OPL2PLAY.COM": "programs/opl2play/OPL2PLAY.COM",
    "OPL3PLAY.COM": "programs/opl3play/OPL3PLAY.COM",
    "SHOWC.COM": "programs/showc/SHOWC.COM",
    "SHOWBAS.COM": "programs/showbas/SHOWBAS.COM",
    "MPUPLAY.COM": "examples/mpu401play/MPUPLAY.COM",
    "TIMERCHK.COM": "tests/dos/TIMERCHK.COM",
    "KEYLATER.COM": "tests/dos/KEYLATER.COM",
    "OTHERSTK.COM": "tests/dos/OTHERSTK.COM",
    "ENDWAYS.EXE": "tests/dos/ENDWAYS.EXE",
    "MINPLAY.COM": "tests/dos/MINPLAY.COM",
}
MARCH = os.path.join(HERE, "..", "..", "songs", "little_march.mid")  # 18 s
KEY_TICKS = 150  # KEYLATER's delay: 8.2 s, in the third play of the short song


@dataclass
class Step:
    program: str            # DOS name without .COM (with .EXE for an .EXE)
    args: str = ""
    expect: str = ""        # text the output must hold ("" for TIMERCHK and KEYLATER)
    sounds: bool = False    # the step whose sound the session's audio holds
    key_at: float = None    # a key typed this many seconds into the step
    # A test program of its own: no text to compare, and the virtual PC's
    # render comes from this (program, arguments) instead.
    reference: tuple = None
    # A test program with no counterpart on the virtual PC: only its text
    # (expect) and its exit code are checked; ends_with_error: not 0.
    dos_only: bool = False
    ends_with_error: bool = False


@dataclass
class Session:
    name: str
    fm: str                 # opl3, opl2, none
    mpu: bool
    steps: list = field(default_factory=list)
    demo: bool = False      # DEMO.PMF is the short song
    cycles: int = 5000      # emulated instructions a millisecond
    dro: bool = False       # capture the FM registers (dosbox_dro.sh) instead of the audio
    midi: bool = False      # capture what the MPU-401 sent (dosbox_dro.sh) instead of the audio
    same_memory: bool = False  # DOS's largest free block the same at every TIMERCHK


SESSIONS = [
    Session("opl3", "opl3", True, [
        Step("TIMERCHK"),
        Step("OPL3PLAY", "", USAGE),
        Step("OPL3PLAY", "NOFILE.MID", NO_FILE),
        Step("OPL3PLAY", "SHORT.MID", PLAYING, sounds=True),
        Step("TIMERCHK"),
        Step("MPUPLAY", "SHORT.MID", MPU_PLAYING),
        Step("TIMERCHK"),
        # A key 2 s into an 18 s song ends the player, which takes the key
        # (the next TIMERCHK finds none waiting).
        Step("KEYLATER", "36"),
        Step("OPL3PLAY", "MARCH.MID", PLAYING, key_at=36 / 18.2065),
        Step("TIMERCHK"),
    ]),
    Session("opl2", "opl2", True, [
        Step("TIMERCHK"),
        Step("OPL2PLAY", "", USAGE),
        Step("OPL2PLAY", "NOFILE.MID", NO_FILE),
        Step("OPL2PLAY", "SHORT.MID", PLAYING, sounds=True),
        Step("TIMERCHK"),
        # An OPL2 reads bits 2 and 1 of its status set: the OPL3 probe
        # refuses it, as it refuses two OPL2s.
        Step("OPL3PLAY", "SHORT.MID", NO_CARD),
    ]),
    Session("dualopl2", "dualopl2", True, [
        Step("OPL3PLAY", "SHORT.MID", NO_CARD),
        Step("OPL2PLAY", "SHORT.MID", PLAYING),
    ]),
    # A slow processor: one OPL2 note takes longer than a timer tick, so
    # ticks nest into running steps (the interrupt entry must then stay on
    # the stack in use) and the catch-up keeps the song on time.
    Session("opl2-slow", "opl2", True, [
        Step("TIMERCHK"),
        Step("OPL2PLAY", "SHORT.MID", PLAYING, sounds=True),
        Step("TIMERCHK"),
    ], cycles=1000),
    # On the speaker the first note may start late by up to half a period
    # of the count channel 2 held before (DOSBox starts it at 65536: up to
    # 27 ms), as on the PC; the comparison takes it for one capture slip.
    Session("speaker", "none", False, [
        Step("TIMERCHK"),
        Step("OPL3PLAY", "SHORT.MID", NO_CARD),
        Step("MPUPLAY", "SHORT.MID", NO_MPU),
        Step("OPL2PLAY", "SHORT.MID", PLAYING, sounds=True),
        Step("TIMERCHK"),
    ]),
    # Timer interrupts that come while the program runs on another
    # segment's stack, as inside DOS and BIOS services.
    Session("other-stack", "opl3", True, [
        Step("TIMERCHK"),
        Step("OTHERSTK", "", "the song ended while the program ran on another stack", sounds=True,
             reference=("OPL2PLAY", "SHORT.MID")),
        Step("TIMERCHK"),
    ]),
    # DOSBox's raw OPL capture of a player, register for register against
    # the virtual PC's capture of the same run.
    Session("dro", "opl3", True, [
        Step("TIMERCHK"),
        Step("OPL3PLAY", "SHORT.MID", PLAYING, sounds=True),
    ], dro=True),
    # DOSBox's MIDI capture of the MPU-401 player, message for message
    # against the virtual PC's capture of the same run.
    Session("midi", "none", True, [
        Step("TIMERCHK"),
        Step("MPUPLAY", "SHORT.MID", MPU_PLAYING, sounds=True),
    ], midi=True),
    Session("showc", "opl3", True, [
        Step("TIMERCHK"),
        Step("KEYLATER", str(KEY_TICKS)),
        Step("SHOWC", "", SHOWC_LINE, sounds=True),
        Step("TIMERCHK"),
    ], demo=True),
    # Every way a program can end while the library plays (ENDWAYS, a
    # small-model .EXE): the next program runs and finds the vector, the
    # divisor, the BIOS clock and DOS's free memory as before.
    Session("end-ways", "opl3", True, [
        Step("TIMERCHK"),
        Step("ENDWAYS.EXE", "return", "ending by return", dos_only=True),
        Step("TIMERCHK"),
        Step("ENDWAYS.EXE", "exit", "ending by exit", dos_only=True, ends_with_error=True),
        Step("TIMERCHK"),
        Step("ENDWAYS.EXE", "break", "ending by break", dos_only=True, ends_with_error=True),
        Step("TIMERCHK"),
        Step("ENDWAYS.EXE", "abort", "ending by abort", dos_only=True, ends_with_error=True),
        Step("TIMERCHK"),
        Step("ENDWAYS.EXE", "guard", "ending by guard\r\natexit second\r\natexit first\r\nguard: closed\r\n",
             dos_only=True),
        Step("TIMERCHK"),
        Step("MINPLAY", "", "played", dos_only=True),
        Step("TIMERCHK"),
    ], same_memory=True),
    Session("showbas", "opl3", True, [
        Step("TIMERCHK"),
        Step("KEYLATER", str(KEY_TICKS)),
        Step("SHOWBAS", "", SHOWBAS_LINE, sounds=True),
        Step("TIMERCHK"),
    ], demo=True),
]

CONF = """[sdl]
fullscreen=false
output=surface
waitonerror=false
usescancodes=false
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed {cycles}
[mixer]
nosound=false
rate={rate}
blocksize=1024
prebuffer=25
[midi]
mpu401={mpu}
mididevice=none
[sblaster]
sbtype=sb16
oplmode={fm}
oplemu=default
oplrate={rate}
[speaker]
pcspeaker=true
pcrate={rate}
tandy=off
disney=false
[dos]
xms=true
ems=true
umb=true
[autoexec]
"""


def dos_file(program):
    return program if "." in program else program + ".COM"


def batch(session):
    lines = ["@echo off"]
    for i, step in enumerate(session.steps):
        lines += [
            f"{dos_file(step.program)} {step.args} > OUT{i}.TXT".replace("  ", " "),
            f"if errorlevel 1 goto fail{i}",
            f"echo 0> EL{i}.TXT",
            f"goto next{i}",
            f":fail{i}",
            f"echo 1> EL{i}.TXT",
            f":next{i}",
        ]
    return "\r\n".join(lines) + "\r\n"


def prepare(directory, session, dos_build, song):
    os.makedirs(directory)
    for name, path in DOS_FILES.items():
        shutil.copy(os.path.join(dos_build, path), os.path.join(directory, name))
    shutil.copy(song, os.path.join(directory, "SHORT.MID"))
    shutil.copy(MARCH, os.path.join(directory, "MARCH.MID"))
    if session.demo:
        shutil.copy(song, os.path.join(directory, "DEMO.PMF"))


def tail(path, lines=6):
    """The last lines of a log, on one line, for a failure's reason."""
    try:
        with open(path, errors="replace") as f:
            text = [line.strip() for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return f"{os.path.basename(path)}: none written"
    return f"{os.path.basename(path)}: " + (" | ".join(text[-lines:]) if text else "empty")


X_START_SECONDS = 20


def stop_x_server(server):
    """Ends the server the way that lets it remove its lock file and socket."""
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def start_x_server(directory, name):
    """An X server of the session's own: Xvfb takes the first display
    number free on the machine itself (-displayfd, so no other server can
    take it in between) and writes it once it accepts connections; then
    xdotool must get an answer from it. One retry, its reason printed.
    Gives (process, display, None), or (None, None, the reason)."""
    reasons = []
    for attempt in (1, 2):
        log_path = os.path.join(directory, f"xvfb{attempt}.log")
        read_end, write_end = os.pipe()
        with open(log_path, "w") as log:
            server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                                       "-nolisten", "tcp"], pass_fds=(write_end,), stdout=log,
                                      stderr=subprocess.STDOUT)
        os.close(write_end)
        number, deadline = b"", time.monotonic() + X_START_SECONDS
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            piece = os.read(read_end, 16)
            if not piece:
                break  # the server ended
            number += piece
        os.close(read_end)
        reason = None
        if not number.strip().isdigit():
            status = server.poll()
            reason = (f"Xvfb named no display within {X_START_SECONDS} s" if status is None
                      else f"Xvfb ended with status {status} before naming a display")
        else:
            display = ":" + number.strip().decode()
            try:
                answer = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        timeout=X_START_SECONDS, check=False)
                if answer.returncode != 0:
                    reason = f"no answer from the X server at {display}: {answer.stderr.decode().strip()}"
            except subprocess.TimeoutExpired:
                reason = f"the X server at {display} did not answer within {X_START_SECONDS} s"
            if reason is None:
                return server, display, None
        stop_x_server(server)
        reason += f" ({tail(log_path, 3)})"
        reasons.append(f"attempt {attempt}: {reason}")
        print(f"{name}: the X server did not start, {reasons[-1]}" + ("; trying again" if attempt == 1 else ""))
    return None, None, "; ".join(reasons)


def run_dosbox(directory, session, timeout):
    """Runs the session's DOSBox; None when it ran to its end, else why not."""
    conf = CONF.format(rate=RATE, fm=session.fm, mpu="uart" if session.mpu else "none", cycles=session.cycles)
    captures = session.dro or session.midi
    # The capture's hot key, and what DOSBox says once it is pressed.
    key = ("F8", "raw midi capture") if session.midi else ("F9", "capture Raw OPL")
    if captures:
        with open(os.path.join(directory, "mapper.map"), "w") as f:
            f.write('hand_caprawmidi "key 289"\n' if session.midi else 'hand_caprawopl "key 290"\n')
        conf = conf.replace("[sdl]\n", f"[sdl]\nmapperfile={directory}/mapper.map\n")
        conf = conf.replace("[dosbox]\n", f"[dosbox]\ncaptures={directory}/capture\n")
        os.makedirs(os.path.join(directory, "capture"), exist_ok=True)
    with open(os.path.join(directory, "dosbox.conf"), "w") as f:
        f.write(conf)
    with open(os.path.join(directory, "RUN.BAT"), "w", newline="") as f:
        f.write(batch(session))
    home = os.path.join(directory, "home")
    os.makedirs(home, exist_ok=True)
    if captures:
        # DOSBox now and then cannot open a display that has just answered
        # xdotool (seen under load; it then ends with status 0 having run
        # nothing): that run is the rig's failure, not the program's, and is
        # made again once on a new server, saying so.
        for attempt in (1, 2):
            server, display, why = start_x_server(directory, session.name)
            if server is None:
                return f"no X server for DOSBox: {why}"
            script_log = os.path.join(directory, "dosbox_dro.log")
            try:
                with open(script_log, "w") as log:
                    r = subprocess.run([os.path.join(HERE, "dosbox_dro.sh"), directory, *key], timeout=timeout,
                                       check=False, env=dict(os.environ, DISPLAY=display, XAUTHORITY=os.devnull),
                                       stdout=log, stderr=subprocess.STDOUT)
                status = r.returncode
            except subprocess.TimeoutExpired:
                status = f"not ended after {timeout} s"
            finally:
                alive = server.poll() is None
                stop_x_server(server)
            dosbox_log = os.path.join(directory, "dosbox.log")
            with open(dosbox_log, errors="replace") as f:
                no_display = "Couldn't open X11 display" in f.read()
            if not no_display:
                break
            print(f"{session.name}: DOSBox could not open the X display {display} (the server "
                  f"{'still ran' if alive else 'had ended'}; {tail(os.path.join(directory, 'xvfb1.log'), 3)})"
                  + ("; trying again" if attempt == 1 else ""))
            for left in glob.glob(os.path.join(directory, "capture", "*")):
                os.remove(left)
        if status == 0:
            return None
        return (f"DOSBox on the X server {display}: status {status}; {tail(script_log)}; "
                f"{tail(os.path.join(directory, 'dosbox.log'))}")
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=os.path.join(directory, "AUDIO.RAW"), SDL_DISKAUDIODELAY="23")
    log_path = os.path.join(directory, "dosbox.log")
    try:
        with open(log_path, "w") as log:
            r = subprocess.run(["dosbox", "-conf", os.path.join(directory, "dosbox.conf"),
                                "-c", f"mount c {directory}", "-c", "c:", "-c", "call RUN.BAT", "-c", "exit"],
                               env=env, stdout=log, stderr=subprocess.STDOUT, timeout=timeout, check=False)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = f"not ended after {timeout} s"
    return None if status == 0 else f"DOSBox: status {status}; {tail(log_path)}"


def run_host(directory, session, host_build, step, song, seconds_to_key=None):
    """The step's program on the virtual PC with the same machine and files."""
    os.makedirs(directory, exist_ok=True)
    shutil.copy(song, os.path.join(directory, "SHORT.MID"))
    shutil.copy(MARCH, os.path.join(directory, "MARCH.MID"))
    if session.demo:
        shutil.copy(song, os.path.join(directory, "DEMO.PMF"))
    # Two OPL2s: the virtual PC's nearest machine is one OPL2 at 0x388.
    fm = "opl2" if session.fm == "dualopl2" else session.fm
    settings = f"--fm {fm} --live off --rate {RATE} --out {directory}/host.wav"
    if fm != "none":
        settings += f" --dro {directory}/host.dro"
    if session.mpu:
        settings += f" --midi {directory}/host.mid"
    else:
        settings += " --no-mpu"
    if seconds_to_key is not None:
        settings += f" --keys {seconds_to_key}:q"
    program, args = step.reference or (step.program, step.args)
    command = [os.path.join(host_build, PROGRAMS[program])] + args.split()
    r = subprocess.run(command, cwd=directory, env=dict(os.environ, MUSICLIB_PC=settings),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=False)
    return r.stdout, r.returncode, os.path.join(directory, "host.wav"), os.path.join(directory, "host.dro")


# --- Audio -----------------------------------------------------------------

def read_raw(path):
    data = np.fromfile(path, dtype="<i2").astype(float) / 32768
    return data[: len(data) // 2 * 2].reshape(-1, 2).mean(axis=1)


def read_wav(path):
    """The virtual PC's render, after 50 ms of silence (its first note
    starts at its first sample; an onset needs something before it)."""
    with wave.open(path) as w:
        assert w.getframerate() == RATE, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768
        return np.concatenate([np.zeros(int(0.05 * RATE)), data.reshape(-1, w.getnchannels()).mean(axis=1)])


def without_dc(samples, window=0.01):
    """The samples less their 10 ms moving average: DOSBox's speaker holds
    a slowly decaying level after it is switched off, which is no sound."""
    n = int(RATE * window)
    if len(samples) < n:
        return np.zeros(0)
    total = np.concatenate([[0.0], np.cumsum(samples)])
    average = np.empty_like(samples)
    average[n - 1:] = (total[n:] - total[:-n]) / n
    average[: n - 1] = average[n - 1]
    return samples - average


def envelope(samples, hop=0.001, window=0.004):
    samples = without_dc(samples)
    h, n = int(RATE * hop), int(RATE * window)
    frames = max(0, (len(samples) - n) // h)
    energy = np.concatenate([[0.0], np.cumsum(samples * samples)])
    starts = np.arange(frames) * h
    return np.sqrt((energy[starts + n] - energy[starts]) / n), hop


def onsets(samples):
    """Times where the level, above 10 % of its peak, has risen to 2.5 times
    its lowest of the 30 ms before, at least 100 ms after the last onset
    (the notes of a decaying instrument need not fall silent in between)."""
    level, hop = envelope(samples)
    if len(level) == 0 or level.max() == 0:
        return []
    peak = level.max()
    found, last = [], -1000
    for i in range(len(level)):
        if level[i] < 0.1 * peak or i - last < 100:
            continue
        if level[i] > 2.5 * level[max(0, i - 30): i + 1].min():
            found.append(i * hop)
            last = i
    return found


def fundamental(samples, start):
    """The pitch of the 100 ms that begin 20 ms after start: the shortest
    period (between 100 and 2500 Hz) whose normalised autocorrelation comes
    within 10 % of the best one (an FM voice's strongest partial need not
    be its fundamental, so the spectrum's peak would not do)."""
    a = int((start + 0.02) * RATE)
    piece = without_dc(samples[a: a + int(0.1 * RATE)])
    if len(piece) < int(0.05 * RATE):
        return 0.0
    spectrum = np.fft.rfft(piece, n=2 * len(piece))
    correlation = np.fft.irfft(spectrum * np.conj(spectrum))[: len(piece)]
    if correlation[0] <= 0:
        return 0.0
    correlation /= correlation[0]
    low, high = int(RATE / 2500), int(RATE / 100)
    window = correlation[low:high]
    best = window.max()
    # The first local maximum that comes close to the best.
    for lag in range(1, len(window) - 1):
        if window[lag] >= 0.9 * best and window[lag] >= window[lag - 1] and window[lag] >= window[lag + 1]:
            return RATE / (lag + low)
    return RATE / (int(np.argmax(window)) + low)


def same_pitch(found, note):
    """Whether a measured pitch is the note's, or a whole multiple or part
    of it up to 4 (the two FM emulators' voices differ in timbre, and a
    strong partial can stand for the period): a wrong note is neither."""
    for k in (1, 2, 3, 4):
        for f in (note * k, note / k):
            if abs(found - f) <= PITCH_TOLERANCE * f:
                return True
    return False


def compare_audio(dos_samples, host_samples, minimum_notes, key_ends_it):
    """Failures of the onset and pitch comparison, and how many notes were
    compared. The session's audio may hold later steps' sound after the
    song: only as many onsets as the virtual PC's render has are compared,
    one fewer where a key ends the two runs at different times."""
    dos_on, host_on = onsets(dos_samples), onsets(host_samples)
    problems = []
    n = min(len(dos_on), len(host_on)) - (1 if key_ends_it else 0)
    if n < minimum_notes:
        return [f"too few onsets: DOSBox {len(dos_on)}, virtual PC {len(host_on)} (want {minimum_notes})"], 0
    block = MIXER_BLOCK / RATE
    slips = []
    shift = 0.0
    for i in range(n):
        d, h = dos_on[i] - dos_on[0], host_on[i] - host_on[0]
        error = d - h - shift
        blocks = round(error / block)
        if abs(error) > ONSET_TOLERANCE and blocks != 0 and abs(error - blocks * block) <= ONSET_TOLERANCE / 2:
            slips.append(f"{blocks:+d} block(s) before onset {i}")
            shift += blocks * block
            error -= blocks * block
        if abs(error) > ONSET_TOLERANCE:
            problems.append(f"onset {i}: DOSBox {d:.3f} s, virtual PC {h:.3f} s")
        fd, fh = fundamental(dos_samples, dos_on[i]), fundamental(host_samples, host_on[i])
        expected = 440 * 2 ** ((SONG_NOTES[i % len(SONG_NOTES)] - 69) / 12)
        if not same_pitch(fd, expected) or not same_pitch(fh, expected):
            problems.append(f"note {i}: DOSBox {fd:.1f} Hz, virtual PC {fh:.1f} Hz, the note {expected:.1f} Hz")
    if slips:
        print("capture slips:", ", ".join(slips))
    if len(slips) > MAX_SLIPS:
        problems.append(f"{len(slips)} capture slips")
    # Sound for the whole song: each note sounds through most of its 200 ms
    # (the median level of its first 150 ms; a lost capture block may
    # leave a gap).
    level, hop = envelope(dos_samples)
    for i in range(n):
        a = int(dos_on[i] / hop)
        if np.median(level[a: a + 150]) < 0.1 * level.max():
            problems.append(f"note {i}: silent in the 150 ms after its onset")
    return problems, n


# --- FM register captures ---------------------------------------------------

DRO_TOLERANCE_MS = 2  # a timer tick is 1.7 ms; DRO times are whole milliseconds


def parse_dro(path):
    """The register writes of a DRO 2.0 file: (milliseconds, register, value),
    the register 0x100 higher for the OPL3's second bank."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"DBRAWOPL" or struct.unpack_from("<HH", data, 8) != (2, 0):
        return []
    pairs = struct.unpack_from("<I", data, 12)[0]
    short_delay, long_delay, map_length = data[23], data[24], data[25]
    codes = data[26: 26 + map_length]
    at, ms, writes = 26 + map_length, 0, []
    for _ in range(pairs):
        code, value = data[at], data[at + 1]
        at += 2
        if code == short_delay:
            ms += value + 1
        elif code == long_delay:
            ms += (value + 1) << 8
        else:
            writes.append((ms, (code >> 7) << 8 | codes[code & 0x7F], value))
    return writes


def song_changes(writes):
    """The writes that change a register (from the chip's reset state of 0,
    as DOSBox records them), from the first key-on of the song to 300 ms
    after the last (past that note's key-off 200 ms later): without the
    timer and test registers (below 0x08), and without the closing burst
    of silencing writes at the song's end 450 ms after the last key-on
    (music_stop and music_close), which DOSBox records against the state it
    saw and the virtual PC against every write."""
    state, changes = {}, []
    for ms, register, value in writes:
        if register & 0xFF < 0x08 or state.get(register, 0) == value:
            state[register] = value
            continue
        state[register] = value
        changes.append((ms, register, value))
    key_ons = [i for i, (_, r, v) in enumerate(changes) if 0xB0 <= r & 0xFF <= 0xB8 and v & 0x20]
    if not key_ons:
        return []
    start, end = changes[key_ons[0]][0], changes[key_ons[-1]][0] + 300
    return [(t - start, r, v) for t, r, v in changes[key_ons[0]:] if t < end]


def compare_dro(dos_writes, host_writes):
    return compare_changes(song_changes(dos_writes), song_changes(host_writes))


def compare_changes(dos, host, tolerance_ms=DRO_TOLERANCE_MS):
    """Problems between two lists of (ms, register, value) register changes,
    and how many were compared: the same changes, each within tolerance_ms."""
    problems = []
    if len(dos) == 0 or len(dos) != len(host):
        problems.append(f"{len(dos)} register changes in DOSBox's capture, {len(host)} in the virtual PC's")
    for i, (d, h) in enumerate(zip(dos, host)):
        if d[1:] != h[1:] or abs(d[0] - h[0]) > tolerance_ms:
            problems.append(f"change {i}: DOSBox {d[0]} ms {d[1]:03X}={d[2]:02X}, "
                            f"virtual PC {h[0]} ms {h[1]:03X}={h[2]:02X}")
            break
    return problems, min(len(dos), len(host))


# --- MIDI captures -----------------------------------------------------------

def parse_midi(path):
    """The MIDI messages of a format 0 Standard MIDI File, as
    (milliseconds, bytes) with their status bytes: system exclusive with its
    F0, escaped bytes (F7) as they are, without real-time bytes (F8-FF) and
    without meta events; times by the file's division and its first tempo."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"MThd" or data[14:18] != b"MTrk":
        return []
    division = struct.unpack_from(">H", data, 12)[0]
    end = min(len(data), 22 + struct.unpack_from(">I", data, 18)[0])
    ticks, tempo, events = 0, None, []
    for delta, event, _ in track_events(data, 22, end):
        ticks += delta
        ms = ticks * (tempo or 500000) / division / 1000
        if event[0] == 0xFF:
            if event[1] == 0x51 and tempo is None:
                tempo = int.from_bytes(event[2:5], "big")
        elif event[0] in (0xF0, 0xF7):
            message = bytes(b for b in (event if event[0] == 0xF0 else event[1:]) if b < 0xF8)
            if message:
                events.append((ms, message))
        else:
            events.append((ms, event))
    return events


# DOSBox's MPU-401 passes a byte on at once; the virtual PC's takes the
# MIDI line's 320 us for each. A message sent straight after the one before
# it (no later than its own bytes' line time, give or take a tick of the
# capture's clock) is in DOSBox's capture between the time its run of
# messages began and the time the virtual PC's line passed it on (a long
# run sent from the foreground, music_stop's all-notes-off on every
# channel, takes DOSBox's emulated processor a few milliseconds of its
# own). DOSBox's times are whole milliseconds: 3 ms either side.
MIDI_TOLERANCE_MS = 3
MIDI_LINE_MS_PER_BYTE = 0.32
MIDI_FILE_TICK_MS = 0.53


def run_starts(messages):
    """For each (ms, bytes) message, the time its run of back-to-back
    messages began."""
    starts = []
    for i, (t, m) in enumerate(messages):
        straight_after = i > 0 and t - messages[i - 1][0] <= len(m) * MIDI_LINE_MS_PER_BYTE + MIDI_FILE_TICK_MS
        starts.append(starts[-1] if straight_after else t)
    return starts


def timed_from(host, starts):
    """The first note-on of the virtual PC's capture, and the first message
    from it on that begins a run: the song's first timer tick is sent
    with the set-up messages the foreground sends before it (whose time
    against the tick's differs on the two machines), so times are compared
    from the note-on on, counted from that message's time."""
    first = next((i for i, (_, m) in enumerate(host) if m[0] & 0xF0 == 0x90 and len(m) == 3 and m[2] > 0), None)
    if first is None:
        return None, None
    return first, next((i for i in range(first, len(host)) if starts[i] == host[i][0]), None)


def compare_midi(dos, host, tolerance_ms=MIDI_TOLERANCE_MS):
    """Problems between two captures' (ms, bytes) messages, and how many
    were compared: the same messages in the same order, and from the first
    note-on on each at a time that lies, within tolerance_ms, between the
    start of its run in the virtual PC's capture (run_starts) and its time
    there (both counted from timed_from's message)."""
    problems = []
    if len(dos) == 0 or len(dos) != len(host):
        problems.append(f"{len(dos)} MIDI messages in DOSBox's capture, {len(host)} in the virtual PC's")
    starts = run_starts(host)
    first, zero = timed_from(host, starts)
    if zero is None or zero >= len(dos):
        problems.append("no note-on followed by a run of messages in the virtual PC's capture")
        first = zero = len(host)
    for i, (d, h) in enumerate(zip(dos, host)):
        timed = i >= first
        if timed:
            dt, earliest, latest = d[0] - dos[zero][0], starts[i] - host[zero][0], h[0] - host[zero][0]
        if d[1] != h[1] or (timed and not earliest - tolerance_ms <= dt <= latest + tolerance_ms):
            problems.append(f"message {i}: DOSBox {d[0]:.0f} ms {d[1].hex(' ')}, virtual PC {h[0]:.0f} ms "
                            f"{h[1].hex(' ')}" + (f" ({dt:.0f} ms from message {zero}, the virtual PC "
                                                  f"{earliest:.0f} to {latest:.0f} ms)" if timed else ""))
            break
    return problems, min(len(dos), len(host))


def midi_comparison_problems(dos, host):
    """compare_midi's problems, and one more when it does not see the
    first note-on of the virtual PC's capture raised by a semitone."""
    problems, compared = compare_midi(dos, host)
    notes = [i for i, (_, m) in enumerate(host) if m[0] & 0xF0 == 0x90 and len(m) == 3 and m[2] > 0]
    if notes:
        changed = list(host)
        t, m = changed[notes[0]]
        changed[notes[0]] = (t, bytes([m[0], (m[1] + 1) & 0x7F, m[2]]))
        if not compare_midi(dos, changed)[0]:
            problems.append("the comparison does not see a note-on changed by a semitone")
    return problems, compared


# --- Checks ----------------------------------------------------------------

def timer_check(text):
    # vector SSSS:OOOO max-count XXXX bios-ticks N key-waiting K largest-free P
    words = text.split()
    return words[1], int(words[3], 16), int(words[5]), int(words[7]), int(words[9])


def in_parallel(checks):
    """Runs the checks (each returns a list of failures), MUSICLIB_JOBS
    DOSBox sessions at a time (default: all at once); their failures in
    the order of the checks."""
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("MUSICLIB_JOBS", len(checks)))) as pool:
        results = list(pool.map(lambda check: check(), checks))
    return [f for r in results for f in r]


def check_session(session, dos_build, host_build, work, song):
    directory = os.path.join(work, session.name)
    prepare(directory, session, dos_build, song)
    dosbox_failure = run_dosbox(directory, session, timeout=120)
    failures = []
    timers = []
    for i, step in enumerate(session.steps):
        where = f"{session.name} step {i} ({step.program} {step.args})".rstrip()
        try:
            with open(os.path.join(directory, f"OUT{i}.TXT"), "rb") as f:
                out = f.read()
            with open(os.path.join(directory, f"EL{i}.TXT")) as f:
                exit_code = f.read().strip()
        except FileNotFoundError:
            failures.append(f"{where}: did not run to its end ({dosbox_failure or 'DOSBox ended with status 0; ' + tail(os.path.join(directory, 'dosbox.log'))})")
            continue
        if exit_code != ("1" if step.ends_with_error else "0"):
            failures.append(f"{where}: exit code {'0' if step.ends_with_error else 'not 0'}")
        if step.program == "TIMERCHK":
            try:
                timers.append(timer_check(out.decode(errors="replace")))
            except (IndexError, ValueError):
                failures.append(f"{where}: printed {out[:200]!r}")
            continue
        if step.program == "KEYLATER":
            continue
        if step.dos_only:
            if step.expect.encode() not in out:
                failures.append(f"{where}: printed {out!r}, not {step.expect!r}")
            continue
        key = KEY_TICKS / 18.2065 if session.demo else step.key_at
        host_out, host_status, host_wav, host_dro = run_host(os.path.join(directory, f"host{i}"), session, host_build,
                                                  step, song, key)
        if step.reference is None and out != host_out:
            failures.append(f"{where}: printed {out!r}, the virtual PC {host_out!r}")
        if step.expect.encode() not in out:
            failures.append(f"{where}: {step.expect!r} not printed")
        if host_status != 0:
            failures.append(f"{where}: exit code {host_status} on the virtual PC")
        if step.sounds and session.midi:
            captures = glob.glob(os.path.join(directory, "capture", "*.mid"))
            if len(captures) != 1:
                why = dosbox_failure or (tail(os.path.join(directory, "dosbox_dro.log")) + "; " +
                                         tail(os.path.join(directory, "dosbox.log")))
                failures.append(f"{where}: DOSBox wrote {len(captures)} MIDI captures ({why})")
            else:
                problems, compared = midi_comparison_problems(parse_midi(captures[0]),
                                                              parse_midi(os.path.join(directory, f"host{i}", "host.mid")))
                failures += [f"{where}: {p}" for p in problems]
                print(f"{session.name}: {compared} MIDI messages compared")
        elif step.sounds and session.dro:
            captures = [os.path.join(directory, "capture", f) for f in os.listdir(os.path.join(directory, "capture"))]
            if len(captures) != 1:
                why = dosbox_failure or (tail(os.path.join(directory, "dosbox_dro.log")) + "; " +
                                         tail(os.path.join(directory, "dosbox.log")))
                failures.append(f"{where}: DOSBox wrote {len(captures)} OPL captures ({why})")
            else:
                problems, compared = compare_dro(parse_dro(captures[0]), parse_dro(host_dro))
                failures += [f"{where}: {p}" for p in problems]
                print(f"{session.name}: {compared} register changes compared")
        elif step.sounds:
            notes = 12 if session.demo else 8   # the demos: into the second play at least
            problems, compared = compare_audio(read_raw(os.path.join(directory, "AUDIO.RAW")),
                                               read_wav(host_wav), notes, session.demo)
            failures += [f"{where}: {p}" for p in problems]
            print(f"{session.name}: {compared} onsets compared")
    # The timer as the BIOS keeps it, before and after the programs.
    for j, (vector, max_count, ticks, key_waiting, largest_free) in enumerate(timers):
        if session.same_memory and largest_free != timers[0][4]:
            failures.append(f"{session.name}: DOS's largest free block {largest_free} paragraphs at TIMERCHK {j}, "
                            f"{timers[0][4]} at the first")
        print(f"{session.name}: TIMERCHK {j}: vector {vector} max-count {max_count:04X} bios-ticks/2s {ticks}"
              f" key-waiting {key_waiting}")
        if key_waiting:
            failures.append(f"{session.name}: a key is left waiting before TIMERCHK {j}")
        if vector != timers[0][0]:
            failures.append(f"{session.name}: interrupt 08h vector {vector} after, {timers[0][0]} before")
        if max_count < 0xF000:
            failures.append(f"{session.name}: timer count reaches only {max_count:04X}: not divisor 65536")
        # After a program: 36.4 ticks in 2 s, give or take DOSBox's own lag
        # behind the host's clock, which its real-time clock follows. (The
        # first measurement of a run is only the vector's baseline: DOSBox
        # lags most while it starts.)
        if j > 0 and not 32 <= ticks <= 39:
            failures.append(f"{session.name}: BIOS clock moved {ticks} ticks in 2 s")
    return failures


def main():
    dos_build, host_build, work = (os.path.abspath(a) for a in sys.argv[1:4])
    only = sys.argv[4:]  # session names, for a run of a few
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    song = os.path.join(work, "SHORT.MID")
    subprocess.run([os.path.join(HERE, "short_song.py"), song], check=True)
    sessions = [s for s in SESSIONS if not only or s.name in only]
    failures = in_parallel([lambda s=s: check_session(s, dos_build, host_build, work, song) for s in sessions])
    return finish(failures, f"DOS tests: {len(sessions)} sessions, {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
