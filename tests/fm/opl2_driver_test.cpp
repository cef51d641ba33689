// The OPL2 voice driver, driven through its handlers on the recording
// platform; the register model shows what reached the chip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fm/opl2_bank.h"
#include "fm/opl2_driver.h"
#include "fm_fixture.h"

namespace {

using test::RegisterWrite;

// After the reset request driver_set_start_engine sends.
class Opl2 : public FmDriverTest {
 protected:
  Opl2() : FmDriverTest(opl2_driver.driver) {}
  void cmf_mode(uint8_t value) { control(0, 103, value); }

  bool keyed_on(unsigned voice) const { return (chip[0xB0 + voice] & 0x20) != 0; }
  unsigned voices_keyed_on() const {
    unsigned n = 0;
    for (unsigned v = 0; v < 9; ++v) n += keyed_on(v);
    return n;
  }
};

TEST_F(Opl2, ResetSetsUpMidiModeWithTheRhythmKitAndLeaves0xBDClear) {
  chip.reset(0x5A);
  cmf_mode(1);
  send({0xFF});
  EXPECT_EQ(opl2_state.mode_flags, 0);
  EXPECT_EQ(opl2_state.rhythm_base, 0xE0);
  EXPECT_EQ(opl2_driver.port, 0x388);
  EXPECT_EQ(chip[0x01], 0x20);
  EXPECT_EQ(chip[0xBD], 0x00);
  EXPECT_EQ(chip[0x08], 0x00);
  // The kit: the bass drum patch on both operators of channel 6, one
  // operator each for the others; pitches of channels 6-8 without key-on.
  EXPECT_EQ(chip[0x70], 0xA8);
  EXPECT_EQ(chip[0x73], 0xD6);
  EXPECT_EQ(chip[0xF1], 0x00);
  EXPECT_EQ(chip[0xC6], 0x00);  // bass drum: connection as the patch has it
  EXPECT_EQ(chip[0xC7], 0x01);  // snare drum and hi-hat: connection bit set
  EXPECT_EQ(chip[0xC8], 0x01);
  EXPECT_EQ(chip[0xA6], 0x57);
  EXPECT_EQ(chip[0xB6], 0x09);
  EXPECT_EQ(chip[0xB7], 0x05);
  EXPECT_EQ(chip[0xB8], 0x09);
  for (uint16_t ch = 0; ch < 6; ++ch) EXPECT_EQ(chip[0xB0 + ch], 0x00);
  EXPECT_EQ(chip[0x43], 0x5A);  // melodic operators are left alone
}

TEST_F(Opl2, NoteWritesThePatchThenFrequencyWithKeyOn) {
  note_on(0, 60, 100);
  const FmPatch& p = opl2_bank[0];
  const std::vector<RegisterWrite> expected{
      {0x20, p.bytes[0]},  {0x23, p.bytes[1]}, {0x40, p.bytes[2]}, {0x43, 0x07},       {0x60, p.bytes[4]},
      {0x63, p.bytes[5]},  {0x80, p.bytes[6]}, {0x83, p.bytes[7]}, {0xE0, p.bytes[8]}, {0xE3, p.bytes[9]},
      {0xC0, p.bytes[10]}, {0xA0, 0x57},       {0xB0, 0x31},
  };
  EXPECT_EQ(chip.writes(), expected);

  chip.clear_writes();
  note_off(0, 60);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0xB0, 0x11}}));  // 0xA0 not rewritten
}

struct TransposeCase {
  int8_t transpose;
  uint8_t a0;
  uint8_t b0;  // with key on
};

class Opl2Transpose : public Opl2, public ::testing::WithParamInterface<TransposeCase> {};

TEST_P(Opl2Transpose, KeysOnAndOffTheTransposedNoteClampedToTheTable) {
  opl2_driver.driver.transpose = GetParam().transpose;
  note_on(0, 60, 100);
  EXPECT_EQ(chip[0xA0], GetParam().a0);
  EXPECT_EQ(chip[0xB0], GetParam().b0);
  note_off(0, 60);
  EXPECT_EQ(chip[0xB0], GetParam().b0 & 0x1F);
}

