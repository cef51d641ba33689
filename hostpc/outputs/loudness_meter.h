// How loud a stretch of stereo sound is, as the loudness standards gate
// it (without their frequency weighting): the mean square of both
// channels in 400 ms blocks that overlap by 300 ms, the blocks below -70
// dBFS left out, then those 10 dB below the mean of the rest. A full-scale
// sine in both channels reads -3 dBFS. Besides the whole (integrated),
// the opening: the same over the first 3 s of blocks above -70 dBFS; and
// the peak. A sound wholly below -70 dBFS (a song played at velocity 10
// on a synthesizer) reads the mean of its blocks above -140 dBFS instead
// of silence.
// Allocates nothing after it is made (a histogram of block levels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostpc {

class LoudnessMeter {
 public:
  static constexpr double silent = -200.0;  // what silence reads

  explicit LoudnessMeter(uint32_t sample_rate);

  void feed(const float* stereo, size_t frames);
  double integrated_db() const;
  double opening_db() const;
  double peak() const { return peak_; }  // the largest sample, either channel
  bool opening_complete() const { return opening_count_ == opening_.size(); }

 private:
  void end_segment();

  uint32_t segment_frames_;  // 100 ms
  uint32_t in_segment_ = 0;
  double peak_ = 0.0;
  double faint_power_ = 0.0;  // blocks below the gate, above -140 dBFS
  uint64_t faint_count_ = 0;
  double segment_energy_ = 0.0;
  double segments_[4] = {};  // the last four segments' energy
  unsigned segments_seen_ = 0;
  // Block levels in 0.01 dB bins from -70 to +20 dBFS: how many, and the
  // sum of their mean squares.
  std::vector<uint64_t> bin_count_;
  std::vector<double> bin_power_;
  // The opening's block powers.
  std::vector<double> opening_;
  size_t opening_count_ = 0;
};

}  // namespace hostpc
