// A slow automatic level control with a peak limiter, for a sound source
// whose loudness depends on the song: a General MIDI synthesizer sounds
// every note of every part, by some 18 dB from song to song, and the FM
// chip as many voices as the song has at once, by some 11 dB, where the
// speaker sounds one tone at one level. It follows the source's loudness
// over some seconds and brings it towards a target (all the way, or a
// share of the distance, by at most `max_boost` up or `max_cut` down),
// holds its gain through silence and through the tails of passages (what
// lies 20 dB below the loudness followed), and keeps every sample below the
// ceiling. Deterministic: the same samples in give the same samples out,
// however they are blocked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostpc {

class Leveller {
 public:
  // The defaults are what every device levels to: the one loudness at
  // which the FM chip, the synthesizer and the speaker play a song (some 23
  // dB below full scale, integrated), the same gate, and never above -1
  // dBFS. How far and how fast each device follows is its own.
  struct Settings {
    double target_db = -22.5;  // mean square of the two channels, dB below full scale
    double strength;           // the share of the distance to the target it takes away (1: all of it)
    double follow_s;           // time constant of the loudness it follows
    double max_boost_db;       // the most it raises a quiet source
    double max_cut_db;         // the most it lowers a loud one
    double gate_db = -60.0;    // below this the source counts as silent: the gain is held
    double ceiling = 0.89;     // no sample leaves above this (full scale 1)
    double release_s = 0.2;    // time constant of the limiter's recovery
  };

  Leveller(uint32_t sample_rate, const Settings& settings);

  // Interleaved stereo frames, in place.
  void process(float* frames, size_t count);
  // As process() on `count` silent frames, for a source that skips its
  // silence: the same state afterwards, up to rounding.
  void skip(size_t count);

  // The loudness followed starts at the target (a gain of 1) unless it is
  // started at a measured one: the song's opening, as a first pass over
  // the same run measures it. Ignored below the gate.
  void start_at(double loudness_db);

  double gain_db() const;  // the level control's gain now (not the limiter's)

 private:
  void work_out_gain();  // from the loudness followed

  Settings settings_;
  double follow_coeff_;
  double release_coeff_;
  double short_coeff_;
  double target_power_;
  double exponent_;  // of the power ratio that makes the gain
  double gate_power_;
  double min_gain_;
  double max_gain_;
  double power_;             // the loudness followed (mean square)
  double short_power_;       // the level of the last 50 ms
  double gain_;              // the level control's gain
  double limit_ = 1.0;       // the limiter's gain
  unsigned since_gain_ = 0;  // frames since the gain was last worked out
  bool followed_ = false;    // the loudness followed moved since then
};

}  // namespace hostpc
