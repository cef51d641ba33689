// The sound devices' level control: sources 15 dB apart come out at one
// level (or, levelled in part, at a share of their distance), silence
// keeps the gain, a skipped silence leaves it as silent samples would, and
// nothing leaves above the ceiling.
#include "hostpc/devices/leveller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using hostpc::Leveller;

constexpr uint32_t rate = 48000;
constexpr Leveller::Settings settings{.target_db = -22.5,
                                      .strength = 1.0,
                                      .follow_s = 3.0,
                                      .max_boost_db = 18.0,
                                      .max_cut_db = 18.0,
                                      .gate_db = -60.0,
                                      .ceiling = 0.89,
                                      .release_s = 0.2};

// `seconds` of a 220 Hz sine of peak `amplitude` in both channels.
std::vector<float> sine(double amplitude, double seconds) {
  std::vector<float> frames(2 * size_t(seconds * rate));
  for (size_t i = 0; i < frames.size() / 2; ++i)
    frames[2 * i] = frames[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * 220.0 * double(i) / rate));
  return frames;
}

// Mean square of both channels over the last `seconds`, in dB.
double level_db(const std::vector<float>& frames, double seconds) {
  const size_t n = size_t(seconds * rate);
  double sum = 0;
  for (size_t i = frames.size() / 2 - n; i < frames.size() / 2; ++i)
    sum += 0.5 * (double(frames[2 * i]) * frames[2 * i] + double(frames[2 * i + 1]) * frames[2 * i + 1]);
  return 10.0 * std::log10(sum / double(n));
}

double peak(const std::vector<float>& frames) {
  double p = 0;
  for (float v : frames) p = std::max(p, double(std::fabs(v)));
  return p;
}

TEST(Leveller, SourcesFifteenDecibelsApartComeOutAtTheTarget) {
  for (double amplitude : {0.02, 0.11, 0.6}) {  // -37, -22 and -7.4 dB mean square
    SCOPED_TRACE(amplitude);
    Leveller leveller(rate, settings);
    std::vector<float> frames = sine(amplitude, 20.0);
    leveller.process(frames.data(), frames.size() / 2);
    EXPECT_NEAR(level_db(frames, 2.0), settings.target_db, 0.5);
    EXPECT_LE(peak(frames), settings.ceiling);
  }
}

TEST(Leveller, InPartTakesAwayItsShareOfTheDistance) {
  Leveller::Settings part = settings;
  part.strength = 0.6;
  for (double amplitude : {0.03, 0.4}) {  // -13.5 and +8.5 dB from the target
    SCOPED_TRACE(amplitude);
    Leveller leveller(rate, part);
    std::vector<float> frames = sine(amplitude, 30.0);
    const double in = level_db(frames, 2.0);
    leveller.process(frames.data(), frames.size() / 2);
    EXPECT_NEAR(level_db(frames, 2.0) - settings.target_db, 0.4 * (in - settings.target_db), 0.3);
  }
}

TEST(Leveller, SkippedSilenceLeavesItAsSilentSamplesWould) {
  // A tone, 3 s of silence (processed, or skipped in one call or two), the
  // tone again: the same samples after, up to rounding.
  std::vector<float> out[3];
  for (int way = 0; way < 3; ++way) {
    Leveller leveller(rate, settings);
    std::vector<float> tone = sine(0.05, 8.0);
    leveller.process(tone.data(), tone.size() / 2);
    const size_t gap = 3 * rate;
    if (way == 0) {
      std::vector<float> zeros(2 * gap, 0.0f);
      leveller.process(zeros.data(), gap);
    } else if (way == 1) {
      leveller.skip(gap);
    } else {
      leveller.skip(100);
      leveller.skip(gap - 100);
    }
    out[way] = sine(0.6, 0.5);
    leveller.process(out[way].data(), out[way].size() / 2);
  }
  for (int way = 1; way < 3; ++way)
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_NEAR(out[way][i], out[0][i], 1e-5) << way << " " << i;
}

TEST(Leveller, LoudStartStaysBelowTheCeiling) {
  Leveller leveller(rate, settings);
  std::vector<float> frames = sine(1.0, 1.0);  // full scale at once, the gain still 1
  leveller.process(frames.data(), frames.size() / 2);
  EXPECT_LE(peak(frames), settings.ceiling);
  EXPECT_GT(peak(frames), 0.8 * settings.ceiling);
}

TEST(Leveller, SilenceKeepsTheGainAndTheSameSamplesComeOutHoweverBlocked) {
  Leveller whole(rate, settings), blocks(rate, settings);
  std::vector<float> frames = sine(0.02, 10.0);
  std::vector<float> gap(2 * 5 * rate, 0.0f);
  frames.insert(frames.end(), gap.begin(), gap.end());
  std::vector<float> copy = frames;
  whole.process(frames.data(), frames.size() / 2);
  const double after_tone = whole.gain_db();
  EXPECT_GT(after_tone, 10.0);
  for (size_t at = 0; at < copy.size() / 2; at += 64) blocks.process(copy.data() + 2 * at, 64);
  EXPECT_EQ(frames, copy);
  // Held through the 5 s of silence: not falling back, not rising further
  // (but for the 50 ms in which the end of the tone fades from the present
  // level).
  Leveller probe(rate, settings);
  std::vector<float> tone = sine(0.02, 10.0);
  probe.process(tone.data(), tone.size() / 2);
  EXPECT_NEAR(probe.gain_db(), after_tone, 0.5);
}

}  // namespace

// Started at the song's measured opening loudness, the level control has
// the song's gain from its first second, where started at the target it
// would take seconds to get there (the quiet song faded in).
TEST(Leveller, StartedAtTheOpeningLoudnessHasTheSongsGainAtOnce) {
  const double amplitude = 0.02;  // -37 dB mean square: 14.5 dB below the target
  const double opening_db = 20.0 * std::log10(amplitude) - 3.0;
  for (bool started : {false, true}) {
    SCOPED_TRACE(started);
    Leveller leveller(rate, settings);
    if (started) leveller.start_at(opening_db);
    std::vector<float> frames = sine(amplitude, 1.0);
    leveller.process(frames.data(), frames.size() / 2);
    if (started) {
      EXPECT_NEAR(level_db(frames, 0.5), settings.target_db, 0.5);
    } else {
      EXPECT_LT(level_db(frames, 0.5), settings.target_db - 8.0);
    }
  }
}
