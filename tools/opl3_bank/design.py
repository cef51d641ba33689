#!/usr/bin/python3
"""Designs the OPL3 driver's default bank of 128 four-operator instruments.

Writes lib/fm/opl3_default_bank.inc: one Opl3Patch a line (22 bytes, the
first half for operators 1-2 on channel c, the second for operators 3-4 on
channel c+3), with the program number and General MIDI name in a comment.

Usage: design.py [--core LIB] [output path]
                     (default: lib/fm/opl3_default_bank.inc)
       design.py [--core LIB] --check
                     (the committed file is what the script makes)
  --core LIB  the emulator library to listen with (default: libadplug)

The two connection bits (byte 10 bit 0, byte 21 bit 0) pick one of the
chip's four-operator algorithms; which operators reach the output decides
which levels must be loud:

  con pair  algorithm                 operators that sound (carriers)
  (0, 0)    1 -> 2 -> 3 -> 4          4
  (1, 0)    1  +  (2 -> 3 -> 4)       1, 4
  (0, 1)    (1 -> 2)  +  (3 -> 4)     2, 4
  (1, 1)    1  +  (2 -> 3)  +  4      1, 3, 4

Every operator level is scaled by the note's velocity on the way to the chip
(L = 63 - TL; index = L * velocity / 256 into the driver's level table), so a
modulator level of 0x3D or more is silent at any velocity, and the audible
modulator levels land between 0x17 and 0x07 at velocity 100.

The script checks what the bank must satisfy and stops on any failure:
entries 0, 1, 4, 40 and 127 as fixed; 102 entries with the pair (0,1), 21
with (1,1), 5 with (1,0); no half equal to an entry of the OPL2 default
bank; every carrier audible; in the pitched programs, operator frequency
multiples whose common period is the note itself.

Then it plays every designed entry at notes 36, 60 and 84 on the emulator
core the virtual PC uses (sound.py) and checks that
  - its level at velocity 100 lies within 10 dB of the bank's median;
  - in the pitched families (0-7, 16-95, 104-111) its lowest partial is the
    written note (General MIDI notes are sounding pitch: note 36 is 65.4 Hz)
    within 50 cents, so an octave off fails;
  - 1 s after the note-off it is 40 dB below its level at the note-off (or
    50 dB below its loudest, for a note that died away while held); the
    entries in LONG_DECAYS get 2 s;
  - its level (the sound alone, without the constant a half-sine puts
    out) never rises as the velocity falls from 127 to 1 in steps of 8 (by
    more than 0.2 dB), on a fresh chip and in real playback (the voice has
    just played the same instrument; the mean over two phases of the
    chip's tremolo, vibrato and envelope clock, sound.py). The renders of
    opl3play itself measure the same (velocity_renders.py);
  - the entries in DECAYING (basses, whose General MIDI sounds die away
    while held) fall at least 30 dB below their loudest within 4 s of being
    held, and the short effects in SHORT (a bird's chirp) within 1 s;
  - at note 84 no partial folded back from above the chip's Nyquist
    frequency comes within 20 dB of the strongest partial (pitched
    entries).
"""

import math
import multiprocessing
import os
import re
import statistics
import sys

import sound

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


# --- One operator ------------------------------------------------------------

class Op:
    """One operator: the five register bytes 0x20, 0x40, 0x60, 0x80, 0xE0."""

    def __init__(self, mult, tl, ar, dr, sl, rr, ws=0, eg=1, vib=0, trem=0, ksr=0, ksl=0):
        assert 0 <= mult <= 15 and 0 <= tl <= 63 and 0 <= ksl <= 3
        assert all(0 <= x <= 15 for x in (ar, dr, sl, rr)) and 0 <= ws <= 7
        self.mult, self.tl, self.ar, self.dr, self.sl, self.rr = mult, tl, ar, dr, sl, rr
        self.ws, self.eg, self.vib, self.trem, self.ksr, self.ksl = ws, eg, vib, trem, ksr, ksl

    def char(self):   # 0x20: AM VIB EG KSR MULT(4)
        return self.trem << 7 | self.vib << 6 | self.eg << 5 | self.ksr << 4 | self.mult

    def level(self):  # 0x40: KSL(2) TL(6)
        return self.ksl << 6 | self.tl

    def ad(self):     # 0x60: AR(4) DR(4)
        return self.ar << 4 | self.dr

    def sr(self):     # 0x80: SL(4) RR(4)
        return self.sl << 4 | self.rr


def O(mult, tl, ar, dr, sl, rr, ws=0, **kw):
    return Op(mult, tl, ar, dr, sl, rr, ws, **kw)


def half(a, b, fb, con):
    """11 bytes in FmPatch order for operators a (first) and b (second)."""
    return [a.char(), b.char(), a.level(), b.level(), a.ad(), b.ad(), a.sr(), b.sr(),
            a.ws, b.ws, (fb << 1) | con]


class Patch:
    def __init__(self, con, ops, fb):
        assert len(ops) == 4 and 0 <= fb <= 7
        self.con, self.ops, self.fb = con, ops, fb

    def bytes(self):
        c1, c2 = self.con
        o = self.ops
        return half(o[0], o[1], self.fb, c1) + half(o[2], o[3], 0, c2)


# Algorithm constructors, operators in chip order 1, 2, 3, 4.
def P(m1, c1, m2, c2, fb=0):
    """(0,1): two FM pairs, 1 -> 2 and 3 -> 4."""
    return Patch((0, 1), [m1, c1, m2, c2], fb)


def T(c1, m2, c3, c4, fb=0):
    """(1,1): operator 1 alone, the pair 2 -> 3, operator 4 alone."""
    return Patch((1, 1), [c1, m2, c3, c4], fb)


def C(c1, m2, m3, c4, fb=0):
    """(1,0): operator 1 alone and the chain 2 -> 3 -> 4."""
    return Patch((1, 0), [c1, m2, m3, c4], fb)


CARRIERS = {(0, 0): [3], (1, 0): [0, 3], (0, 1): [1, 3], (1, 1): [0, 2, 3]}


def from_bytes(b):
    """A Patch view of 22 fixed bytes (for the checks)."""
    def op(char, level, ad, sr, ws):
        return Op(char & 15, level & 63, ad >> 4, ad & 15, sr >> 4, sr & 15, ws & 7,
                  eg=(char >> 5) & 1, vib=(char >> 6) & 1, trem=char >> 7,
                  ksr=(char >> 4) & 1, ksl=level >> 6)
    ops = [op(b[0], b[2], b[4], b[6], b[8]), op(b[1], b[3], b[5], b[7], b[9]),
           op(b[11], b[13], b[15], b[17], b[19]), op(b[12], b[14], b[16], b[18], b[20])]
    p = Patch((b[10] & 1, b[21] & 1), ops, (b[10] >> 1) & 7)
    p.fixed = list(b)
    return p


