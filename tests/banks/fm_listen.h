// Listening to an FM chip in tests: a real emulator core fed with register
// writes (directly or from the recording platform's port log), rendered to
// mono samples, and the two measures the bank tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fm_listen {

// The chip's own sample rate: no resampling in the core.
constexpr uint32_t chip_rate = 49716;

class Opl3Chip {
 public:
  Opl3Chip();
  ~Opl3Chip();
  Opl3Chip(const Opl3Chip&) = delete;
  Opl3Chip& operator=(const Opl3Chip&) = delete;

  // Register 0x000-0x1FF.
  void write(uint16_t reg, uint8_t value);
  // One port output as the chip's bus decodes it: an index to 0x388 or
  // 0x38A selects a register of the first or second array, the data port
  // after it (0x389, 0x38B) writes that register.
  void port_out(uint16_t port, uint8_t value);
  // The next `count` samples, left and right averaged, scaled to -1..1.
  std::vector<float> render(unsigned count);

 private:
  struct Core;
  std::unique_ptr<Core> core_;
  uint16_t index_ = 0;
};

double rms(const std::vector<float>& samples);
// The RMS of the loudest stretch of `frame` samples (stretches overlapping by
// half): a short struck note counts at its loudest, not averaged over the
// silence after it.
double peak_rms(const std::vector<float>& samples, size_t frame = 2048);

// The fundamental of the loudest stretch of `samples` by normalised
// autocorrelation, between 50 Hz and 2 kHz; 0 when nothing periodic is found.
double pitch_hz(const std::vector<float>& samples, double rate);

// Whether f lies within a semitone of ref (an octave off is not).
bool within_semitone(double f, double ref);

}  // namespace fm_listen
