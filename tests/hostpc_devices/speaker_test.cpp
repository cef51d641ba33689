/*
 * Drives a Speaker through its ports and judges it by the pitch, level or silence of the left
 * channel the rig collects. Port writes take no rig time here; run_seconds advances it, so the
 * order of writes and runs fixes the windows that rig.left cuts out afterwards. The register
 * read-back test needs no sound and uses a bare clock.
 */
#include "hostpc/devices/speaker.h"

#include <gtest/gtest.h>

#include "device_rig.h"

namespace hostpc::test {
namespace {

// Low byte first, then high: 2712 is 0x0A98, so 0x98 goes out before 0x0A.
void load_count(Rig& rig, Speaker& spk, uint16_t count) {
  rig.out(spk, 0x42, uint8_t(count));
  rig.out(spk, 0x42, uint8_t(count >> 8));
}

TEST(Speaker, SoundsAtTheTimerFrequencyWhileGateAndDataAreSet) {
  Rig rig;
  Speaker spk(rig.clock, rate);
  rig.add(&spk);
  load_count(rig, spk, 2712);  // 1193182 / 2712 = 439.97 Hz
  rig.run_seconds(0.1);
  rig.out(spk, 0x61, 0x01);  // gate alone: silent
  rig.run_seconds(0.1);
  rig.out(spk, 0x61, 0x03);
  rig.run_seconds(0.4);
  rig.out(spk, 0x61, 0x02);  // data alone: silent
  rig.run_seconds(0.1);
  EXPECT_EQ(peak(rig.left(0.0, 0.2)), 0.0);
  // The tone runs from 0.2 to 0.6 s; starting at 0.25 keeps its onset out of the measurement.
  const auto tone = rig.left(0.25, 0.6);
  EXPECT_NEAR(fundamental_hz(tone, rate), 439.97, 0.5);
  EXPECT_GT(rms(tone), 0.05);
  EXPECT_LT(peak(tone), 0.25);  // a modest level
  // Once the tone stops, the output capacitor settles within tens of ms.
  EXPECT_LT(peak(rig.left(0.601, 0.7)), 0.01);
  EXPECT_LT(peak(rig.left(0.69, 0.7)), 1e-4);
}

TEST(Speaker, NewCountRetunesAndZeroMeans65536) {
  Rig rig;
  Speaker spk(rig.clock, rate);
  rig.add(&spk);
  rig.out(spk, 0x61, 0x03);
  load_count(rig, spk, 4561);  // 261.6 Hz
  rig.run_seconds(0.3);
  load_count(rig, spk, 0);  // 18.2 Hz
  rig.run_seconds(0.6);
  EXPECT_NEAR(fundamental_hz(rig.left(0.05, 0.3), rate), 1193182.0 / 4561, 0.5);
  // Below the analysis range: count the square's sign changes instead.
  const auto slow = rig.left(0.35, 0.9);
  int changes = 0;
  // Two sign changes make one cycle: 18.2 Hz over 0.55 s gives about 20.
  for (size_t i = 1; i < slow.size(); ++i) changes += (slow[i - 1] < 0) != (slow[i] < 0);
  EXPECT_NEAR(changes / 2.0 / 0.55, 1193182.0 / 65536, 2.0);
}

TEST(Speaker, Port61ReadsBackWhatWasWritten) {
  FakeClock clock;
  Speaker spk(clock, rate);
  EXPECT_TRUE(spk.owns(0x42));
  EXPECT_TRUE(spk.owns(0x61));
  EXPECT_FALSE(spk.owns(0x43));
  // 0xB3 has gate and data set, 0x30 has both clear; the upper bits must come back too.
  spk.out(0x61, 0xB3);
  EXPECT_EQ(spk.in(0x61), 0xB3);
  spk.out(0x61, 0x30);
  EXPECT_EQ(spk.in(0x61), 0x30);
}

TEST(Speaker, ToneAboveHalfTheSampleRateStaysSilent) {
  Rig rig;
  Speaker spk(rig.clock, rate);
  rig.add(&spk);
  load_count(rig, spk, 20);  // 59.7 kHz
  rig.out(spk, 0x61, 0x03);
  rig.run_seconds(0.05);
  // Exactly zero, so not even a faint alias may remain.
  EXPECT_EQ(peak(rig.left(0, 0.05)), 0.0);
}

}  // namespace
}  // namespace hostpc::test
