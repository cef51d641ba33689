// The OPL3 four-operator driver, driven through its handlers on the
// recording platform; the register model shows both register arrays.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fm/opl2_driver.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"
#include "fm_fixture.h"
#include "support/param_name.h"

namespace {

using test::RegisterWrite;

// After the reset request select_opl3 sends.
class Opl3 : public FmDriverTest {
 protected:
  Opl3() : FmDriverTest(opl3_driver.driver) {}

  // The key-on register of slot 0-5: channels 0-2 of array 0, then of array 1.
  static uint16_t key_register(unsigned slot) {
    return static_cast<uint16_t>((slot < 3 ? 0x000 : 0x100) + 0xB0 + slot % 3);
  }
  bool keyed_on(unsigned slot) const { return (chip[key_register(slot)] & 0x20) != 0; }
  unsigned voices_keyed_on() const {
    unsigned n = 0;
    for (unsigned s = 0; s < 6; ++s) n += keyed_on(s);
    return n;
  }
  // The key-on registers written with the key-on bit, in order.
  std::vector<uint16_t> key_ons() const {
    std::vector<uint16_t> regs;
    for (const RegisterWrite& w : chip.writes())
      if ((w.reg & 0xFF) >= 0xB0 && (w.reg & 0xFF) <= 0xB8 && (w.value & 0x20)) regs.push_back(w.reg);
    return regs;
  }
};

const Opl3Patch& default_entry(unsigned n) { return opl3_default_bank[n]; }

TEST_F(Opl3, ResetEntersOpl3ModeWithFourOperatorPairsBeforeSilencing) {
  chip.clear_writes();
  send({0xFF});
  ASSERT_GE(chip.writes().size(), 5u);
  EXPECT_EQ(chip.writes()[0], (RegisterWrite{0x105, 0x01}));
  EXPECT_EQ(chip.writes()[1], (RegisterWrite{0x104, 0x3F}));
  EXPECT_EQ(chip.writes()[2], (RegisterWrite{0x001, 0x20}));
  EXPECT_EQ(chip[0x0BD], 0x00);
  EXPECT_EQ(chip[0x0A6], 0x57);  // rhythm kit pitches
  EXPECT_EQ(chip[0x0B7], 0x05);
  EXPECT_EQ(chip[0x0C7], 0xF1);  // rhythm channels: all outputs, connection bit
  EXPECT_EQ(chip[0x0C6], 0xF0);
  EXPECT_EQ(opl3_state.mode_flags, 0);
  EXPECT_EQ(opl3_state.rhythm_base, 0xE0);
}

TEST_F(Opl3, NoteWritesTheFourOperatorPatchWithAllLevelsScaled) {
  note_on(0, 60, 100);
  const Opl3Patch& p = default_entry(0);
  const FmPatch& a = p.half[0];
  const FmPatch& b = p.half[1];
  // Levels at velocity 100: 0x1D -> 63 - 29 = 34, 34 x 100 / 256 = 13 ->
  // 0x11; 0x00 -> 63 x 100 / 256 = 24 -> 0x07.
  ASSERT_EQ(a.bytes[2], 0x1D);
  ASSERT_EQ(a.bytes[3], 0x00);
  ASSERT_EQ(b.bytes[2], 0x1D);
  ASSERT_EQ(b.bytes[3], 0x00);
  // clang-format off
  const std::vector<RegisterWrite> expected{
      {0x20, a.bytes[0]}, {0x23, a.bytes[1]}, {0x40, 0x11}, {0x43, 0x07}, {0x60, a.bytes[4]},
      {0x63, a.bytes[5]}, {0x80, a.bytes[6]}, {0x83, a.bytes[7]}, {0xE0, a.bytes[8]}, {0xE3, a.bytes[9]},
      {0xC0, static_cast<uint8_t>(0xF0 | (a.bytes[10] & 0x0F))},
      {0x28, b.bytes[0]}, {0x2B, b.bytes[1]}, {0x48, 0x11}, {0x4B, 0x07}, {0x68, b.bytes[4]},
      {0x6B, b.bytes[5]}, {0x88, b.bytes[6]}, {0x8B, b.bytes[7]}, {0xE8, b.bytes[8]}, {0xEB, b.bytes[9]},
      {0xC3, static_cast<uint8_t>(0xF0 | (b.bytes[10] & 0x0F))},
      {0xA0, 0x57}, {0xB0, 0x31},
  };
  // clang-format on
  EXPECT_EQ(chip.writes(), expected);

  chip.clear_writes();
  note_off(0, 60);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0xB0, 0x11}}));
}

