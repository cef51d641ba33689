#include "hostpc/devices/fm_silence.h"

namespace hostpc {

namespace {

constexpr unsigned slot_count = 36;
constexpr uint8_t envelope_off = 0;  // the core's envelope state "off"
constexpr Bit16s full_attenuation = 0x1FF;
constexpr uint8_t rhythm_on = 0x20;     // register 0xBD bit 5, as the core keeps it
constexpr unsigned resample_frac = 10;  // the core's resampler works in 1/1024 steps

// Frequency multiple (register 0x20 bits 0-3) times two.
constexpr uint8_t multiple_x2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// In rhythm mode these operators' phases come from the noise generator and
// two other operators' phases: hi-hat, snare drum, top cymbal.
bool phase_from_noise(unsigned slot) { return slot == 13 || slot == 16 || slot == 17; }

// Waveforms 1, 2, 3 and 5 are zero or positive over the whole period.
bool never_negative(uint8_t waveform) { return waveform == 1 || waveform == 2 || waveform == 3 || waveform == 5; }

// Whether a waveform is in its negative half at that phase (10 bits).
bool negative_at(uint8_t waveform, uint16_t phase) {
  switch (waveform) {
    case 0:
    case 6:
    case 7: return (phase & 0x200) != 0;
    case 4: return (phase & 0x300) == 0x100;
    default: return false;
  }
}

void noise_step(opl3_chip& c) {
  if (c.noise & 0x01) c.noise ^= 0x800302;
  c.noise >>= 1;
}

// What one core sample changes besides the operators, in the core's order.
void counters_step(opl3_chip& c) {
  noise_step(c);
  if ((c.timer & 0x3F) == 0x3F) c.tremolopos = uint8_t((c.tremolopos + 1) % 210);
  c.tremolo = uint8_t((c.tremolopos < 105 ? c.tremolopos : 210 - c.tremolopos) >> c.tremoloshift);
  if ((c.timer & 0x3FF) == 0x3FF) c.vibpos = uint8_t((c.vibpos + 1) & 7);
  ++c.timer;
  ++c.writebuf_samplecnt;
}

}  // namespace

bool FmSilence::check(const opl3_chip& chip) {
  moving_count_ = 0;
  if (chip.mixbuff[0] != 0 || chip.mixbuff[1] != 0) return false;
  if (chip.samples[0] != 0 || chip.samples[1] != 0 || chip.oldsamples[0] != 0 || chip.oldsamples[1] != 0) return false;
  const bool rhythm = (chip.rhy & rhythm_on) != 0;
  for (unsigned i = 0; i < slot_count; ++i) {
    const opl3_slot& s = chip.slot[i];
    if (s.key != 0 || s.eg_gen != envelope_off || s.eg_rout != full_attenuation) return false;
    if (s.out != 0 || s.prout != 0 || s.fbmod != 0) return false;
    const opl3_channel& ch = *s.channel;
    const uint32_t base = (uint32_t(ch.f_num) << ch.block) >> 1;
    const uint32_t step = (base * multiple_x2[s.reg_mult & 0x0F]) >> 1;
    // Vibrato moves the frequency number by up to its bits 7-9.
    const bool vibrato_moves = s.reg_vib != 0 && ((ch.f_num >> 7) & 7) != 0;
    if (never_negative(s.reg_wf)) {
      if (vibrato_moves) return false;
      if (step != 0) moving_[moving_count_++] = {uint8_t(i), step};
      continue;
    }
    if (rhythm && phase_from_noise(i)) return false;
    if (step != 0 || vibrato_moves) return false;
    if (negative_at(s.reg_wf, uint16_t(s.pg_phase >> 9) & 0x3FF)) return false;
  }
  return true;
}

void FmSilence::skip(opl3_chip& chip, size_t frames) const {
  for (size_t f = 0; f < frames; ++f) {
    while (chip.samplecnt >= chip.rateratio) {
      for (size_t m = 0; m < moving_count_; ++m) chip.slot[moving_[m].slot].pg_phase += moving_[m].step;
      counters_step(chip);
      chip.samplecnt -= chip.rateratio;
    }
    chip.samplecnt += 1 << resample_frac;
  }
}

}  // namespace hostpc
