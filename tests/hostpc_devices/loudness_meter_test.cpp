// The loudness a first pass measures for --level song and --level live:
// gated as the loudness standards gate (without their weighting), against
// sound_measures.py's integrated level, which the levels tests read.
#include "hostpc/outputs/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using hostpc::LoudnessMeter;

constexpr uint32_t rate = 48000;

// Appends `seconds` of a 440 Hz sine of peak `amplitude` in both channels.
void append_sine(std::vector<float>& frames, double amplitude, double seconds) {
  const size_t start = frames.size() / 2;
  frames.resize(frames.size() + 2 * size_t(seconds * rate));
  for (size_t i = start; i < frames.size() / 2; ++i)
    frames[2 * i] = frames[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / rate));
}

double measure(const std::vector<float>& frames) {
  LoudnessMeter meter(rate);
  meter.feed(frames.data(), frames.size() / 2);
  return meter.integrated_db();
}

TEST(LoudnessMeter, AFullScaleSineReadsMinusThree) {
  std::vector<float> frames;
  append_sine(frames, 1.0, 5.0);
  EXPECT_NEAR(measure(frames), -3.01, 0.01);
}

// Silence is left out (the absolute gate), and so is a passage more than
// 10 dB below the rest (the relative gate): 10 s at -23, 10 s at -43 and
// 10 s of silence read -23.
TEST(LoudnessMeter, GatesSilenceAndWhatLiesTenDecibelsBelowTheRest) {
  std::vector<float> frames;
  append_sine(frames, std::pow(10.0, -20.0 / 20.0), 10.0);
  append_sine(frames, std::pow(10.0, -40.0 / 20.0), 10.0);
  append_sine(frames, 0.0, 10.0);
  EXPECT_NEAR(measure(frames), -23.0, 0.1);
}

// The opening is the first 3 s that sound: a quiet first 3 s after a
// silent second, then a loud rest.
TEST(LoudnessMeter, TheOpeningIsTheFirstThreeSecondsThatSound) {
  std::vector<float> frames;
  append_sine(frames, 0.0, 1.0);
  append_sine(frames, std::pow(10.0, -30.0 / 20.0), 3.0);
  append_sine(frames, std::pow(10.0, -10.0 / 20.0), 10.0);
  LoudnessMeter meter(rate);
  meter.feed(frames.data(), frames.size() / 2);
  EXPECT_TRUE(meter.opening_complete());
  EXPECT_NEAR(meter.opening_db(), -33.0, 0.5);
  EXPECT_NEAR(meter.integrated_db(), -13.0, 0.5);
  EXPECT_NEAR(meter.peak(), std::pow(10.0, -10.0 / 20.0), 1e-3);
}

// A sound wholly below the absolute gate reads its mean, not silence;
// silence itself reads silent.
TEST(LoudnessMeter, AFaintSoundReadsItsMeanAndSilenceReadsSilent) {
  std::vector<float> frames;
  append_sine(frames, std::pow(10.0, -77.0 / 20.0), 5.0);
  EXPECT_NEAR(measure(frames), -80.0, 0.1);
  std::vector<float> silence(2 * rate * 2, 0.0f);
  EXPECT_EQ(measure(silence), LoudnessMeter::silent);
}

}  // namespace
