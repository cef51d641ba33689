// Pan on the OPL3 driver, heard: a note played through the library on a
// virtual PC with an OPL3 chip, rendered by the machine's mixer into
// memory, and the level of each channel measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "hostpc/devices/fm_chip.h"
#include "hostpc/machine/pc.h"
#include "hostpc/outputs/mixer.h"
#include "musiclib.h"
#include "platform/platform.h"
#include "support/mixer_sync.h"

namespace {

constexpr uint32_t rate = 48000;

class MemorySink final : public hostpc::AudioSink {
 public:
  void write(const float* stereo, size_t frames) override {
    samples.insert(samples.end(), stereo, stereo + 2 * frames);
  }
  std::vector<float> samples;  // interleaved stereo
};

// A virtual PC with an OPL3 chip whose sound goes into memory.
class StereoPc {
 public:
  StereoPc()
      : pc_(std::make_unique<hostpc::Pc>()),
        fm_(hostpc::FmChipKind::opl3, pc_->machine, rate, hostpc::SoundLevel::own),
        mixer_(pc_->machine, rate, 0.5f),
        sync_(mixer_) {
    library_power_on();
    pc_->machine.attach(&fm_);
    mixer_.add_source(&fm_);
    mixer_.add_sink(&sink_);
    pc_->machine.set_sync(&sync_);
    hostpc::attach_pc(pc_.get());
  }
  ~StereoPc() { hostpc::attach_pc(nullptr); }

  // The foreground waits for a key for `seconds` of virtual time.
  void run_seconds(double seconds) {
    test::poll_keyboard_for(pc_->machine, seconds);
    mixer_.advance_to(pc_->machine.now());
  }
  size_t frames() const { return sink_.samples.size() / 2; }
  // Root mean square of one channel (0 left, 1 right) from frame `from` on.
  double rms(unsigned channel, size_t from) const {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < frames(); ++i, ++n)
      sum += double(sink_.samples[2 * i + channel]) * sink_.samples[2 * i + channel];
    return n == 0 ? 0 : std::sqrt(sum / double(n));
  }

 private:
  std::unique_ptr<hostpc::Pc> pc_;
  hostpc::FmChip fm_;
  hostpc::Mixer mixer_;
  MemorySink sink_;
  test::MixerSync sync_;
};

double decibels(double a, double b) { return 20 * std::log10(a / b); }

struct PanCase {
  uint8_t pan;
  double min_left_over_right_db;  // left level less right level, at least
  double max_left_over_right_db;  // and at most
};

class PanRender : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanRender, ANoteComesOutOnTheSideItsPanNames) {
  StereoPc pc;
  music_init();
  ASSERT_EQ(music_use_opl3(), 0);
  const uint8_t pan[] = {0xB0, 0x0A, GetParam().pan, 0x00};
  music_send(pan);
  pc.run_seconds(0.05);
  const size_t from = pc.frames();
  const uint8_t note[] = {0x90, 0x3C, 0x7F, 0x00};
  music_send(note);
  pc.run_seconds(0.3);
  const double left = pc.rms(0, from);
  const double right = pc.rms(1, from);
  ASSERT_GT(std::max(left, right), 1e-3) << "the note did not sound";
  const double difference = decibels(left + 1e-9, right + 1e-9);
  EXPECT_GE(difference, GetParam().min_left_over_right_db) << "left " << left << " right " << right;
  EXPECT_LE(difference, GetParam().max_left_over_right_db) << "left " << left << " right " << right;
  music_stop();
  music_close();
}

// Pan 0 is hard left and 127 hard right (the other side stays silent);
// the middle sounds on both alike.
INSTANTIATE_TEST_SUITE_P(Values, PanRender,
                         ::testing::Values(PanCase{0, 40, 1000}, PanCase{64, -0.5, 0.5}, PanCase{127, -1000, -40}));

}  // namespace
