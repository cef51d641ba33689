// The FM chip leaves its core out while the core provably makes silence:
// every sample must still be the one the core makes when it generates
// every sample, through the stretch at rest and after it (once a note is
// keyed again, the tremolo, vibrato, noise and phases carried over the
// rest are heard).
#include "hostpc/devices/fm_silence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "device_rig.h"
#include "hostpc/devices/ac_coupling.h"
#include "hostpc/devices/fm_chip.h"

namespace hostpc::test {
namespace {

struct Write {
  uint32_t frame;  // applied before this output frame
  uint16_t reg;    // 0x100 and up: register array 1
  uint8_t value;
};

// Whether the core is found silent for a good part of the run, never, or
// either (the case is there for its samples).
enum class Rests { yes, never, either };

struct RestCase {
  const char* name;
  std::vector<Write> writes;
  uint32_t frames;
  Rests rests;
};

constexpr uint8_t op_of_channel[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// A two-operator voice with feedback on channel `ch` of array 0, both
// operators on `waveform`; `am_vib` adds tremolo and vibrato.
void voice(std::vector<Write>& w, uint32_t at, uint8_t ch, uint8_t waveform, bool am_vib = false) {
  const uint8_t m = op_of_channel[ch], c = uint8_t(m + 3);
  const uint8_t flags = am_vib ? 0xC1 : 0x01;
  // clang-format off
  for (auto [reg, value] : {std::pair<int, int>{0x20 + m, flags}, {0x20 + c, flags | 0x20}, {0x40 + m, 0x10},
                            {0x40 + c, 0x00}, {0x60 + m, 0xF4}, {0x60 + c, 0xF4}, {0x80 + m, 0x2A},
                            {0x80 + c, 0x2A}, {0xE0 + m, waveform}, {0xE0 + c, waveform}, {0xC0 + ch, 0x3E}})
    // clang-format on
    w.push_back({at, uint16_t(reg), uint8_t(value)});
}
void key(std::vector<Write>& w, uint32_t at, uint8_t ch, uint16_t fnum, uint8_t block, bool on) {
  w.push_back({at, uint16_t(0xA0 + ch), uint8_t(fnum)});
  w.push_back({at, uint16_t(0xB0 + ch), uint8_t((on ? 0x20 : 0) | block << 2 | fnum >> 8)});
}

// What a driver writes when it sets up and leaves again: frequencies set
// on unkeyed channels, then everything cleared.
std::vector<Write> driver_set_up_and_leave() {
  std::vector<Write> w;
  uint32_t f = 10;
  w.push_back({f, 0x01, 0x20});
  for (int r : {0xBD, 0x08}) w.push_back({f, uint16_t(r), 0});
  for (uint8_t ch = 0; ch < 9; ++ch) voice(w, f, ch, 0);
  for (uint8_t ch = 6; ch < 9; ++ch) key(w, f, ch, 0x157, 2, false);
  for (uint8_t ch = 0; ch < 6; ++ch) key(w, f, ch, 0x100, 0, false);
  f += 40;
  for (uint8_t ch = 0; ch < 9; ++ch) key(w, f, ch, 0, 0, false);
  return w;
}

// A note on half-sine operators dies away while its frequency stays set
// (its phases move through the rest); then a note with deep tremolo and
// vibrato on another channel.
std::vector<Write> released_note_then_tremolo_vibrato() {
  std::vector<Write> w;
  w.push_back({0, 0x01, 0x20});
  voice(w, 0, 0, 1);
  key(w, 100, 0, 0x244, 4, true);
  key(w, 4800, 0, 0x244, 4, false);
  w.push_back({60000, 0xBD, 0xC0});
  voice(w, 60000, 1, 0, true);
  key(w, 60001, 1, 0x1CA, 5, true);
  return w;
}

// Rhythm mode: the hi-hat dies away, then the hi-hat and the cymbal, whose
// phases come from the noise generator and from the moving phases of two
// unkeyed operators.
std::vector<Write> rhythm_after_rest() {
  std::vector<Write> w;
  w.push_back({0, 0x01, 0x20});
  for (uint8_t ch = 6; ch < 9; ++ch) voice(w, 0, ch, 2);
  key(w, 0, 7, 0x2A0, 3, false);
  key(w, 0, 8, 0x1F0, 4, false);
  w.push_back({100, 0xBD, 0x21});
  w.push_back({2400, 0xBD, 0x20});
  w.push_back({70000, 0xBD, 0x23});
  return w;
}

// OPL3 mode, a four-operator voice on channels 0 and 3 (waveforms with no
// negative half), to the right speaker only, played twice.
std::vector<Write> four_operator_twice() {
  std::vector<Write> w;
  w.push_back({0, 0x105, 0x01});
  w.push_back({0, 0x104, 0x01});
  voice(w, 0, 0, 5);
  voice(w, 0, 3, 3);
  w.push_back({0, 0xC0, 0x21});
  w.push_back({0, 0xC3, 0x21});
  key(w, 50, 0, 0x200, 4, true);
  key(w, 3000, 0, 0x200, 4, false);
  key(w, 50000, 0, 0x180, 5, true);
  key(w, 56000, 0, 0x180, 5, false);
  return w;
}

// Rhythm mode in OPL3 mode with the snare on waveform 4: nothing keyed and
// no frequency set, but the snare's phase follows the noise generator into
// the waveform's negative half, so the output is -1 at random: never silent.
std::vector<Write> rhythm_snare_on_noise() {
  std::vector<Write> w;
  w.push_back({0, 0x105, 0x01});
  for (uint8_t ch = 6; ch < 9; ++ch) voice(w, 0, ch, 4);
  w.push_back({0, 0xC7, 0x30});
  w.push_back({0, 0xBD, 0x20});
  return w;
}

// Nine notes released, their frequencies then cleared at different
// moments: each phase stands where it was, some in a negative half.
std::vector<Write> phases_frozen() {
  std::vector<Write> w;
  for (uint8_t ch = 0; ch < 9; ++ch) {
    voice(w, 0, ch, 0);
    key(w, 10, ch, uint16_t(0x150 + 37 * ch), 4, true);
    key(w, 2000, ch, uint16_t(0x150 + 37 * ch), 4, false);
    key(w, 20000 + 13 * ch, ch, 0, 0, false);
  }
  return w;
}

// A sustained note from the first frame, never released: the core never
// rests.
std::vector<Write> held_note() {
  std::vector<Write> w;
  voice(w, 0, 4, 0);
  key(w, 0, 4, 0x2B0, 4, true);
  return w;
}

const RestCase cases[] = {
    {"NeverWritten", {}, 30000, Rests::yes},
    {"DriverSetUpAndLeave", driver_set_up_and_leave(), 30000, Rests::yes},
    {"ReleasedNoteThenTremoloVibrato", released_note_then_tremolo_vibrato(), 90000, Rests::yes},
    {"RhythmAfterRest", rhythm_after_rest(), 100000, Rests::yes},
    {"FourOperatorTwice", four_operator_twice(), 80000, Rests::yes},
    {"RhythmSnareOnNoise", rhythm_snare_on_noise(), 30000, Rests::never},
    {"PhasesFrozen", phases_frozen(), 40000, Rests::either},
    {"HeldNote", held_note(), 30000, Rests::never},
};

void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class FmRest : public testing::TestWithParam<RestCase> {};

// The frames of the core generating every sample, as the mixer would add
// them (interleaved stereo, scaled to full scale 1).
std::vector<float> every_sample(const RestCase& c) {
  static opl3_chip chip;
  OPL3_Reset(&chip, rate);
  std::vector<float> out;
  size_t next = 0;
  for (uint32_t f = 0; f < c.frames; ++f) {
    for (; next < c.writes.size() && c.writes[next].frame <= f; ++next)
      OPL3_WriteReg(&chip, c.writes[next].reg, c.writes[next].value);
    Bit16s frame[2];
    OPL3_GenerateResampled(&chip, frame);
    out.push_back(frame[0] / 32768.0f);
    out.push_back(frame[1] / 32768.0f);
  }
  return out;
}

// Frame by frame: whenever the core is found silent, it is carried over
// that frame instead of generating it.
TEST_P(FmRest, CarryingOverSilenceGivesTheSameSamples) {
  const RestCase& c = GetParam();
  const std::vector<float> reference = every_sample(c);
  static opl3_chip chip;
  OPL3_Reset(&chip, rate);
  FmSilence silence;
  size_t next = 0;
  uint32_t skipped = 0;
  for (uint32_t f = 0; f < c.frames; ++f) {
    for (; next < c.writes.size() && c.writes[next].frame <= f; ++next)
      OPL3_WriteReg(&chip, c.writes[next].reg, c.writes[next].value);
    Bit16s frame[2] = {0, 0};
    if (silence.check(chip)) {
      silence.skip(chip, 1);
      ++skipped;
    } else {
      OPL3_GenerateResampled(&chip, frame);
    }
    ASSERT_EQ(frame[0] / 32768.0f, reference[2 * f]) << "left, frame " << f;
    ASSERT_EQ(frame[1] / 32768.0f, reference[2 * f + 1]) << "right, frame " << f;
  }
  if (c.rests == Rests::yes) {
    EXPECT_GT(skipped, c.frames / 4);
  } else if (c.rests == Rests::never) {
    EXPECT_EQ(skipped, 0u);
  }
}

// Through the FM chip's ports, rendered in pieces of uneven size as the
// mixer asks for them: the core's samples through the output's coupling
// capacitor (to within the core's own rounding of its resampler, which
// the chip interpolates from the sums before they are clamped).
TEST_P(FmRest, FmChipGivesTheCoresSamples) {
  const RestCase& c = GetParam();
  std::vector<float> reference = every_sample(c);
  AcCoupling coupling(rate);
  coupling.process(reference.data(), c.frames);
  FakeClock clock;
  FmChip chip(FmChipKind::opl3, clock, rate, SoundLevel::own);
  std::vector<float> out(2 * size_t(c.frames), 0.0f);
  size_t next = 0;
  uint32_t done = 0;
  uint32_t piece = 1;
  while (done < c.frames) {
    for (; next < c.writes.size() && c.writes[next].frame <= done; ++next) {
      const uint16_t port = c.writes[next].reg & 0x100 ? 0x38A : 0x388;
      chip.out(port, uint8_t(c.writes[next].reg));
      chip.out(uint16_t(port + 1), c.writes[next].value);
    }
    uint32_t end = done + piece;
    if (next < c.writes.size() && c.writes[next].frame < end) end = c.writes[next].frame;
    if (end > c.frames) end = c.frames;
    chip.render(&out[2 * size_t(done)], end - done);
    done = end;
    piece = piece * 7 % 1500 + 1;
  }
  constexpr float rounding = 2.0f / 32768.0f;
  for (uint32_t f = 0; f < c.frames; ++f) {
    ASSERT_NEAR(out[2 * f], reference[2 * f], rounding) << "left, frame " << f;
    ASSERT_NEAR(out[2 * f + 1], reference[2 * f + 1], rounding) << "right, frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, FmRest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<RestCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hostpc::test
