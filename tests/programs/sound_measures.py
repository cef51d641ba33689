"""Measures of rendered songs that a listener would compare between two
drivers: how loud a render is over its whole length, whether it clipped,
and how alike two renders are in the pitches they play.

  integrated_level  the level of the whole render in dB below full scale,
                    gated the way loudness meters gate (400 ms blocks
                    overlapping by three quarters; blocks below -70 dBFS
                    left out, then those more than 10 dB below the mean of
                    the rest), on the sum of both channels' energies,
                    without frequency weighting
  clipped_fraction  the share of samples at full scale (+-32767 or -32768)
  gains_over_time   the gain of one render over another of the same run, in
                    dB, in each 2 s block in which the other sounds (above
                    -60 dBFS): constant when a level control keeps one gain
  dc_level          the mean of each channel, the larger, in dBFS
  low_share         the share of the energy below 20 Hz
  chroma_similarity the mean, over the frames in which either render
                    sounds, of the cosine between the two renders' pitch
                    class profiles (energy of 55 Hz to 5 kHz folded into
                    the twelve pitch classes, equal temperament at
                    A = 440 Hz): 1 when both play the same pitch classes
                    in the same proportions at the same times

Usage as a script: sound_measures.py A.wav [B.wav]: the level (and the
clipping) of A, and with B the level difference and the similarity.
"""

import sys
import wave

import numpy as np

FULL_SCALE = 32768.0


def read_wav(path):
    """(samples as float frames x channels, -1..1; sample rate)."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: only 16-bit files are read")
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.reshape(-1, channels).astype(np.float64) / FULL_SCALE, rate


def clipped_fraction(x):
    return float(np.mean(np.abs(x) >= 32767.0 / FULL_SCALE))


def integrated_level(x, rate):
    """dBFS (a full-scale sine in both channels reads -3 dB); -inf for silence."""
    energy = np.sum(x * x, axis=1)
    block, hop = int(0.4 * rate), int(0.1 * rate)
    if len(energy) < block:
        return float("-inf")
    csum = np.concatenate(([0.0], np.cumsum(energy)))
    starts = np.arange(0, len(energy) - block + 1, hop)
    power = (csum[starts + block] - csum[starts]) / block / x.shape[1]
    kept = power[power > 10.0 ** (-70.0 / 10.0)]
    if kept.size == 0:
        return float("-inf")
    relative = np.mean(kept) * 10.0 ** (-10.0 / 10.0)
    kept = kept[kept > relative]
    return float(10.0 * np.log10(np.mean(kept)))


def gains_over_time(x, reference, rate, block_s=2.0):
    """dB of x over reference in each block where the reference sounds."""
    n = min(len(x), len(reference))
    block = int(block_s * rate)
    gains = []
    for start in range(0, n - block + 1, block):
        p_ref = np.mean(reference[start:start + block] ** 2)
        if p_ref <= 10.0 ** (-60.0 / 10.0):
            continue
        gains.append(10.0 * np.log10(np.mean(x[start:start + block] ** 2) / p_ref))
    return gains


def dc_level(x):
    """dBFS of the larger channel mean; -inf for none."""
    dc = float(np.max(np.abs(np.mean(x, axis=0))))
    return 20.0 * np.log10(dc) if dc > 0 else float("-inf")


def low_share(x, rate, below_hz=20.0):
    """The share of the energy (both channels) below `below_hz`."""
    spectrum = np.abs(np.fft.rfft(x, axis=0)) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    total = float(np.sum(spectrum))
    return float(np.sum(spectrum[freqs < below_hz])) / total if total > 0 else 0.0


FRAME = 8192
LOW_HZ, HIGH_HZ = 55.0, 5000.0


def chroma_frames(x, rate):
    """Per frame of FRAME samples (hop FRAME / 2): the twelve pitch-class
    energies, and the frame's total energy."""
    mono = np.mean(x, axis=1)
    hop = FRAME // 2
    count = max(0, (len(mono) - FRAME) // hop + 1)
    window = np.hanning(FRAME)
    freqs = np.fft.rfftfreq(FRAME, 1.0 / rate)
    band = (freqs >= LOW_HZ) & (freqs <= HIGH_HZ)
    pitch_class = np.mod(np.rint(12.0 * np.log2(freqs[band] / 440.0)).astype(int) + 9, 12)
    fold = np.zeros((band.sum(), 12))
    fold[np.arange(band.sum()), pitch_class] = 1.0
    out = np.zeros((count, 12))
    total = np.zeros(count)
    for i in range(count):
        spectrum = np.abs(np.fft.rfft(mono[i * hop:i * hop + FRAME] * window)) ** 2
        out[i] = spectrum[band] @ fold
        total[i] = spectrum[band].sum()
    return out, total


def chroma_similarity(a, b, rate):
    ca, ea = chroma_frames(a, rate)
    cb, eb = chroma_frames(b, rate)
    n = min(len(ca), len(cb))
    ca, cb, ea, eb = ca[:n], cb[:n], ea[:n], eb[:n]
    # Frames within 50 dB of the render's loudest count as sounding.
    sounding = (ea > ea.max() * 1e-5) | (eb > eb.max() * 1e-5)
    na = np.linalg.norm(ca, axis=1)
    nb = np.linalg.norm(cb, axis=1)
    both = sounding & (na > 0) & (nb > 0)
    cos = np.zeros(n)
    cos[both] = np.sum(ca[both] * cb[both], axis=1) / (na[both] * nb[both])
    # A frame where only one render sounds is unlike (0).
    return float(np.mean(cos[sounding])) if sounding.any() else 0.0


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit("usage: sound_measures.py A.wav [B.wav]")
    a, rate = read_wav(argv[1])
    la = integrated_level(a, rate)
    print(f"{argv[1]}: {la:.2f} dBFS, clipped {100 * clipped_fraction(a):.4f} %")
    if len(argv) == 3:
        b, rate_b = read_wav(argv[2])
        assert rate == rate_b, "the two renders have different rates"
        lb = integrated_level(b, rate)
        print(f"{argv[2]}: {lb:.2f} dBFS, clipped {100 * clipped_fraction(b):.4f} %")
        print(f"difference {lb - la:+.2f} dB, chroma similarity {chroma_similarity(a, b, rate):.3f}")


if __name__ == "__main__":
    main(sys.argv)
