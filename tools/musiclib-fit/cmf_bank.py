#!/usr/bin/python3
"""Chooses the two-operator instruments musiclib-fit writes into a CMF file
made from a MIDI song (tools/musiclib-fit/cmf_bank.inc, one FmPatch a line).

Usage: cmf_bank.py [--core LIB] [--jobs N] [output path]
                     (default: tools/musiclib-fit/cmf_bank.inc)
       cmf_bank.py [--core LIB] [--jobs N] --check
                     (the committed file is what the script makes)
       cmf_bank.py [--core LIB] [--jobs N] --measure
                     (prints what each candidate does, chooses nothing)

A CMF file's instruments are what every player of the file plays, so they
must play at the written pitch and keep a sustained sound sustained. For
each program the candidates are, in this order: the OPL2 driver's default
entry (lib/fm/opl2_default_bank.inc, which stays as it is) and, where the
OPL3 bank's entry (lib/fm/opl3_default_bank.inc) is the algorithm
(1 -> 2) + (3 -> 4), its first half: a two-operator FM instrument on its
own, designed to that bank's checks; then the OPL2 entry mended: both
frequency multiples scaled by 2, 1/2 or 1/4 (an octave or two, where the
chip has the multiple), and for a sustained program both operators' envelopes
made sustaining (bit 5 of bytes 0 and 1) at a sustain level no lower than
-9 dB. The first candidate that passes is chosen; where none does, the
OPL2 entry stays, and the script says so.

Each candidate is played on the emulator core the virtual PC uses
(tools/opl3_bank/sound.py), on a chip in two-operator mode as the OPL2
driver plays it (the carrier's level scaled by the velocity), at notes 36,
60 and 84, velocity 100:
  - pitched programs (0-7, 16-95, 104-111): the lowest partial is the
    written note (General MIDI notes are sounding pitch) within 50 cents,
    and not more than 30 % of the sound's energy lies an octave or more
    below it;
  - sustained programs (organs 16-23, strings and ensembles 40-44 and
    48-54, brass, reeds and pipes 56-79, leads and pads 80-95): held 2 s,
    the note is at most 20 dB below its loudest.
"""

import multiprocessing
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "opl3_bank"))
import sound  # noqa: E402

PITCHED = set(range(0, 8)) | set(range(16, 96)) | set(range(104, 112))
SUSTAINED = set(range(16, 24)) | set(range(40, 45)) | set(range(48, 55)) | set(range(56, 96))
PITCH_CENTS = 50.0
LOW_ENERGY_SHARE = 0.30
HOLD_S = 2.0
SUSTAIN_DB = 20.0


class TwoOperatorChip(sound.Chip):
    """The chip as the OPL2 driver plays it: every channel two operators."""

    def __init__(self):
        super().__init__()
        self.write(0x104, 0x00)


def play(patch, note, seconds):
    """A note on channel 0 as the OPL2 driver plays it: the 11 bytes in
    order, the carrier's level scaled by the velocity, the modulator's as
    it stands."""
    chip = TwoOperatorChip()
    for k, reg in enumerate(sound.PATCH_REGS[:11]):
        b = patch[k]
        if k == 3:
            b = sound.scaled_level(b, sound.VELOCITY)
        elif k == 10:
            b = (b & 0x0F) | sound.OUTPUTS_ALL
        chip.write(reg, b)
    w = sound.fnum_word(note)
    chip.write(0xA0, w & 0xFF)
    chip.write(0xB0, (w >> 8) | 0x20)
    return chip.render(int(seconds * sound.RATE))


def low_share(x, note):
    """The share of the energy at the note's own partials that lies below
    the note (at half of it and lower): an octave low."""
    seg = sound.loudest_window(x)
    mean = sum(seg) / len(seg)
    seg = [v - mean for v in seg]
    base = sound.written_hz(note)
    low = sum(sound.probe(seg, base * r) ** 2 for r in (0.25, 0.5) if base * r >= sound.MIN_PROBE_HZ)
    high = sum(sound.probe(seg, base * r) ** 2 for r in (1, 2, 3, 4))
    return low / (low + high) if low + high > 0 else 0.0


def measure(args):
    program, kind, patch = args
    faults = []
    for note in sound.NOTES:
        held = play(patch, note, HOLD_S)
        if program in PITCHED:
            pitch = sound.lowest_partial(held, note)
            c = sound.cents(pitch, sound.written_hz(note))
            if abs(c) > PITCH_CENTS:
                faults.append(f"note {note}: lowest partial {pitch:.1f} Hz, {c:+.0f} cents")
            share = low_share(held, note)
            if share > LOW_ENERGY_SHARE:
                faults.append(f"note {note}: {100 * share:.0f} % of the energy an octave low")
        if program in SUSTAINED:
            drop = sound.db(sound.peak_rms(held), 1e-12) - sound.db(
                sound.ac_frame_rms(held, len(held) - sound.FRAME), 1e-12)
            if drop > SUSTAIN_DB:
                faults.append(f"note {note}: {drop:.1f} dB down after {HOLD_S:g} s held")
    return program, kind, faults


