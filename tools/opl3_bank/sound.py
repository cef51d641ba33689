"""Listens to OPL3 bank entries on the emulator core the virtual PC plays.

The chip is the Nuked OPL3 core of libadplug, reached through ctypes and run
at its own rate (no resampling). A note is played the way the OPL3 driver
plays it on its first voice: the 22 patch bytes written to channels 0 and 3
with all four operator levels scaled by the velocity, the output bits of
both channels set, then the F-number with the key-on bit; the note-off
clears that bit.

Measures (pure Python, so nothing beyond the interpreter is needed):
  level     the RMS of the loudest 2048-sample frame while the key is down
  pitch     the lowest partial: Hann-windowed DFT probes at the note and at
            the fractions of it a frequency multiple can sound (x0.5 ...),
            the lowest one within 30 dB of the strongest, refined to a
            frequency
  release   the level of the frame ending 1 s after the note-off against the
            frame ending at the note-off
  velocity  the level at each of VELOCITY_STEPS, the sound alone (each
            frame's mean taken off: half-sine waveforms put out a constant
            that moves with the level but is not heard), on a fresh chip
            and in real playback: register 0xBD at 0xE0, as the driver
            leaves it after a song's first rhythm note (rhythm section on,
            deep tremolo and deep vibrato), and the voice has just played
            the same instrument (a note a fifth above, held, released 50 ms
            before), as in a melody: the envelopes start from where the
            last note left them, the tremolo and vibrato run; the mean over
            two starting phases of the chip (PLAYED_PHASES_S), as a song
            meets the chip at any phase
  decay     how far a note held for 4 s falls below its loudest (for the
            entries whose General MIDI sound dies away while held)
  alias     the strongest partial folded back from above the chip's Nyquist
            frequency against the strongest partial, at note 84
"""

import ctypes
import ctypes.util
import math
import operator

RATE = 49716          # the chip's own sample rate
FRAME = 2048          # level frames
HOLD_S = 0.6          # key down
RELEASE_S = 1.0       # key up, for the release check
LONG_RELEASE_S = 2.0  # key up, for the entries named as long decays
PITCH_N = 16384       # DFT window for the pitch (3 Hz resolution)

# The driver's velocity scaling: index = (63 - TL) * velocity / 256.
LEVEL_TABLE = [0x3F, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x12, 0x12,
               0x11, 0x11, 0x10, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
               0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00]

# Registers of the 22 patch bytes for the voice on channels 0 and 3.
PATCH_REGS = [0x20, 0x23, 0x40, 0x43, 0x60, 0x63, 0x80, 0x83, 0xE0, 0xE3, 0xC0,
              0x28, 0x2B, 0x48, 0x4B, 0x68, 0x6B, 0x88, 0x8B, 0xE8, 0xEB, 0xC3]
LEVEL_BYTES = (2, 3, 13, 14)
CHANNEL_BYTES = (10, 21)
OUTPUTS_ALL = 0xF0

# F-numbers of one octave (note mod 12), block = note / 12 - 1.
FNUMS = [343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647]

_core = None


def core(path=None):
    """The emulator library, loaded once (path: libadplug, or found)."""
    global _core
    if _core is None:
        name = path or ctypes.util.find_library("adplug")
        if not name:
            raise OSError("libadplug (the Nuked OPL3 core) is not installed")
        lib = ctypes.CDLL(name)
        lib.OPL3_Reset.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
        lib.OPL3_WriteReg.argtypes = [ctypes.c_void_p, ctypes.c_uint16, ctypes.c_uint8]
        lib.OPL3_GenerateStream.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
        _core = lib
    return _core


class Chip:
    # The core's chip record is about 20 KB (most of it the write buffer);
    # this is room enough for it.
    STATE_BYTES = 1 << 16

    def __init__(self):
        self.lib = core()
        self.state = ctypes.create_string_buffer(self.STATE_BYTES)
        self.lib.OPL3_Reset(self.state, RATE)
        self.write(0x105, 0x01)  # OPL3 mode
        self.write(0x104, 0x3F)  # every pair four-operator
        self.write(0x001, 0x20)  # waveform select

    def write(self, reg, value):
        self.lib.OPL3_WriteReg(self.state, reg, value)

    def render(self, count):
        """`count` samples, left and right averaged, scaled to -1..1."""
        buf = (ctypes.c_int16 * (2 * count))()
        self.lib.OPL3_GenerateStream(self.state, buf, count)
        return [(buf[2 * i] + buf[2 * i + 1]) / 65536.0 for i in range(count)]

    def run(self, count):
        """Lets `count` samples pass unheard."""
        buf = (ctypes.c_int16 * (2 * count))()
        self.lib.OPL3_GenerateStream(self.state, buf, count)