TEST_F(Opl3, LevelScalingKeepsKeyScaleBitsOnEveryOperator) {
  std::array<uint8_t, 32> record{};
  record[2] = 0x80 | 0x00;   // loudest
  record[3] = 0x40 | 0x10;   // 63 - 16 = 47
  record[13] = 0xC0 | 0x3F;  // silent
  record[14] = 0x05;         // 63 - 5 = 58
  record[10] = 0x5E;         // only the low four bits are taken
  record[21] = 0x31;
  record[25] = 0x77;  // beyond byte 21: not read
  opl3_import_instrument(7, record.data());
  program(0, 7);
  control(0, 7, 63);    // e = 64 x 127 / 128 = 63
  control(0, 10, 127);  // outputs B and D (hard right)
  note_on(0, 60, 127);
  EXPECT_EQ(chip[0x40], 0x80 | 0x10);  // 63 x 63 / 256 = 15
  EXPECT_EQ(chip[0x43], 0x40 | 0x12);  // 47 x 63 / 256 = 11
  EXPECT_EQ(chip[0x48], 0xC0 | 0x3F);  // 0: silent
  EXPECT_EQ(chip[0x4B], 0x10);         // 58 x 63 / 256 = 14
  EXPECT_EQ(chip[0xC0], 0xAE);         // 0x0E | 0xA0
  EXPECT_EQ(chip[0xC3], 0xA1);
}

TEST_F(Opl3, ImportIsAPlainCopyOfTheFirst22Bytes) {
  std::array<uint8_t, 32> record;
  for (unsigned i = 0; i < 32; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
  opl3_import_instrument(40, record.data());
  const Opl3Patch& entry = opl3_bank[40];
  EXPECT_EQ(std::memcmp(entry.half[0].bytes, record.data(), 11), 0);
  EXPECT_EQ(std::memcmp(entry.half[1].bytes, record.data() + 11, 11), 0);
  EXPECT_EQ(std::memcmp(&opl3_bank[41], &opl3_default_bank[41], sizeof(Opl3Patch)), 0);
  EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Opl3, SlotsFillArray0ThenArray1AndTheSeventhNoteIsDropped) {
  for (uint8_t i = 0; i < 6; ++i) note_on(i, static_cast<uint8_t>(60 + i), 100);
  EXPECT_EQ(key_ons(), (std::vector<uint16_t>{0x0B0, 0x0B1, 0x0B2, 0x1B0, 0x1B1, 0x1B2}));
  // Slot 4's patch is in array 1 on its in-bank channel 1: operators 1/2
  // at 0x121/0x124, operators 3/4 at 0x129/0x12C, channels 0x1C1/0x1C4.
  EXPECT_EQ(chip[0x121], default_entry(0).half[0].bytes[0]);
  EXPECT_EQ(chip[0x12C], default_entry(0).half[1].bytes[1]);
  EXPECT_TRUE(chip.written(0x1C4));
  EXPECT_EQ(chip[0x1A1], 0xB0);  // note 64: F-number 0x1B0

  chip.clear_writes();
  note_on(6, 80, 100);
  EXPECT_TRUE(chip.writes().empty());
  EXPECT_EQ(voices_keyed_on(), 6u);

  note_off(3, 63);  // slot 3, array 1 channel 0
  EXPECT_FALSE(keyed_on(3));
  note_on(6, 80, 100);
  EXPECT_TRUE(keyed_on(3));
  EXPECT_EQ(opl3_state.voice_slots[3], 80 * 256 + 6);
}

TEST_F(Opl3, RetriggerRestartsTheNoteOnTheLowestFreeSlot) {
  note_on(0, 50, 100);
  note_on(0, 60, 100);  // slot 1
  note_off(0, 50);
  chip.clear_writes();
  note_on(0, 60, 100);
  EXPECT_EQ(chip.writes().front(), (RegisterWrite{0x0B1, 0x11}));
  EXPECT_TRUE(keyed_on(0));
  EXPECT_FALSE(keyed_on(1));
  EXPECT_EQ(opl3_state.voice_slots[0], 60 * 256);
  EXPECT_EQ(opl3_state.voice_slots[1], 0);
}

TEST_F(Opl3, MasterVolumeZeroMakesEveryNoteOnANoteOff) {
  opl3_driver.driver.master_volume = 0;
  note_on(0, 60, 127);
  EXPECT_TRUE(chip.writes().empty());
  note_on(9, 36, 127);  // a rhythm note-off: the key bit stays clear
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x0BD, 0xE0}}));
  // Above 127 it is taken as 127.
  opl3_driver.driver.master_volume = 255;
  note_on(0, 60, 127);
  EXPECT_EQ(chip[0x043], 0x00);
}

