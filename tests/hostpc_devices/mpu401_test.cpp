#include "hostpc/devices/mpu401.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "device_rig.h"
#include "hostpc/outputs/midi_capture.h"
#include "smf_reader.h"

namespace hostpc::test {
namespace {

constexpr uint16_t data = 0x330;
constexpr uint16_t status = 0x331;
constexpr uint8_t cannot_take = 0x40;
constexpr uint8_t nothing_to_read = 0x80;

TEST(Mpu401, NormalModeAcknowledgesResetAndUartMode) {
  FakeClock clock;
  Mpu401 mpu(clock, rate, "", SoundLevel::levelled);
  EXPECT_EQ(mpu.in(status), nothing_to_read);
  mpu.out(status, 0xFF);
  EXPECT_EQ(mpu.in(status), 0x00);
  EXPECT_EQ(mpu.in(data), 0xFE);
  EXPECT_EQ(mpu.in(status), nothing_to_read);
  mpu.out(status, 0x3F);
  EXPECT_EQ(nothing_to_read & mpu.in(status), 0);
  EXPECT_EQ(mpu.in(data), 0xFE);
  EXPECT_EQ(mpu.in(status), nothing_to_read);
}

TEST(Mpu401, UartModeIgnoresCommandsAndLeavesOnResetWithoutAcknowledge) {
  FakeClock clock;
  Mpu401 mpu(clock, rate, "", SoundLevel::levelled);
  mpu.out(status, 0x3F);
  mpu.in(data);
  mpu.out(status, 0x3F);  // ignored in UART mode
  EXPECT_EQ(mpu.in(status), nothing_to_read);
  mpu.out(status, 0xFF);  // leaves UART mode, no acknowledge
  EXPECT_EQ(mpu.in(status), nothing_to_read);
  mpu.out(status, 0xFF);  // the normal mode again: acknowledged
  EXPECT_EQ(mpu.in(status), 0x00);
  EXPECT_EQ(mpu.in(data), 0xFE);
}

TEST(Mpu401, OnlyUartModeDataReachesMidiOut) {
  const std::string path = temp_path("out.mid");
  FakeClock clock;
  {
    MidiCapture capture(path);
    Mpu401 mpu(clock, rate, "", SoundLevel::levelled);
    mpu.set_capture(&capture);
    mpu.out(data, 0x90);  // normal mode: not MIDI out
    mpu.out(status, 0x3F);
    mpu.in(data);
    for (uint8_t b : {0x90, 0x45, 0x64}) mpu.out(data, b);
    mpu.out(status, 0xFF);
    mpu.out(data, 0x80);  // normal mode again
    capture.finish();
  }
  const Smf smf = read_smf(file_bytes(path));
  ASSERT_TRUE(smf.valid);
  ASSERT_EQ(smf.events.size(), 1u);
  EXPECT_EQ(smf.events[0].bytes, (std::vector<uint8_t>{0x90, 0x45, 0x64}));
}

TEST(Mpu401, BusyWhileAByteWaitsForTheLine) {
  FakeClock clock;
  Mpu401 mpu(clock, rate, "", SoundLevel::levelled);
  mpu.out(status, 0x3F);
  mpu.in(data);
  clock.ticks = 10000;
  mpu.out(data, 0xF8);  // straight into the shift register
  EXPECT_EQ(cannot_take & mpu.in(status), 0);
  mpu.out(data, 0xF8);  // waits in the holding register for 320 us
  EXPECT_EQ(cannot_take & mpu.in(status), cannot_take);
  clock.ticks = 10000 + 381;  // 319.3 us
  EXPECT_EQ(cannot_take & mpu.in(status), cannot_take);
  clock.ticks = 10000 + 382;  // 320.2 us
  EXPECT_EQ(cannot_take & mpu.in(status), 0);
}

TEST(Mpu401, NoteIntoTheSynthesizerSoundsAtItsPitch) {
  if (!std::filesystem::exists(HOSTPC_SOUNDFONT)) GTEST_SKIP() << "no SoundFont at " HOSTPC_SOUNDFONT;
  Rig rig;
  Mpu401 mpu(rig.clock, rate, HOSTPC_SOUNDFONT, SoundLevel::levelled);
  ASSERT_TRUE(mpu.has_soundfont());
  rig.add(&mpu);
  rig.out(mpu, status, 0x3F);
  EXPECT_EQ(rig.in(mpu, data), 0xFE);
  for (uint8_t b : {0xC0, 0x00, 0x90, 69, 100}) rig.out(mpu, data, b);  // piano, A4
  rig.run_seconds(0.6);
  const auto tone = rig.left(0.1, 0.6);
  EXPECT_GT(peak(tone), 0.01);
  EXPECT_NEAR(fundamental_hz(tone, rate), 440.0, 2.0);
  // The system reset byte cuts the note (the reverberation dies away
  // after it); the note held on would still sound there.
  rig.out(mpu, data, 0xFF);
  rig.run_seconds(1.0);
  EXPECT_LT(peak(rig.left(1.5, 1.6)), 0.01 * peak(tone));
}


// The synthesizer is made at the first byte sent, not before: reads of the
// status and rendering do not make it. Made then or made at the start, the
// same bytes at the same times give the same samples.
TEST(Mpu401, SynthesizerIsMadeAtTheFirstByteWithTheSameSamples) {
  if (!std::filesystem::exists(HOSTPC_SOUNDFONT)) GTEST_SKIP() << "no SoundFont at " HOSTPC_SOUNDFONT;
  auto play = [](bool make_at_start) {
    Rig rig;
    Mpu401 mpu(rig.clock, rate, HOSTPC_SOUNDFONT, SoundLevel::levelled);
    if (make_at_start) {
      EXPECT_TRUE(mpu.has_soundfont());
    }
    rig.add(&mpu);
    EXPECT_EQ(rig.in(mpu, status), nothing_to_read);
    rig.run_seconds(0.2);
    EXPECT_EQ(mpu.synthesizer_made(), make_at_start);
    rig.out(mpu, status, 0x3F);
    EXPECT_TRUE(mpu.synthesizer_made());
    EXPECT_TRUE(mpu.has_soundfont());
    EXPECT_EQ(rig.in(mpu, data), 0xFE);
    rig.run_seconds(0.1);
    for (uint8_t b : {0xC0, 0x10, 0x90, 60, 100, 0xE0, 0x00, 0x50}) rig.out(mpu, data, b);
    rig.run_seconds(0.4);
    for (uint8_t b : {0x80, 60, 0}) rig.out(mpu, data, b);
    rig.run_seconds(0.3);
    return rig.sink.samples;
  };
  const std::vector<float> made_at_start = play(true);
  const std::vector<float> made_at_first_byte = play(false);
  EXPECT_GT(peak(made_at_first_byte), 0.01);
  EXPECT_EQ(made_at_first_byte, made_at_start);
}


// However the mixer slices the frames (one at a time while a program polls
// a port, or many at once), the synthesizer's samples are the same, with
// the messages at the same frames.
TEST(Mpu401, SamplesDoNotDependOnHowTheFramesAreAskedFor) {
  if (!std::filesystem::exists(HOSTPC_SOUNDFONT)) GTEST_SKIP() << "no SoundFont at " HOSTPC_SOUNDFONT;
  struct Bytes {
    uint32_t frame;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Bytes> song = {{0, {0xC0, 0x00, 0x90, 60, 100}},  {700, {0x90, 64, 90}},
                                   {701, {0xE0, 0x00, 0x30}},         {3333, {0x80, 60, 0, 0x80, 64, 0}},
                                   {5000, {0xC1, 40, 0x91, 72, 110}}, {9001, {0xFF}}};
  constexpr uint32_t frames = 12000;
  auto play = [&](uint32_t (*piece)(uint32_t)) {
    FakeClock clock;
    Mpu401 mpu(clock, rate, HOSTPC_SOUNDFONT, SoundLevel::levelled);
    mpu.out(status, 0x3F);
    std::vector<float> out(2 * size_t(frames), 0.0f);
    size_t next = 0;
    uint32_t done = 0;
    for (uint32_t k = 0; done < frames; ++k) {
      for (; next < song.size() && song[next].frame <= done; ++next) {
        for (uint8_t b : song[next].bytes) mpu.out(data, b);
      }
      uint32_t end = done + piece(k);
      if (next < song.size() && song[next].frame < end) end = song[next].frame;
      if (end > frames) end = frames;
      mpu.render(&out[2 * size_t(done)], end - done);
      done = end;
    }
    return out;
  };
  const std::vector<float> one_by_one = play([](uint32_t) { return 1u; });
  const std::vector<float> uneven = play([](uint32_t k) { return k * 37 % 300 + 1; });
  EXPECT_GT(peak(one_by_one), 0.01);
  EXPECT_EQ(uneven, one_by_one);
}

}  // namespace
}  // namespace hostpc::test