INSTANTIATE_TEST_SUITE_P(Notes, Opl2Transpose,
                         ::testing::Values(TransposeCase{0, 0x57, 0x31},     // note 60
                                           TransposeCase{12, 0x57, 0x35},    // note 72
                                           TransposeCase{9, 0x41, 0x32},     // note 69
                                           TransposeCase{-60, 0x57, 0x21},   // note 0: block 0
                                           TransposeCase{-100, 0x57, 0x21},  // below 0: note 0
                                           TransposeCase{100, 0x87, 0x3E},   // above 127: note 127
                                           TransposeCase{127, 0x87, 0x3E}),
                         [](const testing::TestParamInfo<TransposeCase>& i) {
                           const int t = i.param.transpose;
                           return t == 0 ? std::string("None")
                                         : (t > 0 ? "Up" : "Down") + std::to_string(t > 0 ? t : -t);
                         });

struct LevelCase {
  uint8_t cmf_mode;  // 0: MIDI mode, 1: CMF mode (controller 103 = 0)
  uint8_t master_volume;
  uint8_t velocity;
  uint8_t level;  // register 0x43 (carrier of voice 0), patch car_level 0x00
};

class Opl2CarrierLevel : public Opl2, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Opl2CarrierLevel, ScalesOnlyTheCarrierByVelocityAndMasterVolume) {
  if (GetParam().cmf_mode) cmf_mode(0);
  opl2_driver.driver.master_volume = GetParam().master_volume;
  note_on(0, 60, GetParam().velocity);
  EXPECT_EQ(chip[0x43], GetParam().level);
  EXPECT_EQ(chip[0x40], opl2_bank[0].bytes[2]);  // modulator level unchanged
}

INSTANTIATE_TEST_SUITE_P(Velocities, Opl2CarrierLevel,
                         ::testing::Values(LevelCase{0, 127, 100, 0x07}, LevelCase{0, 127, 127, 0x00},
                                           LevelCase{0, 127, 64, 0x0C}, LevelCase{1, 127, 100, 0x07},
                                           LevelCase{1, 127, 127, 0x00}, LevelCase{1, 127, 64, 0x10},
                                           // above 127: taken as 127
                                           LevelCase{0, 255, 100, 0x07}, LevelCase{0, 200, 127, 0x00},
                                           LevelCase{0, 127, 255, 0x00},
                                           // master volume 63 halves the velocity: 127 -> 63
                                           LevelCase{0, 63, 127, 0x0C}),
                         [](const testing::TestParamInfo<LevelCase>& i) {
                           return (i.param.cmf_mode ? "Cmf" : "Midi") + std::string("Volume") +
                                  std::to_string(i.param.master_volume) + "Velocity" + std::to_string(i.param.velocity);
                         });

TEST_F(Opl2, CarrierKeepsItsKeyScaleLevelBits) {
  program(0, 12);  // car_level 0x80
  ASSERT_EQ(opl2_bank[12].bytes[3], 0x80);
  note_on(0, 60, 100);
  EXPECT_EQ(chip[0x43], 0x87);
}

TEST_F(Opl2, VelocityThatScalesToZeroIsANoteOff) {
  opl2_driver.driver.master_volume = 0;
  note_on(0, 60, 127);
  EXPECT_TRUE(chip.writes().empty());
  EXPECT_EQ(opl2_state.voice_slots[0], 0);

  opl2_driver.driver.master_volume = 127;
  note_on(0, 60, 100);
  note_on(0, 60, 0);
  EXPECT_FALSE(keyed_on(0));
  EXPECT_EQ(opl2_state.voice_slots[0], 0);
}

struct VoiceLimitCase {
  int mode;  // -1 MIDI mode, else the controller 103 value
  unsigned voices;
};

class Opl2VoiceLimit : public Opl2, public ::testing::WithParamInterface<VoiceLimitCase> {};

