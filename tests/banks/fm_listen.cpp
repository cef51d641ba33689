/*
 * Runs the Nuked OPL3 emulator and measures the sound it makes. Port output goes through port_out,
 * which keeps a register index until a data write uses it; render then advances the core, so a
 * write affects only samples rendered after it. The measures work on the returned samples alone
 * and share no state with the chip.
 */
#include "fm_listen.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace fm_listen {

struct Opl3Chip::Core {
  opl3_chip chip;
};

Opl3Chip::Opl3Chip() : core_(std::make_unique<Core>()) { OPL3_Reset(&core_->chip, chip_rate); }
// Defined here because unique_ptr can delete Core only where Core is a complete type.
Opl3Chip::~Opl3Chip() = default;

void Opl3Chip::write(uint16_t reg, uint8_t value) { OPL3_WriteReg(&core_->chip, reg, value); }

void Opl3Chip::port_out(uint16_t port, uint8_t value) {
  // Both data ports write the index latched last: 0x05 to 0x38A, then 0x01 to 0x38B, sets register
  // 0x105 to 0x01.
  switch (port) {
    case 0x388: index_ = value; break;
    case 0x38A: index_ = 0x100 | value; break;
    case 0x389:
    case 0x38B: write(index_, value); break;
    default: break;
  }
}

std::vector<float> Opl3Chip::render(unsigned count) {
  std::vector<float> out(count);
  Bit16s frame[2];
  for (unsigned i = 0; i < count; ++i) {
    OPL3_GenerateResampled(&core_->chip, frame);
    // Dividing by 65536 averages the two sides and scales 16 bits at once: 16384 on both gives
    // 0.5.
    out[i] = (static_cast<float>(frame[0]) + static_cast<float>(frame[1])) / 65536.0f;
  }
  return out;
}

double rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double peak_rms(const std::vector<float>& samples, size_t frame) {
  double loudest = 0.0;
  // Input shorter than one frame gives 0, and frame must be at least 2 or the step would be zero.
  for (size_t at = 0; at + frame <= samples.size(); at += frame / 2) {
    double sum = 0.0;
    for (size_t i = at; i < at + frame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    loudest = std::max(loudest, sum);
  }
  return std::sqrt(loudest / static_cast<double>(frame));
}

double pitch_hz(const std::vector<float>& samples, double rate) {
  constexpr size_t frame = 2048;
  constexpr size_t window = 4096;
  const size_t min_lag = static_cast<size_t>(rate / 2000.0);
  const size_t max_lag = static_cast<size_t>(rate / 50.0);
  if (samples.size() < window + max_lag + 2) return 0.0;

  // The loudest frame marks where the note is fully there.
  size_t start = 0;
  double loudest = -1.0;
  for (size_t at = 0; at + window + max_lag + 2 <= samples.size(); at += frame / 2) {
    double e = 0.0;
    for (size_t i = at; i < at + frame; ++i) e += static_cast<double>(samples[i]) * samples[i];
    if (e > loudest) loudest = e, start = at;
  }

  std::vector<double> r(max_lag + 2, 0.0);
  const float* x = samples.data() + start;
  // Energies of every window x[lag .. lag + window) from a running sum.
  std::vector<double> squares(window + max_lag + 2, 0.0);
  for (size_t i = 0; i + 1 < squares.size(); ++i) squares[i + 1] = squares[i] + static_cast<double>(x[i]) * x[i];
  const double xx = squares[window];
  // One lag past max_lag is computed so that the peak test below has a right-hand neighbour at
  // max_lag.
  for (size_t lag = min_lag; lag <= max_lag + 1; ++lag) {
    double xy = 0.0;
    for (size_t i = 0; i < window; ++i) xy += static_cast<double>(x[i]) * x[i + lag];
    const double yy = squares[lag + window] - squares[lag];
    r[lag] = (xx > 0.0 && yy > 0.0) ? xy / std::sqrt(xx * yy) : 0.0;
  }
  const double best = *std::max_element(r.begin() + static_cast<long>(min_lag), r.end());
  if (best < 0.5) return 0.0;
  // The shortest lag whose peak comes close to the best one is the period;
  // its multiples peak as high.
  for (size_t lag = min_lag + 1; lag <= max_lag; ++lag) {
    // At 49716 Hz middle C peaks near lag 190 and again near 380; taking the first avoids an
    // octave error.
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
      // A parabola through the three points refines the lag: 0.8, 1.0, 0.9 shift it by about +0.17
      // sample.
      const double den = a - 2.0 * b + c;
      const double shift = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
      return rate / (static_cast<double>(lag) + shift);
    }
  }
  return 0.0;
}

bool within_semitone(double f, double ref) { return f > 0.0 && std::fabs(std::log2(f / ref)) <= 1.0 / 12.0; }

}  // namespace fm_listen