def hexrow(s):
    return from_bytes([int(x, 16) for x in s.split()])


# --- The fixed entries --------------------------------------------------------

FIXED = {
    0: hexrow("23 01 1D 00 FD F3 7C F5 04 00 00 03 01 1D 00 F0 F3 35 F5 00 04 01"),
    1: hexrow("03 01 3D 00 F3 F3 F5 F5 00 04 00 03 01 15 00 F2 F2 F5 F5 00 04 01"),
    4: hexrow("16 01 17 00 FF F3 8A 66 00 00 0C 0B 81 2B 00 E5 E2 B5 86 00 00 01"),
    40: hexrow("62 61 4A 01 B4 44 26 06 04 04 0E 62 41 4C 00 89 5D 16 06 04 04 01"),
    127: hexrow("0B 01 00 40 F5 F7 67 64 00 00 0E 07 01 3F 00 F7 FA 34 9E 04 04 01"),
}


# --- Family building blocks ---------------------------------------------------
# Envelopes: eg=1 holds the sustain level while the key is down; eg=0 goes on
# decaying at the release rate after the decay phase (plucked and struck).

def pluck(mult, tl, dr, rr, ws=0, sl=15, ar=15, **kw):
    return O(mult, tl, ar, dr, sl, rr, ws, eg=0, **kw)


# The slowest release a carrier may have, the quietest level of a carrier
# other than the loudest, the quietest audible modulator, and the level from
# which an operator is silent at any velocity (see the end of design()).
RELEASE_RATE = 6
SECOND_CARRIER_TL = 0x1B
QUIETEST_MODULATOR_TL = 0x1A
SILENT_TL = 0x3D


def held(mult, tl, ar, dr, sl, rr, ws=0, **kw):
    return O(mult, tl, ar, dr, sl, rr, ws, eg=1, **kw)