TEST_P(Opl2VoiceLimit, DropsTheNoteBeyondTheVoicesAndReusesAFreedOne) {
  if (GetParam().mode >= 0) cmf_mode(static_cast<uint8_t>(GetParam().mode));
  const unsigned voices = GetParam().voices;
  for (unsigned i = 0; i < voices; ++i) note_on(static_cast<uint8_t>(i % 9), static_cast<uint8_t>(50 + i), 100);
  EXPECT_EQ(voices_keyed_on(), voices);

  chip.clear_writes();
  note_on(0, 80, 100);
  EXPECT_TRUE(chip.writes().empty());
  EXPECT_EQ(voices_keyed_on(), voices);

  note_off(2, 52);  // voice 2
  note_on(0, 80, 100);
  EXPECT_TRUE(keyed_on(2));
  EXPECT_EQ(opl2_state.voice_slots[2], 80 * 256 + 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Opl2VoiceLimit,
                         ::testing::Values(VoiceLimitCase{-1, 6},    // MIDI mode
                                           VoiceLimitCase{0, 9},     // CMF mode
                                           VoiceLimitCase{1, 6},     // CMF rhythm mode
                                           VoiceLimitCase{127, 6}),  // rhythm section on again
                         [](const testing::TestParamInfo<VoiceLimitCase>& i) {
                           return i.param.mode < 0 ? std::string("MidiMode")
                                                   : "Controller103Is" + std::to_string(i.param.mode);
                         });

TEST_F(Opl2, RetriggerKeysTheOldVoiceOffAndRestartsOnTheLowestFreeVoice) {
  note_on(0, 50, 100);  // voice 0
  note_on(0, 60, 100);  // voice 1
  note_off(0, 50);      // voice 0 free
  chip.clear_writes();
  note_on(0, 60, 100);
  EXPECT_EQ(chip.writes().front(), (RegisterWrite{0xB1, 0x11}));
  EXPECT_EQ(chip[0xB0], 0x31);
  EXPECT_FALSE(keyed_on(1));
  EXPECT_EQ(opl2_state.voice_slots[0], 60 * 256);
  EXPECT_EQ(opl2_state.voice_slots[1], 0);
}

TEST_F(Opl2, NoteOffOfANoteNotSoundingWritesNothing) {
  note_on(0, 60, 100);
  chip.clear_writes();
  note_off(0, 61);
  note_off(1, 60);
  EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Opl2, MidiModeIgnoresChannels11To16AndUnmappedDrumNotes) {
  for (uint8_t ch = 10; ch < 16; ++ch) note_on(ch, 60, 100);
  for (const uint8_t note : {34, 37, 39, 42, 52, 53, 54, 55, 127}) note_on(9, note, 100);
  EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Opl2, BassDrumAfterResetWritesItsLevelThenTheRhythmRegister) {
  note_on(9, 36, 127);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x53, 0x00}, {0xBD, 0xF0}}));

  // Note 35 is the bass drum too; striking it while keyed re-strikes it.
  chip.clear_writes();
  note_on(9, 35, 127);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0xBD, 0xE0}, {0x53, 0x00}, {0xBD, 0xF0}}));

  // Either note's note-off ends it.
  chip.clear_writes();
  note_off(9, 36);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0xBD, 0xE0}}));
}

TEST_F(Opl2, MidiModeRhythmNotesAreNotTransposedAndKeepTheKitPitch) {
  opl2_driver.driver.transpose = 12;  // 36 + 12 would be a tom-tom
  note_on(9, 36, 64);
  EXPECT_EQ(chip[0xBD], 0xF0);
  EXPECT_TRUE(chip.values_written(0xA6).empty());
  EXPECT_TRUE(chip.values_written(0xB6).empty());
  // velocity 64: level_curve[63] = 63, 63 x 64 / 256 = 15
  EXPECT_EQ(chip[0x53], 0x06);
}

TEST_F(Opl2, CmfRhythmTomTomTakesThePitchOfTheNotePlayed) {
  cmf_mode(1);
  chip.clear_writes();
  opl2_driver.driver.transpose = 5;  // not applied to rhythm pitches
  note_on(13, 48, 127);              // channel 14: tom-tom
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x52, 0x00}, {0xA8, 0x57}, {0xB8, 0x0D}, {0xBD, 0xE4}}));
}