TEST_F(Opl3, TransposedNoteOutsideTheTablePlaysTheNearestEntry) {
  opl3_driver.driver.transpose = 100;
  note_on(0, 60, 100);
  EXPECT_EQ(chip[0x0A0], 0x87);
  EXPECT_EQ(chip[0x0B0], 0x3E);
  note_off(0, 60);
  EXPECT_EQ(chip[0x0B0], 0x1E);
}

TEST_F(Opl3, MidiModeIgnoresChannels11To16CmfModeUsesThem) {
  for (uint8_t ch = 10; ch < 16; ++ch) {
    note_on(ch, 60, 100);
    control(ch, 7, 10);
    control(ch, 10, 0);
    program(ch, 5);
  }
  EXPECT_TRUE(chip.writes().empty());
  EXPECT_EQ(opl3_driver.channel_volume[12], 127);
  EXPECT_EQ(opl3_driver.channel_output[12], 0xF0);
  EXPECT_EQ(opl3_driver.channel_patch[12], &opl3_bank[0]);

  control(0, 103, 0);
  program(12, 5);
  note_on(12, 60, 100);
  EXPECT_TRUE(keyed_on(0));
  EXPECT_EQ(opl3_driver.channel_patch[12], &opl3_bank[5]);
}

TEST_F(Opl3, MidiRhythmNote42PlaysNothingBassDrumNotesStrikeAndReStrike) {
  note_on(9, 42, 127);
  EXPECT_TRUE(chip.writes().empty());
  note_on(9, 36, 127);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x053, 0x00}, {0x0BD, 0xF0}}));
  chip.clear_writes();
  note_on(9, 35, 127);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x0BD, 0xE0}, {0x053, 0x00}, {0x0BD, 0xF0}}));
}

TEST_F(Opl3, RhythmWritesGoToArray0WhateverTheLastVoiceWas) {
  for (uint8_t i = 0; i < 4; ++i) note_on(i, 60, 100);  // the last one in array 1
  ASSERT_EQ(chip.writes().back().reg, 0x1B0);
  chip.clear_writes();
  // velocity 64 with the bass drum's level byte 0x00:
  // rhythm_level_curve[63] = 63, 63 x 64 / 256 = 15 -> 0x06.
  note_on(9, 36, 64);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x053, 0x06}, {0x0BD, 0xF0}}));
}

struct PanCase {
  uint8_t value;
  uint8_t outputs;
};

class Opl3Pan : public Opl3, public ::testing::WithParamInterface<PanCase> {};

TEST_P(Opl3Pan, PanSelectsOutputsOfBothChannelsOfTheVoiceAtTheNextNote) {
  note_on(0, 60, 100);
  chip.clear_writes();
  control(0, 10, GetParam().value);
  EXPECT_TRUE(chip.writes().empty());  // sounding notes keep their outputs
  note_on(0, 62, 100);                 // slot 1
  EXPECT_EQ(chip[0x0C1], GetParam().outputs | (default_entry(0).half[0].bytes[10] & 0x0F));
  EXPECT_EQ(chip[0x0C4], GetParam().outputs | (default_entry(0).half[1].bytes[10] & 0x0F));
  EXPECT_EQ(opl3_driver.channel_output[1], 0xF0);
}