def design():
    d = {}

    # Piano 0-7 (0, 1 and 4 fixed): struck, decaying carriers, a bright pair
    # over a round one.
    d[2] = P(pluck(1, 0x1A, 4, 4, ksr=1), pluck(1, 0x00, 3, 5),
             pluck(4, 0x2A, 5, 5), pluck(2, 0x06, 3, 5), fb=3)
    d[3] = P(pluck(1, 0x1C, 4, 4), pluck(1, 0x00, 3, 4),
             pluck(1, 0x20, 4, 4, vib=1), pluck(2, 0x04, 3, 4, vib=1), fb=4)
    d[5] = P(pluck(1, 0x22, 3, 4), pluck(1, 0x00, 2, 5),
             pluck(14, 0x2C, 6, 6), pluck(1, 0x06, 3, 5), fb=0)
    d[6] = P(pluck(1, 0x14, 5, 5, ws=1), pluck(1, 0x02, 4, 6, ws=0),
             pluck(3, 0x1C, 5, 5), pluck(2, 0x08, 4, 6, ws=1), fb=5)
    d[7] = P(pluck(1, 0x12, 6, 6, ws=2), pluck(1, 0x00, 4, 6, ws=1),
             pluck(3, 0x1E, 6, 6), pluck(1, 0x06, 5, 7, ws=0), fb=6)

    # Chromatic percussion 8-15: bells and bars, inharmonic modulators.
    d[8] = P(pluck(4, 0x24, 5, 5), pluck(1, 0x00, 4, 5),
             pluck(7, 0x2C, 6, 6), pluck(2, 0x0A, 4, 5), fb=1)
    d[9] = P(pluck(7, 0x24, 5, 5), pluck(2, 0x00, 4, 5),
             pluck(11, 0x2E, 6, 6), pluck(4, 0x08, 4, 5), fb=0)
    d[10] = P(pluck(5, 0x26, 5, 5), pluck(2, 0x00, 4, 6),
              pluck(9, 0x2C, 6, 6), pluck(4, 0x0A, 5, 6, ws=4), fb=0)
    d[11] = P(held(4, 0x28, 15, 4, 8, 5, trem=1), pluck(1, 0x00, 2, 4, trem=1),
              held(1, 0x26, 15, 3, 6, 5), pluck(4, 0x0C, 3, 5), fb=1)
    d[12] = P(pluck(4, 0x20, 7, 7), pluck(1, 0x00, 5, 6),
              pluck(10, 0x2C, 8, 8), pluck(1, 0x08, 5, 6, ws=2), fb=2)
    d[13] = P(pluck(6, 0x22, 8, 8), pluck(2, 0x00, 7, 7),
              pluck(11, 0x2A, 9, 9), pluck(4, 0x0A, 7, 7), fb=3)
    d[14] = P(pluck(3, 0x1C, 3, 3, ksr=1), pluck(1, 0x00, 2, 3),
              pluck(11, 0x26, 4, 4), pluck(2, 0x08, 3, 4, ws=4), fb=2)
    d[15] = P(pluck(3, 0x1E, 5, 5), pluck(1, 0x00, 4, 5, ws=1),
              pluck(4, 0x26, 6, 6), pluck(2, 0x06, 4, 5), fb=4)

    # Organ 16-23: operators 1 and 4 are drawbars, 2 -> 3 a voiced pipe.
    d[16] = T(held(1, 0x02, 15, 0, 0, 8), held(2, 0x2C, 15, 0, 0, 8),
              held(2, 0x06, 15, 0, 0, 8), held(4, 0x0C, 15, 0, 0, 8), fb=1)
    d[17] = T(held(1, 0x02, 15, 0, 0, 8), held(1, 0x22, 15, 0, 0, 8),
              pluck(3, 0x06, 6, 6), held(2, 0x08, 15, 0, 0, 8), fb=2)
    d[18] = T(held(1, 0x00, 15, 0, 0, 9, vib=1), held(1, 0x1E, 15, 2, 2, 9),
              held(2, 0x06, 15, 0, 0, 9, ws=1), held(4, 0x0A, 15, 0, 0, 9, vib=1), fb=5)
    d[19] = T(held(1, 0x04, 9, 0, 0, 5), held(2, 0x2E, 9, 0, 0, 5),
              held(1, 0x02, 9, 0, 0, 5), held(4, 0x0E, 9, 0, 0, 5), fb=0)
    d[20] = T(held(1, 0x04, 10, 0, 1, 6, ws=1), held(2, 0x20, 10, 0, 0, 6),
              held(2, 0x04, 10, 0, 0, 6), held(3, 0x10, 10, 0, 0, 6), fb=3)
    d[21] = T(held(1, 0x04, 11, 1, 1, 7, vib=1), held(1, 0x18, 11, 1, 2, 7),
              held(2, 0x06, 11, 1, 1, 7, ws=1), held(1, 0x08, 11, 1, 1, 7), fb=4)
    # Harmonica: the half-sine carrier at the note, driven by a modulator at
    # the note, is the loudest, so the note's own pitch leads; the octave
    # carrier with feedback and the carrier at the note beside it give the
    # reed its strong second and fourth partials (2 dB below the first).
    d[22] = T(held(2, 0x06, 10, 2, 2, 7, vib=1), held(1, 0x18, 10, 2, 2, 7),
              held(1, 0x04, 10, 2, 2, 7, ws=1), held(1, 0x0C, 10, 2, 2, 7), fb=5)
    d[23] = T(held(1, 0x04, 11, 1, 1, 7, trem=1), held(3, 0x1C, 11, 1, 1, 7),
              held(1, 0x04, 11, 1, 1, 7), held(2, 0x0A, 11, 1, 1, 7, ws=1), fb=4)

    # Guitar 24-31: plucked, the overdriven ones held with strong feedback.
    d[24] = P(pluck(1, 0x1E, 4, 5), pluck(1, 0x00, 3, 5),
              pluck(3, 0x2A, 5, 6), pluck(1, 0x08, 3, 5, ws=1), fb=3)
    d[25] = P(pluck(1, 0x18, 4, 5, ws=1), pluck(1, 0x00, 3, 5),
              pluck(5, 0x28, 5, 5), pluck(2, 0x06, 3, 5), fb=4)
    d[26] = P(pluck(1, 0x22, 4, 4), pluck(1, 0x00, 3, 4),
              pluck(2, 0x2A, 5, 5), pluck(1, 0x08, 3, 4), fb=2)
    d[27] = P(pluck(1, 0x1C, 4, 4, ws=1), pluck(1, 0x00, 2, 4),
              pluck(3, 0x26, 4, 4), pluck(2, 0x0A, 2, 4), fb=3)
    d[28] = P(pluck(1, 0x1A, 7, 8), pluck(1, 0x00, 6, 8),
              pluck(2, 0x24, 7, 8), pluck(1, 0x06, 6, 8, ws=1), fb=4)
    d[29] = P(held(1, 0x12, 15, 2, 3, 6, ws=1), held(1, 0x00, 15, 2, 2, 6),
              held(2, 0x16, 15, 2, 3, 6), held(1, 0x04, 15, 2, 2, 6, ws=1), fb=6)
    d[30] = P(held(1, 0x0E, 15, 1, 2, 6, ws=6), held(1, 0x02, 15, 1, 2, 6),
              held(2, 0x14, 15, 1, 2, 6, ws=1), held(1, 0x06, 15, 1, 2, 6, ws=1), fb=2)
    d[31] = P(pluck(1, 0x28, 4, 4), pluck(1, 0x00, 3, 4),
              pluck(4, 0x2E, 4, 4), pluck(4, 0x0A, 3, 4), fb=1)

    # Bass 32-39: round and low, plucked; the synth basses held.
    d[32] = P(pluck(1, 0x1E, 4, 5), pluck(1, 0x00, 3, 5),
              pluck(1, 0x2C, 4, 5), pluck(1, 0x04, 3, 5), fb=2)
    d[33] = P(pluck(1, 0x22, 4, 5), pluck(1, 0x00, 3, 5),
              pluck(2, 0x26, 5, 5), pluck(1, 0x04, 3, 5), fb=3)
    d[34] = P(pluck(1, 0x16, 5, 5, ws=1), pluck(1, 0x00, 3, 5),
              pluck(3, 0x24, 5, 5), pluck(1, 0x06, 3, 5), fb=4)
    d[35] = P(pluck(1, 0x24, 3, 4), pluck(1, 0x00, 3, 4, vib=1),
              pluck(1, 0x2C, 4, 4), pluck(1, 0x02, 3, 4), fb=1)
    d[36] = P(pluck(1, 0x10, 6, 6, ws=2), pluck(1, 0x00, 4, 5),
              pluck(2, 0x1E, 6, 6), pluck(1, 0x06, 4, 5, ws=1), fb=5)
    d[37] = P(pluck(1, 0x14, 5, 5), pluck(1, 0x00, 4, 5, ws=1),
              pluck(3, 0x22, 6, 6), pluck(1, 0x04, 4, 5), fb=5)
    d[38] = P(pluck(1, 0x12, 4, 7, ws=1), pluck(1, 0x00, 3, 7),
              pluck(1, 0x1C, 4, 7), pluck(1, 0x04, 3, 7, ws=1), fb=6)
    d[39] = P(pluck(1, 0x10, 5, 7, ws=2), pluck(1, 0x00, 3, 7),
              pluck(2, 0x1E, 5, 7), pluck(1, 0x04, 3, 7), fb=5)

    # Strings 40-47 (40 fixed): slow bows, vibrato; pizzicato, harp and
    # timpani struck.
    d[41] = P(held(1, 0x1C, 9, 4, 2, 6, vib=1), held(1, 0x01, 7, 2, 1, 6, vib=1),
              held(2, 0x24, 8, 4, 3, 6), held(1, 0x04, 7, 2, 1, 6, ws=1), fb=5)
    d[42] = P(held(1, 0x1A, 8, 3, 2, 6, vib=1), held(1, 0x00, 6, 2, 1, 6, vib=1),
              held(1, 0x26, 8, 3, 3, 6), held(1, 0x04, 6, 2, 1, 6), fb=5)
    d[43] = P(held(1, 0x1C, 7, 3, 2, 5, vib=1), held(1, 0x00, 6, 2, 1, 5, vib=1),
              held(1, 0x28, 7, 3, 3, 5), held(1, 0x06, 6, 2, 1, 5), fb=4)
    d[44] = P(held(1, 0x1C, 10, 3, 2, 6, trem=1), held(1, 0x00, 9, 2, 1, 6, trem=1),
              held(2, 0x26, 10, 3, 3, 6, trem=1), held(1, 0x06, 9, 2, 1, 6, trem=1), fb=5)
    d[45] = P(pluck(1, 0x20, 7, 7), pluck(1, 0x00, 6, 7),
              pluck(2, 0x2A, 7, 7), pluck(1, 0x06, 6, 7, ws=1), fb=3)
    d[46] = P(pluck(1, 0x26, 4, 4), pluck(1, 0x00, 3, 4),
              pluck(4, 0x2E, 5, 5), pluck(2, 0x08, 3, 4), fb=2)
    d[47] = P(pluck(1, 0x2C, 5, 5), pluck(1, 0x00, 3, 4),
              pluck(2, 0x34, 6, 6), pluck(1, 0x04, 4, 5), fb=1)

    # Ensemble 48-55: string sections with both pairs detuned by vibrato,
    # voices on the (1,1) algorithm, the orchestra hit struck.
    d[48] = P(held(1, 0x1E, 8, 2, 2, 5, vib=1), held(1, 0x00, 7, 1, 1, 5, vib=1),
              held(1, 0x22, 8, 2, 2, 5), held(2, 0x04, 7, 1, 1, 5, ws=1), fb=2)
    d[49] = P(held(1, 0x20, 6, 2, 2, 4, vib=1), held(1, 0x00, 5, 1, 1, 4, vib=1),
              held(2, 0x26, 6, 2, 2, 4), held(1, 0x04, 5, 1, 1, 4), fb=3)
    d[50] = P(held(1, 0x18, 8, 2, 2, 5, ws=1), held(1, 0x00, 7, 1, 1, 5, vib=1),
              held(1, 0x1E, 8, 2, 2, 5, ws=2), held(2, 0x04, 7, 1, 1, 5), fb=5)
    d[51] = P(held(1, 0x1A, 6, 1, 1, 5, ws=2), held(1, 0x00, 5, 1, 1, 5, vib=1),
              held(1, 0x22, 6, 1, 1, 5), held(2, 0x04, 5, 1, 1, 5, ws=1), fb=4)
    d[52] = T(held(1, 0x04, 7, 2, 2, 5, vib=1), held(1, 0x24, 7, 2, 2, 5),
              held(2, 0x06, 7, 2, 2, 5), held(3, 0x10, 7, 2, 2, 5, vib=1), fb=2)
    d[53] = T(held(1, 0x04, 6, 2, 2, 5, vib=1), held(2, 0x2A, 6, 2, 2, 5),
              held(1, 0x06, 6, 2, 2, 5), held(2, 0x12, 6, 2, 2, 5), fb=1)
    d[54] = T(held(1, 0x04, 7, 2, 2, 6, ws=1), held(1, 0x3F, 7, 2, 2, 6, vib=1),
              held(2, 0x06, 7, 2, 2, 6), held(4, 0x14, 7, 2, 2, 6, vib=1), fb=3)
    d[55] = P(pluck(1, 0x16, 7, 6), pluck(1, 0x00, 5, 5, ws=1),
              pluck(3, 0x1C, 7, 6), pluck(2, 0x04, 5, 5), fb=6)

    # Brass 56-63: the modulators swell in with the attack; sections and
    # synth brass on the (1,0) chain.
    d[56] = P(held(1, 0x18, 9, 3, 2, 7, vib=1), held(1, 0x00, 10, 2, 1, 7),
              held(2, 0x20, 9, 3, 2, 7), held(1, 0x06, 10, 2, 1, 7, ws=1), fb=5)
    d[57] = P(held(1, 0x1A, 8, 3, 2, 6), held(1, 0x00, 9, 2, 1, 6),
              held(1, 0x22, 8, 3, 2, 6), held(1, 0x04, 9, 2, 1, 6), fb=5)
    d[58] = P(held(1, 0x1C, 7, 3, 2, 6), held(1, 0x00, 8, 2, 1, 6),
              held(1, 0x24, 7, 3, 2, 6), held(1, 0x04, 8, 2, 1, 6, ws=1), fb=4)
    d[59] = P(held(1, 0x1E, 10, 3, 3, 7), held(1, 0x00, 11, 2, 1, 7, ws=1),
              held(3, 0x2A, 10, 3, 3, 7), held(2, 0x08, 11, 2, 1, 7), fb=4)
    d[60] = P(held(1, 0x22, 7, 2, 2, 6, vib=1), held(1, 0x00, 8, 2, 1, 6),
              held(1, 0x28, 7, 2, 2, 6), held(1, 0x04, 8, 2, 1, 6), fb=3)
    d[61] = C(held(1, 0x02, 9, 2, 1, 6), held(1, 0x26, 8, 3, 2, 6),
              held(1, 0x1C, 8, 3, 2, 6), held(1, 0x02, 9, 2, 1, 6), fb=5)
    d[62] = C(held(1, 0x04, 11, 2, 2, 6, ws=2), held(2, 0x2A, 10, 3, 3, 6, ksl=3),
              held(1, 0x1E, 10, 3, 2, 6, ksl=3), held(1, 0x00, 11, 2, 1, 6), fb=6)
    d[63] = C(held(1, 0x04, 9, 2, 2, 6), held(1, 0x28, 8, 2, 3, 6, ksl=3),
              held(2, 0x20, 8, 3, 2, 6, ksl=3), held(1, 0x00, 9, 2, 1, 6, vib=1), fb=5)

    # Reed 64-71: reedy modulators, a touch of vibrato.
    d[64] = P(held(1, 0x1A, 10, 3, 2, 7, vib=1), held(1, 0x00, 9, 2, 1, 7),
              held(3, 0x26, 10, 3, 2, 7), held(2, 0x06, 9, 2, 1, 7, ws=1), fb=5)
    d[65] = P(held(1, 0x18, 10, 3, 2, 7, vib=1), held(1, 0x00, 9, 2, 1, 7, ws=1),
              held(2, 0x24, 10, 3, 2, 7), held(1, 0x04, 9, 2, 1, 7), fb=5)
    d[66] = P(held(1, 0x16, 9, 3, 2, 7, vib=1), held(1, 0x00, 9, 2, 1, 7, ws=1),
              held(1, 0x22, 9, 3, 2, 7), held(1, 0x04, 9, 2, 1, 7), fb=6)
    d[67] = P(held(1, 0x18, 8, 3, 2, 6), held(1, 0x00, 8, 2, 1, 6, ws=1),
              held(1, 0x22, 8, 3, 2, 6), held(1, 0x04, 8, 2, 1, 6), fb=6)
    d[68] = P(held(3, 0x20, 10, 2, 2, 7, vib=1), held(1, 0x00, 9, 2, 1, 7),
              held(2, 0x28, 10, 2, 2, 7), held(2, 0x08, 9, 2, 1, 7, ws=1), fb=3)
    d[69] = P(held(2, 0x1E, 9, 2, 2, 7, vib=1), held(1, 0x00, 9, 2, 1, 7),
              held(3, 0x28, 9, 2, 2, 7), held(1, 0x06, 9, 2, 1, 7), fb=3)
    d[70] = P(held(1, 0x1C, 9, 2, 2, 6), held(1, 0x00, 9, 2, 1, 6),
              held(2, 0x26, 9, 2, 2, 6), held(1, 0x06, 9, 2, 1, 6, ws=1), fb=4)
    d[71] = P(held(2, 0x1C, 10, 2, 2, 7, vib=1, ksl=3), held(1, 0x00, 9, 2, 1, 7),
              held(4, 0x2C, 10, 2, 2, 7, ksl=3), held(1, 0x06, 9, 2, 1, 7, ws=1), fb=2)

    # Pipe 72-79: near-sine voices with breath on operator 1.
    d[72] = P(held(1, 0x3F, 10, 2, 2, 7, vib=1), held(1, 0x00, 8, 1, 1, 7, vib=1),
              held(2, 0x3E, 10, 2, 2, 7), held(2, 0x0C, 8, 1, 1, 7), fb=2)
    d[73] = T(held(1, 0x04, 8, 1, 1, 7, vib=1), held(2, 0x2C, 8, 2, 2, 7),
              held(1, 0x08, 8, 1, 1, 7), held(2, 0x14, 8, 1, 1, 7), fb=1)
    d[74] = T(held(1, 0x04, 9, 1, 1, 7), held(1, 0x2A, 9, 2, 2, 7),
              held(2, 0x0A, 9, 1, 1, 7), held(3, 0x18, 9, 1, 1, 7), fb=2)
    d[75] = T(held(1, 0x04, 8, 2, 2, 6, vib=1), held(3, 0x30, 8, 2, 2, 6),
              held(1, 0x0A, 8, 2, 2, 6), held(2, 0x16, 8, 2, 2, 6), fb=2)
    d[76] = T(held(1, 0x04, 7, 2, 2, 6), held(2, 0x2E, 7, 2, 2, 6),
              held(1, 0x0A, 7, 2, 2, 6, ws=2), held(1, 0x10, 7, 2, 2, 6), fb=3)
    d[77] = P(held(1, 0x26, 8, 2, 2, 6, vib=1), held(1, 0x00, 7, 1, 1, 6, vib=1),
              held(3, 0x30, 8, 2, 2, 6), held(2, 0x0A, 7, 1, 1, 6), fb=3)
    d[78] = P(held(1, 0x3F, 11, 1, 1, 8, vib=1), held(1, 0x00, 10, 1, 1, 8, vib=1),
              held(2, 0x3F, 11, 1, 1, 8), held(2, 0x12, 10, 1, 1, 8), fb=0)
    d[79] = T(held(1, 0x02, 9, 1, 1, 7, vib=1), held(2, 0x30, 9, 2, 2, 7),
              held(2, 0x0E, 9, 1, 1, 7), held(1, 0x16, 9, 1, 1, 7), fb=0)

    # Synth lead 80-87. High partials of bright voices fold back from above
    # the chip's Nyquist frequency at the top of the keyboard: modulators
    # with key-scale level 3 (6 dB an octave), gentler carrier waveforms and
    # less feedback keep those folds 20 dB below the strongest partial at
    # note 84 (so too in 62, 63, 71).
    d[80] = P(held(1, 0x20, 15, 1, 1, 7, ksl=3), held(1, 0x00, 15, 1, 1, 7),
              held(2, 0x2A, 15, 1, 1, 7, ksl=3), held(1, 0x08, 15, 1, 1, 7, ws=6), fb=0)
    d[81] = C(held(1, 0x02, 15, 1, 1, 7, ws=7), held(1, 0x26, 15, 2, 2, 7, ksl=3),
              held(1, 0x1A, 15, 2, 2, 7, ksl=3), held(1, 0x00, 15, 1, 1, 7), fb=3)
    d[82] = P(held(1, 0x26, 9, 2, 2, 7, vib=1), held(1, 0x00, 9, 1, 1, 7, vib=1),
              held(2, 0x2C, 9, 2, 2, 7), held(2, 0x06, 9, 1, 1, 7, ws=2), fb=4)
    d[83] = P(pluck(2, 0x20, 8, 5, sl=2), held(1, 0x00, 12, 1, 1, 7),
              held(1, 0x28, 12, 2, 2, 7), held(2, 0x06, 12, 1, 1, 7, ws=3), fb=5)
    d[84] = P(held(1, 0x10, 15, 2, 2, 7, ws=1), held(1, 0x00, 15, 1, 1, 7),
              held(2, 0x18, 15, 2, 2, 7, ws=6), held(2, 0x04, 15, 1, 1, 7), fb=6)
    d[85] = P(held(1, 0x22, 9, 2, 2, 7, vib=1, ksl=3), held(1, 0x00, 9, 1, 1, 7),
              held(4, 0x2E, 9, 2, 2, 7, ksl=3), held(2, 0x08, 9, 1, 1, 7), fb=3)
    d[86] = P(held(1, 0x22, 15, 1, 1, 7), held(1, 0x00, 15, 1, 1, 7, ws=1),
              held(3, 0x28, 15, 1, 1, 7), held(3, 0x06, 15, 1, 1, 7, ws=1), fb=4)
    d[87] = C(held(1, 0x00, 15, 2, 2, 7, ws=1), held(1, 0x26, 15, 2, 3, 7, ksl=3),
              held(2, 0x1E, 15, 2, 2, 7, ksl=3), held(2, 0x02, 15, 1, 1, 7), fb=3)

    # Pad 88-95: slow attacks, long releases.
    d[88] = T(held(1, 0x04, 8, 3, 3, 4), held(3, 0x28, 8, 3, 3, 4),
              held(2, 0x08, 8, 3, 3, 4, ws=4), held(1, 0x0A, 6, 1, 1, 4, vib=1), fb=2)
    d[89] = T(held(1, 0x04, 6, 1, 1, 4, vib=1), held(1, 0x2A, 6, 1, 1, 4),
              held(1, 0x0A, 6, 1, 1, 4), held(2, 0x12, 6, 1, 1, 4), fb=1)
    d[90] = P(held(1, 0x18, 10, 3, 3, 5, ws=1), held(1, 0x00, 10, 2, 2, 5, vib=1),
              held(2, 0x20, 10, 3, 3, 5), held(1, 0x04, 10, 2, 2, 5, ws=1), fb=5)
    d[91] = T(held(1, 0x04, 6, 1, 1, 4, vib=1), held(2, 0x28, 6, 1, 1, 4),
              held(1, 0x08, 6, 1, 1, 4, vib=1), held(4, 0x16, 6, 1, 1, 4), fb=2)
    d[92] = P(held(1, 0x22, 5, 2, 2, 4, vib=1), held(1, 0x00, 6, 1, 1, 4),
              held(2, 0x2A, 5, 2, 2, 4), held(1, 0x06, 6, 1, 1, 4, ws=2), fb=3)
    d[93] = P(held(3, 0x22, 7, 2, 2, 4), held(1, 0x00, 7, 1, 1, 4, trem=1),
              held(5, 0x2C, 7, 2, 2, 4), held(2, 0x06, 7, 1, 1, 4), fb=3)
    d[94] = T(held(2, 0x06, 6, 1, 1, 3, vib=1), held(1, 0x3F, 6, 1, 1, 3),
              held(1, 0x08, 6, 1, 1, 3), held(4, 0x14, 6, 1, 1, 3, ws=1), fb=1)
    d[95] = P(held(1, 0x1A, 5, 1, 4, 4), held(1, 0x00, 7, 1, 1, 4),
              held(2, 0x26, 4, 1, 3, 4), held(1, 0x04, 7, 1, 1, 4), fb=5)

    # Effects 96-103.
    d[96] = P(pluck(7, 0x20, 5, 5), pluck(1, 0x00, 4, 5, trem=1),
              held(14, 0x2C, 15, 3, 4, 4), held(2, 0x0C, 6, 3, 3, 4), fb=6)
    d[97] = P(held(1, 0x1C, 6, 2, 2, 4, vib=1), held(1, 0x00, 6, 1, 1, 4),
              held(5, 0x2A, 8, 3, 3, 4), pluck(2, 0x08, 3, 4), fb=4)
    d[98] = T(pluck(1, 0x04, 4, 4), held(7, 0x28, 15, 3, 3, 5),
              pluck(3, 0x08, 4, 4), held(2, 0x10, 8, 2, 2, 4, vib=1), fb=2)
    d[99] = P(held(1, 0x1E, 7, 2, 2, 4, trem=1), held(1, 0x00, 7, 1, 1, 4),
              pluck(3, 0x24, 5, 5), pluck(2, 0x06, 4, 4), fb=5)
    d[100] = P(pluck(5, 0x22, 5, 5), pluck(2, 0x00, 4, 4),
               held(2, 0x28, 6, 1, 1, 4), held(1, 0x08, 6, 1, 1, 4, ws=1), fb=4)
    d[101] = P(held(1, 0x1C, 4, 2, 3, 4, vib=1, trem=1), held(1, 0x00, 5, 1, 2, 4),
               held(3, 0x24, 4, 2, 3, 4, trem=1), held(1, 0x06, 5, 1, 2, 4, ws=5), fb=6)
    d[102] = P(pluck(1, 0x22, 5, 5), pluck(1, 0x00, 4, 4),
               held(2, 0x2A, 5, 2, 2, 4, vib=1), held(2, 0x0A, 4, 2, 2, 4), fb=3)
    d[103] = P(held(9, 0x1E, 6, 3, 3, 4, vib=1), held(1, 0x00, 6, 2, 2, 4),
               held(11, 0x26, 6, 3, 3, 4, trem=1), held(2, 0x08, 6, 2, 2, 4, ws=4), fb=6)

    # Ethnic 104-111.
    d[104] = P(pluck(1, 0x1E, 4, 5, ws=1), pluck(1, 0x00, 3, 5),
               pluck(5, 0x1E, 4, 5), pluck(2, 0x06, 3, 5), fb=6)
    d[105] = P(pluck(1, 0x1A, 6, 6), pluck(1, 0x00, 5, 6, ws=1),
               pluck(3, 0x24, 6, 6), pluck(2, 0x06, 5, 6), fb=4)
    d[106] = P(pluck(1, 0x16, 6, 6, ws=2), pluck(1, 0x00, 5, 6),
               pluck(4, 0x22, 6, 6), pluck(1, 0x06, 5, 6, ws=1), fb=5)
    d[107] = P(pluck(1, 0x3F, 5, 5), pluck(1, 0x00, 4, 5),
               pluck(6, 0x26, 6, 6), pluck(2, 0x06, 4, 5), fb=3)
    d[108] = P(pluck(3, 0x24, 6, 6), pluck(1, 0x00, 5, 5),
               pluck(8, 0x2C, 7, 7), pluck(2, 0x0A, 5, 5), fb=1)
    d[109] = P(held(1, 0x12, 12, 1, 1, 8, ws=1), held(1, 0x00, 12, 1, 1, 8),
               held(1, 0x1A, 12, 1, 1, 8), held(1, 0x06, 12, 1, 1, 8), fb=6)
    d[110] = P(held(1, 0x1A, 10, 3, 2, 7, vib=1), held(1, 0x00, 10, 2, 1, 7, vib=1),
               held(2, 0x22, 10, 3, 2, 7), held(1, 0x06, 10, 2, 1, 7, ws=1), fb=5)
    d[111] = P(held(1, 0x14, 11, 2, 2, 7, vib=1), held(1, 0x00, 11, 1, 1, 7, ws=1),
               held(3, 0x20, 11, 2, 2, 7), held(2, 0x06, 11, 1, 1, 7), fb=6)

    # Percussive 112-119.
    d[112] = P(pluck(6, 0x22, 6, 6), pluck(3, 0x00, 5, 6),
               pluck(11, 0x2A, 7, 7), pluck(5, 0x06, 5, 6), fb=1)
    d[113] = P(pluck(4, 0x1E, 8, 8), pluck(2, 0x00, 7, 7),
               pluck(9, 0x28, 8, 8), pluck(3, 0x06, 7, 7), fb=2)
    d[114] = P(pluck(3, 0x20, 6, 6), pluck(1, 0x00, 5, 5),
               pluck(7, 0x2A, 6, 6), pluck(2, 0x08, 5, 5, ws=2), fb=2)
    d[115] = P(pluck(5, 0x16, 9, 9), pluck(2, 0x00, 8, 9),
               pluck(9, 0x20, 10, 10), pluck(3, 0x04, 8, 9), fb=4)
    d[116] = P(pluck(0, 0x16, 7, 7), pluck(0, 0x00, 5, 6),
               pluck(1, 0x14, 9, 9), pluck(0, 0x04, 6, 6), fb=7)
    d[117] = P(pluck(1, 0x18, 6, 6), pluck(0, 0x00, 5, 6),
               pluck(2, 0x1C, 8, 8), pluck(1, 0x04, 5, 6), fb=6)
    d[118] = P(pluck(1, 0x1A, 6, 6), pluck(1, 0x00, 5, 6, ws=4),
               pluck(3, 0x18, 8, 8), pluck(0, 0x06, 5, 6), fb=7)
    d[119] = P(held(15, 0x0C, 3, 0, 0, 2), held(1, 0x00, 3, 0, 0, 2, ws=4),
               held(12, 0x10, 4, 0, 0, 2), held(4, 0x04, 3, 0, 0, 2), fb=7)

    # Sound effects 120-126 (127 fixed).
    d[120] = P(pluck(5, 0x10, 8, 8), pluck(3, 0x00, 7, 8, ws=1),
               pluck(12, 0x14, 9, 9), pluck(1, 0x08, 8, 8), fb=7)
    d[121] = P(held(15, 0x0E, 6, 2, 2, 5), held(4, 0x06, 6, 2, 2, 5),
               held(12, 0x0C, 6, 2, 2, 5), held(8, 0x08, 6, 2, 2, 5, ws=1), fb=5)
    d[122] = P(held(15, 0x08, 3, 1, 2, 3, trem=1), held(2, 0x02, 3, 1, 2, 3, trem=1),
               held(13, 0x0A, 4, 1, 2, 3), held(4, 0x06, 3, 1, 2, 3), fb=7)
    d[123] = P(pluck(4, 0x1C, 7, 7, ar=13, vib=1), pluck(8, 0x00, 6, 7, ar=13, vib=1),
               pluck(6, 0x22, 7, 7, ar=12, vib=1), pluck(12, 0x06, 6, 7, ar=12, ws=4), fb=3)
    d[124] = P(held(5, 0x1A, 15, 0, 0, 8, trem=1), held(4, 0x00, 15, 0, 0, 8, trem=1),
               held(3, 0x20, 15, 0, 0, 8, trem=1), held(6, 0x04, 15, 0, 0, 8), fb=4)
    d[125] = P(held(0, 0x0C, 5, 0, 0, 4, trem=1), held(0, 0x00, 5, 0, 0, 4, trem=1),
               held(15, 0x0E, 6, 0, 0, 4), held(1, 0x06, 6, 0, 0, 4, ws=7), fb=5)
    d[126] = P(held(14, 0x08, 4, 1, 1, 5, trem=1), held(3, 0x02, 4, 1, 1, 5),
               held(10, 0x0C, 5, 2, 2, 5, trem=1), held(6, 0x06, 4, 1, 1, 5), fb=7)

    # Velocity: the driver scales all four levels, and an operator whose
    # scaled index reaches 0 falls silent at once. Carriers at the same
    # multiple start in phase, so when the modulators fall out two pure
    # carriers add up louder than the modulated ones did. So every carrier
    # but the loudest sits at total level 0x1B or above (silent below
    # velocity 8), and every audible modulator at 0x1A or below (sounding
    # down to velocity 7): as the velocity falls, the other carriers go
    # first, then the modulators, and the loudest carrier is left alone.
    for p in d.values():
        carriers = CARRIERS[p.con]
        main = min(carriers, key=lambda c: p.ops[c].tl)
        for k, o in enumerate(p.ops):
            if k in carriers and k != main:
                o.tl = max(o.tl, SECOND_CARRIER_TL)
            elif k not in carriers and o.tl < SILENT_TL:
                o.tl = min(o.tl, QUIETEST_MODULATOR_TL)

    # Every carrier lets go at release rate 6 or faster, so that the voice is
    # 40 dB down within a second of its note-off even at the lowest notes
    # (rate 5 takes a second for 40 dB there); the long decays keep theirs.
    for i, p in d.items():
        if i not in LONG_DECAYS:
            for c in CARRIERS[p.con]:
                p.ops[c].rr = max(p.ops[c].rr, RELEASE_RATE)
    return d