def scaled_level(b, velocity):
    return LEVEL_TABLE[(63 - (b & 0x3F)) * velocity // 256] | (b & 0xC0)


def fnum_word(note):
    block = min(max(note // 12 - 1, 0), 7)
    f = FNUMS[note % 12]
    return (block << 2 | f >> 8) << 8 | (f & 0xFF)


def key_on(chip, patch, note, velocity):
    for k, reg in enumerate(PATCH_REGS):
        b = patch[k]
        if k in LEVEL_BYTES:
            b = scaled_level(b, velocity)
        elif k in CHANNEL_BYTES:
            b = (b & 0x0F) | OUTPUTS_ALL
        chip.write(reg, b)
    w = fnum_word(note)
    chip.write(0xA0, w & 0xFF)
    chip.write(0xB0, (w >> 8) | 0x20)


def key_off(chip, note):
    chip.write(0xB0, fnum_word(note) >> 8)


PREVIOUS_HOLD_S = 0.3
PLAYED_RHYTHM_REGISTER = 0xE0
PREVIOUS_RELEASE_S = 0.05


def play(patch, note, velocity, hold_s, release_s=0.0, played_before=False, phase_s=0.0):
    """(samples while held, samples after the note-off). played_before: the
    voice first plays the same patch a fifth higher at the same velocity,
    and lets it go PREVIOUS_RELEASE_S before this note; phase_s: that
    begins after phase_s of silence, so the note meets the chip's tremolo,
    vibrato and envelope clock later in their cycles."""
    chip = Chip()
    if played_before:
        chip.write(0xBD, PLAYED_RHYTHM_REGISTER)
        if phase_s > 0:
            chip.run(int(phase_s * RATE))
        key_on(chip, patch, note + 7, velocity)
        chip.run(int(PREVIOUS_HOLD_S * RATE))
        key_off(chip, note + 7)
        chip.run(int(PREVIOUS_RELEASE_S * RATE))
    key_on(chip, patch, note, velocity)
    held = chip.render(int(hold_s * RATE))
    if release_s <= 0:
        return held, []
    key_off(chip, note)
    return held, chip.render(int(release_s * RATE))


# --- Measures -------------------------------------------------------------------

def frame_rms(x, at, n=FRAME):
    seg = x[at:at + n]
    if not seg:
        return 0.0
    return math.sqrt(sum(map(operator.mul, seg, seg)) / len(seg))


def peak_rms(x):
    """The RMS of the loudest frame (frames overlapping by half)."""
    best = 0.0
    for at in range(0, len(x) - FRAME + 1, FRAME // 2):
        best = max(best, frame_rms(x, at))
    return best


def peak_ac_rms(x):
    """peak_rms of the sound alone: each frame's mean (the constant a
    half-sine or a silent operator puts out, which no one hears) taken off."""
    best = 0.0
    for at in range(0, len(x) - FRAME + 1, FRAME // 2):
        best = max(best, ac_frame_rms(x, at))
    return best


def db(v, floor=1e-9):
    return 20.0 * math.log10(max(v, floor))


def written_hz(note):
    """General MIDI notes are sounding pitch: A4 = note 69 = 440 Hz."""
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def chip_hz(note):
    """What the chip plays for the note at multiple 1."""
    w = fnum_word(note)
    block = (w >> 10) & 7
    f = ((w >> 8) & 3) << 8 | (w & 0xFF)
    return f * RATE / 2.0 ** (20 - block)


_hann = {}


def probe(x, hz):
    """Magnitude of x (Hann-windowed) at one frequency."""
    n = len(x)
    w = _hann.get(n)
    if w is None:
        w = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
        _hann[n] = w
    xw = list(map(operator.mul, x, w))
    step = 2 * math.pi * hz / RATE
    c = [math.cos(step * i) for i in range(n)]
    s = [math.sin(step * i) for i in range(n)]
    re = sum(map(operator.mul, xw, c))
    im = sum(map(operator.mul, xw, s))
    return math.hypot(re, im) / n


# The fractions of the note's own frequency at which partials can lie: every
# frequency multiple is a whole number of halves of it, a waveform that
# repeats twice per cycle doubles its operator's frequency and feedback keeps
# the operator's period, so the spectrum sits on the grid of half the note.
# The probes cover that grid up to four times the note.
PROBE_RATIOS = [k / 2.0 for k in range(1, 9)]
# Below this a window of PITCH_N samples holds too few cycles to tell a
# partial from the swell of the envelope.
MIN_PROBE_HZ = 20.0


def loudest_window(x, n=PITCH_N):
    """The window of n samples starting at the loudest frame that leaves room."""
    best, start = -1.0, 0
    for at in range(0, len(x) - n + 1, FRAME // 2):
        e = frame_rms(x, at)
        if e > best:
            best, start = e, at
    return x[start:start + n]


def lowest_partial(x, note, spread_db=30.0):
    """Frequency of the lowest partial within spread_db of the strongest, or 0.
    The partials lie on the grid of PROBE_RATIOS (see there), so the probe
    that finds it gives its frequency."""
    if len(x) < PITCH_N:
        return 0.0
    seg = loudest_window(x)
    mean = sum(seg) / len(seg)
    seg = [v - mean for v in seg]
    base = chip_hz(note)
    mags = [(r, probe(seg, base * r)) for r in PROBE_RATIOS if base * r >= MIN_PROBE_HZ]
    strongest = max(m for _, m in mags)
    if strongest <= 0.0:
        return 0.0
    floor = strongest * 10.0 ** (-spread_db / 20.0)
    return base * next(r for r, m in mags if m >= floor)


def cents(f, ref):
    return 1200.0 * math.log2(f / ref) if f > 0 else float("inf")


def ac_frame_rms(x, at, n=FRAME):
    """frame_rms with the frame's mean taken off: a silent chip still puts
    out a small constant (operators at full attenuation), which is no sound."""
    seg = x[at:at + n]
    if not seg:
        return 0.0
    mean = sum(seg) / len(seg)
    return math.sqrt(max(sum(map(operator.mul, seg, seg)) / len(seg) - mean * mean, 0.0))


def release_drops_db(held, after, seconds):
    """How far the level has fallen `seconds` after the note-off: (from the
    level at the note-off, from the loudest moment of the note)."""
    late = db(ac_frame_rms(after, int(seconds * RATE) - FRAME), 1e-12)
    return db(ac_frame_rms(held, len(held) - FRAME), 1e-12) - late, db(peak_rms(held), 1e-12) - late


# --- One entry, every measure ------------------------------------------------------

NOTES = (36, 60, 84)
VELOCITY = 100
# 127 down to 7 in steps of 8, then 1.
VELOCITY_STEPS = list(range(127, 0, -8)) + [1]


# In real playback a note meets the chip wherever its tremolo (3.7 Hz),
# vibrato (6.1 Hz) and envelope clock are, and the voice's operators as
# the last note left them; the same note at the same velocity comes out up
# to a few dB louder or quieter from one time to the next (two carriers at
# one pitch add or cancel, a tremolo swings 4.8 dB). What a listener hears
# of a velocity is the level over those phases: the mean (in dB) of the
# note played after each of these silences, half a tremolo cycle apart.
PLAYED_PHASES_S = (0.0, 0.135)


def played_level(patch, note, velocity):
    """The level (dB) in real playback: the mean over PLAYED_PHASES_S."""
    return sum(db(peak_ac_rms(play(patch, note, velocity, HOLD_S, played_before=True, phase_s=p)[0]))
               for p in PLAYED_PHASES_S) / len(PLAYED_PHASES_S)


DECAY_HOLD_S = 4.0
ALIAS_NOTE = 84


def held_decay_db(patch, note=60):
    """How far the note, held DECAY_HOLD_S, has fallen below its loudest."""
    held, _ = play(patch, note, VELOCITY, DECAY_HOLD_S)
    return db(peak_rms(held), 1e-12) - db(ac_frame_rms(held, len(held) - FRAME), 1e-12)


def alias_db(patch, note=ALIAS_NOTE):
    """The strongest partial folded back from above the Nyquist frequency
    against the strongest partial below it (dB, 0 or below). The partials
    of a note lie on the grid of half its chip frequency (PROBE_RATIOS);
    one at k halves above RATE / 2 sounds at RATE - k halves."""
    held, _ = play(patch, note, VELOCITY, HOLD_S)
    seg = loudest_window(held)
    mean = sum(seg) / len(seg)
    seg = [v - mean for v in seg]
    half = chip_hz(note) / 2.0
    nyquist = RATE / 2.0
    grid = [k * half for k in range(1, int(nyquist / half) + 1)]
    strongest = max(probe(seg, f) for f in grid)
    folded = []
    for k in range(int(nyquist / half) + 1, int(RATE / half) + 1):
        f = RATE - k * half
        # Skip a fold that lands within a window's main lobe of the grid.
        if f > MIN_PROBE_HZ and min(abs(f - g) for g in grid) > 4.0 * RATE / PITCH_N:
            folded.append(probe(seg, f))
    if not folded or strongest <= 0.0:
        return -200.0
    return db(max(folded) / strongest, 1e-10)


def measure(patch, pitched, long_decay):
    """Everything the checks need of one entry, at each of NOTES:
    level (dB, velocity 100), pitch (Hz of the lowest partial, pitched
    entries only), release and release_from_peak (dB fallen 1 s after the
    note-off, or 2 s for a long decay) and the levels (dB) at
    VELOCITY_STEPS."""
    seconds = LONG_RELEASE_S if long_decay else RELEASE_S
    out = {}
    for note in NOTES:
        held, after = play(patch, note, VELOCITY, HOLD_S, seconds)
        m = {"level": db(peak_rms(held))}
        m["release"], m["release_from_peak"] = release_drops_db(held, after, seconds)
        if pitched:
            m["pitch"] = lowest_partial(held, note)
        m["velocity"] = [db(peak_ac_rms(play(patch, note, v, HOLD_S)[0])) for v in VELOCITY_STEPS]
        m["velocity_played"] = [played_level(patch, note, v) for v in VELOCITY_STEPS]
        out[note] = m
    return out
