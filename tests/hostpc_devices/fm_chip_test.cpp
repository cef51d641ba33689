#include "hostpc/devices/fm_chip.h"

#include <gtest/gtest.h>

#include <cmath>

#include "device_rig.h"

namespace hostpc::test {
namespace {

constexpr uint16_t base = 0x388;

void opl_write(Rig& rig, FmChip& chip, unsigned array, uint8_t reg, uint8_t value) {
  rig.out(chip, uint16_t(base + 2 * array), reg);
  rig.out(chip, uint16_t(base + 2 * array + 1), value);
}

// A sine on the carrier of one two-operator channel: the modulator is at
// full attenuation, the carrier at full level and sustained.
void sine_voice(Rig& rig, FmChip& chip, unsigned array, uint8_t channel, uint16_t fnum, uint8_t block) {
  static constexpr uint8_t op_of_channel[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  const uint8_t mod = op_of_channel[channel];
  const uint8_t car = uint8_t(mod + 3);
  opl_write(rig, chip, array, uint8_t(0x20 + mod), 0x21);
  opl_write(rig, chip, array, uint8_t(0x20 + car), 0x21);
  opl_write(rig, chip, array, uint8_t(0x40 + mod), 0x3F);
  opl_write(rig, chip, array, uint8_t(0x40 + car), 0x00);
  opl_write(rig, chip, array, uint8_t(0x60 + mod), 0xF0);
  opl_write(rig, chip, array, uint8_t(0x60 + car), 0xF0);
  opl_write(rig, chip, array, uint8_t(0x80 + mod), 0x0F);
  opl_write(rig, chip, array, uint8_t(0x80 + car), 0x0F);
  opl_write(rig, chip, array, uint8_t(0xC0 + channel), 0x30);  // both speakers, FM
  opl_write(rig, chip, array, uint8_t(0xA0 + channel), uint8_t(fnum));
  opl_write(rig, chip, array, uint8_t(0xB0 + channel), uint8_t(0x20 | block << 2 | fnum >> 8));
}

struct ToneCase {
  const char* name;
  FmChipKind kind;
  bool opl3_mode;  // register 0x105 = 1
  unsigned array;
  uint8_t channel;
  uint16_t fnum;
  uint8_t block;
  double hz;  // fnum * 49716 / 2^(20 - block)
};

class FmToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(FmToneTest, SoundsAtThePitchOfItsFrequencyNumber) {
  const ToneCase& c = GetParam();
  Rig rig;
  FmChip chip(c.kind, rig.clock, rate, SoundLevel::own);
  rig.add(&chip);
  if (c.opl3_mode) opl_write(rig, chip, 1, 0x05, 0x01);
  sine_voice(rig, chip, c.array, c.channel, c.fnum, c.block);
  rig.run_seconds(0.5);
  const auto tone = rig.left(0.1, 0.5);
  EXPECT_GT(peak(tone), 0.05);
  EXPECT_NEAR(fundamental_hz(tone, rate), c.hz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Voices, FmToneTest,
                         testing::Values(ToneCase{"Opl2Chip", FmChipKind::opl2, false, 0, 0, 580, 4, 439.99},
                                         ToneCase{"Opl3ChipInOpl2Mode", FmChipKind::opl3, false, 0, 4, 580, 4, 439.99},
                                         ToneCase{"Opl3ModeArray1", FmChipKind::opl3, true, 1, 2, 435, 5, 660.0}),
                         [](const testing::TestParamInfo<ToneCase>& i) { return std::string(i.param.name); });

// Channels 0 and 3 as one four-operator voice in the chain
// op1 -> op2 -> op3 -> op4: only op4 (operator 0x0B, of channel 3) is a
// carrier. op1 and op2 never rise (attack rate 0), op3 modulates op4.
// With the pair off, channel 0's own carrier is op2, which stays silent,
// and channel 3 is never keyed: no sound at all.
double four_operator_peak(bool pair_on, double* hz) {
  Rig rig;
  FmChip chip(FmChipKind::opl3, rig.clock, rate, SoundLevel::own);
  rig.add(&chip);
  opl_write(rig, chip, 1, 0x05, 0x01);
  opl_write(rig, chip, 1, 0x04, pair_on ? 0x01 : 0x00);
  const uint8_t ops[4] = {0x00, 0x03, 0x08, 0x0B};
  const uint8_t level[4] = {0x3F, 0x3F, 0x28, 0x00};
  const uint8_t attack[4] = {0x00, 0x00, 0xF0, 0xF0};
  for (int i = 0; i < 4; ++i) {
    opl_write(rig, chip, 0, uint8_t(0x20 + ops[i]), 0x21);
    opl_write(rig, chip, 0, uint8_t(0x40 + ops[i]), level[i]);
    opl_write(rig, chip, 0, uint8_t(0x60 + ops[i]), attack[i]);
    opl_write(rig, chip, 0, uint8_t(0x80 + ops[i]), 0x0F);
  }
  opl_write(rig, chip, 0, 0xC0, 0x30);
  opl_write(rig, chip, 0, 0xC3, 0x30);
  opl_write(rig, chip, 0, 0xA0, 580 & 0xFF);
  opl_write(rig, chip, 0, 0xB0, 0x20 | 4 << 2 | 580 >> 8);
  rig.run_seconds(0.5);
  const auto tone = rig.left(0.1, 0.5);
  *hz = fundamental_hz(tone, rate);
  return peak(tone);
}

TEST(FmFourOperator, SoundsThroughTheSecondPairOnlyWhenThePairIsOn) {
  double hz = 0;
  EXPECT_GT(four_operator_peak(true, &hz), 0.05);
  EXPECT_NEAR(hz, 439.99, 1.0);
  EXPECT_LT(four_operator_peak(false, &hz), 1e-4);
}

// The core clamps its sum of channels to 16 bits; the chip hands the sum
// on whole, so a loud chord has headroom in the mix (the mixer's limiter
// deals with it). One full-level sine per channel: 18 of them in phase add
// up to about twice full scale and keep a sine's shape (its peak 18 times
// one channel's; clamped it would be flat-topped below 1).
TEST(FmChipHeadroom, TheSumOfEighteenChannelsPassesFullScaleUnclamped) {
  double peaks[2] = {};
  double crest[2] = {};
  for (unsigned channels : {1u, 18u}) {
    Rig rig(0.25f);  // the mixer's gain, before its limiter
    FmChip chip(FmChipKind::opl3, rig.clock, rate, SoundLevel::own);
    rig.add(&chip);
    opl_write(rig, chip, 1, 0x05, 0x01);
    for (unsigned ch = 0; ch < channels; ++ch) sine_voice(rig, chip, ch / 9, uint8_t(ch % 9), 580, 4);
    rig.run_seconds(0.3);
    const auto tone = rig.left(0.1, 0.3);
    double square = 0;
    for (float v : tone) square += double(v) * v;
    const size_t i = channels == 1 ? 0 : 1;
    peaks[i] = peak(tone);
    crest[i] = peaks[i] / std::sqrt(square / double(tone.size()));
  }
  EXPECT_GT(peaks[1], 1.5 * 0.25);
  EXPECT_NEAR(peaks[1] / peaks[0], 18.0, 1.0);  // written a few microseconds apart
  EXPECT_NEAR(crest[1], std::sqrt(2.0), 0.05);
  EXPECT_NEAR(crest[0], std::sqrt(2.0), 0.05);
}

TEST(FmChipPorts, Opl2AnswersOnlyTheFirstArray) {
  FakeClock clock;
  FmChip opl2(FmChipKind::opl2, clock, rate, SoundLevel::own);
  FmChip opl3(FmChipKind::opl3, clock, rate, SoundLevel::own);
  for (uint16_t port : {0x388, 0x389}) {
    EXPECT_TRUE(opl2.owns(port));
    EXPECT_TRUE(opl3.owns(port));
  }
  for (uint16_t port : {0x38A, 0x38B}) {
    EXPECT_FALSE(opl2.owns(port));
    EXPECT_TRUE(opl3.owns(port));
  }
  EXPECT_FALSE(opl3.owns(0x387));
  EXPECT_FALSE(opl3.owns(0x38C));
  EXPECT_EQ(opl2.in(0x389), 0xFF);
  EXPECT_EQ(opl2.in(0x38B), 0xFF);
}

// The status byte after power-on and through the timer sequence a probe
// for the chip uses.
struct StatusCase {
  FmChipKind kind;
  uint8_t fixed;  // bits the chip always reads
};

class FmStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(FmStatusTest, Timer1FlagsAfterItsPeriodAndResets) {
  const StatusCase c = GetParam();
  FakeClock clock;
  FmChip chip(c.kind, clock, rate, SoundLevel::own);
  auto write = [&](uint8_t reg, uint8_t v) {
    chip.out(0x388, reg);
    chip.out(0x389, v);
  };
  EXPECT_EQ(chip.in(0x388), c.fixed);
  write(0x04, 0x60);
  write(0x04, 0x80);
  write(0x02, 0xFF);  // one step: 80 us
  clock.ticks = 1000;
  write(0x04, 0x21);        // start timer 1, timer 2 masked
  clock.ticks = 1000 + 95;  // 79.6 us
  EXPECT_EQ(chip.in(0x388), c.fixed);
  clock.ticks = 1000 + 96;  // 80.5 us
  EXPECT_EQ(chip.in(0x388), 0xC0 | c.fixed);
  // The flag stays until reset; reset clears it, the timer runs on.
  clock.ticks = 1000 + 150;
  EXPECT_EQ(chip.in(0x388), 0xC0 | c.fixed);
  write(0x04, 0x80);
  EXPECT_EQ(chip.in(0x388), c.fixed);
  clock.ticks = 1000 + 2 * 96;  // second overflow at 160 us
  EXPECT_EQ(chip.in(0x388), 0xC0 | c.fixed);
  // Masking clears the flag and keeps it from rising again.
  write(0x04, 0x41);
  EXPECT_EQ(chip.in(0x388), c.fixed);
  clock.ticks += 10 * 96;
  EXPECT_EQ(chip.in(0x388), c.fixed);
  write(0x04, 0x60);
  write(0x04, 0x80);
  EXPECT_EQ(chip.in(0x388), c.fixed);
}

TEST_P(FmStatusTest, Timer2CountsIn320MicrosecondSteps) {
  const StatusCase c = GetParam();
  FakeClock clock;
  FmChip chip(c.kind, clock, rate, SoundLevel::own);
  chip.out(0x388, 0x03);
  chip.out(0x389, 0xFE);  // two steps: 640 us = 763.6 ticks
  chip.out(0x388, 0x04);
  chip.out(0x389, 0x42);  // start timer 2, timer 1 masked
  clock.ticks = 763;
  EXPECT_EQ(chip.in(0x388), c.fixed);
  clock.ticks = 764;
  EXPECT_EQ(chip.in(0x388), 0xA0 | c.fixed);
  // Stopping the timer keeps the flag; only a reset clears it.
  chip.out(0x389, 0x40);
  clock.ticks = 5000;
  EXPECT_EQ(chip.in(0x388), 0xA0 | c.fixed);
  chip.out(0x389, 0x80);
  EXPECT_EQ(chip.in(0x388), c.fixed);
}

INSTANTIATE_TEST_SUITE_P(Chips, FmStatusTest,
                         testing::Values(StatusCase{FmChipKind::opl3, 0x00}, StatusCase{FmChipKind::opl2, 0x06}),
                         [](const testing::TestParamInfo<StatusCase>& i) {
                           return std::string(i.param.kind == FmChipKind::opl3 ? "Opl3" : "Opl2");
                         });

TEST(FmChipPorts, Opl3DataPortsReadTheStatus) {
  FakeClock clock;
  FmChip chip(FmChipKind::opl3, clock, rate, SoundLevel::own);
  chip.out(0x388, 0x02);
  chip.out(0x389, 0xFF);
  chip.out(0x388, 0x04);
  chip.out(0x389, 0x01);
  clock.ticks = 200;
  for (uint16_t port : {0x388, 0x389, 0x38A, 0x38B}) EXPECT_EQ(chip.in(port), 0xC0) << port;
}

TEST(FmChipSplitWrites, CountsADataWriteFromAnotherContextThanItsIndex) {
  FakeClock clock;
  FmChip chip(FmChipKind::opl3, clock, rate, SoundLevel::own);
  chip.out(0x388, 0xB0);
  chip.out(0x389, 0x00);  // same context
  EXPECT_EQ(chip.split_writes(), 0u);
  chip.out(0x388, 0xB0);
  clock.ctx = 1;  // an interrupt writes a whole register of its own ...
  chip.out(0x38A, 0xB1);
  chip.out(0x38B, 0x00);
  EXPECT_EQ(chip.split_writes(), 0u);  // ... on the other array: not split
  chip.out(0x389, 0x00);               // but this data write follows the foreground's index
  EXPECT_EQ(chip.split_writes(), 1u);
  clock.ctx = 0;
  chip.out(0x389, 0x00);
  EXPECT_EQ(chip.split_writes(), 1u);
}

}  // namespace
}  // namespace hostpc::test