# --- Checks -------------------------------------------------------------------

PITCHED = set(range(0, 8)) | set(range(16, 96)) | set(range(104, 112))

# The entries whose General MIDI sound is itself a long decay: they must fall
# 40 dB within 2 s of the note-off instead of 1 s.
LONG_DECAYS = {}

LEVEL_SPREAD_DB = 10.0   # from the bank's median at each note
PITCH_CENTS = 50.0       # lowest partial against the written note
RELEASE_DB = 40.0        # fallen by then after the note-off
SILENT_DB = 50.0         # or by then below the loudest moment
VELOCITY_SLACK_DB = 0.2  # what one velocity step down may add (a quarter of a level step)


def half_units(mult):
    """An operator's frequency multiple in halves of the note frequency."""
    return {0: 1, 11: 20, 12: 24, 13: 24, 14: 30, 15: 30}.get(mult, 2 * mult)


def waveform_period_halves(ws):
    """Waveforms 2 and 3 repeat twice per cycle."""
    return 2 if ws in (2, 3) else 1


def level_at(tl, velocity=100):
    """The total level the driver writes for tl at a velocity."""
    table = [0x3F, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x12, 0x12,
             0x11, 0x11, 0x10, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
             0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00]
    return table[(63 - tl) * velocity // 256]


def check(bank, names, opl2):
    errors = []
    for k, fixed in FIXED.items():
        if bank[k].bytes() != fixed.fixed:
            errors.append(f"entry {k} differs from its fixed row")
    pairs = {}
    for i, p in enumerate(bank):
        pairs[p.con] = pairs.get(p.con, 0) + 1
    want = {(0, 1): 102, (1, 1): 21, (1, 0): 5}
    if pairs != want:
        errors.append(f"connection pairs {pairs}, want {want}")
    opl2_set = {tuple(e) for e in opl2}
    for i, p in enumerate(bank):
        b = p.bytes()
        for h, part in enumerate((b[:11], b[11:])):
            if tuple(part) in opl2_set:
                errors.append(f"entry {i} ({names[i]}): half {h} equals an OPL2 default entry")
        for c in CARRIERS[p.con]:
            if level_at(p.ops[c].tl) > 0x10:
                errors.append(f"entry {i} ({names[i]}): carrier operator {c + 1} too quiet")
        if i in PITCHED and i not in FIXED:
            sounding = [o for o in p.ops if level_at(o.tl) != 0x3F]
            g = 0
            for o in sounding:
                g = math.gcd(g, half_units(o.mult))
            # A common period of 2 halves: the note itself. One half is an
            # octave below (a multiple of x0.5), 4 an octave above.
            if g != 2:
                errors.append(f"entry {i} ({names[i]}): multiples give a period other than the note's")
    return errors


# General MIDI sounds that die away while held: the basses (every one of
# them decays by 35-40 dB within 4 s in a General MIDI SoundFont) fall 30 dB
# within 4 s; the short effects within 1 s.
DECAYING = set(range(32, 40))
SHORT = {123}
DECAY_DB = 30.0
SHORT_S = 1.0
ALIAS_DB = -20.0


def _measure(args):
    i, b = args
    m = sound.measure(b, i in PITCHED, i in LONG_DECAYS)
    if i in DECAYING:
        m["decay"] = sound.held_decay_db(b)
    if i in SHORT:
        held, _ = sound.play(b, 60, sound.VELOCITY, SHORT_S)
        m["short_decay"] = sound.db(sound.peak_rms(held), 1e-12) - sound.db(
            sound.ac_frame_rms(held, len(held) - sound.FRAME), 1e-12)
    if i in PITCHED:
        m["alias"] = sound.alias_db(b)
    return i, m


def sound_check(bank, names, jobs=None):
    """Plays every designed entry on the emulator core and checks level,
    pitch, release and velocity at notes 36, 60 and 84."""
    designed = [i for i in range(128) if i not in FIXED]
    work = [(i, bank[i].bytes()) for i in designed]
    jobs = jobs or min(8, os.cpu_count() or 1)
    with multiprocessing.Pool(jobs) as pool:
        results = dict(pool.map(_measure, work, chunksize=1))
    errors = []
    for note in sound.NOTES:
        median = statistics.median(results[i][note]["level"] for i in designed)
        for i in designed:
            m = results[i][note]
            where = f"entry {i} ({names[i]}) at note {note}"
            if abs(m["level"] - median) > LEVEL_SPREAD_DB:
                errors.append(f"{where}: level {m['level']:.1f} dB, the median {median:.1f} dB")
            if i in PITCHED:
                c = sound.cents(m["pitch"], sound.written_hz(note))
                if abs(c) > PITCH_CENTS:
                    errors.append(f"{where}: lowest partial {m['pitch']:.1f} Hz, {c:+.0f} cents "
                                  f"from {sound.written_hz(note):.1f} Hz")
            # A note that died away while held is done once it is far below
            # its loudest (the core's output then dithers in its last bit).
            if m["release"] < RELEASE_DB and m["release_from_peak"] < SILENT_DB:
                s = sound.LONG_RELEASE_S if i in LONG_DECAYS else sound.RELEASE_S
                errors.append(f"{where}: {m['release']:.1f} dB down {s:g} s after the note-off")
            for key, how in (("velocity", ""), ("velocity_played", " in real playback")):
                v = m[key]
                for k in range(1, len(v)):
                    if v[k] > v[k - 1] + VELOCITY_SLACK_DB:
                        errors.append(f"{where}: velocity {sound.VELOCITY_STEPS[k]} is {v[k] - v[k - 1]:.1f} dB "
                                      f"louder than {sound.VELOCITY_STEPS[k - 1]}{how}")
    for i in designed:
        m = results[i]
        if "decay" in m and m["decay"] < DECAY_DB:
            errors.append(f"entry {i} ({names[i]}): held {sound.DECAY_HOLD_S:g} s it falls only "
                          f"{m['decay']:.1f} dB, not {DECAY_DB:g}")
        if "short_decay" in m and m["short_decay"] < DECAY_DB:
            errors.append(f"entry {i} ({names[i]}): held {SHORT_S:g} s it falls only "
                          f"{m['short_decay']:.1f} dB, not {DECAY_DB:g}")
        if "alias" in m and m["alias"] > ALIAS_DB:
            errors.append(f"entry {i} ({names[i]}) at note {sound.ALIAS_NOTE}: a partial folded back from "
                          f"above the Nyquist frequency at {m['alias']:.1f} dB of the strongest")
    return errors, results


def read_opl2_bank():
    rows = []
    with open(os.path.join(ROOT, "lib", "fm", "opl2_default_bank.inc")) as f:
        for line in f:
            m = re.match(r"\s*\{\{([^}]*)\}\}", line)
            if m:
                rows.append([int(x, 16) for x in m.group(1).split(",")])
    assert len(rows) == 128, "the OPL2 default bank has 128 entries"
    return rows


def main():
    default_out = os.path.join(ROOT, "lib", "fm", "opl3_default_bank.inc")
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return
    if args[:1] == ["--core"] and len(args) >= 2:
        sound.core(args[1])
        args = args[2:]
    check_only = args == ["--check"]
    out = args[0] if args and not check_only else default_out
    with open(os.path.join(ROOT, "tools", "opl3_bank", "gm_names.txt")) as f:
        names = [line.strip() for line in f if line.strip()]
    assert len(names) == 128
    designed = design()
    assert not set(designed) & set(FIXED)
    bank = []
    for i in range(128):
        if i in FIXED:
            bank.append(FIXED[i])
        elif i in designed:
            bank.append(designed[i])
        else:
            sys.exit(f"design.py: entry {i} ({names[i]}) is not designed")
    errors = check(bank, names, read_opl2_bank())
    if not errors:
        errors, _ = sound_check(bank, names)
    if errors:
        sys.exit("design.py:\n  " + "\n  ".join(errors))
    lines = [
        "// The OPL3 driver's default bank: 128 four-operator instruments, one",
        "// General MIDI program per entry, 22 bytes each (operators 1-2, then",
        "// operators 3-4, each half in FmPatch order). Generated by",
        "// tools/opl3_bank/design.py; edit the script, not this file.",
    ]
    for i, p in enumerate(bank):
        b = p.bytes()
        h1 = ", ".join(f"0x{x:02X}" for x in b[:11])
        h2 = ", ".join(f"0x{x:02X}" for x in b[11:])
        lines.append("{{{{" + h1 + "}}, {{" + h2 + "}}}}," + f"  // {i:3} {names[i]}")
    text = "\n".join(lines) + "\n"
    if check_only:
        with open(out) as f:
            if f.read() != text:
                sys.exit(f"design.py: {out} is not what the script makes; run tools/opl3_bank/design.py")
        return
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
