// The mixer: sums the sound devices into interleaved stereo float frames
// in step with the virtual clock, applies one gain and a peak limiter that
// acts only above -1 dBFS (so the devices' outputs have headroom in the
// mix and nothing clips), and feeds the frames to the audio sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/device.h"

namespace hostpc {

class LoudnessMeter;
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
  static constexpr double ceiling = 0.891;  // the limiter's, -1 dBFS

  Mixer(const Clock& clock, uint32_t sample_rate, float gain);

  void add_source(SoundSource* source);
  void add_sink(AudioSink* sink);
  // Measures the mix after the gain, before the limiter; may be null.
  void set_meter(LoudnessMeter* meter) { meter_ = meter; }

  // Renders every source up to that virtual time and feeds the sinks.
  // Frames due by tick t: t * rate / 1193182, so nothing drifts.
  // Called before every port access, so the common case (no frame due
  // yet) is one comparison.
  void advance_to(uint64_t tick) {
    if (tick >= next_frame_tick_) render_to(tick);
  }
  // After the program has ended: renders on past the clock while the last
  // notes' releases and reverberation die away (until the mix has stayed
  // below -90 dBFS for 100 ms, or no longer dies away below -60 dBFS; at
  // most 3 s), then finishes.
  void ring_out();
  void finish();
  bool clipped() const { return clipped_; }
  bool limited() const { return limited_; }
  // Frames since the mix last came above -90 dBFS (all of them when it
  // never has), and since it last came above -60 dBFS (what a listener
  // hears as sound at all: an FM chip at rest may hiss at a few units of
  // its last bit).
  uint64_t quiet_frames() const { return frames_done_ - last_sound_frame_; }
  uint64_t silent_frames() const { return frames_done_ - last_heard_frame_; }
  bool has_sinks() const { return !sinks_.empty(); }
  uint64_t frames() const { return frames_done_; }

 private:
  void render_to(uint64_t tick);
  void render(size_t frames);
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
  LoudnessMeter* meter_ = nullptr;
  double release_;    // the limiter's recovery per frame
  double limit_ = 1;  // the limiter's gain
  uint64_t last_sound_frame_ = 0;
  uint64_t last_heard_frame_ = 0;
  double flushed_energy_ = 0;  // both channels' squares, summed by flush()
  bool clipped_ = false;
  bool limited_ = false;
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
