// A fade heard on the notes that sound, on both FM drivers: the engine
// plays a song whose note holds through the fade; the operator levels of
// that note's voice are written anew as the level falls to 1, each quieter
// than the last, the note still keyed on, and back at the note-on's levels
// when the level rises again. At level 0 the note is keyed off.
#include <gtest/gtest.h>

#include <vector>

#include "engine/fade.h"
#include "engine/sequencer.h"
#include "engine/song_channels.h"
#include "engine/timer_service.h"
#include "engine/song_start.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm_fixture.h"
#include "driver_set/live_expression.h"
#include "engine/dispatch.h"

namespace {

struct FadeCase {
  const char* name;
  OutputDriver* driver;
  std::vector<uint16_t> level_registers;  // of voice 0's operators that follow the velocity
  uint16_t key_register;                  // voice 0's key-on/block register
};

class FmFade : public FmTest, public ::testing::WithParamInterface<FadeCase> {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    use_live_expression();  // as music_fade does
    engine.current_driver = GetParam().driver;
    reset_current_driver();
    chip.clear_writes();
  }
};

TEST_P(FmFade, SoundingNoteFollowsTheFadeDownToSilence) {
  // A whole note on channel 1 at velocity 127, then its end.
  const std::vector<uint8_t> song = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                     0,    96,   'M',  'T',  'r',  'k',  0,    0,    0,    13,   0x00, 0x90,
                                     0x3C, 0x7F, 0x83, 0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  start_song(song.data(), static_cast<uint16_t>(song.size()), 1);
  for (int i = 0; i < 5; ++i) sequencer_step();
  const FadeCase& c = GetParam();
  std::vector<uint8_t> at_note_on;
  for (uint16_t reg : c.level_registers) at_note_on.push_back(chip[reg]);
  EXPECT_EQ(at_note_on.back() & 0x3F, 0) << "the last carrier at full level";
  chip.clear_writes();
  request_fade(1, 200, false);
  const uint16_t steps = fade_steps_for(200);
  for (uint16_t i = 0; i < steps; ++i) sequencer_step();
  for (size_t r = 0; r < c.level_registers.size(); ++r) {
    const uint16_t reg = c.level_registers[r];
    const std::vector<uint8_t> levels = chip.values_written(reg);
    ASSERT_FALSE(levels.empty());
    EXPECT_GE(levels.front() & 0x3F, at_note_on[r] & 0x3F) << "register " << reg << " got louder";
    EXPECT_GE(levels.size(), 10u) << "register " << reg << " heard the fade " << levels.size() << " times";
    for (size_t i = 1; i < levels.size(); ++i)
      EXPECT_GE(levels[i] & 0x3F, levels[i - 1] & 0x3F) << "register " << reg << " got louder at write " << i;
    EXPECT_GE(levels.back() & 0x3F, 0x30) << "register " << reg << " is not near silence at level 1";
  }
  EXPECT_TRUE(chip[c.key_register] & 0x20) << "the fade keyed the note off";
  EXPECT_TRUE(chip.values_written(c.key_register).empty());
  // And back up: the same registers return to the note-on's levels.
  request_fade(127, 0, false);
  sequencer_step();
  for (size_t r = 0; r < c.level_registers.size(); ++r)
    EXPECT_EQ(chip[c.level_registers[r]], at_note_on[r]) << c.level_registers[r];
  request_fade(0, 0, false);
  sequencer_step();
  EXPECT_FALSE(chip[c.key_register] & 0x20) << "a note sounds at level 0";
}

// Voice 0 of the OPL2 is chip channel 0, carrier operator 0x03; of the
// OPL3 the four-operator pair on channels 0 and 3, all four operators
// (0x00, 0x03, 0x08, 0x0B) following the velocity.
INSTANTIATE_TEST_SUITE_P(Drivers, FmFade,
                         ::testing::Values(FadeCase{"Opl2", &opl2_driver.driver, {0x43}, 0xB0},
                                           FadeCase{"Opl3", &opl3_driver.driver, {0x40, 0x43, 0x48, 0x4B}, 0xB0}),
                         [](const ::testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A channel locked for effects on an FM driver: the song's notes on it take
// no voice any more, and the host's effect there takes the lowest free
// voice as a song's note would.
class FmLock : public FmFade {};

TEST_P(FmLock, EffectOnALockedChannelTakesAVoiceTheSongsNotesThereDoNot) {
  // Channel 1 holds a whole note; channel 2 strikes a note each quarter.
  std::vector<uint8_t> track = {0x00, 0x90, 0x3C, 0x7F};
  for (uint8_t i = 0; i < 4; ++i)
    track.insert(track.end(), {0x00, 0x91, uint8_t(0x40 + i), 0x7F, 0x60, 0x81, uint8_t(0x40 + i), 0x00});
  track.insert(track.end(), {0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
  song.insert(song.end(), track.begin(), track.end());
  start_song(song.data(), static_cast<uint16_t>(song.size()), 1);
  for (int i = 0; i < 5; ++i) sequencer_step();
  const VoiceNote* slots = GetParam().driver == &opl2_driver.driver ? opl2_state.voice_slots : opl3_state.voice_slots;
  EXPECT_EQ(slots[0], (VoiceNote{0, 0x3C}));
  EXPECT_EQ(slots[1], (VoiceNote{1, 0x40}));
  {
    ForegroundSection section;
    lock_song_channel(1);
  }
  EXPECT_EQ(slots[1], free_voice) << "the song's note on the locked channel sounds on";
  const uint8_t effect[] = {0x91, 0x48, 0x7F, 0x00};
  {
    ForegroundSection section;
    send_message_string(effect, effect + sizeof effect);
  }
  EXPECT_EQ(slots[1], (VoiceNote{1, 0x48})) << "the effect takes the lowest free voice";
  for (int i = 0; i < 300; ++i) sequencer_step();  // the song's next note on channel 2
  EXPECT_EQ(slots[1], (VoiceNote{1, 0x48}));
  EXPECT_EQ(slots[2], free_voice) << "the song's note on the locked channel took a voice";
  {
    ForegroundSection section;
    unlock_song_channel(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FmLock,
                         ::testing::Values(FadeCase{"Opl2", &opl2_driver.driver, {0x43}, 0xB0},
                                           FadeCase{"Opl3", &opl3_driver.driver, {0x40, 0x43, 0x48, 0x4B}, 0xB0}),
                         [](const ::testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

}  // namespace
