#include "hostpc/devices/mpu401.h"

#include <fluidsynth.h>

#include <cmath>

// FluidSynth loads a SoundFont's samples in an OpenMP parallel region; the
// worker threads it leaves behind busy-wait for more work, which steals a
// core from the render for the rest of the run. One thread loads them.
extern "C" void omp_set_num_threads(int threads);

#include "hostpc/devices/leveller.h"
#include "hostpc/midi_stream.h"
#include "hostpc/outputs/midi_capture.h"
#include "hostpc/ring_buffer.h"

namespace hostpc {

namespace {

constexpr uint16_t data_port = 0x330;
constexpr uint16_t status_port = 0x331;

constexpr uint8_t status_cannot_take = 0x40;
constexpr uint8_t status_nothing_to_read = 0x80;

constexpr uint8_t cmd_reset = 0xFF;
constexpr uint8_t cmd_enter_uart = 0x3F;
constexpr uint8_t acknowledge = 0xFE;

constexpr uint64_t us_per_second = 1000000;
constexpr uint64_t byte_time_us = 320;  // 10 bits at 31250 baud

constexpr size_t input_capacity = 16;
// The synthesizer renders in blocks of 64 frames, each when its first
// frame is asked for, with the messages it has by then; asked for one frame
// at a time (as the mixer does while a program polls a port), it hands out
// the rest of the block from its buffer. Taking the whole block when its
// first frame is due and handing it out from here gives the same samples
// for one call a block.
constexpr size_t synth_block = 64;
// FluidSynth's own default: its output as its command line gives it
// (--level own), which the leveller brings to the FM drivers' loudness
// (--level live).
constexpr double synth_gain = 0.2;
// At the fixed level: one gain over the default, chosen once so that the
// bundled and the shared real songs centre on the FM chip's and the
// speaker's loudness (scripts/levels). It keeps every song's dynamics.
constexpr double fixed_gain_db = 6.3;

// The synthesizer's output levelled to the loudness at which the FM chip
// and the speaker play a song (some 23 dB below full scale, integrated): a
// General MIDI song's level on it depends on how many parts sound at once
// (every note of every channel, where the FM drivers sound at most nine
// voices of channels 1-10) by some 15 dB from song to song. Over a few
// seconds, so a song keeps its own swells; never above -1 dBFS.
constexpr Leveller::Settings synth_leveller{
    .strength = 1.0,
    .follow_s = 3.0,
    .max_boost_db = 18.0,
    .max_cut_db = 18.0,
};

}  // namespace

struct Mpu401::State {
  State(const Clock& c, uint32_t rate, const std::string& path, SoundLevel level)
      : clock(c),
        sample_rate(rate),
        soundfont_path(path),
        leveller(rate, synth_leveller),
        levelled(level == SoundLevel::levelled),
        gain(level == SoundLevel::fixed ? synth_gain * std::pow(10.0, fixed_gain_db / 20.0) : synth_gain) {}
  ~State() {
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }

  const Clock& clock;
  MidiCapture* capture = nullptr;
  bool uart = false;

  // Bytes for the processor to read at 0x330.
  RingBuffer<uint8_t, input_capacity> input;
  uint8_t data_latch = 0xFF;

  // The line to the MIDI out socket, in PIT ticks times one million.
  uint64_t line_free_at = 0;

  uint32_t sample_rate;
  std::string soundfont_path;
  bool made = false;
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  bool soundfont = false;
  // Set by the first message that reaches the synthesizer. Until then its
  // output is silence, and rendering it would only cost time (a run that
  // plays on the FM chip never sends the MPU-401 a byte).
  bool sounding = false;
  MidiStream stream;
  Leveller leveller;
  bool levelled;
  double gain;
  float block[2 * synth_block] = {};
  size_t block_used = synth_block;  // frames of `block` already mixed

  uint64_t now_scaled() const { return clock.now() * us_per_second; }

  bool busy() const {
    const uint64_t byte_time = byte_time_us * pit_hz;
    return line_free_at > byte_time && now_scaled() < line_free_at - byte_time;
  }

