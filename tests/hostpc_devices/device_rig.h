// A bench for one device at a time: a clock the test moves by hand, a
// mixer, and a sink that keeps every frame in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/device.h"
#include "hostpc/outputs/mixer.h"

namespace hostpc::test {

class FakeClock final : public Clock {
 public:
  uint64_t now() const override { return ticks; }
  unsigned context() const override { return ctx; }
  uint64_t ticks = 0;
  unsigned ctx = 0;
};

class MemorySink final : public AudioSink {
 public:
  void write(const float* stereo, size_t frames) override {
    samples.insert(samples.end(), stereo, stereo + 2 * frames);
  }
  void finish() override { finished = true; }
  std::vector<float> samples;  // interleaved stereo
  bool finished = false;
};

constexpr uint32_t rate = 48000;
constexpr uint64_t ticks_per_ms = pit_hz / 1000;  // about; only for spacing

// Drives devices through their ports the way the machine does: the mixer
// is brought up to the clock before every access, and every access costs
// one tick (about a microsecond on the ISA bus).
struct Rig {
  explicit Rig(float gain = 1.0f) : mixer(clock, rate, gain) { mixer.add_sink(&sink); }

  void add(SoundSource* s) { mixer.add_source(s); }
  void out(Device& d, uint16_t port, uint8_t value) {
    mixer.advance_to(clock.ticks);
    d.out(port, value);
    ++clock.ticks;
  }
  uint8_t in(Device& d, uint16_t port) {
    mixer.advance_to(clock.ticks);
    const uint8_t v = d.in(port);
    ++clock.ticks;
    return v;
  }
  void run_seconds(double seconds) {
    clock.ticks += uint64_t(seconds * pit_hz);
    mixer.advance_to(clock.ticks);
  }
  // The left channel from `from` to `to` seconds.
  std::vector<float> left(double from, double to) const;

  FakeClock clock;
  Mixer mixer;
  MemorySink sink;
};

// Fundamental frequency in Hz of a periodic signal, from its
// autocorrelation (the first lag that comes within 10% of the best
// correlation, refined by a parabola through its neighbours); 0 when the
// signal is silent.
double fundamental_hz(const std::vector<float>& x, uint32_t sample_rate);
double peak(const std::vector<float>& x);
double rms(const std::vector<float>& x);

// The bytes of a file.
std::vector<uint8_t> file_bytes(const std::string& path);
// A path for this test in the process's scratch folder (tests/support/scratch_folder.h).
std::string temp_path(const std::string& name);

}  // namespace hostpc::test
