// A sound card's output capacitor: a first-order high-pass a few hertz
// low on each channel of a device's output, so that no DC and no
// sub-audio drift reach the mix (the FM chip's waveforms that never go
// negative, for instance, carry a large DC part). After the device falls
// silent its output still settles for a few tens of milliseconds, as a
// capacitor's does: tail() gives those frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostpc {

class AcCoupling {
 public:
  static constexpr double corner_hz = 5.0;

  explicit AcCoupling(uint32_t sample_rate);

  // Interleaved stereo frames, in place.
  void process(float* frames, size_t count);
  // Whether the output is still settling after the input fell silent.
  bool settling() const { return settling_; }
  // The output for `count` silent input frames, added into `mix`; once it
  // has settled below any sample's resolution the state is zero.
  void tail(float* mix, size_t count);

 private:
  double coeff_;
  double last_in_[2] = {0.0, 0.0};
  double out_[2] = {0.0, 0.0};
  bool settling_ = false;
};

}  // namespace hostpc