// Outputs A and C (0x50) are the left channel, B and D (0xA0) the right:
// pan 0 is hard left, 127 hard right.
INSTANTIATE_TEST_SUITE_P(Values, Opl3Pan,
                         ::testing::Values(PanCase{0, 0x50}, PanCase{41, 0x50}, PanCase{42, 0xF0}, PanCase{84, 0xF0},
                                           PanCase{85, 0xA0}, PanCase{127, 0xA0}),
                         [](const testing::TestParamInfo<PanCase>& i) {
                           return "Pan" + std::to_string(i.param.value);
                         });

TEST_F(Opl3, ModeControllerDecidesWhichChannelsAreRhythm) {
  control(0, 103, 126);  // CMF mode, no rhythm: channel 13 is melodic
  note_on(12, 60, 100);
  EXPECT_TRUE(keyed_on(0));
  note_off(12, 60);
  control(0, 103, 1);  // CMF rhythm mode: channel 13 is the snare drum
  chip.clear_writes();
  note_on(12, 60, 100);
  EXPECT_FALSE(keyed_on(0));
  EXPECT_EQ(chip[0x0BD], 0xE8);
}

TEST_F(Opl3, CmfRhythmProgramChangeLoadsTheSnareDrumThenItStrikesAtTheNotesPitch) {
  control(0, 103, 1);
  chip.clear_writes();
  const FmPatch& p = opl3_bank[5].half[0];
  program(12, 5);  // channel 13: snare drum
  EXPECT_EQ(chip.writes(), operator_load(0x014, p, 0x0C7, static_cast<uint8_t>(p.bytes[10] | 0xF1)));
  chip.clear_writes();
  opl3_driver.driver.transpose = 3;  // rhythm pitches are not transposed
  note_on(12, 72, 127);
  const std::vector<RegisterWrite>& w = chip.writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].reg, 0x054);
  EXPECT_EQ(w[1], (RegisterWrite{0x0A7, 0x57}));
  EXPECT_EQ(w[2], (RegisterWrite{0x0B7, 0x15}));  // note 72, no key-on bit
  EXPECT_EQ(w[3], (RegisterWrite{0x0BD, 0xE8}));
}

TEST_F(Opl3, AllNotesOffOnChannel10InCmfModeRestoresMidiModeAndEntries0To15) {
  std::array<uint8_t, 32> record{};
  record[0] = 0x42;
  opl3_import_instrument(2, record.data());
  opl3_import_instrument(20, record.data());
  control(0, 103, 1);
  control(4, 7, 30);
  note_on(9, 60, 100);  // CMF mode: channel 10 is melodic
  note_on(0, 62, 100);
  note_on(13, 40, 100);  // a rhythm instrument: not keyed off by 123
  const uint8_t rhythm = chip[0x0BD];

  control(9, 123, 0);
  EXPECT_EQ(opl3_state.mode_flags, 0);
  EXPECT_EQ(std::memcmp(&opl3_bank[2], &opl3_default_bank[2], sizeof(Opl3Patch)), 0);
  EXPECT_EQ(opl3_bank[20].half[0].bytes[0], 0x42);  // from 16 up kept
  EXPECT_EQ(opl3_driver.channel_volume[4], 127);
  EXPECT_EQ(voices_keyed_on(), 0u);  // silenced
  EXPECT_EQ(opl3_state.voice_slots[1], 62 * 256);
  EXPECT_EQ(chip[0x0BD], 0x00);
  EXPECT_NE(rhythm & 0x04, 0);
  EXPECT_EQ(opl3_state.rhythm_bits, rhythm);  // rhythm state left as it was

  // Channel 16 ends its notes but does not reinitialise.
  control(0, 103, 0);
  opl3_import_instrument(2, record.data());
  note_on(15, 60, 100);
  control(15, 123, 0);
  EXPECT_FALSE(keyed_on(0));
  EXPECT_EQ(opl3_state.mode_flags, 0x80);
  EXPECT_EQ(opl3_bank[2].half[0].bytes[0], 0x42);
}

