#include "hostpc/outputs/mixer.h"

#include <algorithm>
#include <cmath>

#include "hostpc/outputs/loudness_meter.h"

namespace hostpc {

namespace {

constexpr size_t block_frames = 1024;

// The products below need 128 bits; __extension__ marks the GNU type as
// meant under -Wpedantic.
__extension__ typedef unsigned __int128 uint128;

// The limiter: no sample leaves above its ceiling (-1 dBFS); below it the
// gain is 1.
constexpr double release_s = 0.2;
// What the ring-out waits to fall below: -90 dBFS; what is heard at all:
// -60 dBFS.
constexpr float audible = 3.16e-5f;
constexpr float heard = 1e-3f;
// The ring-out after the program's end.
constexpr double ring_quiet_s = 0.1;
constexpr double ring_most_s = 3.0;
constexpr double standing_power = 2e-6;  // mean square of both channels: -60 dBFS (a sine's -3 dB)
constexpr double not_dying = 0.794;      // -1 dB

// Below these the products fit in 64 bits (years of virtual time), which
// spares a 128-bit division on every frame boundary.
constexpr uint64_t tick_limit = UINT64_MAX >> 20;   // rate < 2^20
constexpr uint64_t frame_limit = UINT64_MAX >> 22;  // pit_hz < 2^21, plus rate

// Frames due by virtual time `tick`: tick * rate / pit_hz, exactly.
uint64_t frames_due(uint64_t tick, uint32_t rate) {
  if (tick < tick_limit) return tick * rate / pit_hz;
  return uint64_t(uint128(tick) * rate / pit_hz);
}

// The first tick by which `frames` frames are due.
uint64_t tick_of_frame(uint64_t frames, uint32_t rate) {
  if (frames < frame_limit) return (frames * pit_hz + rate - 1) / rate;
  return uint64_t((uint128(frames) * pit_hz + rate - 1) / rate);
}

}  // namespace

Mixer::Mixer(const Clock& clock, uint32_t sample_rate, float gain)
    : clock_(clock),
      sample_rate_(sample_rate),
      gain_(gain),
      buffer_(2 * block_frames, 0.0f),
      release_(1.0 - std::exp(-1.0 / (release_s * sample_rate))) {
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
  if (frames_done_ < due) render(size_t(due - frames_done_));
  next_frame_tick_ = tick_of_frame(frames_done_ + 1, sample_rate_);
}

void Mixer::render(size_t frames) {
  while (frames > 0) {
    const size_t n = std::min(frames, block_frames - fill_);
    float* out = buffer_.data() + 2 * fill_;
    std::fill(out, out + 2 * n, 0.0f);
    for (SoundSource* source : sources_) source->render(out, n);
    fill_ += n;
    frames_done_ += n;
    frames -= n;
    if (fill_ == block_frames) flush();
  }
}

// Applies the gain and the limiter (instant on a peak above the ceiling,
// recovering over 0.2 s), saturates at full scale (which only a sample
// that is not a number reaches) and hands the block on.
void Mixer::flush() {
  float* p = buffer_.data();
  if (gain_ != 1.0f) {
    for (size_t i = 0; i < 2 * fill_; ++i) p[i] *= gain_;
  }
  if (meter_ != nullptr) meter_->feed(p, fill_);
  const uint64_t first = frames_done_ - fill_;
  for (size_t i = 0; i < fill_; ++i) {
    float& left = p[2 * i];
    float& right = p[2 * i + 1];
    const double peak = std::max(std::fabs(double(left)), std::fabs(double(right)));
    limit_ += release_ * (1.0 - limit_);
    if (peak * limit_ > ceiling) {
      limit_ = ceiling / peak;
      limited_ = true;
    }
    if (limit_ < 1.0) {
      left = float(left * limit_);
      right = float(right * limit_);
    }
    for (float* v : {&left, &right}) {
      if (!(*v >= -1.0f && *v <= 1.0f)) {
        *v = *v > 0 ? 1.0f : -1.0f;
        clipped_ = true;
      }
    }
    flushed_energy_ += double(left) * left + double(right) * right;
    const float loudest = std::max(std::fabs(left), std::fabs(right));
    if (loudest > audible) last_sound_frame_ = first + i + 1;
    if (loudest > heard) last_heard_frame_ = first + i + 1;
  }
  if (fill_ > 0) {
    for (AudioSink* sink : sinks_) sink->write(p, fill_);
  }
  fill_ = 0;
}

// Renders on in steps of 10 ms until the mix has stayed below -90 dBFS for
// 100 ms, or until, below -60 dBFS, it no longer dies away (its last 100
// ms no quieter than the 100 ms before, by 1 dB): what is left then is a
// device's standing output (an FM chip whose operators rest at a few
// units of its last bit), not the end of a note. At most 3 s.
void Mixer::ring_out() {
  if (finished_ || sinks_.empty()) return finish();
  advance_to(clock_.now());
  flush();
  const uint64_t quiet = uint64_t(ring_quiet_s * sample_rate_);
  const uint64_t most = uint64_t(ring_most_s * sample_rate_);
  const size_t step = sample_rate_ / 100;
  constexpr size_t window = 10;  // steps in 100 ms
  double energy[2 * window] = {};
  size_t steps = 0;
  auto sum = [&energy](size_t from) {
    double e = 0;
    for (size_t i = 0; i < window; ++i) e += energy[(from + i) % (2 * window)];
    return e;
  };
  for (uint64_t done = 0; done < most && quiet_frames() < quiet;) {
    const size_t n = size_t(std::min<uint64_t>(step, most - done));
    flushed_energy_ = 0;
    render(n);
    flush();
    energy[steps % (2 * window)] = flushed_energy_;
    ++steps;
    done += n;
    if (steps < 2 * window) continue;
    const double last = sum(steps - window), before = sum(steps - 2 * window);
    const double frames = double(window * step);
    if (last / frames < standing_power && last > before * not_dying) break;
  }
  finish();
}

void Mixer::finish() {
  if (finished_) return;
  advance_to(clock_.now());
  flush();
  finished_ = true;
  for (AudioSink* sink : sinks_) sink->finish();
}

}  // namespace hostpc
