#include "hostpc/devices/speaker.h"

namespace hostpc {

namespace {

constexpr uint16_t counter2_port = 0x42;
constexpr uint16_t control_port = 0x61;
constexpr uint8_t gate_bit = 0x01;  // timer channel 2 gate
constexpr uint8_t data_bit = 0x02;  // speaker data enable
// Square amplitude: a one-voice melody at about the integrated level of
// the FM drivers and the MPU-401 (scripts/levels).
constexpr float level = 0.078f;

// The polynomial correction that band-limits one step of the square wave:
// t is the phase (0..1), dt the phase step per sample.
double poly_blep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

}  // namespace

Speaker::Speaker(const Clock&, uint32_t sample_rate) : sample_rate_(sample_rate), coupling_(sample_rate) {}

bool Speaker::owns(uint16_t port) const { return port == counter2_port || port == control_port; }

void Speaker::out(uint16_t port, uint8_t value) {
  if (port == counter2_port) {
    counter2_.write(value);
  } else if (port == control_port) {
    // The counter restarts its period when its gate goes high.
    if ((value & gate_bit) && !(port61_ & gate_bit)) phase_ = 0.0;
    port61_ = value;
  }
}

uint8_t Speaker::in(uint16_t port) {
  if (port == control_port) return port61_;
  if (port == counter2_port) {
    // The reload value, low byte then high byte, on its own flip-flop.
    return counter2_.read(uint16_t(counter2_.divisor()));
  }
  return 0xFF;
}

// The square goes out through the output's coupling capacitor, as on a
// sound card (it carries no DC itself, but a tone that stops mid-period
// leaves the capacitor to settle).
void Speaker::render(float* mix, size_t frames) {
  const double freq = double(pit_hz) / counter2_.divisor();
  const double dt = freq / sample_rate_;
  // A tone above half the sample rate cannot be represented: it stays silent.
  if ((port61_ & (gate_bit | data_bit)) != (gate_bit | data_bit) || dt >= 0.5) {
    coupling_.tail(mix, frames);
    return;
  }
  constexpr size_t block_frames = 256;
  float block[2 * block_frames];
  for (size_t done = 0; done < frames;) {
    const size_t n = frames - done < block_frames ? frames - done : block_frames;
    for (size_t i = 0; i < n; ++i) {
      double v = phase_ < 0.5 ? 1.0 : -1.0;
      v += poly_blep(phase_, dt);
      double half = phase_ + 0.5;
      if (half >= 1.0) half -= 1.0;
      v -= poly_blep(half, dt);
      block[2 * i] = block[2 * i + 1] = float(v) * level;
      phase_ += dt;
      if (phase_ >= 1.0) phase_ -= 1.0;
    }
    coupling_.process(block, n);
    float* to = mix + 2 * done;
    for (size_t i = 0; i < 2 * n; ++i) to[i] += block[i];
    done += n;
  }
}

}  // namespace hostpc
