#include "hostpc/devices/ac_coupling.h"

#include <cmath>

namespace hostpc {

namespace {

// Below this (some 180 dB under full scale) the output counts as settled.
constexpr double settled = 1e-9;

}  // namespace

// y[n] = a (y[n-1] + x[n] - x[n-1]), a = RC / (RC + 1/rate): the RC
// high-pass with its corner at 1 / (2 pi RC).
AcCoupling::AcCoupling(uint32_t sample_rate) {
  const double rc = 1.0 / (2.0 * M_PI * corner_hz);
  coeff_ = rc / (rc + 1.0 / double(sample_rate));
}

void AcCoupling::process(float* frames, size_t count) {
  for (size_t i = 0; i < 2 * count; ++i) {
    const size_t c = i & 1;
    const double x = frames[i];
    out_[c] = coeff_ * (out_[c] + x - last_in_[c]);
    last_in_[c] = x;
    frames[i] = float(out_[c]);
  }
  settling_ = true;
}

void AcCoupling::tail(float* mix, size_t count) {
  if (!settling_) return;
  for (size_t i = 0; i < 2 * count; ++i) {
    const size_t c = i & 1;
    out_[c] = coeff_ * (out_[c] - last_in_[c]);
    last_in_[c] = 0.0;
    mix[i] += float(out_[c]);
  }
  if (std::fabs(out_[0]) < settled && std::fabs(out_[1]) < settled) {
    out_[0] = out_[1] = 0.0;
    settling_ = false;
  }
}

}  // namespace hostpc