def read_bank(name, width):
    rows = []
    with open(os.path.join(ROOT, "lib", "fm", name)) as f:
        for line in f:
            if line.lstrip().startswith("//"):
                continue
            values = [int(x, 16) for x in re.findall(r"0x([0-9A-Fa-f]{2})", line.split("//")[0])]
            if len(values) == width:
                rows.append(values)
    assert len(rows) == 128, f"{name} has 128 entries"
    return rows


# The chip's frequency multiples by their 4-bit code (x2: halves).
MULT_HALVES = [1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30]


def scaled_mults(patch, factor):
    """The patch with both operators' multiples times factor, or None where
    the chip has no such multiple."""
    out = list(patch)
    for k in (0, 1):
        want = MULT_HALVES[patch[k] & 0x0F] * factor
        if want not in MULT_HALVES:
            return None
        out[k] = (patch[k] & 0xF0) | MULT_HALVES.index(want)
    return out


def sustaining(patch):
    out = list(patch)
    for k in (0, 1):
        out[k] |= 0x20
    for k in (6, 7):
        out[k] = min(out[k] >> 4, 3) << 4 | (out[k] & 0x0F)
    return out


def mended(program, patch):
    """The OPL2 entry's mended versions, the least change first."""
    base = sustaining(patch) if program in SUSTAINED else list(patch)
    out = [base] if base != list(patch) else []
    for factor in (2, 0.5, 0.25):
        m = scaled_mults(base, factor)
        if m is not None:
            out.append(m)
    return out


def candidates():
    opl2 = read_bank("opl2_default_bank.inc", 11)
    opl3 = read_bank("opl3_default_bank.inc", 22)
    out = []
    for p in range(128):
        out.append((p, "opl2", opl2[p]))
        if opl3[p][10] & 1 == 0 and opl3[p][21] & 1 == 1:
            out.append((p, "opl3", opl3[p][:11]))
        for k, m in enumerate(mended(p, opl2[p])):
            out.append((p, f"mended{k}", m))
    return out


def main():
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return
    jobs = min(8, os.cpu_count() or 1)
    while args[:1] in (["--core"], ["--jobs"]) and len(args) >= 2:
        if args[0] == "--core":
            sound.core(args[1])
        else:
            jobs = int(args[1])
        args = args[2:]
    work = candidates()
    with multiprocessing.Pool(jobs) as pool:
        results = pool.map(measure, work, chunksize=1)
    faults = {(p, kind): f for p, kind, f in results}
    patches = {(p, kind): patch for p, kind, patch in work}
    with open(os.path.join(ROOT, "tools", "opl3_bank", "gm_names.txt")) as f:
        names = [line.strip() for line in f if line.strip()]
    if args == ["--measure"]:
        for (p, kind), f in sorted(faults.items()):
            print(f"{p:3} {names[p]} [{kind}]: " + ("; ".join(f) if f else "passes"))
        return
    lines = [
        "// The two-operator instruments musiclib-fit writes into a CMF file made",
        "// from a MIDI song, one General MIDI program per entry, in FmPatch order.",
        "// Generated by tools/musiclib-fit/cmf_bank.py, which plays each at notes",
        "// 36, 60 and 84 (pitch, sustain); edit the script, not this file.",
    ]
    failing = []
    counts = {}
    for p in range(128):
        kinds = [kind for q, kind, _ in work if q == p]
        chosen = next((kind for kind in kinds if not faults[p, kind]), None)
        if chosen is None:
            failing.append(f"{p} {names[p]}: " + "; ".join(faults[p, "opl2"]))
            chosen = "opl2"
        counts[chosen[:6]] = counts.get(chosen[:6], 0) + 1
        row = ", ".join(f"0x{x:02X}" for x in patches[p, chosen])
        source = {"opl2": "the OPL2 bank's", "opl3": "the OPL3 bank's first half", "mended": "the OPL2 bank's, mended"}
        lines.append("{{" + row + "}}," + f"  // {p:3} {names[p]}: {source[chosen[:6]]}")
    text = "\n".join(lines) + "\n"
    opl2_failing = sum(1 for (p, kind), f in faults.items() if kind == "opl2" and f)
    print(f"cmf_bank.py: the OPL2 bank's entries: {opl2_failing} of 128 fail; chosen: {counts.get('opl2', 0)} programs the OPL2 bank's entry, {counts.get('opl3', 0)} the "
          f"OPL3 bank's first half, {counts.get('mended', 0)} the OPL2 entry mended; {len(failing)} with no "
          "candidate that passes (the OPL2 entry kept)", file=sys.stderr)
    for f in failing:
        print("  " + f, file=sys.stderr)
    out = os.path.join(ROOT, "tools", "musiclib-fit", "cmf_bank.inc")
    if args == ["--check"]:
        with open(out) as f:
            if f.read() != text:
                sys.exit(f"cmf_bank.py: {out} is not what the script makes; run tools/musiclib-fit/cmf_bank.py")
        return
    with open(args[0] if args else out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
