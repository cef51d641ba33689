/*
 * Measures loudness from a running stream. feed() adds up sample energy, and each full segment
 * makes end_segment() form one block from the last four. Blocks above the gate go into a
 * histogram, whose size stays fixed however long the sound lasts, and the first of them are also
 * kept singly for the opening. Both readings run through the same gating and change nothing, so
 * they can be taken between feeds.
 */
#include "hostpc/outputs/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace hostpc {

namespace {

constexpr double absolute_gate_db = -70.0;
constexpr double faint_db = -140.0;
constexpr double relative_gate_db = -10.0;
constexpr double top_db = 20.0;
constexpr double bins_per_db = 100.0;
constexpr size_t bin_total = size_t((top_db - absolute_gate_db) * bins_per_db);
constexpr size_t opening_blocks = 30;  // 3 s of hops

double power_of_db(double db) { return std::pow(10.0, db / 10.0); }
double db_of_power(double p) { return p > 0 ? 10.0 * std::log10(p) : LoudnessMeter::silent; }

// The gated mean of block powers given as (power, count) pairs, gated
// twice: at -70 dBFS, then 10 dB below the mean of what passed.
template <class Each>
double gated(Each each) {
  const double absolute = power_of_db(absolute_gate_db);
  double sum = 0.0;
  uint64_t n = 0;
  each([&](double power, double total, uint64_t count) {
    if (power > absolute) sum += total, n += count;
  });
  if (n == 0) return LoudnessMeter::silent;
  // A tenth of the mean: the loudest entry passes it, so n cannot be 0 after the second pass.
  const double relative = sum / double(n) * power_of_db(relative_gate_db);
  sum = 0.0;
  n = 0;
  each([&](double power, double total, uint64_t count) {
    if (power > absolute && power > relative) sum += total, n += count;
  });
  return db_of_power(sum / double(n));
}

}  // namespace

LoudnessMeter::LoudnessMeter(uint32_t sample_rate)
    : segment_frames_(sample_rate / 10),
      bin_count_(bin_total, 0),
      bin_power_(bin_total, 0.0),
      opening_(opening_blocks) {}

void LoudnessMeter::feed(const float* stereo, size_t frames) {
  for (size_t i = 0; i < 2 * frames; ++i) peak_ = std::max(peak_, double(std::fabs(stereo[i])));
  for (size_t i = 0; i < frames; ++i) {
    segment_energy_ += double(stereo[2 * i]) * stereo[2 * i] + double(stereo[2 * i + 1]) * stereo[2 * i + 1];
    // A partly filled segment carries over to the next call, so how the sound is split into calls
    // does not matter.
    if (++in_segment_ == segment_frames_) end_segment();
  }
}

void LoudnessMeter::end_segment() {
  segments_[segments_seen_ % 4] = segment_energy_;
  ++segments_seen_;
  segment_energy_ = 0.0;
  in_segment_ = 0;
  if (segments_seen_ < 4) return;
  // Eight is four segments times two channels: a full-scale sine in both gives 0.5, about -3 dB.
  const double power = (segments_[0] + segments_[1] + segments_[2] + segments_[3]) / (8.0 * segment_frames_);
  const double db = db_of_power(power);
  if (db <= absolute_gate_db) {
    if (db > faint_db) faint_power_ += power, ++faint_count_;
    return;
  }
  // A block at -20 dB goes to bin (-20 + 70) * 100 = 5000; those from +20 dB up share the last,
  // 8999.
  const size_t bin = std::min(bin_total - 1, size_t((db - absolute_gate_db) * bins_per_db));
  ++bin_count_[bin];
  bin_power_[bin] += power;
  if (opening_count_ < opening_blocks) opening_[opening_count_++] = power;
}

// A bin's blocks (within 0.01 dB of each other) are gated by their mean.
double LoudnessMeter::integrated_db() const {
  const double db = gated([this](auto take) {
    for (size_t b = 0; b < bin_total; ++b) {
      if (bin_count_[b] != 0) take(bin_power_[b] / double(bin_count_[b]), bin_power_[b], bin_count_[b]);
    }
  });
  // One block past the gate is enough to leave the faint ones out.
  if (db > silent || faint_count_ == 0) return db;
  return db_of_power(faint_power_ / double(faint_count_));
}

double LoudnessMeter::opening_db() const {
  return gated([this](auto take) {
    for (size_t i = 0; i < opening_count_; ++i) take(opening_[i], opening_[i], 1);
  });
}

}  // namespace hostpc
