#include "hostpc/devices/leveller.h"

#include <algorithm>
#include <cmath>

namespace hostpc {

namespace {

constexpr double short_s = 0.05;        // the present level's time constant
constexpr double relative_gate = 0.01;  // -20 dB

double power_of_db(double db) { return std::pow(10.0, db / 10.0); }
double gain_of_db(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

Leveller::Leveller(uint32_t sample_rate, const Settings& settings)
    : settings_(settings),
      follow_coeff_(1.0 - std::exp(-1.0 / (settings.follow_s * sample_rate))),
      release_coeff_(1.0 - std::exp(-1.0 / (settings.release_s * sample_rate))),
      short_coeff_(1.0 - std::exp(-1.0 / (short_s * sample_rate))),
      target_power_(power_of_db(settings.target_db)),
      gate_power_(power_of_db(settings.gate_db)),
      min_gain_(gain_of_db(-settings.max_cut_db)),
      max_gain_(gain_of_db(settings.max_boost_db)),
      power_(target_power_),  // a start at the target: the gain begins at 1
      short_power_(0.0),
      gain_(1.0) {}

void Leveller::process(float* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    float& left = frames[2 * i];
    float& right = frames[2 * i + 1];
    const double square = 0.5 * (double(left) * left + double(right) * right);
    // Only what sounds moves the loudness followed: not silence, nor the
    // tail of a passage (20 dB below the loudness followed), which would
    // raise the gain for the music after it.
    short_power_ += short_coeff_ * (square - short_power_);
    if (short_power_ > gate_power_ && short_power_ > power_ * relative_gate) {
      power_ += follow_coeff_ * (square - power_);
      gain_ = std::clamp(std::sqrt(target_power_ / power_), min_gain_, max_gain_);
    }
    const double peak = std::max(std::fabs(double(left)), std::fabs(double(right))) * gain_;
    limit_ += release_coeff_ * (1.0 - limit_);
    if (peak * limit_ > settings_.ceiling) limit_ = settings_.ceiling / peak;
    const double g = gain_ * limit_;
    left = float(left * g);
    right = float(right * g);
  }
}

double Leveller::gain_db() const { return 20.0 * std::log10(gain_); }

}  // namespace hostpc