  void make_synthesizer() {
    made = true;
    // The synthesizer's own chatter (missing presets and the like) stays quiet.
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    omp_set_num_threads(1);
    settings = new_fluid_settings();
    if (settings == nullptr) return;
    fluid_settings_setnum(settings, "synth.sample-rate", double(sample_rate));
    fluid_settings_setnum(settings, "synth.gain", gain);
    synth = new_fluid_synth(settings);
    if (synth == nullptr) return;
    if (!soundfont_path.empty()) {
      soundfont = fluid_synth_sfload(synth, soundfont_path.c_str(), 1) != FLUID_FAILED;
    }
  }

  void command(uint8_t c) {
    if (uart) {
      // In UART mode only the reset is heard, and it is not acknowledged.
      if (c == cmd_reset) {
        uart = false;
        input.clear();
      }
      return;
    }
    if (c == cmd_reset) input.clear();
    if (c == cmd_enter_uart) uart = true;
    input.push(acknowledge);
  }

  void midi_out(uint8_t b) {
    const uint64_t now = now_scaled();
    const uint64_t start = line_free_at > now ? line_free_at : now;
    line_free_at = start + byte_time_us * pit_hz;
    if (capture != nullptr) capture->byte(clock.now(), b);
    if (stream.feed(b)) play(stream.data(), stream.size());
  }

  void play(const uint8_t* m, size_t n) {
    if (synth == nullptr) return;
    sounding = true;
    const int channel = m[0] & 0x0F;
    switch (m[0] & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth, channel, m[1]); return;
      case 0x90: fluid_synth_noteon(synth, channel, m[1], m[2]); return;
      case 0xA0: fluid_synth_key_pressure(synth, channel, m[1], m[2]); return;
      case 0xB0: fluid_synth_cc(synth, channel, m[1], m[2]); return;
      case 0xC0: fluid_synth_program_change(synth, channel, m[1]); return;
      case 0xD0: fluid_synth_channel_pressure(synth, channel, m[1]); return;
      case 0xE0: fluid_synth_pitch_bend(synth, channel, m[1] | m[2] << 7); return;
      default: break;
    }
    if (m[0] == 0xF0 && n > 2) {
      // Without its F0 and F7.
      fluid_synth_sysex(synth, reinterpret_cast<const char*>(m + 1), int(n - 2), nullptr, nullptr, nullptr, 0);
    } else if (m[0] == 0xFF) {
      fluid_synth_system_reset(synth);
    }
  }
};

Mpu401::Mpu401(const Clock& clock, uint32_t sample_rate, const std::string& soundfont_path, SoundLevel level)
    : state_(std::make_unique<State>(clock, sample_rate, soundfont_path, level)) {}

Mpu401::~Mpu401() = default;

void Mpu401::set_capture(MidiCapture* capture) { state_->capture = capture; }

bool Mpu401::has_soundfont() const {
  if (!state_->made) state_->make_synthesizer();
  return state_->soundfont;
}

bool Mpu401::synthesizer_made() const { return state_->made; }

void Mpu401::start_level_at(double loudness_db) { state_->leveller.start_at(loudness_db); }

bool Mpu401::owns(uint16_t port) const { return port == data_port || port == status_port; }

void Mpu401::out(uint16_t port, uint8_t value) {
  State& s = *state_;
  if (!s.made && owns(port)) s.make_synthesizer();
  if (port == status_port) {
    s.command(value);
  } else if (port == data_port && s.uart) {
    s.midi_out(value);
  }
}

uint8_t Mpu401::in(uint16_t port) {
  State& s = *state_;
  if (port == status_port) {
    uint8_t status = 0;
    if (s.busy()) status |= status_cannot_take;
    if (s.input.empty()) status |= status_nothing_to_read;
    return status;
  }
  if (port == data_port) {
    if (!s.input.empty()) s.data_latch = s.input.pop();
    return s.data_latch;
  }
  return 0xFF;
}

void Mpu401::render(float* mix, size_t frames) {
  State& s = *state_;
  if (s.synth == nullptr || !s.sounding) return;
  while (frames > 0) {
    if (s.block_used == synth_block) {
      fluid_synth_write_float(s.synth, int(synth_block), s.block, 0, 2, s.block, 1, 2);
      if (s.levelled) s.leveller.process(s.block, synth_block);
      s.block_used = 0;
    }
    const size_t n = frames < synth_block - s.block_used ? frames : synth_block - s.block_used;
    const float* from = s.block + 2 * s.block_used;
    for (size_t i = 0; i < 2 * n; ++i) mix[i] += from[i];
    mix += 2 * n;
    frames -= n;
    s.block_used += n;
  }
}

}  // namespace hostpc
