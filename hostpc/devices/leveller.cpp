#include "hostpc/devices/leveller.h"

#include <algorithm>
#include <cmath>

namespace hostpc {

namespace {

constexpr double short_s = 0.05;        // the present level's time constant
constexpr double relative_gate = 0.01;  // -20 dB
constexpr unsigned gain_interval = 32;  // frames

double power_of_db(double db) { return std::pow(10.0, db / 10.0); }
double gain_of_db(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

Leveller::Leveller(uint32_t sample_rate, const Settings& settings)
    : settings_(settings),
      follow_coeff_(1.0 - std::exp(-1.0 / (settings.follow_s * sample_rate))),
      release_coeff_(1.0 - std::exp(-1.0 / (settings.release_s * sample_rate))),
      short_coeff_(1.0 - std::exp(-1.0 / (short_s * sample_rate))),
      target_power_(power_of_db(settings.target_db)),
      exponent_(0.5 * settings.strength),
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
      followed_ = true;
    }
    // The loudness followed moves over seconds: its gain is worked out
    // every gain_interval frames (counted from the first, so however the
    // frames are blocked).
    if (++since_gain_ == gain_interval) {
      since_gain_ = 0;
      if (followed_) work_out_gain();
    }
    const double peak = std::max(std::fabs(double(left)), std::fabs(double(right))) * gain_;
    limit_ += release_coeff_ * (1.0 - limit_);
    if (peak * limit_ > settings_.ceiling) limit_ = settings_.ceiling / peak;
    const double g = gain_ * limit_;
    left = float(left * g);
    right = float(right * g);
  }
}

void Leveller::skip(size_t count) {
  // Until the present level falls below the gate a silent frame still
  // moves the loudness followed: those frames go through process().
  float zero[2 * 64] = {};
  while (count > 0 && short_power_ > gate_power_) {
    const size_t n = count < 64 ? count : 64;
    process(zero, n);
    count -= n;
  }
  if (count == 0) return;
  // Below it only the present level, the limiter's recovery and the
  // count towards the next working out of the gain move.
  if (followed_ && since_gain_ + count >= gain_interval) work_out_gain();
  since_gain_ = unsigned((since_gain_ + count) % gain_interval);
  const double n = double(count);
  short_power_ *= std::pow(1.0 - short_coeff_, n);
  limit_ = 1.0 - (1.0 - limit_) * std::pow(1.0 - release_coeff_, n);
}

void Leveller::start_at(double loudness_db) {
  const double power = power_of_db(loudness_db);
  if (!(power > gate_power_)) return;
  power_ = power;
  work_out_gain();
}

void Leveller::work_out_gain() {
  gain_ = std::clamp(std::pow(target_power_ / power_, exponent_), min_gain_, max_gain_);
  followed_ = false;
}

double Leveller::gain_db() const { return 20.0 * std::log10(gain_); }

}  // namespace hostpc