TEST_F(Opl3, AllNotesOffOnOtherChannelsEndsTheirNotesOnly) {
  note_on(0, 60, 100);
  note_on(1, 62, 100);
  note_on(9, 36, 100);
  control(1, 123, 0);
  EXPECT_TRUE(keyed_on(0));
  EXPECT_FALSE(keyed_on(1));
  EXPECT_EQ(chip[0x0BD], 0xF0);  // rhythm instruments are not keyed off
}

TEST_F(Opl3, AllNotesOffOnChannel1AlsoKeysOffTheFreeSlots) {
  // A free slot reads as note 0 on channel 0: each gets note 0's key-off,
  // the two-operator voices beside the rhythm section (channels 6-8 of
  // array 1) too.
  note_on(1, 60, 100);  // slot 0, another channel
  chip.clear_writes();
  control(0, 123, 0);
  EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x0B1, 0x01},
                                                       {0x0B2, 0x01},
                                                       {0x1B0, 0x01},
                                                       {0x1B1, 0x01},
                                                       {0x1B2, 0x01},
                                                       {0x1B6, 0x01},
                                                       {0x1B7, 0x01},
                                                       {0x1B8, 0x01}}));
  EXPECT_TRUE(keyed_on(0));
}

TEST_F(Opl3, CmfModeOutlivesTheStartOfAMidiSong) {
  control(0, 103, 0);
  control(0, 103, 127);  // the start of a following Standard MIDI File
  EXPECT_EQ(opl3_state.mode_flags, 0x80);
  note_on(12, 60, 100);  // still melodic
  EXPECT_TRUE(keyed_on(0));
  send({0xFF});
  EXPECT_EQ(opl3_state.mode_flags, 0);
}

TEST_F(Opl3, PitchBendPressureAndOtherControllersChangeNothing) {
  note_on(0, 60, 100);
  // No sustain pedal (64) on this driver, nor modulation (1).
  expect_no_writes({{0xE0, 0x00, 0x7F}, {0xA0, 60, 0x40}, {0xD0, 0x40}, {0xB0, 64, 0}, {0xB0, 1, 64}});
  EXPECT_TRUE(keyed_on(0));
}

TEST_F(Opl3, PowerOnBankIsTheDefaultBankAndEveryChannelPlaysEntry0) {
  EXPECT_EQ(std::memcmp(opl3_bank, opl3_default_bank, sizeof(opl3_bank)), 0);
  EXPECT_EQ(std::memcmp(opl3_bank_reset_copy, opl3_default_bank, 16 * sizeof(Opl3Patch)), 0);
  for (const Opl3Patch* patch : opl3_driver.channel_patch) EXPECT_EQ(patch, &opl3_bank[0]);
}

// System messages: both FM drivers consume the same data bytes.
struct SystemCase {
  std::vector<uint8_t> message;  // status first; all of it is consumed
};

class FmSystemMessage : public FmTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(FmSystemMessage, ConsumesExactlyItsDataAndWritesNothing) {
  for (OutputDriver* driver : {&opl3_driver.driver, &opl2_driver.driver}) {
    std::vector<uint8_t> bytes = GetParam().message;
    bytes.push_back(0x00);  // what follows is not read
    const HandlerResult r = driver->handlers[7](bytes[0], bytes.data() + 1);
    EXPECT_EQ(r.next, bytes.data() + GetParam().message.size());
    EXPECT_TRUE(r.ok);
  }
  EXPECT_TRUE(chip.writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FmSystemMessage,
                         ::testing::Values(SystemCase{{0xF0, 0x41, 0x10, 0xF7}}, SystemCase{{0xF0, 0xF7}},
                                           SystemCase{{0xF1, 0x05}}, SystemCase{{0xF2, 0x01, 0x02}},
                                           SystemCase{{0xF3, 0x01}}, SystemCase{{0xF8}}, SystemCase{{0xFE}}),
                         [](const testing::TestParamInfo<SystemCase>& i) {
                           return param_name::of_bytes(i.param.message);
                         });

}  // namespace
