#include "hostpc/outputs/mixer.h"

#include <algorithm>

namespace hostpc {

namespace {

constexpr size_t block_frames = 1024;

// Below these the products fit in 64 bits (years of virtual time), which
// spares a 128-bit division on every frame boundary.
constexpr uint64_t tick_limit = UINT64_MAX >> 20;   // rate < 2^20
constexpr uint64_t frame_limit = UINT64_MAX >> 22;  // pit_hz < 2^21, plus rate

// Frames due by virtual time `tick`: tick * rate / pit_hz, exactly.
uint64_t frames_due(uint64_t tick, uint32_t rate) {
  if (tick < tick_limit) return tick * rate / pit_hz;
  return uint64_t((unsigned __int128)tick * rate / pit_hz);
}

// The first tick by which `frames` frames are due.
uint64_t tick_of_frame(uint64_t frames, uint32_t rate) {
  if (frames < frame_limit) return (frames * pit_hz + rate - 1) / rate;
  return uint64_t(((unsigned __int128)frames * pit_hz + rate - 1) / rate);
}

}  // namespace

Mixer::Mixer(const Clock& clock, uint32_t sample_rate, float gain)
    : clock_(clock), sample_rate_(sample_rate), gain_(gain), buffer_(2 * block_frames, 0.0f) {
  next_frame_tick_ = tick_of_frame(1, sample_rate_);
}

void Mixer::add_source(SoundSource* source) { sources_.push_back(source); }

void Mixer::add_sink(AudioSink* sink) {
  sinks_.push_back(sink);
  next_frame_tick_ = tick_of_frame(frames_done_ + 1, sample_rate_);
}

void Mixer::render_to(uint64_t tick) {
  if (sinks_.empty() || finished_) {
    next_frame_tick_ = UINT64_MAX;  // nobody listens: nothing is ever due
    return;
  }
  const uint64_t due = frames_due(tick, sample_rate_);
  while (frames_done_ < due) {
    const size_t n = size_t(std::min<uint64_t>(due - frames_done_, block_frames - fill_));
    float* out = buffer_.data() + 2 * fill_;
    std::fill(out, out + 2 * n, 0.0f);
    for (SoundSource* source : sources_) source->render(out, n);
    fill_ += n;
    frames_done_ += n;
    if (fill_ == block_frames) flush();
  }
  next_frame_tick_ = tick_of_frame(frames_done_ + 1, sample_rate_);
}

// Applies the gain, saturates at full scale and hands the block on.
void Mixer::flush() {
  float* p = buffer_.data();
  for (size_t i = 0; i < 2 * fill_; ++i) {
    float v = p[i] * gain_;
    if (v > 1.0f) {
      v = 1.0f;
      clipped_ = true;
    } else if (v < -1.0f) {
      v = -1.0f;
      clipped_ = true;
    }
    p[i] = v;
  }
  if (fill_ > 0) {
    for (AudioSink* sink : sinks_) sink->write(p, fill_);
  }
  fill_ = 0;
}

void Mixer::finish() {
  if (finished_) return;
  advance_to(clock_.now());
  flush();
  finished_ = true;
  for (AudioSink* sink : sinks_) sink->finish();
}

}  // namespace hostpc
