// The mixer: sums the sound devices into interleaved stereo float frames
// in step with the virtual clock and feeds them to the audio sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/device.h"

namespace hostpc {

class OutputFile;

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void write(const float* stereo, size_t frames) = 0;
  virtual void finish() {}
  // Empty while everything was written; else what went wrong (a full disk,
  // for instance). After a failure the sink drops what it is given.
  virtual std::string failure() const { return {}; }
  // The file it writes, if any.
  virtual OutputFile* file() { return nullptr; }
};

class Mixer {
 public:
  Mixer(const Clock& clock, uint32_t sample_rate, float gain);

  void add_source(SoundSource* source);
  void add_sink(AudioSink* sink);

  // Renders every source up to that virtual time and feeds the sinks.
  // Frames due by tick t: t * rate / 1193182, so nothing drifts.
  // Called before every port access, so the common case (no frame due
  // yet) is one comparison.
  void advance_to(uint64_t tick) {
    if (tick >= next_frame_tick_) render_to(tick);
  }
  void finish();
  bool clipped() const { return clipped_; }
  bool has_sinks() const { return !sinks_.empty(); }
  uint64_t frames() const { return frames_done_; }

 private:
  void render_to(uint64_t tick);
  void flush();

  const Clock& clock_;
  uint32_t sample_rate_;
  float gain_;
  std::vector<SoundSource*> sources_;
  std::vector<AudioSink*> sinks_;
  std::vector<float> buffer_;     // one block of stereo frames
  size_t fill_ = 0;               // frames of the block rendered so far
  uint64_t frames_done_ = 0;      // frames rendered since tick 0
  uint64_t next_frame_tick_ = 0;  // first tick at which another frame is due
  bool clipped_ = false;
  bool finished_ = false;
};

// An audio file: FLAC (libsndfile) when the name ends in ".flac", otherwise
// WAV with 16-bit samples (RF64 once it outgrows WAV). Either reads back
// when the run is killed, up to within a second of sound, and either can
// be a FIFO or a pipe (a WAV stream then leaves its lengths open). nullptr
// when the file cannot be made, with the reason in `why` when one is given.
std::unique_ptr<AudioSink> make_file_sink(const std::string& path, uint32_t sample_rate, std::string* why = nullptr);
// Live audio through SDL2; nullptr when no audio device opens. write()
// waits while more than about 100 ms is queued, which paces the run
// against the wall clock.
std::unique_ptr<AudioSink> make_live_sink(uint32_t sample_rate);

}  // namespace hostpc
