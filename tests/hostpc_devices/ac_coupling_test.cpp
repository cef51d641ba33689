// The output capacitor of the FM chip and the speaker: DC and sub-audio
// drift are taken away, the audible band passes, and once the input falls
// silent the output settles in some tens of milliseconds.
#include "hostpc/devices/ac_coupling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using hostpc::AcCoupling;

constexpr uint32_t rate = 48000;

// Gain in dB of a sine at `hz` through the coupling, measured over its
// last second of 4 s.
double gain_db(double hz) {
  AcCoupling coupling(rate);
  std::vector<float> frames(2 * rate * 4);
  for (size_t i = 0; i < frames.size() / 2; ++i)
    frames[2 * i] = frames[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
  coupling.process(frames.data(), frames.size() / 2);
  double in = 0, out = 0;
  for (size_t i = frames.size() / 2 - rate; i < frames.size() / 2; ++i) {
    const double x = 0.5 * std::sin(2 * M_PI * hz * double(i) / rate);
    in += x * x;
    out += double(frames[2 * i]) * frames[2 * i];
  }
  return 10.0 * std::log10(out / in);
}

TEST(AcCoupling, PassesTheAudibleBandAndTakesAwaySubAudio) {
  const struct {
    double hz, low_db, high_db;
  } cases[] = {{1000.0, -0.01, 0.01}, {100.0, -0.02, 0.0}, {20.0, -0.3, -0.2}, {1.0, -15.0, -13.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const double g = gain_db(c.hz);
    EXPECT_GE(g, c.low_db);
    EXPECT_LE(g, c.high_db);
  }
}

// A tone on a DC offset of a third of full scale (as a waveform that never
// goes negative carries): after a second the mean is below -60 dBFS; when
// the input stops, the output settles below -90 dBFS within 0.3 s and the
// state comes to rest.
TEST(AcCoupling, TakesAwayDcAndSettlesAfterTheInputStops) {
  AcCoupling coupling(rate);
  std::vector<float> frames(2 * rate * 2);
  for (size_t i = 0; i < frames.size() / 2; ++i)
    frames[2 * i] = frames[2 * i + 1] = float(0.33 + 0.3 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
  coupling.process(frames.data(), frames.size() / 2);
  double mean = 0;
  for (size_t i = rate; i < 2 * rate; ++i) mean += frames[2 * i];
  mean /= rate;
  EXPECT_LT(std::fabs(mean), 1e-3);
  std::vector<float> tail(2 * rate, 0.0f);
  ASSERT_TRUE(coupling.settling());
  coupling.tail(tail.data(), rate);
  EXPECT_GT(std::fabs(tail[0]), 0.01);  // the charge the capacitor held
  float late = 0;
  for (size_t i = size_t(0.3 * rate); i < rate; ++i) late = std::max(late, std::fabs(tail[2 * i]));
  EXPECT_LT(late, 3.16e-5f);
  for (int i = 0; i < 100 && coupling.settling(); ++i) coupling.tail(tail.data(), rate);
  EXPECT_FALSE(coupling.settling());
}

}  // namespace