TEST_F(Opl2, CmfRhythmProgramChangeLoadsTheCymbalAtOnce) {
  cmf_mode(1);
  chip.clear_writes();
  const FmPatch& p = opl2_bank[20];
  program(14, 20);  // channel 15: cymbal
  EXPECT_EQ(chip.writes(), operator_load(0x15, p, 0xC8, static_cast<uint8_t>(p.bytes[10] | 1)));
  EXPECT_EQ(opl2_driver.channel_patch[14], &opl2_bank[0]);

  // The cymbal's notes read the level byte of that entry (car_level 0x0C:
  // level_curve[51] = 0x35, 0x35 x 127 / 256 = 26).
  ASSERT_EQ(p.bytes[3], 0x0C);
  note_on(14, 60, 127);
  EXPECT_EQ(chip[0x55], 0x02);
}

TEST_F(Opl2, SustainPedalReleaseKeysOffItsChannelOnly) {
  note_on(0, 60, 100);
  note_on(1, 62, 100);
  control(0, 64, 127);
  EXPECT_TRUE(keyed_on(0));
  control(0, 64, 0);
  EXPECT_FALSE(keyed_on(0));
  EXPECT_TRUE(keyed_on(1));
}

TEST_F(Opl2, AllNotesOffOnChannel1EndsItsNotesOnly) {
  const FmPatch imported{{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9}};
  opl2_import_instrument(3, imported.bytes);
  cmf_mode(0);
  note_on(0, 60, 100);
  note_on(1, 62, 100);
  control(0, 123, 0);
  EXPECT_FALSE(keyed_on(0));
  EXPECT_TRUE(keyed_on(1));
  EXPECT_EQ(std::memcmp(opl2_bank[3].bytes, imported.bytes, 11), 0);
  EXPECT_EQ(opl2_state.mode_flags, 0x80);
}

TEST_F(Opl2, AllNotesOffOnChannel1AlsoKeysOffTheFreeActiveVoices) {
  // A free slot reads as note 0 on channel 0: each free active voice gets
  // note 0's key-off; voices 6-8 belong to the rhythm section.
  note_on(1, 60, 100);  // voice 0, another channel
  chip.clear_writes();
  control(0, 123, 0);
  EXPECT_EQ(chip.writes(),
            (std::vector<RegisterWrite>{{0xB1, 0x01}, {0xB2, 0x01}, {0xB3, 0x01}, {0xB4, 0x01}, {0xB5, 0x01}}));
  EXPECT_TRUE(keyed_on(0));
}

class Opl2Reinit : public Opl2, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(Opl2Reinit, AllNotesOffOnChannel10Or16RestoresEntries0To15AndMidiMode) {
  const uint8_t ch = GetParam();
  const FmPatch imported{{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9}};
  opl2_import_instrument(3, imported.bytes);
  opl2_import_instrument(20, imported.bytes);
  cmf_mode(0);
  control(0, 7, 40);
  note_on(ch, 60, 100);
  note_on(0, 62, 100);

  control(ch, 123, 0);
  EXPECT_EQ(std::memcmp(opl2_bank[3].bytes, opl2_default_bank[3].bytes, 11), 0);
  EXPECT_EQ(std::memcmp(opl2_bank[20].bytes, imported.bytes, 11), 0);  // from 16 up kept
  EXPECT_EQ(opl2_state.mode_flags, 0);
  EXPECT_EQ(opl2_state.rhythm_base, 0xE0);
  EXPECT_EQ(voices_keyed_on(), 0u);  // silenced
  EXPECT_EQ(chip[0xA6], 0x00);       // no rhythm set-up until the next 103 or reset
  EXPECT_EQ(chip[0xBD], 0x00);
  EXPECT_EQ(opl2_driver.channel_volume[0], 127);
  // The other channel's voice stays recorded: only its key went off.
  EXPECT_EQ(opl2_state.voice_slots[1], 62 * 256);
}

