// A fade heard on the notes that sound, on the MPU-401 and the speaker:
// the engine plays a song whose note holds through a fade to 0. The
// MPU-401 receives the channel's expression falling step by step to 0,
// then the note's note-off; the speaker's tone stays on while the level is
// above 0, goes off at 0, and the song's next note, struck at level 0,
// does not sound.
#include <gtest/gtest.h>

#include <vector>

#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/engine_state.h"
#include "engine/fade.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "support/recording/recording.h"
#include "support/mpu_interface_model.h"

namespace {

// Division 96: a whole note on channel 1 (1165 steps), then another.
const std::vector<uint8_t> song = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
                                   1,    0,    96,   'M',  'T',  'r',  'k',  0,    0,    0,    21,
                                   0x00, 0x90, 0x3C, 0x7F, 0x83, 0x00, 0x80, 0x3C, 0x00, 0x00, 0x90,
                                   0x3E, 0x7F, 0x60, 0x80, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00};

void start() { start_song(song.data(), static_cast<uint16_t>(song.size()), 1); }

void steps(unsigned n) {
  for (unsigned i = 0; i < n; ++i) sequencer_step();
}

TEST(DriverFade, Mpu401HearsTheFadeThroughTheChannelsExpression) {
  recording::reset();
  library_power_on();
  engine.current_driver = &mpu_driver.driver;
  test::MpuInterfaceModel mpu;
  mpu.attach_alone();
  start();
  steps(5);
  ASSERT_EQ(mpu.sent, (std::vector<uint8_t>{0xB0, 0x67, 0x7F, 0x90, 0x3C, 0x7F}));
  mpu.sent.clear();
  request_fade(0, 200, false);
  steps(fade_steps_for(200));
  std::vector<uint8_t> levels;
  // At level 0 the note is released, before the last expression.
  ASSERT_GE(mpu.sent.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(mpu.sent.end() - 6, mpu.sent.end() - 3), (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
  mpu.sent.erase(mpu.sent.end() - 6, mpu.sent.end() - 3);
  ASSERT_EQ(mpu.sent.size() % 3, 0u);
  for (size_t i = 0; i < mpu.sent.size(); i += 3) {
    ASSERT_EQ(mpu.sent[i], 0xB0) << "only channel 1's expression goes out, byte " << i;
    ASSERT_EQ(mpu.sent[i + 1], 0x0B);
    levels.push_back(mpu.sent[i + 2]);
  }
  ASSERT_GE(levels.size(), 10u);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << "at message " << i;
  EXPECT_LT(levels.front(), 127);
  EXPECT_EQ(levels.back(), 0);
  mpu.sent.clear();
  request_fade(127, 0, false);
  sequencer_step();
  EXPECT_EQ(mpu.sent, (std::vector<uint8_t>{0xB0, 0x0B, 0x7F}));
}

TEST(DriverFade, SpeakerSoundsWhileTheLevelIsAboveZero) {
  recording::reset();
  library_power_on();
  engine.current_driver = &speaker_driver.driver;
  uint8_t gate = 0;
  unsigned tone_starts = 0;
  recording::set_port_reader(0x61, [&gate] { return gate; });
  recording::set_port_writer([&](uint16_t port, uint8_t value) {
    if (port != 0x61) return;
    if ((value & 0x03) == 0x03 && (gate & 0x03) == 0) ++tone_starts;
    gate = value;
  });
  start();
  steps(5);
  ASSERT_EQ(gate & 0x03, 0x03);
  request_fade(0, 200, false);
  const uint16_t fade = fade_steps_for(200);
  steps(fade - 1u);
  EXPECT_EQ(gate & 0x03, 0x03) << "the tone stopped before the level reached 0";
  sequencer_step();
  EXPECT_EQ(gate & 0x03, 0) << "the tone sounds at level 0";
  // The song's next note comes at level 0: not sounded.
  steps(1165 - 5 - fade + 10);
  EXPECT_EQ(gate & 0x03, 0);
  EXPECT_EQ(tone_starts, 1u);
}

}  // namespace