INSTANTIATE_TEST_SUITE_P(Channels, Opl2Reinit, ::testing::Values(9, 15), [](const testing::TestParamInfo<uint8_t>& i) {
  return "Channel" + std::to_string(i.param + 1);
});

TEST_F(Opl2, AllNotesOffControllers123To127AllEndNotes) {
  for (uint8_t controller = 123; controller <= 127; ++controller) {
    note_on(0, 60, 100);
    control(0, controller, 0);
    EXPECT_FALSE(keyed_on(0)) << int(controller);
  }
}

TEST_F(Opl2, Note0OnChannel1SoundsButItsSlotReadsFree) {
  note_on(0, 0, 100);
  EXPECT_TRUE(keyed_on(0));
  EXPECT_EQ(chip[0xB0], 0x21);
  EXPECT_EQ(opl2_state.voice_slots[0], 0);
  note_on(1, 60, 100);  // takes voice 0 over
  EXPECT_EQ(chip[0xB0], 0x31);
  EXPECT_EQ(opl2_state.voice_slots[0], 60 * 256 + 1);
}

TEST_F(Opl2, PitchBendAndPressureChangeNothing) {
  note_on(0, 60, 100);
  expect_no_writes({{0xE0, 0x00, 0x7F}, {0xA0, 60, 0x40}, {0xD0, 0x40}});
}

TEST_F(Opl2, ProgramChangeTakesEffectAtTheNextNoteAndReadsTheEntryThen) {
  program(0, 5);
  EXPECT_TRUE(chip.writes().empty());
  const FmPatch imported{{0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77, 0x01, 0x02, 0x0E}};
  opl2_import_instrument(5, imported.bytes);  // after the program change
  note_on(0, 60, 127);
  EXPECT_EQ(chip[0x20], 0x11);
  EXPECT_EQ(chip[0xC0], 0x0E);
  // A program number above 127 has no entry: ignored.
  program(0, 200);
  EXPECT_EQ(opl2_driver.channel_patch[0], &opl2_bank[5]);
}

TEST_F(Opl2, ChannelVolumeScalesTheChannelsNextNotes) {
  note_on(0, 60, 127);
  control(0, 7, 63);  // the sounding note keeps its level
  EXPECT_EQ(chip[0x43], 0x00);
  note_on(1, 62, 127);  // another channel: full level
  EXPECT_EQ(chip[0x44], 0x00);
  note_on(0, 64, 127);  // (63 + 1) x 127 / 128 = 63: y = 15
  EXPECT_EQ(chip[0x45], 0x0C);
  control(0, 7, 255);  // above 127: as 127
  note_on(0, 65, 127);
  EXPECT_EQ(chip[0x4B], 0x00);
}

TEST_F(Opl2, RhythmNotesUseTheVolumeOfTheirChannel) {
  control(9, 7, 63);
  note_on(9, 36, 127);  // 63 x 63 / 256 = 15
  EXPECT_EQ(chip[0x53], 0x06);
}

TEST_F(Opl2, CmfModeOutlivesTheStartOfAMidiSong) {
  // A CMF song that ended by itself: no all-notes-off came. The next
  // Standard MIDI File starts with controller 103 = 127.
  cmf_mode(0);
  control(0, 103, 127);
  EXPECT_EQ(opl2_state.mode_flags, 0x80);
  note_on(12, 60, 100);  // channel 13 is melodic in CMF mode
  EXPECT_TRUE(keyed_on(0));
  // A reset request brings MIDI mode back.
  send({0xFF});
  EXPECT_EQ(opl2_state.mode_flags, 0);
}

TEST_F(Opl2, Controller103OfValue127InMidiModeReloadsTheKit) {
  chip.reset(0x00);
  chip.attach();
  control(0, 103, 127);
  EXPECT_EQ(chip[0x74], 0xF8);  // snare drum attack/decay
  EXPECT_EQ(chip[0xA7], 0x57);
  cmf_mode(1);
  chip.reset(0x00);
  chip.attach();
  control(0, 103, 127);  // in CMF mode nothing is loaded
  EXPECT_FALSE(chip.written(0x74));
}

}  // namespace
